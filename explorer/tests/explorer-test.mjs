// The explorer in headless Chromium (Debian's chromium, driven by
// playwright-core), as a user opens it: from a static file server and from
// file://.
//
//   node explorer/tests/explorer-test.mjs --site build/explorer --trace build/release/qel-trace \
//        --shots build/explorer-test
//
// Checks: no console error and no request outside the site; every control
// changes the results; for three scenes the page's counts and mean directions
// are those of qel-trace's summary.json for the command line the page copies;
// the URL reproduces a scene; a 10^5-ray update blocks the main thread for no
// more than 50 ms (long-task observer); fields read as the tool reads them;
// a chart in the first screen at every width; pinned scenes and a measured
// CSV drawn together; axe-core finds no serious or critical violation; the
// downloads (summary.json, angles.csv, the sweep's) are the tool's files,
// byte for byte but for the run's manifest, on the five scenes.  Screenshots of the scenes go to
// --shots.  The update times are measured by explorer/bench/explorer-bench.mjs.
// CHROMIUM overrides the browser's path.
import { execFileSync } from 'node:child_process';
import { createRequire } from 'node:module';
import { mkdtempSync, mkdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { pathToFileURL } from 'node:url';
import assert from 'node:assert/strict';
import { argument, launch, serve, settled } from './browser.mjs';
import { contrastProblems } from '../../tests/browser/contrast.mjs';

const site = resolve(argument('--site'));
const tracer = resolve(argument('--trace'));
const shots = resolve(argument('--shots'));
mkdirSync(shots, { recursive: true });

// --- The browser -----------------------------------------------------------------

const profile = mkdtempSync(join(tmpdir(), 'qel-explorer-profile-'));
const work = mkdtempSync(join(tmpdir(), 'qel-explorer-test-'));
const server = await serve(site);
const origin = `http://127.0.0.1:${server.address().port}`;
let context = null;
let failures = 0;

async function main() {
  context = await launch(profile);
  await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin });

  await check('loads from the server without console errors or outside requests', loadsCleanly);
  await check('loads from file:// and traces', loadsFromFile);
  await check('every control changes the results', controlsUpdate);
  await check('an invalid scene is reported, not traced', invalidScene);
  await check('five scenes equal qel-trace\'s summary.json, every field', scenesMatchTool);
  await check('the URL reproduces a scene', urlRoundTrip);
  await check('a moving slider: the last scene\'s results stand', movingSlider);
  await check('tracing 10^5 rays leaves the main thread free (no long task over 50 ms)', longTasks);
  await check('the layout holds from 700 to 1920 px and follows the window', layout);
  await check('a drag at 10^6 rays shows quick results, then the full one', dragPreview);
  await check('an invalid field is marked, the results greyed, Copy disabled', invalidField);
  await check('values a link holds that are not taken are named', ignoredLink);
  await check('the sweep\'s range, step and rays, and the mark at 90 degrees', sweepControls);
  await check('downloads: summary.json, angles.csv, the 3-D view and a map as pictures', downloads);
  await check('text at 4.5:1 and chart marks at 3:1', contrast);
  await check('fields read as qel-trace reads them; downloads off and the URL kept while one is refused', fieldGrammar);
  await check('a chart in the first screen at 390 to 1920 px', firstScreen);
  await check('two pinned scenes drawn together, and a measured CSV over the sweep', overlays);
  await check('axe-core: no serious or critical violation, the controls named uniquely', accessibility);
  await check('the fields\' ranges are qel-trace\'s, from the core', rangesOfTheTool);
  await check('printing: the settings in one block, every chart whole, the 3-D view as a picture', printing);
}

// EXPLORER_TESTS=REGEX runs only the checks whose names match it.
async function check(name, test) {
  if (process.env.EXPLORER_TESTS && !new RegExp(process.env.EXPLORER_TESTS).test(name)) return;
  try {
    await test();
    console.log(`ok      ${name}`);
  } catch (e) {
    failures++;
    console.log(`FAILED  ${name}\n${e.stack}`);
  }
}

// A page of the site whose console errors, page errors and requests outside
// the site are collected in `problems`.
async function open(url) {
  const page = await context.newPage();
  const problems = [];
  page.on('console', (m) => { if (m.type() === 'error') problems.push(`console error: ${m.text()}`); });
  page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
  page.on('request', (r) => {
    const u = r.url();
    const inside = u.startsWith(origin + '/') || u.startsWith(pathToFileURL(site).href + '/') ||
      u.startsWith('blob:') || u.startsWith('data:');
    if (!inside) problems.push(`request outside the site: ${u}`);
  });
  await page.goto(url);
  await settled(page, 0);
  return { page, problems };
}

// What the page shows as results: the two tables and the charts' titles.
function shown(page) {
  return page.evaluate(() => [document.querySelector('#fractions tbody').innerText,
    document.querySelector('#directions tbody').innerText]);
}

async function loadsCleanly() {
  const { page, problems } = await open(`${origin}/index.html`);
  assert.match(await page.textContent('#status'), /100,000 rays traced/);
  assert.equal(await page.locator('#fractions tbody tr').count(), 9);
  for (const id of ['map-front', 'map-back', 'sweep']) {
    await page.waitForSelector(`#${id}[data-rendered="true"]`, { timeout: 20000 });
  }
  // The 3-D view is made when it comes into sight.
  await page.locator('#view3d').scrollIntoViewIfNeeded();
  await page.waitForSelector('#view3d canvas', { timeout: 10000 });
  assert.equal(await page.locator('#view3d canvas').count(), 1, 'the 3-D view draws on a canvas');
  assert.equal(await page.title(), 'QEL film explorer: Orientation of QEL');
  assert.deepEqual(problems, []);
  await page.close();
}

async function loadsFromFile() {
  const { page, problems } = await open(pathToFileURL(join(site, 'index.html')).href + '#theta=40&rays=20000');
  assert.match(await page.textContent('#status'), /20,000 rays traced/);
  assert.deepEqual(problems, []);
  await page.close();
}

