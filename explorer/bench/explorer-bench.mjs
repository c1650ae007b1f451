// The explorer's update time in headless Chromium (Debian's chromium, driven
// by playwright-core): how long after a control moves the first results are
// on the page (a quick result of 16,384 rays when the scene asks for more) and
// the full ones, at 10^5 and 10^6 rays; and the main thread's longest task
// while the page loads.
//
//   node explorer/bench/explorer-bench.mjs --site build/explorer [--updates 12]
//
// For each scene the polar angle is stepped through --updates values, as a
// user moving the slider does, and each step waits for its results.  Per
// update: "traced" is the page's own time from the start of the full trace to
// the last chunk's sums (the workers' part); "first" runs from the input event
// to the moment the first result (quick or full) is drawn, "full" to the
// moment the full one is: the tables, both direction maps, the 3-D view and
// the sweep's mark of the current angle (what the user waits for; the sweep,
// which a moving polar angle leaves alone, is not in it).  The full result
// waits for the controls to rest (250 ms) before it starts.  The long tasks
// of the main thread (long-task observer, 50 ms and up) are printed too, and
// those of three loads of the page, from navigation until its first full
// result.  A measurement, not a check: nothing here fails on time.
import { mkdtempSync, rmSync } from 'node:fs';
import { availableParallelism, loadavg, tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { argument, launch, serve, settled } from '../tests/browser.mjs';

const site = resolve(argument('--site'));
const updates = process.argv.includes('--updates') ? Number(argument('--updates')) : 12;

// [what, URL fragment]; the polar angle is what the benchmark moves.
const SCENES = [
  ['default scene, specular exits, 10^5 rays', 'rays=100000&theta=10'],
  ['default scene, specular exits, 10^6 rays', 'rays=1000000&theta=10'],
  ['tilted normal, every exit diffuse, 10^5 rays', 'rays=100000&theta=30&azimuth=150&orientation=-40&normal=-0.8,0,0.6'],
  ['tilted normal, every exit diffuse, 10^6 rays', 'rays=1000000&theta=30&azimuth=150&orientation=-40&normal=-0.8,0,0.6'],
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
  console.log(`explorer benchmark: ${updates} updates per scene, ${availableParallelism()} cores, ` +
    `load average ${loadavg()[0].toFixed(1)}`);
  // Loading: every long task from navigation to the first full result.
  const loads = [];
  for (let k = 0; k < 3; k++) {
    const page = await context.newPage();
    await page.addInitScript(() => {
      window.loadTasks = [];
      new PerformanceObserver((list) => {
        for (const e of list.getEntries()) window.loadTasks.push(e.duration);
      }).observe({ type: 'longtask', buffered: true });
    });
    await page.goto(`${origin}/index.html#rays=100000&theta=20`);
    await settled(page, 0);
    loads.push(await page.evaluate(() => window.loadTasks));
    await page.close();
  }
  console.log(`  loading (3 loads, 10^5 rays): longest main-thread task ` +
    `${loads.map((t) => (t.length ? Math.max(...t).toFixed(0) + ' ms' : 'none over 50 ms')).join(', ')}` +
    ` (long tasks: ${loads.map((t) => t.length).join(', ')})`);
  for (const [what, fragment] of SCENES) {
    const page = await context.newPage();
    await page.goto(`${origin}/index.html#${fragment}`);
    let update = await settled(page, 0);
    const workers = await page.textContent('#status');
    await page.evaluate(() => {
      window.bench = { tasks: [], shownAt: [], firstAt: [] };
      new PerformanceObserver((list) => {
        for (const e of list.getEntries()) window.bench.tasks.push(e.duration);
      }).observe({ type: 'longtask' });
      new MutationObserver(() => window.bench.shownAt.push(performance.now()))
        .observe(document.body, { attributes: true, attributeFilter: ['data-update'] });
      new MutationObserver(() => window.bench.firstAt.push(performance.now()))
        .observe(document.body, { attributes: true, attributeFilter: ['data-preview'] });
    });
    const traced = [];
    const shown = [];
    const first = [];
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
      const r = await page.evaluate((t0) => ({ traced: window.qelExplorer.last.tracedMs, at: window.bench.shownAt.at(-1),
        first: window.bench.firstAt.find((t) => t > t0) }), t0);
      traced.push(r.traced);
      shown.push(r.at - t0);
      first.push((r.first !== undefined && r.first < r.at ? r.first : r.at) - t0);
    }
    const tasks = await page.evaluate(() => window.bench.tasks);
    console.log(`  ${what} (${workers.match(/on \d+ workers?/)[0]})`);
    console.log(`    first shown  ${stats(first)}`);
    console.log(`    full traced  ${stats(traced)}`);
    console.log(`    full shown   ${stats(shown)}`);
    console.log(`    long tasks: ${tasks.length ? tasks.map((t) => t.toFixed(0)).join(', ') + ' ms' : 'none'}`);
    await page.close();
  }
} finally {
  await context.close();
  server.close();
  rmSync(profile, { recursive: true, force: true });
}
