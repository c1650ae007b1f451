// Opens a report.html in headless Chromium and checks its banner, the first
// block of the page, against the summary.json beside it:
//   node tests/browser/check_verdict.mjs REPORT.html SCREENSHOT-PREFIX
// A report of qel-trace --check: the banner says the verdict of
// summary.json's check object, lists each check with its outcome, says what
// to do on FAIL (and only then), and at 1400x900 the banner and the whole
// sweep chart are on the first screen.  A plain run: a banner with its
// warnings when it has some, none when it has none; one that the library
// ended or a signal stopped says so first, warnings or none.  A click on "what
// differs" shows a failing check's details as summary.json has them, and so
// does printing (the print events, and the print media as a PDF is made).
// Screenshots of the
// first screen at 700, 1400 and 1920 px wide: SCREENSHOT-PREFIX-<width>.png.
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { pathToFileURL } from 'node:url';

import { launchChromium } from './browser.mjs';

const [reportArg, prefix] = process.argv.slice(2);
if (!reportArg || !prefix) {
  process.stderr.write('usage: node check_verdict.mjs REPORT.html SCREENSHOT-PREFIX\n');
  process.exit(2);
}
const reportPath = path.resolve(reportArg);
const summary = JSON.parse(readFileSync(path.join(path.dirname(reportPath), 'summary.json'), 'utf8'));
const problems = [];
const problem = (text) => problems.push(text);