async function controlsUpdate() {
  const { page, problems } = await open(`${origin}/index.html#rays=20000&theta=25`);
  // At 15 degrees the facet both transmits and reflects, so the seeds matter.
  // [field, new value] for each control; numbers typed, choices selected.
  // The seeds first, while the facet both transmits and reflects.
  const changes = [['theta', '15'], ['seed', '777'], ['rays', '30000'], ['seeds', 'random'], ['azimuth', '40'],
    ['orientation', '90'], ['index-arrived', '1.2'], ['index-entered', '1.7'], ['mode', 'mirror'],
    ['normal-x', '0.3'], ['normal-y', '-0.2'], ['normal-z', '0.8'], ['seeds', 'constant']];
  let update = await page.evaluate(() => Number(document.body.dataset.update));
  for (const [id, value] of changes) {
    const before = await shown(page);
    const field = page.locator(`#${id}`);
    if ((await field.evaluate((e) => e.tagName)) === 'SELECT') await field.selectOption(value);
    else await field.fill(value);
    update = await settled(page, update);
    assert.notDeepEqual(await shown(page), before, `${id} = ${value} changed nothing`);
    const hash = await page.evaluate(() => location.hash);
    if (id.startsWith('normal-')) assert.ok(hash.split('&').find((p) => p.startsWith('normal=')).split(/[=,]/).includes(value), hash);
    else assert.ok(hash.split(/[#&]/).includes(`${id}=${value}`), `${id}=${value} not in ${hash}`);
  }
  // The sliders from the keyboard: one step of the polar angle's slider.
  const before = await shown(page);
  await page.focus('#theta-range');
  await page.keyboard.press('ArrowRight');
  await settled(page, update);
  assert.equal(await page.inputValue('#theta'), '15.5');
  assert.notDeepEqual(await shown(page), before, 'the slider changed nothing');
  // The sweep, which a polar angle alone leaves as it was, marks the new angle.
  const marked = await page.evaluate(() => echarts.getInstanceByDom(document.querySelector('#sweep')).getOption()
    .series.find((s) => s && s.id === 'current-angle').data.map((d) => d[0]));
  assert.deepEqual(marked, [15.5]);
  assert.deepEqual(problems, []);
  await page.close();
}

async function invalidScene() {
  const { page, problems } = await open(`${origin}/index.html#rays=5000`);
  for (const id of ['normal-x', 'normal-y', 'normal-z']) await page.fill(`#${id}`, '0');
  await page.waitForSelector('#scene-error:not([hidden])');
  assert.match(await page.textContent('#scene-error'), /the normal \(--normal\) must have a non-zero length/);
  assert.equal(await page.textContent('#command'), '', 'no command line for a scene qel-trace refuses');
  // The last update shown is one of the valid scenes on the way to the zero
  // normal (the invalid scene shows none): wait for one after it.
  const update = await page.evaluate(() => Number(document.body.dataset.update));
  await page.fill('#normal-z', '2');
  await settled(page, update);
  assert.equal(await page.isHidden('#scene-error'), true);
  assert.deepEqual(problems, []);
  await page.close();
}

// The scenes compared with qel-trace: the default one; random seeds; mirror
// mode with a tilted normal and uncommon indices; a steeply tilted normal,
// where the facet's exits fall back to the diffuse direction; a surface facing
// down, where the ray meets the facet from behind (the tool's note), at an
// orientation where the C libraries' sin is an ulp off.
const SCENES = [
  'theta=20',
  'theta=12&orientation=20&rays=30000&seed=5&seeds=random',
  'theta=55&azimuth=-30&orientation=75&index-entered=1.6&index-arrived=1.33&mode=mirror&normal=0.2,-0.1,1&rays=50000&seed=12345',
  'theta=45&azimuth=150&orientation=-40&index-entered=1.5&index-arrived=1&mode=refract&normal=-0.8,0,0.6&rays=70001&seed=9',
  'theta=30&orientation=351&normal=0,0,-1&rays=20000',
];

// The explorer's summary.json and angles.csv against the tool's in `out`.
function assertSameFiles(what, summaryText, csvText, out) {
  const toolSummary = readFileSync(join(out, 'summary.json'), 'utf8');
  assert.equal(csvText, readFileSync(join(out, 'angles.csv'), 'utf8'), `${what}: angles.csv differs from the tool's`);
  const from = (text) => text.slice(text.indexOf('\n  "warnings":'));
  assert.ok(from(summaryText).length > 1000, `${what}: no results in the explorer's summary.json`);
  assert.equal(from(summaryText), from(toolSummary), `${what}: summary.json differs from the tool's, from "warnings" on`);
  const page = JSON.parse(summaryText), tool = JSON.parse(toolSummary);
  for (const key of ['tool_version', 'seed_rule', 'command_line_shell']) assert.deepEqual(page[key], tool[key], `${what}: ${key}`);
  assert.equal(page.library.label, tool.library.label, `${what}: the library's label`);
  assert.match(page.library.path, /^qel-scatter \d+\.\d+\.\d+, compiled into/, `${what}: the library named ${page.library.path}`);
  // The command line reads back as the tool's, but for the output folder.
  const strip = (args) => args.filter((a, i) => a !== '--out' && args[i - 1] !== '--out' && a !== '--quiet').slice(1);
  assert.deepEqual(strip(page.command_line), strip(tool.command_line), `${what}: the command line`);
}

function parseValue(text) {
  return text === 'NaN' || text === 'null' ? null : Number(text);
}

async function scenesMatchTool() {
  for (const [k, fragment] of SCENES.entries()) {
    const { page, problems } = await open(`${origin}/index.html#${fragment}`);
    await page.waitForSelector('#sweep[data-rendered="true"]');
    await page.screenshot({ path: join(shots, `scene-${k + 1}.png`), fullPage: true });
    await page.click('#copy-command');
    const copied = await page.evaluate(() => navigator.clipboard.readText());
    assert.equal(copied, await page.textContent('#command'));
    const args = copied.split(' ');
    assert.equal(args.shift(), 'qel-trace');
    const out = join(work, `scene-${k}`);
    const at = args.indexOf('--out');
    args.splice(at, 2, '--out', out, '--quiet');
    execFileSync(tracer, args, { stdio: ['ignore', 'ignore', 'inherit'] });
    const summary = JSON.parse(readFileSync(join(out, 'summary.json'), 'utf8'));
    assert.equal(summary.angles.length, 1);
    const tool = summary.angles[0];

    const counts = Object.fromEntries(await page.$$eval('#fractions tbody tr', (rows) => rows.map((r) =>
      [r.dataset.quantity, r.querySelector('.count')?.textContent ?? ''])));
    for (const name of ['transmitted', 'front', 'back', 'in_plane', 'nan', 'diffuse']) {
      const expected = tool[`${name}_rays`] ?? Math.round(tool[`${name}_fraction`] * tool.rays);
      assert.equal(Number(counts[name]), expected, `${fragment}: ${name} rays`);
    }
    assert.equal(Number(counts.unexplained), tool.unexplained_rays);
    assert.equal(Number(counts.nonzero), tool.nonzero_returns);
    const directions = Object.fromEntries(await page.$$eval('#directions tbody tr', (rows) => rows.map((r) =>
      [r.dataset.direction, [...r.querySelectorAll('td')].map((td) => td.dataset.value)])));
    for (const name of ['incident_direction', 'mean_front_direction', 'mean_back_direction', 'mean_direction']) {
      // The page sums in the tool's order, so the means are the same bits; a
      // mean over no ray is null in summary.json and three empty cells here.
      assert.deepEqual(directions[name].map(parseValue), tool[name] ?? [null, null, null], `${fragment}: ${name}`);
    }
    // The page's row and maps are the tool's, every field, in the tool's order.
    const { row, maps, curve, lobe } = await page.evaluate(() => window.qelExplorer.last);
    // The lobe the page draws is the tool's, every number, and the chart draws it.
    assert.deepStrictEqual(lobe, summary.lobe, `${fragment}: the lobe`);
    const drawn = await page.evaluate(() => echarts.getInstanceByDom(document.getElementById('lobe')).getOption().series
      .find((x) => x && x.id === 'front').data);
    const front = summary.lobe.curves[0];
    assert.deepEqual(drawn, front.angle_deg.map((a, i) => [a, front.per_sr[i] > 0 ? front.per_sr[i] : null]), `${fragment}: the lobe drawn`);
    assert.deepEqual(Object.keys(row), Object.keys(tool), `${fragment}: the row's fields`);
    assert.deepStrictEqual(row, tool, `${fragment}: the row`);
    assert.equal(summary.maps.length, 2);
    assert.equal(maps.length, 2);
    for (const [side, map] of summary.maps.entries()) {
      assert.deepEqual(Object.keys(maps[side]), Object.keys(map), `${fragment}: ${map.side} map's fields`);
      assert.deepStrictEqual(maps[side], map, `${fragment}: ${map.side} map`);
    }
    // The Fresnel curve the sweep draws, with the stretches met from behind.
    assert.deepStrictEqual(curve, summary.fresnel_curve, `${fragment}: the Fresnel curve`);
    // The tool's note, shown where the report lists it.
    const note = await page.locator('#angle-note');
    if (tool.note) assert.equal(await note.textContent(), `θ = ${tool.polar_deg}°: ${tool.note}.`);
    else assert.equal(await note.isHidden(), true, `${fragment}: a note without the tool's`);
    // The downloads, written by the tool's own code in the core: angles.csv
    // byte for byte the tool's, summary.json too from the warnings on (the
    // manifest before them names this run: its command line, threads,
    // platform, times and files), its tool version, seed rule and library label the tool's.
    const take = async (selector) => {
      const [file] = await Promise.all([page.waitForEvent('download', { timeout: 20000 }), page.click(selector)]);
      return readFileSync(await file.path(), 'utf8');
    };
    assertSameFiles(fragment, await take('#download-summary'), await take('#download-angles'), out);
    if (k < 2) {
      // The sweep's files against the tool's run of the sweep's command line.
      const sweepOut = join(work, `sweep-${k}`);
      const sweepSummary = await take('#download-sweep-summary');
      const sweepArgs = JSON.parse(sweepSummary).command_line.slice(1);
      sweepArgs.splice(sweepArgs.indexOf('--out'), 2, '--out', sweepOut, '--quiet');
      execFileSync(tracer, sweepArgs, { stdio: ['ignore', 'ignore', 'inherit'] });
      assertSameFiles(`${fragment} (sweep)`, sweepSummary, await take('#download-sweep-angles'), sweepOut);
    }
    if (k === 3) assert.ok(row.diffuse_rays > 0, 'the fourth scene has diffuse rays');
    if (k === 4) assert.ok(row.facet_from_behind && tool.note, 'the fifth scene meets the facet from behind');
    assert.deepEqual(problems, []);
    await page.close();
  }
}

async function urlRoundTrip() {
  const { page, problems } = await open(`${origin}/index.html#rays=8000`);
  const update = await page.evaluate(() => Number(document.body.dataset.update));
  const values = { theta: '12.25', azimuth: '-75', orientation: '33.5', 'index-arrived': '1.1',
    'index-entered': '2.25', 'normal-x': '-0.1', 'normal-y': '0.05', 'normal-z': '3', rays: '9000', seed: '4242' };
  for (const [id, value] of Object.entries(values)) {
    await page.fill(`#${id}`, value);
  }
  await page.selectOption('#mode', 'mirror');
  await page.selectOption('#seeds', 'random');
  await settled(page, update);
  const url = await page.evaluate(() => location.href);
  const command = await page.textContent('#command');
  const results = await shown(page);

  const again = await open(url);
  for (const [id, value] of Object.entries(values)) assert.equal(await again.page.inputValue(`#${id}`), value, id);
  assert.equal(await again.page.inputValue('#mode'), 'mirror');
  assert.equal(await again.page.inputValue('#seeds'), 'random');
  assert.equal(await again.page.textContent('#command'), command);
  assert.deepEqual(await shown(again.page), results, 'the same URL gives the same results');
  assert.equal(await again.page.evaluate(() => location.href), url);
  assert.deepEqual([...problems, ...again.problems], []);
  await again.page.close();
  await page.close();
}

// Steps of a slider faster than updates finish: the updates they make stale
// are dropped, and what stays on the page is the last scene's, as a fresh
// page of the same URL shows it.
async function movingSlider() {
  const { page, problems } = await open(`${origin}/index.html#rays=60000&theta=10`);
  const update = await page.evaluate(() => Number(document.body.dataset.update));
  const shownBefore = await page.evaluate(() => window.qelExplorer.updatesShown);
  await page.focus('#theta-range');
  for (let i = 0; i < 12; i++) await page.keyboard.press('ArrowRight');
  await page.waitForFunction(() => document.querySelector('#theta').value === '16');
  await settled(page, update);
  await page.waitForFunction(() => window.qelExplorer.last.scene.theta === 16);
  const shownCount = (await page.evaluate(() => window.qelExplorer.updatesShown)) - shownBefore;
  assert.ok(shownCount < 12, `all ${shownCount} updates of 12 steps were shown: none was dropped`);
  const url = await page.evaluate(() => location.href);
  assert.match(url, /theta=16&/);
  const again = await open(url);
  assert.deepEqual(await shown(page), await shown(again.page));
  assert.deepEqual([...problems, ...again.problems], []);
  await again.page.close();
  await page.close();
}

// While the rays of a 10^5-ray update are traced, no task of the page's main
// thread takes more than 50 ms (none is a long task): the workers trace, the
// page only hands out chunks and adds their sums.  Tracing on the main thread
// would block it for 100 ms and more in every one of the nine updates, of
// which one may show a stretched task on a loaded machine.  The scenes include
// some whose diffuse lobes fill some 10^4 bins of each map.  Drawing the
// results comes after the tracing, a chart per task; what each piece costs
// the main thread, and the long tasks while drawing, are printed, not checked:
// they grow with the machine's load (explorer/bench/explorer-bench.mjs
// measures them).
async function longTasks() {
  const { page, problems } = await open(`${origin}/index.html#rays=100000&theta=10`);
  await page.evaluate(() => {
    window.longTasks = [];
    new PerformanceObserver((list) => {
      for (const e of list.getEntries()) window.longTasks.push({ start: e.startTime, ms: e.duration });
    }).observe({ type: 'longtask' });
  });
  let update = await page.evaluate(() => Number(document.body.dataset.update));
  const updates = [];
  // The last four with the normal tilted so far that every exit falls back to the diffuse direction.
  for (const [key, value] of [['theta', 15], ['theta', 22], ['orientation', 30], ['theta', 47], ['seed', 1000],
    ['normal-x', -0.8], ['normal-z', 0.6], ['theta', 36], ['azimuth', 150]]) {
    await page.fill(`#${key}`, String(value));
    update = await settled(page, update);
    updates.push(await page.evaluate(() => window.qelExplorer.last));
  }
  assert.ok(updates.at(-1).row.diffuse_rays === updates.at(-1).row.rays, 'the last scene is all diffuse');
  const tasks = await page.evaluate(() => window.longTasks);
  const median = (a) => [...a].sort((x, y) => x - y)[a.length >> 1];
  const pieces = ['trace', 'tables', 'front map', 'back map', '3-D view', 'sweep mark', 'sweep'].map((name) => {
    const ms = updates.flatMap((u) => u.timeline).filter((p) => p.name === name).map((p) => p.ms);
    return `${name} ${ms.length ? median(ms).toFixed(0) : '-'} ms`;
  });
  console.log(`        main thread per piece (medians of ${updates.length} updates; trace: the workers' time): ` +
    pieces.join(', '));
  const whileTracing = [];
  const whileDrawing = [];
  for (const [k, u] of updates.entries()) {
    const trace = u.timeline[0];
    const end = Math.max(...u.timeline.map((p) => p.start + p.ms));
    for (const t of tasks) {
      if (t.start >= trace.start && t.start < trace.start + trace.ms) whileTracing.push(`update ${k + 1}: ${t.ms.toFixed(0)} ms`);
      else if (t.start >= trace.start && t.start < end) whileDrawing.push(`update ${k + 1}: ${t.ms.toFixed(0)} ms`);
    }
  }
  console.log(`        long tasks while drawing: ${whileDrawing.length ? whileDrawing.join(', ') : 'none'}`);
  // A processor shared with other work (load averages of twice the core
  // count, here) now and then stretches one short task past 50 ms; tracing on
  // the main thread would block it in every update.
  assert.ok(whileTracing.length <= 1, `long tasks while the rays were traced: ${whileTracing.join(', ')}`);
  assert.deepEqual(problems, []);
  await page.close();
}

// At each width: no horizontal overflow, each chart and the 3-D view as wide
// as its box (after the window changed from the width before), a screenshot;
// at 1400 × 900 a chart on the first screen beside the controls.
async function layout() {
  const { page, problems } = await open(`${origin}/index.html#rays=20000`);
  await page.waitForSelector('#sweep[data-rendered="true"]');
  await page.locator('#view3d').scrollIntoViewIfNeeded();
  await page.waitForSelector('#view3d canvas', { timeout: 10000 });
  await page.evaluate(() => window.scrollTo(0, 0));
  const found = [];
  for (const width of [1920, 1400, 1100, 800, 700, 1400]) {
    await page.setViewportSize({ width, height: 900 });
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(r, 200)))));
    const seen = await page.evaluate(() => {
      const out = [];
      const root = document.documentElement;
      if (root.scrollWidth > root.clientWidth) out.push(`the page is ${root.scrollWidth} px wide in ${root.clientWidth}`);
      for (const id of ['map-front', 'map-back', 'sweep']) {
        const element = document.getElementById(id);
        const chart = echarts.getInstanceByDom(element);
        if (Math.abs(chart.getWidth() - element.clientWidth) > 1) out.push(`${id}: ${chart.getWidth()} px wide in a ${element.clientWidth} px box`);
        const box = element.getBoundingClientRect();
        if (box.right > root.clientWidth + 1) out.push(`${id} reaches past the window's right edge`);
      }
      const view = document.getElementById('view3d');
      const canvas = view.querySelector('canvas');
      if (!canvas) out.push('the 3-D view has no canvas');
      else if (Math.abs(canvas.getBoundingClientRect().width - view.clientWidth) > 1)
        out.push(`3-D view: ${canvas.getBoundingClientRect().width} px wide in a ${view.clientWidth} px box`);
      for (const arg of document.querySelectorAll('#command .arg:not(.long)'))
        if (arg.getClientRects().length > 1) out.push(`the command line breaks inside '${arg.textContent}'`);
      const controls = document.getElementById('controls').getBoundingClientRect();
      const beside = ['map-front', 'map-back', 'sweep'].some((id) => {
        const b = document.getElementById(id).getBoundingClientRect();
        return b.left >= controls.right && b.top < innerHeight - 0.5 * b.height;
      });
      return { out, beside };
    });
    found.push(...seen.out.map((f) => `at ${width} px: ${f}`));
    if (width === 1400 && !seen.beside) found.push('at 1400 × 900 no chart is on the first screen beside the controls');
    await page.screenshot({ path: join(shots, `explorer-${width}.png`) });
  }
  assert.deepEqual(found, []);
  assert.deepEqual(problems, []);
  await page.close();
}

