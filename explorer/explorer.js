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
  // The first, quick result of an update: this many rays (the tool's result
  // for --rays QUICK_RAYS), shown within some tens of milliseconds; the full
  // count follows once the controls have rested for REST_MS.
  const QUICK_RAYS = 16384;
  const REST_MS = 250;
  const MAX_SWEEP_ANGLES = 361;

  // The scene's settings, keyed by qel-trace's option names.
  const DEFAULTS = {
    theta: 20, azimuth: 0, orientation: 0, 'index-entered': 1.5, 'index-arrived': 1, mode: 'refract',
    'normal-x': 0, 'normal-y': 0, 'normal-z': 1, rays: 100000, seed: 0, seeds: 'sequential',
    // The sweep: qel-trace's default angles 0:85:5, and its rays per angle.
    'sweep-from': 0, 'sweep-to': 85, 'sweep-step': 5, 'sweep-rays': 4096,
  };
  // [low, high, low bound open, integer] of each number.  Those of qel-trace's
  // options come from its own table, through the core (core/ranges.h), once
  // the core is loaded (takeRanges); the page's own limits on top: fewer rays
  // per update and per swept angle, and the normal's components, whose
  // squares must stay finite (the tool checks the squared length).
  const RANGES = {
    theta: null, azimuth: null, orientation: null, 'index-entered': null, 'index-arrived': null,
    'normal-x': [-1e154, 1e154], 'normal-y': [-1e154, 1e154], 'normal-z': [-1e154, 1e154], rays: null, seed: null,
    'sweep-from': null, 'sweep-to': null, 'sweep-step': null, 'sweep-rays': null,
  };
  const PAGE_LIMITS = { rays: MAX_RAYS, 'sweep-rays': 100000 };
  // Each field's range from the tool's: [key, the tool's option, how the page narrows it].
  function takeRanges(tool) {
    const of = (name) => [tool[name][0], tool[name][1], tool[name][2], tool[name][3]];
    for (const key of ['theta', 'azimuth', 'orientation', 'index-entered', 'index-arrived', 'rays', 'seed'])
      RANGES[key] = of(key);
    RANGES['sweep-from'] = of('theta');
    RANGES['sweep-to'] = of('theta');
    // START:STOP:STEP takes a step above 0 and at most the whole range.
    RANGES['sweep-step'] = [0, tool.theta[1], true, false];
    RANGES['sweep-rays'] = of('rays');
    for (const [key, high] of Object.entries(PAGE_LIMITS)) RANGES[key][1] = Math.min(RANGES[key][1], high);
  }
  const CHOICES = { mode: ['refract', 'mirror'], seeds: SEED_RULES };
  const NUMBER_KEYS = Object.keys(RANGES);
  // Each setting as the page labels it, with qel-trace's option, for messages.
  const LABELS = {
    theta: 'Polar angle θ (--theta)', azimuth: 'Azimuth φ (--azimuth)', orientation: 'Orientation (--orientation)',
    'index-entered': 'Index entered (--index-entered)', 'index-arrived': 'Index arrived from (--index-arrived)',
    'normal-x': 'Normal x (--normal)', 'normal-y': 'Normal y (--normal)', 'normal-z': 'Normal z (--normal)',
    rays: 'Rays per update (--rays)', seed: 'Base seed (--seed)', mode: 'Surface mode (--mode)', seeds: 'Seed rule (--seeds)',
    'sweep-from': 'From θ (--theta START)', 'sweep-to': 'To θ (--theta STOP)', 'sweep-step': 'Step (--theta STEP)',
    'sweep-rays': 'Rays per angle (--rays of the sweep)',
  };
  // A number as qel-trace reads it: decimal, an optional minus, fraction and
  // exponent, nothing around it (no plus sign, no spaces, no hexadecimal).
  const NUMBER_TEXT = /^-?(\d+\.?\d*|\.\d+)([eE][-+]?\d+)?$/;
  // Why qel-trace would not read `raw` as a number, or '' when it would.
  function textProblem(raw) {
    const text = String(raw);
    if (NUMBER_TEXT.test(text)) return '';
    if (text.trim() === '') return 'empty: expected a number';
    if (/^[-+]?\d*,\d*([eE][-+]?\d+)?$/.test(text.trim())) return 'a decimal comma is not read: write the number with a point (1.5)';
    if (/^[-+]?0[xX]/.test(text.trim())) return 'hexadecimal is not read: write the number in decimal';
    if (text !== text.trim()) return 'spaces around the number are not read';
    if (text.startsWith('+')) return 'write the number without a plus sign';
    return 'not a number';
  }
  // The text of each number field that qel-trace would not read, with why.
  const unreadable = {};

  const $ = (id) => document.getElementById(id);

  // --- Scene state and the URL ---------------------------------------------

  function valid(key, value) {
    if (key in CHOICES) return CHOICES[key].includes(value);
    // Before the core's ranges: any number.
    if (!RANGES[key]) return typeof value === 'number' && Number.isFinite(value);
    const [low, high, open, integer] = RANGES[key];
    return typeof value === 'number' && Number.isFinite(value) && value <= high && (open ? value > low : value >= low) &&
      (!integer || Number.isInteger(value));
  }

  // Why `value` is no valid setting for `key`, or '' when it is one.
  function reason(key, value) {
    if (valid(key, value)) return '';
    if (key in CHOICES) return `expected one of ${CHOICES[key].join(', ')}`;
    if (!RANGES[key]) return 'expected a number';
    const [low, high, open, integer] = RANGES[key];
    return `expected ${integer ? 'an integer' : 'a number'} in ${open ? '(' : '['}${low}, ${high}]`;
  }

  // The scene in the URL's fragment (or query): theta=20&azimuth=0&...&normal=0,0,1.
  // Missing values take their defaults; so do invalid ones, which are listed
  // in `ignored` as "key=value (why)".
  function sceneFromUrl(ignored = []) {
    const scene = { ...DEFAULTS };
    const text = location.hash.length > 1 ? location.hash.slice(1) : location.search.slice(1);
    const params = new URLSearchParams(text);
    for (const [key, raw] of params) {
      if (key === 'normal') {
        const parts = raw.split(',').map((x) => (x.trim() === '' ? NaN : Number(x)));
        const keys = ['normal-x', 'normal-y', 'normal-z'];
        if (parts.length === 3 && keys.every((k, i) => valid(k, parts[i]))) keys.forEach((k, i) => { scene[k] = parts[i]; });
        else ignored.push(`normal=${raw} (expected three numbers X,Y,Z)`);
      } else if (key in CHOICES) {
        if (valid(key, raw)) scene[key] = raw;
        else ignored.push(`${key}=${raw} (${reason(key, raw)})`);
      } else if (key in RANGES) {
        const value = raw.trim() === '' ? NaN : Number(raw);
        if (valid(key, value)) scene[key] = value;
        else ignored.push(`${key}=${raw} (${reason(key, value)})`);
      } else {
        ignored.push(`${key}=${raw} (no such setting)`);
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

  // What qel-trace would refuse in the scene, as {field: reason}; empty when
  // it takes the scene.  A reason that concerns several fields names each.
  function sceneProblems(scene) {
    const problems = {};
    for (const key of NUMBER_KEYS) {
      const why = unreadable[key] || reason(key, scene[key]);
      if (why) problems[key] = why;
    }
    const n = [scene['normal-x'], scene['normal-y'], scene['normal-z']];
    const squared = n[0] * n[0] + n[1] * n[1] + n[2] * n[2];
    if (!problems['normal-x'] && !problems['normal-y'] && !problems['normal-z'] &&
        !(squared >= 2 ** -1022 && Number.isFinite(squared)))
      for (const k of ['normal-x', 'normal-y', 'normal-z']) problems[k] = 'the normal must have a non-zero length';
    if (!problems.seed && !problems.rays && scene.seed + scene.rays > MAX_SEED)
      problems.seed = problems.rays = 'seed + rays must not exceed 2^53';
    if (!problems['sweep-from'] && !problems['sweep-to'] && scene['sweep-to'] < scene['sweep-from'])
      problems['sweep-to'] = 'must not be less than From θ';
    if (Object.keys(problems).length === 0 && sweepAngles(scene).length > MAX_SWEEP_ANGLES)
      problems['sweep-step'] = `more than ${MAX_SWEEP_ANGLES} angles: take a larger step`;
    return problems;
  }

  // Why qel-trace would refuse the scene, or '' when it takes it.
  function sceneProblem(scene) {
    const problems = sceneProblems(scene);
    const key = Object.keys(problems)[0];
    if (!key) return '';
    return key.startsWith('normal-') && problems[key].startsWith('the normal') ? 'the normal (--normal) must have a non-zero length'
      : `${LABELS[key]}: ${problems[key]}`;
  }

  // The sweep's angles, START:STOP:STEP as qel-trace takes them (STOP
  // included when a step lands on it, to a millionth of the step).
  function sweepAngles(scene) {
    const from = scene['sweep-from'], to = scene['sweep-to'], step = scene['sweep-step'];
    const angles = [];
    for (let k = 0; ; ++k) {
      const angle = from + k * step;
      if (angle > to + 1e-6 * step || angles.length > MAX_SWEEP_ANGLES) break;
      angles.push(Math.min(angle, to));
    }
    return angles;
  }

  // The qel-trace command line that traces the same scene: the rays of the
  // polar angle, mapped.  --seeds is named only for the rules other than the
  // default, sequential.
  function commandArgs(scene) {
    const args = ['qel-trace', '--theta', String(scene.theta), '--azimuth', String(scene.azimuth),
      '--orientation', String(scene.orientation), '--index-entered', String(scene['index-entered']),
      '--index-arrived', String(scene['index-arrived']), '--mode', scene.mode, '--normal', normalText(scene),
      '--rays', String(scene.rays), '--seed', String(scene.seed)];
    if (scene.seeds !== 'sequential') args.push('--seeds', scene.seeds);
    args.push('--map-angle', String(scene.theta), '--out', 'qel-trace-out');
    return args;
  }

  function commandLine(scene) {
    return commandArgs(scene).join(' ');
  }

  // --- Controls --------------------------------------------------------------

  const ignoredFromLink = [];
  let scene = sceneFromUrl(ignoredFromLink);
  // The last value of each setting that qel-trace would take: the URL holds
  // these, never a value the page refuses (no NaN, no text).
  const lastGood = { ...scene };
  function urlScene(s) {
    const out = { ...s };
    for (const key of Object.keys(DEFAULTS)) {
      if (!unreadable[key] && valid(key, s[key])) lastGood[key] = s[key];
      out[key] = lastGood[key];
    }
    return out;
  }
  let lastInput = 0;  // performance.now() of the last change of a control

  // The link's values that were not taken, named above the controls.
  function showIgnored(ignored) {
    const note = $('link-note');
    note.hidden = ignored.length === 0;
    note.textContent = ignored.length === 0 ? '' :
      `Ignored from the link, so the defaults are used instead: ${ignored.join('; ')}.`;
  }

  // Each field qel-trace would refuse: aria-invalid, an outline and the
  // reason beside it.  Returns whether the scene is valid.
  function markFields(problems) {
    for (const key of NUMBER_KEYS) {
      const field = $(key);
      const why = problems[key] || '';
      if (why) field.setAttribute('aria-invalid', 'true');
      else field.removeAttribute('aria-invalid');
      const note = $(key + '-reason');
      if (note && note.textContent !== why) note.textContent = why;
    }
    return Object.keys(problems).length === 0;
  }

  // The command line, an element per argument so that it breaks between
  // arguments only; its text is the command line itself.
  function showCommand(s) {
    const code = $('command');
    code.replaceChildren();
    commandArgs(s).forEach((arg, i) => {
      if (i > 0) code.append(' ');
      const span = document.createElement('span');
      span.className = arg.length > 40 ? 'arg long' : 'arg';
      span.textContent = arg;
      code.append(span);
    });
  }

  // Results that are not those of the scene on the controls are greyed, and
  // the command line cannot be copied.
  function markStale(stale) {
    for (const id of ['results', 'map-front-figure', 'map-back-figure', 'sweep-figure', 'view-figure'])
      $(id).classList.toggle('stale', stale);
    $('copy-command').disabled = stale || $('command').textContent === '';
    // Nothing is saved or pinned that is not of the scene on the controls.
    for (const b of document.querySelectorAll('#downloads button, #pin-scene, .qel-chart-bar [data-action="png"], ' +
      '.qel-chart-bar [data-action="svg"]')) b.disabled = stale;
    document.body.dataset.stale = String(stale);
  }

  function showScene() {
    for (const key of Object.keys(DEFAULTS)) {
      const field = $(key);
      if (document.activeElement !== field) field.value = String(scene[key]);
      const range = $(key + '-range');
      if (range) range.value = String(scene[key]);
    }
  }

  function onControl(key, raw, fromRange) {
    lastInput = performance.now();
    let value = raw;
    if (!(key in CHOICES)) {
      const why = textProblem(raw);
      if (why) unreadable[key] = why;
      else delete unreadable[key];
      value = why ? NaN : Number(raw);
    }
    scene = { ...scene, [key]: value };
    if (fromRange) $(key).value = raw;
    else if ($(key + '-range') && valid(key, value)) $(key + '-range').value = raw;
    history.replaceState(null, '', urlFragment(urlScene(scene)));
    requestUpdate();
  }

  function wireControls() {
    for (const key of NUMBER_KEYS) {
      const note = document.createElement('span');
      note.className = 'reason';
      note.id = key + '-reason';
      note.setAttribute('aria-live', 'polite');
      $(key).closest('.control').appendChild(note);
      $(key).setAttribute('aria-describedby', note.id);
    }
    for (const key of Object.keys(DEFAULTS)) {
      const field = $(key);
      field.addEventListener(key in CHOICES ? 'change' : 'input', () => onControl(key, field.value, false));
      const range = $(key + '-range');
      if (range) range.addEventListener('input', () => onControl(key, range.value, true));
    }
    window.addEventListener('hashchange', () => {
      const ignored = [];
      scene = sceneFromUrl(ignored);
      for (const key of Object.keys(unreadable)) delete unreadable[key];
      showIgnored(ignored);
      showScene();
      requestUpdate();
    });
    $('download-summary').addEventListener('click', () => saveFile('angle', 'summary'));
    $('download-angles').addEventListener('click', () => saveFile('angle', 'csv'));
    $('download-sweep-summary').addEventListener('click', () => saveFile('sweep', 'summary'));
    $('download-sweep-angles').addEventListener('click', () => saveFile('sweep', 'csv'));
    $('view-png').addEventListener('click', async () => {
      const made = await ensureView();
      const url = made && made.png(2);
      if (!url) return;
      const bytes = atob(url.split(',')[1]);
      window.QelCharts.download('view3d.png', new Blob([Uint8Array.from(bytes, (c) => c.charCodeAt(0))], { type: 'image/png' }));
    });
    $('save-all').addEventListener('click', () => {
      for (const c of Object.values(charts)) if (c && c.save) c.save('svg');
    });
    $('pin-scene').addEventListener('click', pinScene);
    $('unpin-all').addEventListener('click', () => { pins.length = 0; showPins(); });
    $('measured-file').addEventListener('change', async () => {
      const input = $('measured-file');
      const f = input.files && input.files[0];
      if (!f) return;
      const target = $('measured-target').value;
      try {
        measured[target] = window.QelCharts.parseMeasured(await f.text(), f.name.replace(/\.[^.]*$/, ''));
        if (charts[target]) charts[target].overlay(measured[target]);
        $('measured-status').textContent = `${measured[target].points.length} measured points from ${f.name} over the ${target}.`;
      } catch (e) {
        $('measured-status').textContent = `${f.name} was not read: ${e.message}.`;
      }
      input.value = '';
    });
    $('measured-clear').addEventListener('click', () => {
      for (const target of ['sweep', 'lobe']) {
        measured[target] = null;
        if (charts[target]) charts[target].overlay(null);
      }
      $('measured-status').textContent = '';
    });
    // On paper: the scene's values in one block, the 3-D view as a picture.
    const printPicture = () => {
      $('print-scene').textContent = printBlock(scene);
      if (!view) return;
      const img = document.createElement('img');
      img.className = 'print-picture';
      img.alt = '3-D view';
      img.src = view.png(2);
      $('view3d').appendChild(img);
    };
    window.addEventListener('beforeprint', printPicture);
    window.addEventListener('afterprint', () => { for (const img of document.querySelectorAll('#view3d img.print-picture')) img.remove(); });
    $('copy-command').addEventListener('click', async () => {
      const text = $('command').textContent;
      if (!text || $('copy-command').disabled) return;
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

  // The settings as one block of text for printing: each control's label and
  // value, and the command line.
  function printBlock(s) {
    const lines = Object.keys(DEFAULTS).map((key) => `${LABELS[key]}: ${s[key]}`);
    return `QEL film explorer, ${new Date().toISOString().slice(0, 10)}\n${lines.join('\n')}\n\n${commandLine(s)}`;
  }

  // --- Pinned scenes -----------------------------------------------------------
  //
  // A pinned scene keeps its sweep and its lobe, drawn beside the current
  // scene's in a colour of its own and named by the settings in which it
  // differs from the current one.
  const PIN_COLORS = ['#6A3D9A', '#1B7837', '#B2182B', '#2166AC', '#8C510A', '#01665E'];
  const pins = [];
  const measured = { sweep: null, lobe: null };

  function pinName(pinned, current) {
    const differ = Object.keys(DEFAULTS).filter((key) => String(pinned[key]) !== String(current[key]));
    if (differ.length === 0) return 'the same scene';
    return differ.map((key) => `${LABELS[key].replace(/ \(.*\)$/, '')} ${pinned[key]}`).join(', ');
  }

  function pinScene() {
    const last = window.qelExplorer.last;
    if (!last || !last.sweep) {
      $('status').textContent = 'Nothing to pin yet: the sweep of this scene is still being traced.';
      return;
    }
    const used = new Set(pins.map((p) => p.color));
    const color = PIN_COLORS.find((c) => !used.has(c)) || PIN_COLORS[pins.length % PIN_COLORS.length];
    pins.push({ scene: last.scene, sweep: last.sweep, lobe: last.lobe || null, maps: last.maps, color });
    showPins();
  }

  function showPins() {
    const list = $('pinned');
    list.replaceChildren(...pins.map((p, i) => {
      const li = document.createElement('li');
      const swatch = document.createElement('span');
      swatch.className = 'pin-swatch';
      swatch.style.background = p.color;
      const name = pinName(p.scene, scene);
      const remove = document.createElement('button');
      remove.type = 'button';
      remove.textContent = 'Remove';
      remove.setAttribute('aria-label', `Remove the pinned scene: ${name}`);
      remove.addEventListener('click', () => { pins.splice(i, 1); showPins(); });
      li.append(swatch, document.createTextNode(` ${name} `), remove);
      return li;
    }));
    $('unpin-all').hidden = pins.length === 0;
    const named = pins.map((p) => ({ name: 'pinned: ' + pinName(p.scene, scene), color: p.color, angles: p.sweep, lobe: p.lobe }));
    if (charts.sweep) charts.sweep.pin(named);
    if (charts.lobe) charts.lobe.pin(named.filter((p) => p.lobe));
    showPinnedMaps();
  }

  // The pinned scenes' front maps, side by side, after the current one's.
  const pinnedMaps = [];
  let pinnedShown = [];
  function showPinnedMaps() {
    const box = $('pinned-maps');
    // The same pins under the same names (which follow the current scene): nothing to draw.
    const names = pins.map((p) => pinName(p.scene, scene));
    if (pinnedShown.length === pins.length && pinnedShown.every((p, i) => p.pin === pins[i] && p.name === names[i])) return;
    pinnedShown = pins.map((pin, i) => ({ pin, name: names[i] }));
    while (pinnedMaps.length) pinnedMaps.pop().dispose();
    box.replaceChildren();
    box.hidden = pins.length === 0;
    if (!pins.length || !window.QelCharts) return;
    const heading = document.createElement('figcaption');
    heading.textContent = 'The pinned scenes\' maps of the front side, each under its colour and name.';
    box.append(heading);
    const grid = document.createElement('div');
    grid.className = 'pinned-grid';
    box.append(grid);
    pins.forEach((p, i) => {
      const name = pinName(p.scene, scene);
      const cell = document.createElement('div');
      cell.className = 'pinned-cell';
      cell.style.borderTopColor = p.color;
      const label = document.createElement('p');
      label.className = 'pinned-name';
      label.textContent = `pinned: ${name}`;
      const element = document.createElement('div');
      element.className = 'map pinned-map';
      element.id = `pinned-map-${i}`;
      element.setAttribute('aria-label', `Direction map of the front side, pinned: ${name}`);
      cell.append(label, element);
      grid.append(cell);
      pinnedMaps.push(window.QelCharts.directionMap(element, p.maps[0],
        { name: `directions-${p.scene.theta}-front-pinned-${i + 1}`, caption: figureCaption }));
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

  // --- Downloads -------------------------------------------------------------

  // summary.json and angles.csv as qel-trace writes them, written by the
  // tool's own code in the core (qel_explorer_document) from the parts the
  // page traced: the angle shown, with its maps and lobe, or the sweep.  The
  // manifest is the page's: the command line that traces the same rays, the
  // workers as threads, the browser as the platform, the files it saves.
  const FILES = { angle: { summary: 'summary.json', csv: 'angles.csv' },
    sweep: { summary: 'sweep-summary.json', csv: 'sweep-angles.csv' } };
  async function documentFiles(kind) {
    const last = window.qelExplorer.last;
    if (!last || !pool || (kind === 'sweep' && !last.sweepParts)) return null;
    const s = kind === 'angle' ? last.scene : last.sweepScene;
    const args = kind === 'angle' ? commandArgs(s) : sweepArgs(s);
    const manifest = { command_line: args, rays: kind === 'angle' ? s.rays : s['sweep-rays'], threads: pool.size,
      platform: 'wasm32 (QEL film explorer)', started_utc: kind === 'angle' ? last.startedUtc : last.sweepStartedUtc,
      elapsed_s: (kind === 'angle' ? last.tracedMs : last.sweepMs) / 1000, files: Object.values(FILES[kind]) };
    const angles = kind === 'angle' ? [last.parts] : last.sweepParts;
    // Not an update's task: a newer update does not drop it.
    const { files } = await pool.run({ type: 'document', scene: sceneNumbers(s, 0), angles, mapIndex: kind === 'angle' ? 0 : -1,
      manifest }, Infinity);
    return files;
  }

  async function saveFile(kind, which) {
    const files = await documentFiles(kind);
    if (!files) return;
    window.QelCharts.download(FILES[kind][which], which === 'summary' ? files.summary : files.csv,
      which === 'summary' ? 'application/json' : 'text/csv');
  }

  // The sweep's command line: the polar angle's replaced by the sweep's angles and rays, no map.
  function sweepArgs(s) {
    return commandArgs({ ...s, theta: `${s['sweep-from']}:${s['sweep-to']}:${s['sweep-step']}`, rays: s['sweep-rays'] })
      .filter((a, i, all) => a !== '--map-angle' && all[i - 1] !== '--map-angle');
  }

  // --- Charts ----------------------------------------------------------------

  const charts = {};

  function chart(name, element, make, data, options) {
    if (!window.QelCharts) return;
    const all = { ...options, caption: figureCaption };
    if (charts[name]) charts[name].update(data, all);
    else charts[name] = make(element, data, all);
  }

  // What a saved figure says it shows: the scene of the results shown, the
  // library compiled into the page, the versions and the date.
  function figureCaption() {
    const last = window.qelExplorer.last;
    const s = last ? last.scene : scene;
    const core = pool && pool.versions ? pool.versions : null;
    return `Scene: index ${s['index-arrived']} → ${s['index-entered']}, ${s.mode}, orientation ${s.orientation}°, ` +
      `azimuth φ ${s.azimuth}°, normal (${normalText(s).replace(/,/g, ', ')}), θ = ${s.theta}°, ${s.rays.toLocaleString('en')} rays, ` +
      `seeds ${s.seeds} from ${s.seed}.\nLibrary: "${pool ? pool.label : ''}"` +
      (core ? `, qel-scatter ${core.library}; qel-trace ${core.tool} core` : ', compiled into the page') +
      `; QEL film explorer, ${new Date().toISOString().slice(0, 10)}.`;
  }

  // The current polar angle, marked on the sweep by the chart module.
  function markSweep(polar) {
    if (charts.sweep) charts.sweep.mark(polar);
  }

  // --- Updates ---------------------------------------------------------------

  let pool = null;
  let update = 0;
  let scheduled = false;
  let sweepShown = '';
  let sweepRows = null;
  let sweepCurve = null;
  let sweepScene = null;
  let sweepParts = null;
  let sweepStartedUtc = '';
  let sweepMs = 0;
  // The 3-D view is made when it first comes into sight (or is saved), after
  // the page's first results: its WebGL context, its shaders and its first
  // drawing each cost the main thread some tens of milliseconds, so each has
  // a frame of its own, and none delays the first results.
  let view = null;
  let viewData = null;
  let viewMaking = null;
  const nextFrame = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
  function ensureView() {
    if (view || !window.QelView3d) return Promise.resolve(view);
    if (!viewMaking) {
      viewMaking = (async () => {
        while (!window.qelExplorer || window.qelExplorer.updatesShown === 0) await sleep(100);
        const made = window.QelView3d.create($('view3d'), { deferFirstDraw: true });
        await nextFrame();
        made.compile();
        await nextFrame();
        view = made;
        if (viewData) view.show(viewData.view, viewData.sample);
        else view.draw();
        return view;
      })();
    }
    return viewMaking;
  }
  if (typeof IntersectionObserver === 'function') {
    const seen = new IntersectionObserver((entries) => {
      if (!entries.some((e) => e.isIntersecting)) return;
      seen.disconnect();
      ensureView();
    });
    seen.observe($('view3d'));
  } else {
    ensureView();
  }

  // While the workers load the WebAssembly module, the charts and the 3-D
  // view are made, empty, one per task: their first drawing costs the most
  // (ECharts' and three.js' code running for the first time, the view's
  // shaders), and a task of its own for each keeps every task short.
  async function warmUp() {
    const bins = 121;
    const empty = (side) => ({ polar_deg: scene.theta, side, bins_u: bins, bins_v: bins, extent: [-1, 1], bin_size: 2 / bins,
      rays: 0, counts: Array.from({ length: bins }, () => new Array(bins).fill(0)), specular: [] });
    // A frame between the parts: ECharts paints in animation frames, and a
    // frame that painted them all would be one long task.
    if (window.QelCharts) await window.QelCharts.warmUp(nextFrame);
    const pieces = [
      () => chart('front', $('map-front'), (el, d, o) => window.QelCharts.directionMap(el, d, o), empty('front'), {}),
      () => chart('back', $('map-back'), (el, d, o) => window.QelCharts.directionMap(el, d, o), empty('back'), {}),
      () => chart('sweep', $('sweep'), (el, d, o) => window.QelCharts.sweep(el, d, o), [], { name: 'sweep' }),
      () => chart('lobe', $('lobe'), (el, d, o) => window.QelCharts.lobe(el, d, o),
        { polar_deg: scene.theta, rays: 0, bin_polar_deg: 2, wedge_deg: 10, curves: [] }, { name: 'lobe' }),
    ];
    for (const piece of pieces) {
      await nextFrame();
      piece();
    }
  }

  // Resolves in a later task, after the browser has had its turn.
  function nextTask() {
    if (window.scheduler && typeof window.scheduler.yield === 'function') return window.scheduler.yield();
    return new Promise((resolve) => setTimeout(resolve, 0));
  }
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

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

  // Traces `rays` rays of the scene's polar angle, mapped, on the workers and
  // sums them up in the core: the tool's row, maps and view of the angle.
  async function traceAngle(s, rays, current) {
    const chunkCount = Math.ceil(rays / pool.chunkRays);
    const tasks = [];
    for (let first = 0; first < chunkCount; first += CHUNKS_PER_TASK) {
      tasks.push(pool.run({ type: 'trace', scene: sceneNumbers(s, s.theta), firstChunk: first,
        chunks: Math.min(CHUNKS_PER_TASK, chunkCount - first), totalRays: rays, map: true,
        samples: first === 0 ? SAMPLES : 0 }, current));
    }
    const results = await Promise.all(tasks);
    if (current !== update) return null;
    const { summary } = await pool.run({ type: 'summary', scene: sceneNumbers(s, s.theta),
      parts: results.map((r) => r.part) }, current);
    return { row: summary.angle, maps: summary.maps, curve: summary.fresnel_curve, view: summary.view,
      lobe: summary.lobe || null, sample: results[0].sample, parts: results.map((r) => r.part) };
  }

  // Shows one result, a piece per task, so that no task blocks the page for
  // long; a newer update stops an older one between pieces.  Returns the
  // pieces' timeline, or null when a newer update took over.
  // A quick result leaves the lobe as it is: it is drawn with the full count,
  // so that the quick result's first drawing stays as short as it was.
  async function showResult(result, s, current, quick) {
    const name = (side) => `directions-${s.theta}-${side}`;
    const steps = [
      ['tables', () => { showFractions(result.row); showDirections(result.row); }],
      ['front map', () => chart('front', $('map-front'), (el, d, o) => window.QelCharts.directionMap(el, d, o), result.maps[0],
        { name: name('front') })],
      ['back map', () => chart('back', $('map-back'), (el, d, o) => window.QelCharts.directionMap(el, d, o), result.maps[1],
        { name: name('back') })],
      ['lobe', () => {
        if (quick) return;
        $('lobe-figure').hidden = !result.lobe;
        if (result.lobe) chart('lobe', $('lobe'), (el, d, o) => window.QelCharts.lobe(el, d, o), result.lobe,
          { name: `lobe-${s.theta}`, measured: measured.lobe });
      }],
      ['3-D view', () => {
        viewData = result;
        if (view) view.show(result.view, result.sample);
      }],
      ['sweep mark', () => markSweep(s.theta)],
    ];
    const timeline = [];
    for (const [piece, step] of steps) {
      const t = performance.now();
      step();
      timeline.push({ name: piece, start: t, ms: performance.now() - t });
      await nextTask();
      if (current !== update) return null;
    }
    markStale(false);
    return timeline;
  }

  async function runUpdate() {
    const current = ++update;
    const s = scene;
    const inputAt = lastInput;
    const problems = sceneProblems(s);
    const problem = sceneProblem(s);
    markFields(problems);
    $('scene-error').hidden = problem === '';
    $('scene-error').textContent = problem ? `Not traced: ${problem}. The results shown, greyed, are those of the last valid scene.` : '';
    if (problem) {
      $('status').textContent = 'The scene is not valid; nothing traced.';
      $('command').textContent = '';
      markStale(true);
      document.body.dataset.state = 'invalid';
      return;
    }
    showCommand(s);
    if (!pool) return;
    pool.dropBefore(current);
    const started = performance.now();
    document.body.dataset.state = 'tracing';

    // A quick result first, with fewer rays, while the controls move; the
    // full count once they rest.  The last result shown stays until then.
    if (s.rays > QUICK_RAYS) {
      const quick = await traceAngle(s, QUICK_RAYS, current);
      if (!quick || current !== update) return;
      const traced = performance.now() - started;
      const timeline = await showResult(quick, s, current, true);
      if (!timeline) return;
      const shown = performance.now() - started;
      window.qelExplorer.preview = { scene: s, row: quick.row, rays: QUICK_RAYS, tracedMs: traced, shownMs: shown,
        sinceInputMs: inputAt ? performance.now() - inputAt : null, timeline };
      $('status').textContent = `Preview: ${QUICK_RAYS.toLocaleString('en')} of ${s.rays.toLocaleString('en')} rays, ` +
        `shown after ${shown.toFixed(0)} ms; all the rays are traced once the controls rest.`;
      document.body.dataset.state = 'preview';
      document.body.dataset.preview = String(current);
      for (;;) {
        const wait = REST_MS - (performance.now() - lastInput);
        if (wait <= 0) break;
        await sleep(wait);
        if (current !== update) return;
      }
      document.body.dataset.state = 'tracing';
    }
    const fullStart = performance.now();
    const startedUtc = new Date().toISOString().replace(/\.\d+Z$/, 'Z');
    const full = await traceAngle(s, s.rays, current);
    if (!full || current !== update) return;
    const curve = full.curve;
    const traced = performance.now() - fullStart;
    const timeline = await showResult(full, s, current);
    if (!timeline) return;
    timeline.unshift({ name: 'trace', start: fullStart, ms: traced });
    const shown = performance.now() - fullStart;
    window.qelExplorer.last = { scene: s, row: full.row, maps: full.maps, curve, lobe: full.lobe, parts: full.parts, startedUtc,
      tracedMs: traced, shownMs: shown,
      sinceInputMs: inputAt ? performance.now() - inputAt : null, timeline,
      sweep: sweepRows, sweepCurve, sweepScene, sweepParts, sweepStartedUtc, sweepMs };
    $('status').textContent = `${s.rays.toLocaleString('en')} rays traced in ${traced.toFixed(0)} ms ` +
      `on ${pool.size} worker${pool.size === 1 ? "" : "s"}, shown after ${shown.toFixed(0)} ms.`;
    window.qelExplorer.updatesShown++;
    document.body.dataset.update = String(current);
    document.body.dataset.state = 'sweeping';

    // The sweep depends on every setting but the polar angle: a moving polar
    // angle leaves it as it is, and only moves its mark.
    const angles = sweepAngles(s);
    const rays = s['sweep-rays'];
    const sweepKey = JSON.stringify(sceneNumbers(s, 0).concat(angles, rays));
    if (sweepKey !== sweepShown) {
      const sweepStart = performance.now();
      const startedAt = new Date().toISOString().replace(/\.\d+Z$/, 'Z');
      const [curveResult, ...rows] = await Promise.all([
        pool.run({ type: 'curve', scene: sceneNumbers(s, 0), angles }, current),
        ...angles.map((polar) => pool.run({ type: 'trace', scene: sceneNumbers(s, polar), firstChunk: 0,
          chunks: Math.ceil(rays / pool.chunkRays), totalRays: rays, map: false, samples: 0, summarise: true }, current))]);
      if (current !== update) return;
      sweepRows = rows.map((r) => r.summary.angle);
      sweepParts = rows.map((r) => [r.part]);
      sweepStartedUtc = startedAt;
      sweepMs = performance.now() - sweepStart;
      sweepCurve = curveResult.curve;
      sweepScene = s;
      const t = performance.now();
      chart('sweep', $('sweep'), (el, d, o) => window.QelCharts.sweep(el, d, o), sweepRows,
        { curve: sweepCurve, current: s.theta, name: 'sweep', measured: measured.sweep });
      const step = angles.length > 1 ? `, every ${s['sweep-step']}°` : '';
      $('sweep-caption').textContent = `Traced: θ = ${angles[0]}° to ${angles[angles.length - 1]}°${step} ` +
        `(${angles.length} angle${angles.length === 1 ? '' : 's'}), ${rays.toLocaleString('en')} rays per angle, ` +
        `the scene and seeds as above; the line is the Fresnel transmittance every ${sweepCurve.step_deg}°.`;
      window.qelExplorer.last.timeline.push({ name: 'sweep', start: t, ms: performance.now() - t });
      sweepShown = sweepKey;
    }
    Object.assign(window.qelExplorer.last, { sweep: sweepRows, sweepCurve, sweepScene, sweepParts, sweepStartedUtc, sweepMs });
    // The pinned scenes' names say how they differ from this one.
    if (pins.length) showPins();
    document.body.dataset.state = 'done';
  }

  // --- Start -----------------------------------------------------------------

  window.qelExplorer = { commandLine, sceneFromUrl, urlFragment, ranges: RANGES, last: null, preview: null, updatesShown: 0 };

  async function start() {
    showIgnored(ignoredFromLink);
    showScene();
    wireControls();
    requestUpdate();
    const workers = Math.max(1, Math.min(4, (navigator.hardwareConcurrency || 2) - 1));
    const candidate = new Pool(workers, window.QEL_EXPLORER_WORKER_SOURCE);
    const warm = warmUp();
    try {
      const [first] = await candidate.ready;
      await warm;
      candidate.chunkRays = first.chunkRays;
      candidate.label = first.label;
      candidate.versions = first.versions;
      // The tool's ranges: the link's values checked again by them.
      takeRanges(first.ranges);
      const ignored = [];
      scene = sceneFromUrl(ignored);
      Object.assign(lastGood, scene);
      showIgnored(ignored);
      showScene();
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
