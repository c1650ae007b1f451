// The explorer's update time in headless Chromium (Debian's chromium, driven
// by playwright-core): how long after a control moves the results of 10^5
// rays are on the page.
//
//   node explorer/bench/explorer-bench.mjs --site build/explorer [--updates 12]
//
// For each scene the polar angle is stepped through --updates values, as a
// user moving the slider does, and each step waits for its results.  Per
// update: "traced" is the page's own time from the start of the update to the
// last chunk's sums (the workers' part); "shown" runs from the input event to
// the moment the tables, both direction maps, the 3-D view and the sweep's mark
// of the current angle are drawn (what the user waits for; the sweep, which a
// moving polar angle leaves alone, is not in it).  The long tasks of the main
// thread (long-task observer, 50 ms and up) are printed too.  A measurement,
// not a check: nothing here fails on time.
import { mkdtempSync, rmSync } from 'node:fs';
import { availableParallelism, loadavg, tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { argument, launch, serve, settled } from '../tests/browser.mjs';

const site = resolve(argument('--site'));
const updates = process.argv.includes('--updates') ? Number(argument('--updates')) : 12;

// [what, URL fragment]; the polar angle is what the benchmark moves.
const SCENES = [
  ['default scene, specular exits', 'rays=100000&theta=10'],
  ['random seeds, orientation 20', 'rays=100000&theta=10&orientation=20&seeds=random&seed=5'],
  ['tilted normal, every exit diffuse', 'rays=100000&theta=30&azimuth=150&orientation=-40&normal=-0.8,0,0.6'],
];

const profile = mkdtempSync(join(tmpdir(), 'qel-explorer-bench-'));
const server = await serve(site);
const origin = `http://127.0.0.1:${server.address().port}`;
const context = await launch(profile);

function stats(values) {
  const v = [...values].sort((a, b) => a - b);
  const f = (x) => x.toFixed(0).padStart(4);
  return `median ${f(v[v.length >> 1])}  min ${f(v[0])}  max ${f(v[v.length - 1])} ms`;
}

try {
  console.log(`explorer benchmark: ${updates} updates of 10^5 rays per scene, ${availableParallelism()} cores, ` +
    `load average ${loadavg()[0].toFixed(1)}`);
  for (const [what, fragment] of SCENES) {
    const page = await context.newPage();
    await page.goto(`${origin}/index.html#${fragment}`);
    let update = await settled(page, 0);
    const workers = await page.textContent('#status');
    await page.evaluate(() => {
      window.bench = { tasks: [], shownAt: [] };
      new PerformanceObserver((list) => {
        for (const e of list.getEntries()) window.bench.tasks.push(e.duration);
      }).observe({ type: 'longtask' });
      new MutationObserver(() => window.bench.shownAt.push(performance.now()))
        .observe(document.body, { attributes: true, attributeFilter: ['data-update'] });
    });
    const traced = [];
    const shown = [];
    const start = await page.evaluate(() => Number(document.querySelector('#theta').value));
    for (let i = 1; i <= updates; i++) {
      const theta = start + 3 * i;
      const t0 = await page.evaluate((value) => {
        const field = document.querySelector('#theta');
        field.value = String(value);
        const t = performance.now();
        field.dispatchEvent(new Event('input', { bubbles: true }));
        return t;
      }, theta);
      update = await settled(page, update);
      const r = await page.evaluate(() => ({ traced: window.qelExplorer.last.tracedMs, at: window.bench.shownAt.at(-1) }));
      traced.push(r.traced);
      shown.push(r.at - t0);
    }
    const tasks = await page.evaluate(() => window.bench.tasks);
    console.log(`  ${what} (${workers.match(/on \d+ workers?/)[0]})`);
    console.log(`    traced  ${stats(traced)}`);
    console.log(`    shown   ${stats(shown)}`);
    console.log(`    long tasks: ${tasks.length ? tasks.map((t) => t.toFixed(0)).join(', ') + ' ms' : 'none'}`);
    await page.close();
  }
} finally {
  await context.close();
  server.close();
  rmSync(profile, { recursive: true, force: true });
}