// Steps of the polar angle at 10^6 rays, as a drag makes them: a quick result
// of fewer rays (the tool's result for that count) is shown for a dragged
// angle while the drag goes on, the tables are never emptied, and the full
// count follows when the slider rests.
async function dragPreview() {
  const { page, problems } = await open(`${origin}/index.html#rays=1000000&theta=10`);
  const update = await page.evaluate(() => Number(document.body.dataset.update));
  await page.evaluate(() => {
    window.dragSeen = { previews: new Set(), emptied: false };
    new MutationObserver(() => {
      if (document.body.dataset.state === 'preview') window.dragSeen.previews.add(window.qelExplorer.preview.scene.theta);
      if (document.querySelectorAll('#fractions tbody tr').length === 0) window.dragSeen.emptied = true;
    }).observe(document.body, { attributes: true, subtree: true, childList: true });
  });
  await page.focus('#theta-range');
  for (let i = 0; i < 8; i++) {
    await page.keyboard.press('ArrowRight');
    await page.waitForTimeout(120);
  }
  const during = await page.evaluate(() => ({ previews: [...window.dragSeen.previews], preview: window.qelExplorer.preview }));
  assert.ok(during.previews.some((t) => t > 10 && t < 14), `no quick result during the drag: ${JSON.stringify(during.previews)}`);
  assert.equal(during.preview.rays, 16384);
  assert.equal(during.preview.row.rays, 16384, 'the quick result is of 16,384 rays');
  await settled(page, update);
  const last = await page.evaluate(() => window.qelExplorer.last);
  assert.equal(last.scene.theta, 14);
  assert.equal(last.row.rays, 1000000, 'the full count follows when the slider rests');
  assert.equal(await page.evaluate(() => window.dragSeen.emptied), false, 'the tables were emptied during the drag');
  assert.deepEqual(problems, []);
  await page.close();
}