const browser = await launchChromium();
try {
  for (const [width, height] of [[1400, 900], [700, 900], [1920, 1080]]) {
    const page = await browser.newPage({ viewport: { width, height }, deviceScaleFactor: 1 });
    page.on('pageerror', (error) => problem(`${width}px: page error: ${error.message}`));
    await page.goto(pathToFileURL(reportPath).href, { waitUntil: 'load' });
    await page.waitForSelector('body[data-ready="true"]', { timeout: 20000 });
    const seen = await page.evaluate(() => {
      const banner = document.getElementById('verdict');
      const box = (e) => (e ? e.getBoundingClientRect().toJSON() : null);
      return {
        first: [...document.body.children].filter((e) => e.tagName !== 'NOSCRIPT')[0].id,
        banners: document.querySelectorAll('#verdict').length,
        verdict: banner && banner.getAttribute('data-verdict'),
        // Its colours follow its class, each check's its mark and class.
        style: banner && banner.className,
        badge: banner && banner.querySelector('.badge') && banner.querySelector('.badge').textContent,
        line: banner && banner.querySelector('.verdict-line') && banner.querySelector('.verdict-line').textContent,
        checks: banner ? [...banner.querySelectorAll('ul.checks > li')].map((li) => ({
          id: li.getAttribute('data-check'), outcome: li.className, text: li.textContent,
          mark: li.querySelector(':scope > .mark') && li.querySelector(':scope > .mark').textContent })) : [],
        items: banner ? banner.querySelectorAll('li').length : 0,
        advice: banner && banner.querySelector('.advice') && banner.querySelector('.advice').textContent,
        banner: box(banner),
        sweep: box(document.getElementById('sweep-chart')),
        // Nothing of the banner may stick out sideways.
        overflow: banner ? banner.scrollWidth > banner.clientWidth + 1 : false,
      };
    });
    const at = `${width}px`;
    const check = summary.check;
    if (check) {
      if (seen.first !== 'verdict') problem(`${at}: the page does not begin with the banner (first: ${seen.first})`);
      if (seen.verdict !== check.verdict) problem(`${at}: banner says ${seen.verdict}, summary.json ${check.verdict}`);
      // A FAIL must look like one: the banner's class gives its colours.
      const style = check.verdict === 'PASS' ? 'pass' : 'fail';
      if (seen.style !== style || seen.badge !== check.verdict)
        problem(`${at}: a ${check.verdict} banner of class '${seen.style}' with the badge '${seen.badge}'`);
      const line = check.line.replace(/^(PASS|FAIL): /, '');
      if (!seen.line || !seen.line.includes(line)) problem(`${at}: banner line '${seen.line}' lacks '${line}'`);
      if (seen.checks.length !== check.checks.length)
        problem(`${at}: ${seen.checks.length} checks in the banner, ${check.checks.length} in summary.json`);
      check.checks.forEach((c, i) => {
        const s = seen.checks[i];
        const mark = { pass: 'pass', fail: 'FAIL', info: 'info' }[c.outcome];
        if (!s || s.id !== c.id || s.outcome !== c.outcome || s.mark !== mark || !s.text.includes(c.title) ||
            !s.text.includes(c.result))
          problem(`${at}: check ${c.id} (${c.outcome}) shown as ${JSON.stringify(s)}`);
      });
      if ((check.verdict === 'FAIL') !== Boolean(seen.advice))
        problem(`${at}: advice ${seen.advice ? 'shown' : 'missing'} for ${check.verdict}`);
      if (check.advice && !(seen.advice || '').includes(check.advice)) problem(`${at}: advice differs`);
      // A check the library ended says so above the sweep, which holds only
      // the angles traced before: the first screen is the banner's.
      if (width === 1400 && check.ended_by_library !== true) {
        if (!seen.sweep) problem(`${at}: no sweep chart`);
        else if (seen.banner.bottom > height || seen.sweep.bottom > height)
          problem(`${at}: banner (bottom ${seen.banner.bottom}) and sweep (bottom ${seen.sweep.bottom}) not both ` +
                  `on the first screen of ${height} px`);
      }
    } else if (summary.interrupted === true) {
      // A run that did not finish says so first, before its warnings.
      const want = summary.ended_by_library === true ? 'ENDED' : 'INTERRUPTED';
      const warnings = (summary.warnings || []).length;
      if (seen.first !== 'verdict' || seen.verdict !== want)
        problem(`${at}: no ${want} banner first (first: ${seen.first}, banner: ${seen.verdict})`);
      if (summary.message && !(seen.line || '').includes(summary.message))
        problem(`${at}: banner line '${seen.line}' lacks the run's message '${summary.message}'`);
      if (seen.items !== Math.min(warnings, 5) + (warnings > 5 ? 1 : 0))
        problem(`${at}: ${seen.items} warnings in the banner for ${warnings}`);
    } else if (summary.warnings && summary.warnings.length) {
      if (seen.first !== 'verdict' || seen.verdict !== 'WARNINGS') problem(`${at}: no warnings banner first`);
      if (seen.items !== Math.min(summary.warnings.length, 5) + (summary.warnings.length > 5 ? 1 : 0))
        problem(`${at}: ${seen.items} warnings in the banner for ${summary.warnings.length}`);
    } else if (seen.banners !== 0) {
      problem(`${at}: a banner on a run without warnings`);
    }
    if (seen.overflow) problem(`${at}: the banner's content is wider than the banner`);
    // What differs, one click away: the click opens each failing check's
    // details, which must be summary.json's.
    if (check && width === 1400)
      for (const c of check.checks.filter((x) => x.details.length)) {
        const toggle = page.locator(`#verdict li[data-check="${c.id}"] > details > summary`);
        if ((await toggle.count()) !== 1) {
          problem(`${at}: no "what differs" for ${c.id}`);
          continue;
        }
        await toggle.click();
        const shown = await page.locator(`#verdict li[data-check="${c.id}"] > details li`).allTextContents();
        const visible = await page.locator(`#verdict li[data-check="${c.id}"] > details li`).first().isVisible();
        if (!visible || JSON.stringify(shown) !== JSON.stringify(c.details))
          problem(`${at}: ${c.id}'s details shown as ${JSON.stringify(shown)}, summary.json has ${JSON.stringify(c.details)}`);
        await toggle.click();
      }
    // Printed, the failing checks' details are shown without a click, as
    // summary.json has them; on screen again they are folded as before.
    if (check && width === 1400) {
      const failing = check.checks.filter((x) => x.details.length);
      const shownDetails = async () => Promise.all(failing.map(async (c) => {
        const items = page.locator(`#verdict li[data-check="${c.id}"] > details li`);
        return { id: c.id, visible: (await items.count()) > 0 && await items.first().isVisible(),
                 text: await items.allTextContents() };
      }));
      for (const how of ['events', 'media']) {
        if (how === 'events') await page.evaluate(() => window.dispatchEvent(new Event('beforeprint')));
        else await page.emulateMedia({ media: 'print' });
        // The media query's change is told at the next rendering step.
        await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
        for (const s of await shownDetails()) {
          const c = failing.find((x) => x.id === s.id);
          if (!s.visible || JSON.stringify(s.text) !== JSON.stringify(c.details))
            problem(`${at}: printed (${how}), ${s.id}'s details are ${s.visible ? JSON.stringify(s.text) : 'folded'}`);
        }
        if (how === 'media' && failing.length) await page.pdf({ path: `${prefix}-print.pdf` });
        if (how === 'events') await page.evaluate(() => window.dispatchEvent(new Event('afterprint')));
        else await page.emulateMedia({ media: 'screen' });
        await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
        for (const s of await shownDetails())
          if (s.visible) problem(`${at}: after printing (${how}), ${s.id}'s details stay open`);
        // Back on screen, the charts are as wide as their boxes again.
        const drawn = await page.evaluate(() => [...document.querySelectorAll('.chart')].map((c) => {
          const d = c.querySelector('canvas, svg');
          return { id: c.id, box: c.clientWidth, drawn: d ? d.getBoundingClientRect().width : -1 };
        }));
        for (const d of drawn)
          if (Math.abs(d.box - d.drawn) > 2)
            problem(`${at}: after printing (${how}), ${d.id} is drawn ${d.drawn} px wide in its ${d.box} px box`);
      }
    }
    await page.screenshot({ path: `${prefix}-${width}.png` });
    await page.close();
  }
} finally {
  await browser.close();
}
for (const p of problems) process.stdout.write(`FAIL ${p}\n`);
if (problems.length) process.exit(1);
process.stdout.write(`ok ${reportPath}: the banner as summary.json says${summary.check ? ` (${summary.check.verdict})` : ''}\n`);
