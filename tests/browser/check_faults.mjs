// check_report.mjs must fail on the faults it is there to catch.  From one
// good report this writes broken copies, each with one fault, runs the check
// on each as make does, and expects exit status 1 and the problem named:
//   node tests/browser/check_faults.mjs REPORT.html
// (summary.json beside the report).  The good report itself must pass.  The
// copies live in a temporary folder, removed at the end, pass or fail.
import { spawnSync } from 'node:child_process';
import { copyFileSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

if (process.argv.length !== 3) {
  process.stderr.write('usage: node check_faults.mjs REPORT.html\n');
  process.exit(2);
}
const reportPath = path.resolve(process.argv[2]);
const summaryPath = path.join(path.dirname(reportPath), 'summary.json');
const checker = path.join(path.dirname(fileURLToPath(import.meta.url)), 'check_report.mjs');
const page = readFileSync(reportPath, 'utf8');
const summary = JSON.parse(readFileSync(summaryPath, 'utf8'));
const policy = /<meta http-equiv="Content-Security-Policy"[^>]*>\n/;
const started = Date.now();

// One edit of the page's text, which must find what it replaces.
function edit(text, from, to) {
  const found = typeof from === 'string' ? text.includes(from) : from.test(text);
  if (!found) throw new Error(`the report holds no ${from}: the fault cannot be made`);
  return text.replace(from, to);
}
// Before the page's own </body>, its last one (the chart library's code holds
// the text too).
const beforeBody = (html) => (text) => {
  const at = text.lastIndexOf('</body>');
  if (at < 0) throw new Error('the report has no </body>');
  return text.slice(0, at) + html + text.slice(at);
};

// A sweep point whose transmitted fraction the page shows otherwise than
// summary.json says: the page's copy is changed in its fifth decimal.
const moved = structuredClone(summary);
const point = moved.angles.find((a) => typeof a.transmitted_fraction === 'number' && a.transmitted_fraction < 0.99);
if (!point) throw new Error('the report has no sweep point with a transmitted fraction below 0.99');
point.transmitted_fraction += 2e-5;

const faults = [
  { name: 'console error', page: beforeBody("<script>console.error('injected fault')</script>"),
    expect: /console error: injected fault/ },
  { name: 'script error', page: beforeBody("<script>null.fault;</script>"), expect: /page error: / },
  // Without the page's policy, so that the request is made and refused.
  { name: 'network request',
    page: (text) => beforeBody('<img src="http://127.0.0.1:9/fault.png" alt="">')(edit(text, policy, '')),
    expect: /network request: GET http:\/\/127\.0\.0\.1:9\/fault\.png/ },
  { name: 'markup run as script', page: beforeBody('<script>alert(1)</script>'), expect: /dialog opened \(alert\): 1/ },
  { name: 'sweep chart of zero size', page: (text) => edit(text, '</style>', '#sweep-chart { height: 0 !important; }\n</style>'),
    expect: /chart sweep-chart: (zero-size canvas|the canvas is blank)/ },
  { name: 'map not laid out', page: (text) => edit(text, '</style>', '#map-chart-0 { display: none !important; }\n</style>'),
    expect: /chart map-chart-0: (zero-size canvas|takes no room on the page)/ },
  // The chart module draws the points a little higher than the data say.
  { name: 'sweep points drawn off their values',
    page: (text) => edit(text, 'data: present ? state.angles.map((a) => [a.polar_deg, shownValue(state, a[field])]) : [],',
                         'data: present ? state.angles.map((a) => [a.polar_deg, shownValue(state, a[field]) + 0.01]) : [],'),
    expect: /sweep series transmitted, the points drawn: the page shows/ },
  // The layout: legends given no room, a page wider than the window, a chart
  // that keeps its first size, arguments broken mid-word.
  { name: 'legend over the plot', page: (text) => edit(text, 'const LEGEND_ROW_PX = 22;', 'const LEGEND_ROW_PX = 0;'),
    expect: /at 700 px: .*legend entry '[^']+' (reaches into the plot|lies over)/ },
  { name: 'page wider than the window', page: (text) => edit(text, '</style>', 'main { min-width: 900px; }\n</style>'),
    expect: /at 700 px: the page is \d+ px wide in 700/ },
  { name: 'chart keeps its first size', page: (text) => edit(text, 'observer.observe(element);', ''),
    expect: /at \d+ px: sweep-chart: the chart is \d+ px wide in a \d+ px box/ },
  { name: 'command line broken inside an argument',
    page: (text) => edit(text, '</style>', '.command-line { width: 90px; } .command-line .arg { white-space: normal; word-break: break-all; }\n</style>'),
    expect: /the command line breaks inside '/ },
  { name: 'Fresnel curve under the points', page: (text) => edit(text, 'z: 6, connectNulls', 'z: 2, connectNulls'),
    expect: /the Fresnel curve is drawn under the points/ },
  { name: 'controls printed', page: (text) => edit(text, '@media print{.qel-chart-bar{display:none}}', ''),
    expect: /printing: a chart's controls are printed/ },
  { name: 'saved PNG blank',
    page: (text) => edit(text, "dataUrlBlob(copy.getDataURL(", "dataUrlBlob(document.createElement('canvas').toDataURL() || copy.getDataURL("),
    expect: /sweep: the saved PNG is blank/ },
  { name: 'faint text', page: (text) => edit(text, '</style>', '.note { color: #999999 !important; }\n</style>'),
    expect: /contrast: text ".*" \(rgb\(153, 153, 153\) on rgb\(255, 255, 255\)\): 2\.85:1, below 4\.5:1/ },
  { name: 'hovered value differs from summary.json',
    page: (text) => text.replace(/(<script type="application\/json" id="qel-summary">)[^<]*/,
                                 (_, open) => open + JSON.stringify(moved).replace(/[<>&\u2028\u2029]/g,
                                   (c) => '\\u' + c.charCodeAt(0).toString(16).padStart(4, '0'))),
    expect: new RegExp(`sweep tooltip at θ = ${point.polar_deg}, transmitted_fraction: the page shows`) },
];

const work = mkdtempSync(path.join(os.tmpdir(), 'qel-check-faults-'));
const problems = [];
try {
  const run = (report) => spawnSync(process.execPath, [checker, report], { encoding: 'utf8' });
  const good = path.join(work, 'good', 'report.html');
  mkdirSync(path.dirname(good));
  copyFileSync(reportPath, good);
  copyFileSync(summaryPath, path.join(work, 'good', 'summary.json'));
  const passed = run(good);
  if (passed.status !== 0) problems.push(`the good report fails:\n${passed.stderr}`);
  for (const [k, fault] of faults.entries()) {
    const folder = path.join(work, `fault-${k}`);
    mkdirSync(folder);
    writeFileSync(path.join(folder, 'report.html'), fault.page(page));
    copyFileSync(summaryPath, path.join(folder, 'summary.json'));
    const result = run(path.join(folder, 'report.html'));
    if (result.status !== 1) problems.push(`${fault.name}: the check exits with ${result.status}, not 1\n${result.stderr}`);
    else if (!fault.expect.test(result.stderr))
      problems.push(`${fault.name}: the check does not say ${fault.expect}; it says:\n${result.stderr}`);
  }
} catch (error) {
  problems.push(`check_faults failed: ${error.message}`);
} finally {
  rmSync(work, { recursive: true, force: true });
}

const seconds = ((Date.now() - started) / 1000).toFixed(1);
if (problems.length) {
  for (const p of problems) process.stderr.write(`check_faults: ${p}\n`);
  process.exit(1);
}
process.stdout.write(`check_faults: ok, the good report passes and ${faults.length} faults are caught (${seconds} s)\n`);