// "1.5" typed into Rays: the field says so (aria-invalid, an outline, the
// reason beside it), the results of the last valid scene are greyed, and
// Copy is disabled; a valid count clears all three.
async function invalidField() {
  const { page, problems } = await open(`${origin}/index.html#rays=5000`);
  const update = await page.evaluate(() => Number(document.body.dataset.update));
  await page.fill('#rays', '1.5');
  await page.waitForFunction(() => document.body.dataset.state === 'invalid');
  const state = await page.evaluate(() => ({
    invalid: document.getElementById('rays').getAttribute('aria-invalid'),
    outline: getComputedStyle(document.getElementById('rays')).outlineStyle,
    reason: document.getElementById('rays-reason').textContent,
    describedBy: document.getElementById('rays').getAttribute('aria-describedby'),
    stale: ['results', 'map-front-figure', 'sweep-figure', 'view-figure'].map((id) => document.getElementById(id).classList.contains('stale')),
    opacity: getComputedStyle(document.getElementById('results')).opacity,
    copy: document.getElementById('copy-command').disabled,
    others: [...document.querySelectorAll('[aria-invalid="true"]')].map((e) => e.id),
  }));
  assert.deepEqual(state, { invalid: 'true', outline: 'solid', reason: 'expected an integer in [1, 1000000]',
    describedBy: 'rays-reason', stale: [true, true, true, true], opacity: '0.45', copy: true, others: ['rays'] });
  await page.fill('#rays', '2000');
  await settled(page, update);
  const after = await page.evaluate(() => ({
    invalid: document.getElementById('rays').getAttribute('aria-invalid'),
    reason: document.getElementById('rays-reason').textContent,
    stale: document.getElementById('results').classList.contains('stale'),
    copy: document.getElementById('copy-command').disabled,
  }));
  assert.deepEqual(after, { invalid: null, reason: '', stale: false, copy: false });
  assert.deepEqual(problems, []);
  await page.close();
}

