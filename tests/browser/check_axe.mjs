// Scans pages with axe-core (pinned in web/package.json) in headless Chromium
// and fails on any violation of impact serious or critical:
//   node tests/browser/check_axe.mjs [--report] PAGE.html [WIDTH ...]
// Each page is scanned at each width (default 1400 px) once it is ready (a
// report's <body data-ready>, the explorer's first full result), and again
// with every <details> open.  Every violation is printed with its impact, rule
// and the elements it names; exit status 1 when one is serious or critical.
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { pathToFileURL } from 'node:url';

import { launchChromium, webDir } from './browser.mjs';

const args = process.argv.slice(2);
const pages = args.filter((a) => /\.html?$/i.test(a));
const widths = args.filter((a) => /^\d+$/.test(a)).map(Number);
if (pages.length === 0) {
  process.stderr.write('usage: node check_axe.mjs PAGE.html [WIDTH ...]\n');
  process.exit(2);
}
const axeSource = readFileSync(createRequire(path.join(webDir, 'package.json')).resolve('axe-core/axe.min.js'), 'utf8');
const BLOCKING = new Set(['serious', 'critical']);

let blocking = 0;
const browser = await launchChromium();
try {
  for (const file of pages) {
    for (const width of widths.length ? widths : [1400]) {
      const page = await browser.newPage({ viewport: { width, height: 900 } });
      await page.goto(pathToFileURL(path.resolve(file)).href);
      // A report is ready when its charts are; the explorer when its first full result is shown.
      await page.waitForFunction(() => document.body.dataset.ready === 'true' ||
        (window.qelExplorer && window.qelExplorer.updatesShown > 0 && document.body.dataset.state === 'done'),
      null, { timeout: 60000 });
      for (const state of ['as opened', 'details open']) {
        if (state === 'details open') await page.evaluate(() => document.querySelectorAll('details').forEach((d) => { d.open = true; }));
        await page.addScriptTag({ content: axeSource });
        const result = await page.evaluate(async () => {
          const r = await window.axe.run(document, { resultTypes: ['violations'] });
          return r.violations.map((v) => ({ id: v.id, impact: v.impact, help: v.help,
            nodes: v.nodes.map((n) => n.target.join(' ')).slice(0, 5), count: v.nodes.length }));
        });
        for (const v of result) {
          if (BLOCKING.has(v.impact)) ++blocking;
          console.log(`${path.basename(path.dirname(path.resolve(file)))}/${path.basename(file)} at ${width} px (${state}): ` +
            `${v.impact} ${v.id} (${v.count}): ${v.help}: ${v.nodes.join(', ')}`);
        }
        if (result.length === 0) console.log(`${file} at ${width} px (${state}): no violations`);
      }
      await page.close();
    }
  }
} finally {
  await browser.close();
}
if (blocking) {
  console.log(`check_axe: ${blocking} serious or critical violation(s)`);
  process.exit(1);
}
console.log('check_axe: no serious or critical violation');
