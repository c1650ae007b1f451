// The explorer page: scene controls, the URL that holds the scene, a pool of
// workers that trace it, and the results in the shapes of qel-trace's
// summary.json, drawn by the shared chart module (QelCharts) and the 3-D view
// (QelView3d).
//
// Updates.  Every change of a control starts a new update, numbered; the rays
// of the current angle are cut into qel-trace's chunks of 4096 and handed to
// the workers a few chunks at a time.  A newer update drops the queued work of
// the older one and ignores what is still in flight, so a moving slider never
// waits for results it has made stale.  The workers' parts go back to one
// worker, whose core sums them up with qel-trace's own code (its results
// module): the row and maps the page shows are the tool's summary.json
// entries for the same scene, whatever the number of workers.  Then the sweep
// over the incidence angle is traced, with fewer rays per angle.
(function () {
  'use strict';

  const SEED_RULES = ['sequential', 'constant', 'random'];
  const MAX_SEED = 2 ** 53;
  const MAX_RAYS = 1000000;
  const CHUNKS_PER_TASK = 4;
  const SAMPLES = 1500;
  const SWEEP_ANGLES = Array.from({ length: 18 }, (_, i) => 5 * i);  // qel-trace's default 0:85:5
  const SWEEP_RAYS = 4096;

  // The scene's settings, keyed by qel-trace's option names.
  const DEFAULTS = {
    theta: 20, azimuth: 0, orientation: 0, 'index-entered': 1.5, 'index-arrived': 1, mode: 'refract',
    'normal-x': 0, 'normal-y': 0, 'normal-z': 1, rays: 100000, seed: 0, seeds: 'sequential',
  };
  // [low, high, low bound open, integer] of each number, as qel-trace checks them.
  const RANGES = {
    theta: [0, 90], azimuth: [-360, 360], orientation: [-360, 360], 'index-entered': [0, 100, true],
    'index-arrived': [0, 100, true], 'normal-x': [-1e154, 1e154], 'normal-y': [-1e154, 1e154],
    'normal-z': [-1e154, 1e154], rays: [1, MAX_RAYS, false, true], seed: [0, MAX_SEED, false, true],
  };
  const CHOICES = { mode: ['refract', 'mirror'], seeds: SEED_RULES };
  const NUMBER_KEYS = Object.keys(RANGES);

  const $ = (id) => document.getElementById(id);

  // --- Scene state and the URL ---------------------------------------------

  function valid(key, value) {
    if (key in CHOICES) return CHOICES[key].includes(value);
    const [low, high, open, integer] = RANGES[key];
    return typeof value === 'number' && Number.isFinite(value) && value <= high && (open ? value > low : value >= low) &&
      (!integer || Number.isInteger(value));
  }

  // The scene in the URL's fragment (or query): theta=20&azimuth=0&...&normal=0,0,1.
  // Missing or invalid values take their defaults.
  function sceneFromUrl() {
    const scene = { ...DEFAULTS };
    const text = location.hash.length > 1 ? location.hash.slice(1) : location.search.slice(1);
    const params = new URLSearchParams(text);
    for (const [key, raw] of params) {
      if (key === 'normal') {
        const parts = raw.split(',').map(Number);
        if (parts.length === 3) ['normal-x', 'normal-y', 'normal-z'].forEach((k, i) => {
          if (valid(k, parts[i])) scene[k] = parts[i];
        });
      } else if (key in CHOICES) {
        if (valid(key, raw)) scene[key] = raw;
      } else if (key in RANGES && raw.trim() !== '') {
        const value = Number(raw);
        if (valid(key, value)) scene[key] = value;
      }
    }
    return scene;
  }

  function normalText(scene) {
    return `${scene['normal-x']},${scene['normal-y']},${scene['normal-z']}`;
  }

  function urlFragment(scene) {
    const parts = [];
    for (const key of Object.keys(DEFAULTS)) {
      if (key.startsWith('normal-')) continue;
      parts.push(`${key}=${encodeURIComponent(String(scene[key]))}`);
      if (key === 'mode') parts.push(`normal=${normalText(scene)}`);
    }
    return '#' + parts.join('&');
  }

  // Why qel-trace would refuse the scene, or '' when it takes it.
  function sceneProblem(scene) {
    for (const key of NUMBER_KEYS) {
      if (!valid(key, scene[key])) {
        const [low, high, open, integer] = RANGES[key];
        return `${key}: expected ${integer ? 'an integer' : 'a number'} in ${open ? '(' : '['}${low}, ${high}]`;
      }
    }
    const n = [scene['normal-x'], scene['normal-y'], scene['normal-z']];
    const squared = n[0] * n[0] + n[1] * n[1] + n[2] * n[2];
    if (!(squared >= 2 ** -1022 && Number.isFinite(squared))) return 'normal: must have a non-zero length';
    if (scene.seed + scene.rays > MAX_SEED) return 'seed: seed + rays must not exceed 2^53';
    return '';
  }

  // The qel-trace command line that traces the same scene: the rays of the
  // polar angle, mapped.  --seeds is named only for the rules other than the
  // default, sequential.
  function commandLine(scene) {
    const args = ['qel-trace', '--theta', String(scene.theta), '--azimuth', String(scene.azimuth),
      '--orientation', String(scene.orientation), '--index-entered', String(scene['index-entered']),
      '--index-arrived', String(scene['index-arrived']), '--mode', scene.mode, '--normal', normalText(scene),
      '--rays', String(scene.rays), '--seed', String(scene.seed)];
    if (scene.seeds !== 'sequential') args.push('--seeds', scene.seeds);
    args.push('--map-angle', String(scene.theta), '--out', 'qel-trace-out');
    return args.join(' ');
  }

  // --- Controls --------------------------------------------------------------

  let scene = sceneFromUrl();

  function showScene() {
    for (const key of Object.keys(DEFAULTS)) {
      const field = $(key);
      if (document.activeElement !== field) field.value = String(scene[key]);
      const range = $(key + '-range');
      if (range) range.value = String(scene[key]);
    }
  }

  function onControl(key, raw, fromRange) {
    const value = key in CHOICES ? raw : raw.trim() === '' ? NaN : Number(raw);
    scene = { ...scene, [key]: value };
    if (fromRange) $(key).value = raw;
    else if ($(key + '-range') && valid(key, value)) $(key + '-range').value = raw;
    history.replaceState(null, '', urlFragment(scene));
    requestUpdate();
  }

  function wireControls() {
    for (const key of Object.keys(DEFAULTS)) {
      const field = $(key);
      field.addEventListener(key in CHOICES ? 'change' : 'input', () => onControl(key, field.value, false));
      const range = $(key + '-range');
      if (range) range.addEventListener('input', () => onControl(key, range.value, true));
    }
    window.addEventListener('hashchange', () => {
      scene = sceneFromUrl();
      showScene();
      requestUpdate();
    });
    $('copy-command').addEventListener('click', async () => {
      const text = $('command').textContent;
      try {
        await navigator.clipboard.writeText(text);
        $('copy-command').textContent = 'Copied';
      } catch (e) {
        // Without clipboard access (some file:// pages), select the text for copying by hand.
        const range = document.createRange();
        range.selectNodeContents($('command'));
        const selection = window.getSelection();
        selection.removeAllRanges();
        selection.addRange(range);
        $('copy-command').textContent = 'Selected: press Ctrl+C';
      }
      setTimeout(() => { $('copy-command').textContent = 'Copy the qel-trace command line'; }, 1500);
    });
  }

  // --- Workers ---------------------------------------------------------------

  // Workers share one queue; each takes the next task when it is idle.
  class Pool {
    constructor(count, source) {
      const url = URL.createObjectURL(new Blob([source], { type: 'text/javascript' }));
      this.idle = [];
      this.queue = [];
      this.pending = new Map();
      this.nextId = 1;
      this.ready = Promise.all(Array.from({ length: count }, () => new Promise((resolve, reject) => {
        const worker = new Worker(url);
        worker.onerror = (e) => reject(new Error(e.message || 'worker failed'));
        worker.onmessage = (e) => {
          const m = e.data;
          if (m.type === 'ready') {
            this.idle.push(worker);
            resolve(m);
            this.pump();
            return;
          }
          const task = this.pending.get(m.id);
          this.pending.delete(m.id);
          this.idle.push(worker);
          if (task) (m.type === 'error' ? task.reject(new Error(m.message)) : task.resolve(m));
          this.pump();
        };
      })));
      this.size = count;
    }

    // Runs `message` on a worker; resolves with its result.
    run(message, update) {
      return new Promise((resolve, reject) => {
        this.queue.push({ message: { ...message, id: this.nextId++ }, update, resolve, reject });
        this.pump();
      });
    }

    // Drops the queued tasks of updates before `update`; they never resolve.
    dropBefore(update) {
      this.queue = this.queue.filter((t) => t.update >= update);
    }

    pump() {
      while (this.idle.length > 0 && this.queue.length > 0) {
        const task = this.queue.shift();
        const worker = this.idle.pop();
        this.pending.set(task.message.id, task);
        worker.postMessage(task.message);
      }
    }
  }

  // --- Results ---------------------------------------------------------------

  function fixed(x, digits) {
    return x === null || x === undefined || Number.isNaN(x) ? '–' : x.toFixed(digits);
  }

  // The shortest text that reads back as the same double, -0 included.
  function exact(x) {
    return Object.is(x, -0) ? '-0' : String(x);
  }

  function showFractions(row) {
    const body = $('fractions').tBodies[0];
    const lines = [
      ['transmitted', 'Transmitted by the facet'],
      ['front', 'Leaving on the front side'],
      ['back', 'Leaving on the back side'],
      ['diffuse', 'Diffuse fallback'],
      ['in_plane', 'In the surface plane'],
      ['nan', 'Not a number'],
    ];
    body.replaceChildren(...lines.map(([key, label]) => {
      const tr = document.createElement('tr');
      tr.dataset.quantity = key;
      const ci = row[`${key}_fraction_ci95`];
      tr.innerHTML = `<th scope="row">${label}</th><td class="fraction">${fixed(row[`${key}_fraction`], 5)}</td>` +
        `<td class="ci">[${fixed(ci[0], 5)}, ${fixed(ci[1], 5)}]</td><td class="count">${row[`${key}_rays`]}</td>`;
      return tr;
    }));
    const fresnel = document.createElement('tr');
    fresnel.dataset.quantity = 'fresnel';
    fresnel.innerHTML = `<th scope="row">Fresnel transmittance of the facet</th><td class="fraction">` +
      `${fixed(row.fresnel_transmittance, 5)}</td><td></td><td></td>`;
    const unexplained = document.createElement('tr');
    unexplained.dataset.quantity = 'unexplained';
    unexplained.innerHTML = `<th scope="row">Rays the model does not explain</th><td></td><td></td>` +
      `<td class="count">${row.unexplained_rays}</td>`;
    const nonzero = document.createElement('tr');
    nonzero.dataset.quantity = 'nonzero';
    nonzero.innerHTML = `<th scope="row">Calls that returned non-zero</th><td></td><td></td>` +
      `<td class="count">${row.nonzero_returns}</td>`;
    body.append(fresnel, unexplained, nonzero);
    // The tool's note on the angle, as the report lists it under its table.
    const note = $('angle-note');
    note.hidden = !row.note;
    note.textContent = row.note ? `θ = ${row.polar_deg}°: ${row.note}.` : '';
  }

  function showDirections(row) {
    const body = $('directions').tBodies[0];
    const lines = [
      ['mean_direction', 'Mean, both sides'], ['mean_front_direction', 'Mean, front'],
      ['mean_back_direction', 'Mean, back'], ['incident_direction', 'Arriving ray'],
      ['surface_refracted_direction', 'Refracted at the surface'], ['surface_mirror_direction', 'Mirrored at the surface'],
      ['facet_transmitted_direction', 'Transmitted by the facet'], ['facet_reflected_direction', 'Reflected by the facet'],
    ];
    body.replaceChildren(...lines.map(([key, label]) => {
      const tr = document.createElement('tr');
      tr.dataset.direction = key;
      const d = row[key];
      // Full precision, so that the page can be checked against summary.json.
      tr.innerHTML = `<th scope="row">${label}</th>` + [0, 1, 2].map((k) =>
        `<td title="${d ? exact(d[k]) : ''}" data-value="${d ? exact(d[k]) : 'null'}">${d ? fixed(d[k], 6) : '–'}</td>`).join('');
      return tr;
    }));
  }

  // --- Charts ----------------------------------------------------------------

  const charts = {};

  function chart(name, element, make, data, options) {
    if (!window.QelCharts) return;
    if (charts[name]) charts[name].update(data, options);
    else charts[name] = make(element, data, options);
  }

  // The current polar angle as a dashed vertical line on the sweep, a series
  // of the explorer's own beside the chart module's (no data, so neither the
  // legend nor the tooltip lists it).
  function markSweep(polar) {
    if (!charts.sweep) return;
    charts.sweep.chart.setOption({ series: [{ id: 'current-angle', type: 'line', data: [], silent: true,
      markLine: { silent: true, symbol: 'none', animation: false, lineStyle: { color: '#777777', type: 'dashed' },
        label: { formatter: `θ = ${polar}°`, color: '#555555' }, data: [{ xAxis: polar }] } }] });
  }

  // --- Updates ---------------------------------------------------------------

  let pool = null;
  let update = 0;
  let scheduled = false;
  let sweepShown = '';
  let sweepAngles = null;
  const view = window.QelView3d ? window.QelView3d.create($('view3d')) : null;

  // Resolves in a later task, after the browser has had its turn.
  function nextTask() {
    if (window.scheduler && typeof window.scheduler.yield === 'function') return window.scheduler.yield();
    return new Promise((resolve) => setTimeout(resolve, 0));
  }

  function requestUpdate() {
    if (scheduled) return;
    scheduled = true;
    // One update per frame at most, however fast a slider moves.
    requestAnimationFrame(() => {
      scheduled = false;
      runUpdate().catch((e) => {
        $('status').textContent = `The update failed: ${e.message}`;
        document.body.dataset.state = 'failed';
      });
    });
  }

  function sceneNumbers(s, polar) {
    return [polar, s.azimuth, s.orientation, s['index-entered'], s['index-arrived'], s.mode === 'refract' ? 1 : 0,
      s['normal-x'], s['normal-y'], s['normal-z'], SEED_RULES.indexOf(s.seeds), s.seed];
  }

  async function runUpdate() {
    const current = ++update;
    const s = scene;
    const problem = sceneProblem(s);
    $('scene-error').hidden = problem === '';
    $('scene-error').textContent = problem;
    if (problem) {
      $('status').textContent = 'The scene is not valid; nothing traced.';
      $('command').textContent = '';
      return;
    }
    $('command').textContent = commandLine(s);
    if (!pool) return;
    pool.dropBefore(current);
    const started = performance.now();
    document.body.dataset.state = 'tracing';

    const chunkCount = Math.ceil(s.rays / pool.chunkRays);
    const tasks = [];
    for (let first = 0; first < chunkCount; first += CHUNKS_PER_TASK) {
      tasks.push(pool.run({ type: 'trace', scene: sceneNumbers(s, s.theta), firstChunk: first,
        chunks: Math.min(CHUNKS_PER_TASK, chunkCount - first), totalRays: s.rays, map: true,
        samples: first === 0 ? SAMPLES : 0 }, current));
    }
    const results = await Promise.all(tasks);
    if (current !== update) return;
    const { summary } = await pool.run({ type: 'summary', scene: sceneNumbers(s, s.theta),
      parts: results.map((r) => r.part) }, current);
    if (current !== update) return;
    const { angle: row, maps, fresnel_curve: curve, view: expected } = summary;
    const traced = performance.now() - started;

    // Each piece in a task of its own, so that no task blocks the page for long;
    // a newer update stops the older one between pieces.
    const steps = [
      ['tables', () => { showFractions(row); showDirections(row); }],
      ['front map', () => chart('front', $('map-front'), (el, d) => window.QelCharts.directionMap(el, d), maps[0])],
      ['back map', () => chart('back', $('map-back'), (el, d) => window.QelCharts.directionMap(el, d), maps[1])],
      ['3-D view', () => { if (view) view.show(expected, results[0].sample); }],
      ['sweep mark', () => markSweep(s.theta)],
    ];
    // When each piece ran, for the browser tests and the curious.
    const timeline = [{ name: 'trace', start: started, ms: traced }];
    for (const [name, step] of steps) {
      const t = performance.now();
      step();
      timeline.push({ name, start: t, ms: performance.now() - t });
      await nextTask();
      if (current !== update) return;
    }
    const shown = performance.now() - started;
    window.qelExplorer.last = { scene: s, row, maps, curve, tracedMs: traced, shownMs: shown, timeline };
    $('status').textContent = `${s.rays.toLocaleString('en')} rays traced in ${traced.toFixed(0)} ms ` +
      `on ${pool.size} worker${pool.size === 1 ? "" : "s"}, shown after ${shown.toFixed(0)} ms.`;
    window.qelExplorer.updatesShown++;
    document.body.dataset.update = String(current);
    document.body.dataset.state = 'sweeping';

    // The sweep depends on every setting but the polar angle: a moving polar
    // angle leaves it as it is.
    const sweepRays = Math.min(s.rays, SWEEP_RAYS);
    const sweepKey = JSON.stringify(sceneNumbers(s, 0).concat(sweepRays));
    if (sweepKey !== sweepShown) {
      const sweep = await Promise.all(SWEEP_ANGLES.map((polar) => pool.run({ type: 'trace',
        scene: sceneNumbers(s, polar), firstChunk: 0, chunks: Math.ceil(sweepRays / pool.chunkRays),
        totalRays: sweepRays, map: false, samples: 0, summarise: true }, current)));
      if (current !== update) return;
      sweepAngles = sweep.map((r) => r.summary.angle);
      const t = performance.now();
      chart('sweep', $('sweep'), (el, d, o) => window.QelCharts.sweep(el, d, o), sweepAngles, { curve });
      markSweep(s.theta);
      window.qelExplorer.last.timeline.push({ name: 'sweep', start: t, ms: performance.now() - t });
      sweepShown = sweepKey;
    }
    window.qelExplorer.last.sweep = sweepAngles;
    document.body.dataset.state = 'done';
  }

  // --- Start -----------------------------------------------------------------

  window.qelExplorer = { commandLine, sceneFromUrl, urlFragment, last: null, updatesShown: 0 };

  async function start() {
    showScene();
    wireControls();
    requestUpdate();
    const workers = Math.max(1, Math.min(4, (navigator.hardwareConcurrency || 2) - 1));
    const candidate = new Pool(workers, window.QEL_EXPLORER_WORKER_SOURCE);
    try {
      const [first] = await candidate.ready;
      candidate.chunkRays = first.chunkRays;
      pool = candidate;
      document.title = `QEL film explorer: ${first.label}`;
      $('status').textContent = 'Tracing…';
      requestUpdate();
    } catch (e) {
      $('status').textContent = `The WebAssembly module did not start: ${e.message}`;
    }
  }

  start();
})();