async function ignoredLink() {
  const { page, problems } = await open(`${origin}/index.html#theta=95&rays=1.5&azimuth=12&colour=red&normal=1,2`);
  assert.equal(await page.isVisible('#link-note'), true, 'the note on the ignored values is not shown');
  const note = await page.textContent('#link-note');
  for (const part of ['theta=95 (expected a number in [0, 90])', 'rays=1.5 (expected an integer in [1, 1000000])',
    'colour=red (no such setting)', 'normal=1,2 (expected three numbers X,Y,Z)'])
    assert.ok(note.includes(part), `the note does not name ${part}: ${note}`);
  assert.ok(!note.includes('azimuth'), 'a valid value is named as ignored');
  assert.equal(await page.inputValue('#azimuth'), '12');
  assert.equal(await page.inputValue('#theta'), '20');
  assert.deepEqual(problems, []);
  await page.close();
}

async function sweepControls() {
  const { page, problems } = await open(`${origin}/index.html#rays=5000&theta=90`);
  const update = await page.evaluate(() => Number(document.body.dataset.update));
  await page.fill('#sweep-to', '90');
  await page.fill('#sweep-step', '10');
  await page.fill('#sweep-rays', '2000');
  // Each field starts an update: on a busy machine one may finish before the
  // next field is filled, so the wait is for the update that has them all.
  await settled(page, update);
  await page.waitForFunction(() => document.body.dataset.state === 'done' &&
    window.qelExplorer.last.sweep.length === 10 && window.qelExplorer.last.sweep.every((r) => r.rays === 2000),
  null, { timeout: 60000 });
  const shown = await page.evaluate(() => {
    const chart = echarts.getInstanceByDom(document.getElementById('sweep'));
    const series = (id) => chart.getOption().series.find((s) => s && s.id === id);
    return { angles: window.qelExplorer.last.sweep.map((r) => r.polar_deg), rays: window.qelExplorer.last.sweep.map((r) => r.rays),
      mark: series('current-angle').data, max: chart.getOption().xAxis[0].max, caption: document.getElementById('sweep-caption').textContent,
      curve: series('fresnel').data.length };
  });
  assert.deepEqual(shown.angles, [0, 10, 20, 30, 40, 50, 60, 70, 80, 90]);
  assert.ok(shown.rays.every((n) => n === 2000), `rays per angle ${shown.rays}`);
  assert.deepEqual(shown.mark, [[90]]);
  assert.ok(shown.max > 90, `the axis ends at ${shown.max}, before the mark at 90`);
  assert.match(shown.caption, /^Traced: θ = 0° to 90°, every 10° \(10 angles\), 2,000 rays per angle/);
  assert.ok(shown.curve >= 361, `the Fresnel curve has ${shown.curve} points`);
  // A step that would make too many angles is refused as qel-trace would not be.
  await page.fill('#sweep-step', '0.1');
  await page.waitForFunction(() => document.body.dataset.state === 'invalid');
  assert.match(await page.textContent('#sweep-step-reason'), /more than 361 angles/);
  assert.deepEqual(problems, []);
  await page.close();
}

async function downloads() {
  const { page, problems } = await open(`${origin}/index.html#rays=20000&theta=30`);
  await page.waitForSelector('#sweep[data-rendered="true"]');
  const take = async (selector) => {
    const [file] = await Promise.all([page.waitForEvent('download', { timeout: 10000 }), page.click(selector)]);
    return { name: file.suggestedFilename(), bytes: readFileSync(await file.path()) };
  };
  const last = await page.evaluate(() => window.qelExplorer.last);
  const summary = await take('#download-summary');
  assert.equal(summary.name, 'summary.json');
  const json = JSON.parse(summary.bytes.toString('utf8'));
  assert.deepEqual(json.angles, [last.row]);
  assert.deepEqual(json.maps, last.maps);
  assert.equal(json.command_line.join(' '), await page.textContent('#command'));
  assert.deepEqual(json.fresnel_curve.facet_from_behind_deg, last.curve.facet_from_behind_deg);
  const csv = (await take('#download-angles')).bytes.toString('utf8').trim().split('\n');
  assert.equal(csv.length, 2);
  assert.match(csv[0], /^polar_deg,rays,fresnel_transmittance,facet_from_behind,transmitted_rays,/);
  assert.equal(csv[1].split(',').length, csv[0].split(',').length);
  assert.equal(csv[1].split(',')[4], String(last.row.transmitted_rays));
  const sweep = JSON.parse((await take('#download-sweep-summary')).bytes.toString('utf8'));
  assert.equal(sweep.angles.length, 18);
  assert.ok(sweep.command_line.includes('0:85:5'), sweep.command_line.join(' '));
  for (const [selector, type] of [['#view-png', 'image/png'], ['#map-front-figure [data-action="png"]', 'image/png'],
    ['#map-front-figure [data-action="svg"]', 'image/svg+xml']]) {
    const file = await take(selector);
    const inked = await page.evaluate(async ({ base64, type }) => {
      const image = new Image();
      image.src = URL.createObjectURL(new Blob([Uint8Array.from(atob(base64), (c) => c.charCodeAt(0))], { type }));
      try { await image.decode(); } catch { return -1; }
      const canvas = document.createElement('canvas');
      canvas.width = image.naturalWidth;
      canvas.height = image.naturalHeight;
      const g = canvas.getContext('2d');
      g.drawImage(image, 0, 0);
      const pixels = g.getImageData(0, 0, canvas.width, canvas.height).data;
      let n = 0;
      for (let i = 0; i < pixels.length; i += 4) if (pixels[i + 3] > 0 && (pixels[i] < 240 || pixels[i + 1] < 240 || pixels[i + 2] < 240)) ++n;
      return n;
    }, { base64: file.bytes.toString('base64'), type });
    assert.ok(inked > 2000, `${file.name}: blank or does not decode (${inked})`);
  }
  assert.deepEqual(problems, []);
  await page.close();
}

// A decimal comma, hexadecimal and spaces are refused with a hint in the
// tool's words; while a field is refused the downloads are disabled and the
// URL keeps the last value the tool takes, never NaN.
async function fieldGrammar() {
  const { page, problems } = await open(`${origin}/index.html#rays=5000&index-entered=1.5`);
  for (const [text, hint] of [['1,5', /decimal comma/], ['0x10', /hexadecimal/], [' 1.5', /spaces/], ['', /empty/],
    ['1.5.2', /not a number/]]) {
    await page.fill('#index-entered', text);
    await page.waitForFunction((source) => document.body.dataset.state === 'invalid' &&
      new RegExp(source).test(document.getElementById('index-entered-reason').textContent), hint.source);
    const state = await page.evaluate(() => ({
      reason: document.getElementById('index-entered-reason').textContent,
      error: document.getElementById('scene-error').textContent,
      downloads: [...document.querySelectorAll('#downloads button')].map((b) => b.disabled),
      hash: location.hash,
    }));
    assert.match(state.reason, hint, `'${text}': ${state.reason}`);
    assert.match(state.error, /Index entered \(--index-entered\)/, state.error);
    assert.ok(state.downloads.every((d) => d), `'${text}': a download stays enabled`);
    assert.ok(state.hash.includes('index-entered=1.5&') && !/NaN/.test(state.hash), `'${text}': the URL holds ${state.hash}`);
  }
  const update = await page.evaluate(() => Number(document.body.dataset.update));
  await page.fill('#index-entered', '1.6');
  await settled(page, update);
  assert.ok(await page.evaluate(() => [...document.querySelectorAll('#downloads button')].every((b) => !b.disabled)));
  assert.match(await page.evaluate(() => location.hash), /index-entered=1\.6&/);
  assert.deepEqual(problems, []);
  await page.close();
}

// At every width a drawn chart starts in the first screen (900 px high), and
// its top half is on it.
async function firstScreen() {
  const { page, problems } = await open(`${origin}/index.html#rays=5000`);
  await page.waitForSelector('#map-front[data-rendered="true"]');
  for (const width of [390, 700, 1100, 1400, 1920]) {
    await page.setViewportSize({ width, height: 900 });
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(r, 150)))));
    const top = await page.evaluate(() => {
      window.scrollTo(0, 0);
      const tops = [...document.querySelectorAll('[data-rendered="true"]')].map((e) => {
        const r = e.getBoundingClientRect();
        return r.top + r.height / 2;
      });
      return Math.min(...tops);
    });
    assert.ok(top < 900, `at ${width} px no chart's upper half is in the first screen (the first's middle at ${top} px)`);
    await page.screenshot({ path: join(shots, `first-screen-${width}.png`) });
  }
  assert.deepEqual(problems, []);
  await page.close();
}

// Two scenes pinned, then another on the controls: the sweep and the lobe
// draw all three, each pin named by how it differs; a measured CSV is laid
// over the sweep and named; removing the pins takes them off.
async function overlays() {
  const { page, problems } = await open(`${origin}/index.html#rays=5000&sweep-rays=1000&sweep-step=10`);
  await page.waitForSelector('#sweep[data-rendered="true"]');
  await page.click('#pin-scene');
  let update = await page.evaluate(() => Number(document.body.dataset.update));
  await page.fill('#orientation', '90');
  await settled(page, update);
  await page.waitForFunction(() => document.body.dataset.state === 'done');
  await page.click('#pin-scene');
  update = await page.evaluate(() => Number(document.body.dataset.update));
  await page.fill('#orientation', '45');
  await settled(page, update);
  await page.waitForFunction(() => document.body.dataset.state === 'done');
  const drawn = await page.evaluate(() => {
    const chart = echarts.getInstanceByDom(document.getElementById('sweep'));
    const series = chart.getOption().series.filter((x) => x && /^pin-\d+$/.test(x.id));
    return { names: series.map((x) => x.name), points: series.map((x) => x.data.length),
      listed: [...document.querySelectorAll('#pinned li')].map((li) => li.textContent) };
  });
  assert.deepEqual(drawn.names, ['pinned: Orientation 0', 'pinned: Orientation 90']);
  // Their maps side by side, each drawn with its own scene's counts.
  const maps = await page.evaluate(() => [...document.querySelectorAll('#pinned-maps .pinned-map')].map((e) =>
    e.getAttribute('aria-label')));
  assert.deepEqual(maps, ['Direction map of the front side, pinned: Orientation 0',
    'Direction map of the front side, pinned: Orientation 90']);
  await page.waitForSelector('#pinned-map-1[data-rendered="true"]');
  assert.deepEqual(drawn.points, [9, 9]);
  assert.equal(drawn.listed.length, 2);
  const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.click('#measured-file')]);
  await chooser.setFiles({ name: 'bench.csv', mimeType: 'text/csv', buffer: Buffer.from('angle,T\n0,0.9\n30,0.8\n60,0.1\n') });
  await page.waitForFunction(() => /3 measured points/.test(document.getElementById('measured-status').textContent));
  const measured = await page.evaluate(() => {
    const chart = echarts.getInstanceByDom(document.getElementById('sweep'));
    const m = chart.getOption().series.find((x) => x && x.id === 'measured');
    return { name: m.name, data: m.data };
  });
  assert.deepEqual(measured, { name: 'measured: bench', data: [[0, 0.9], [30, 0.8], [60, 0.1]] });
  await page.click('#unpin-all');
  const left = await page.evaluate(() => echarts.getInstanceByDom(document.getElementById('sweep')).getOption().series
    .filter((x) => x && /^pin-/.test(x.id)).length);
  assert.equal(left, 0, 'pins removed but still drawn');
  assert.deepEqual(problems, []);
  await page.close();
}

// The page checks its fields by the ranges the core hands it, which are the
// tool's: each one's ends are taken by qel-trace and a value just outside is
// refused; the page narrows only the counts of rays.
async function rangesOfTheTool() {
  const { page, problems } = await open(`${origin}/index.html#rays=2000`);
  const ranges = await page.evaluate(() => window.qelExplorer.ranges);
  let runs = 0;
  const taken = (option, value) => {
    try {
      execFileSync(tracer, [`--${option}`, String(value), '--rays', '1', '-q', '--format', 'none', '--out',
        join(work, `range-taken-${runs++}`)], { stdio: 'pipe' });
      return true;
    } catch {
      return false;
    }
  };
  const refused = (option, value) => {
    try {
      execFileSync(tracer, [`--${option}`, String(value), '--rays', '1', '-q', '--out', join(work, `range-${option}`)],
        { stdio: 'pipe' });
      return false;
    } catch (e) {
      return e.status === 2 && /out of range/.test(String(e.stderr));
    }
  };
  for (const option of ['theta', 'azimuth', 'orientation', 'index-entered', 'index-arrived', 'seed']) {
    const [low, high, open, integer] = ranges[option];
    // Just outside, as exact text (2^53 + 1 is no double).
    const step = Math.max(1e-9, Math.abs(high) * 1e-12);
    const above = integer ? String(BigInt(high) + 1n) : String(high + step);
    const below = open ? String(low) : integer ? String(BigInt(low) - 1n) : String(low - step);
    assert.ok(refused(option, above), `${option}: qel-trace takes ${above}, above the page's ${high}`);
    assert.ok(refused(option, below), `${option}: qel-trace takes ${below}, below the page's ${low}`);
    // ... and the ends the page takes, qel-trace takes too.
    assert.ok(taken(option, String(high)), `${option}: qel-trace refuses the page's high end ${high}`);
    if (!open) assert.ok(taken(option, String(low)), `${option}: qel-trace refuses the page's low end ${low}`);
  }
  assert.deepEqual(ranges.rays, [1, 1000000, false, true]);
  assert.deepEqual(ranges['sweep-from'], ranges.theta);
  assert.deepEqual(problems, []);
  await page.close();
}

async function printing() {
  const { page, problems } = await open(`${origin}/index.html#rays=5000&theta=33`);
  await page.locator('#view3d').scrollIntoViewIfNeeded();
  await page.waitForSelector('#view3d canvas', { timeout: 10000 });
  await page.emulateMedia({ media: 'print' });
  await page.evaluate(() => window.dispatchEvent(new Event('beforeprint')));
  const printed = await page.evaluate(async () => {
    const img = document.querySelector('#view3d img.print-picture');
    if (img) await img.decode();
    return {
      block: document.getElementById('print-scene').textContent,
      blockShown: getComputedStyle(document.getElementById('print-scene')).display,
      controls: getComputedStyle(document.getElementById('controls')).display,
      canvas: getComputedStyle(document.querySelector('#view3d canvas')).display,
      picture: img ? [img.naturalWidth, document.getElementById('view3d').clientWidth] : null,
      whole: [...document.querySelectorAll('figure')].map((f) => getComputedStyle(f).breakInside),
    };
  });
  assert.match(printed.block, /Polar angle θ \(--theta\): 33\n/);
  assert.match(printed.block, /qel-trace --theta 33 /);
  assert.equal(printed.blockShown, 'block');
  assert.equal(printed.controls, 'none');
  assert.equal(printed.canvas, 'none');
  assert.ok(printed.picture && printed.picture[0] === 2 * printed.picture[1], `the printed 3-D view: ${printed.picture}`);
  assert.ok(printed.whole.every((b) => b === 'avoid'), `figures that break across pages: ${printed.whole}`);
  await page.evaluate(() => window.dispatchEvent(new Event('afterprint')));
  assert.equal(await page.locator('#view3d img').count(), 0);
  assert.deepEqual(problems, []);
  await page.close();
}

async function accessibility() {
  const axe = readFileSync(createRequire(new URL('../../web/package.json', import.meta.url)).resolve('axe-core/axe.min.js'), 'utf8');
  for (const width of [390, 1400]) {
    const { page, problems } = await open(`${origin}/index.html#rays=5000`);
    await page.setViewportSize({ width, height: 900 });
    await page.waitForSelector('#sweep[data-rendered="true"]');
    await page.addScriptTag({ content: axe });
    const violations = await page.evaluate(async () => (await window.axe.run(document, { resultTypes: ['violations'] })).violations
      .map((v) => `${v.impact} ${v.id}: ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`));
    assert.deepEqual(violations.filter((v) => /^(serious|critical) /.test(v)), [], `at ${width} px`);
    // Every control has a name of its own.
    const names = await page.evaluate(() => [...document.querySelectorAll('button, select, input')].filter((e) => !e.hidden)
      .map((e) => e.getAttribute('aria-label') || (e.labels && e.labels[0] ? e.labels[0].textContent : e.textContent).trim()));
    const twice = names.filter((n, i) => names.indexOf(n) !== i);
    assert.deepEqual(twice, [], 'controls of one name');
    if (violations.length) console.log(`        axe at ${width} px: ${violations.join('; ')}`);
    assert.deepEqual(problems, []);
    await page.close();
  }
}

async function contrast() {
  for (const fragment of ['theta=20', 'theta=45&azimuth=150&orientation=-40&normal=-0.8,0,0.6&rays=20000']) {
    const { page, problems } = await open(`${origin}/index.html#${fragment}`);
    await page.waitForSelector('#sweep[data-rendered="true"]');
    assert.deepEqual(await page.evaluate(contrastProblems), []);
    assert.deepEqual(problems, []);
    await page.close();
  }
}

try {
  await main();
} finally {
  if (context) await context.close();
  server.close();
  rmSync(profile, { recursive: true, force: true });
  rmSync(work, { recursive: true, force: true });
}
if (failures > 0) {
  console.log(`explorer tests: ${failures} failed`);
  process.exit(1);
}
console.log('explorer tests: all passed');
