// The explorer's worker.  Runs after the WebAssembly core's script (which
// defines the factory QelExplorerCore) in the same worker, and traces and
// sums up what the page asks for.
//
// Messages in:
//   {type: 'trace', id, scene: [11 numbers], firstChunk, chunks, totalRays, map, samples, summarise}
//     scene: polar, azimuth, orientation (degrees), index entered, index arrived,
//            refract (1/0), normal x y z, seed rule (0 sequential, 1 constant,
//            2 random), base seed
//   {type: 'summary', id, scene, parts: [Uint8Array, ...]}
//   {type: 'curve', id, scene, angles: [planned polar angles]}
//   {type: 'document', id, scene, angles: [[Uint8Array, ...] per angle], mapIndex, manifest}
//     summary.json and angles.csv of those angles, by the tool's own writers
//     (qel_explorer_document): mapIndex the mapped angle (-1 none), manifest
//     the run's {command_line, rays, threads, platform, started_utc, elapsed_s, files}
// Messages out:
//   {type: 'ready', chunkRays, label, versions: {tool, library}, ranges}   once the module is loaded;
//     ranges: qel-trace's ranges of the scene's options, {theta: [low, high, low_open, integer], ...}
//   {type: 'result', id, part, sample, summary, ms}
//     part:     for 'trace', the task's sums as bytes that only the core reads
//               (see explorer_core.cpp): hand the parts of an angle to 'summary'
//     sample:   for 'trace', Float64Array of x y z per sampled ray
//     summary:  for 'summary', and for 'trace' with `summarise` (a task that
//               holds every chunk of its angle): the angle's results as
//               qel_explorer_summary gives them, {angle, maps, fresnel_curve, view}
//     curve:    for 'curve', summary.json's "fresnel_curve" for the scene and angles
//     files:    for 'document', {summary: summary.json's text, csv: angles.csv's text}
//   {type: 'error', id, message}
//
// The worker runs as one script with the core's, after it, so its strict mode
// is declared inside its own function (a directive here would not be one).
(function () {
  'use strict';

  const SCENE_FIELDS = 11;

  let core = null;
  const buffers = new Map();  // name -> {pointer, bytes}

  // A block of module memory of at least `bytes`, kept for later calls.
  function buffer(name, bytes) {
    let b = buffers.get(name);
    if (!b || b.bytes < bytes) {
      if (b) core._free(b.pointer);
      b = { pointer: core._malloc(bytes), bytes };
      buffers.set(name, b);
    }
    return b.pointer;
  }

  function sceneBuffer(numbers) {
    const scene = buffer('scene', SCENE_FIELDS * 8);
    core.HEAPF64.set(numbers, scene / 8);
    return scene;
  }

  // The angle's results from its parts, by the tool's own code in the core.
  function summarise(scene, parts) {
    const bytes = parts.reduce((n, p) => n + p.byteLength, 0);
    const block = buffer('parts', Math.max(1, bytes));
    let at = block;
    for (const p of parts) {
      core.HEAPU8.set(p, at);
      at += p.byteLength;
    }
    const text = core.UTF8ToString(core._qel_explorer_summary(sceneBuffer(scene), block, bytes));
    if (text === '') throw new Error('the parts of the angle are not whole');
    return JSON.parse(text);
  }

  // The run's files, written by the tool's own code in the core.
  function documentOf(m) {
    const parts = m.angles.flat();
    const bytes = parts.reduce((n, p) => n + p.byteLength, 0);
    const block = buffer('document', Math.max(1, bytes));
    const offsets = buffer('offsets', (m.angles.length + 1) * 8);
    let at = 0;
    core.HEAPF64[offsets / 8] = 0;
    m.angles.forEach((angle, i) => {
      for (const p of angle) {
        core.HEAPU8.set(p, block + at);
        at += p.byteLength;
      }
      core.HEAPF64[offsets / 8 + i + 1] = at;
    });
    // The manifest's numbers, and its texts each ended by a zero byte (lists after their count).
    const f = m.manifest;
    const numbers = buffer('numbers', 3 * 8);
    core.HEAPF64.set([f.rays, f.threads, f.elapsed_s], numbers / 8);
    const texts = [f.platform, f.started_utc, String(f.command_line.length), ...f.command_line, String(f.files.length), ...f.files];
    const bytes8 = new TextEncoder().encode(texts.map((t) => t + '\0').join(''));
    const text = buffer('manifest', bytes8.length);
    core.HEAPU8.set(bytes8, text);
    const summary = core.UTF8ToString(core._qel_explorer_document(sceneBuffer(m.scene), offsets, m.angles.length, block,
                                                                  m.mapIndex, numbers, text));
    if (summary === '') throw new Error('the parts of the run are not whole');
    return { summary, csv: core.UTF8ToString(core._qel_explorer_angles_csv()) };
  }

  function trace(m) {
    const started = performance.now();
    const sample = buffer('sample', Math.max(1, m.samples) * 3 * 8);
    const sizes = buffer('sizes', 2 * 8);
    const pointer = core._qel_explorer_trace(sceneBuffer(m.scene), m.firstChunk, m.chunks, m.totalRays, m.map ? 1 : 0,
                                             m.samples, sample, sizes);
    const [bytes, sampled] = core.HEAPF64.subarray(sizes / 8, sizes / 8 + 2);
    const part = core.HEAPU8.slice(pointer, pointer + bytes);
    const result = {
      type: 'result',
      id: m.id,
      part,
      sample: core.HEAPF64.slice(sample / 8, sample / 8 + sampled * 3),
      summary: m.summarise ? summarise(m.scene, [part]) : null,
      ms: performance.now() - started,
    };
    self.postMessage(result, [result.part.buffer, result.sample.buffer]);
  }

  const ready = QelExplorerCore().then((module) => {
    core = module;
    const name = buffer('name', 32);
    core._qel_explorer_param_name(1, name);
    const versions = JSON.parse(core.UTF8ToString(core._qel_explorer_versions()));
    const ranges = JSON.parse(core.UTF8ToString(core._qel_explorer_ranges()));
    self.postMessage({ type: 'ready', chunkRays: core._qel_explorer_chunk_rays(), label: core.UTF8ToString(name), versions,
      ranges });
  });

  self.onmessage = async (event) => {
    await ready;
    const m = event.data;
    try {
      if (m.type === 'trace') trace(m);
      else if (m.type === 'summary') {
        self.postMessage({ type: 'result', id: m.id, summary: summarise(m.scene, m.parts) });
      } else if (m.type === 'document') {
        self.postMessage({ type: 'result', id: m.id, files: documentOf(m) });
      } else if (m.type === 'curve') {
        const angles = buffer('angles', Math.max(1, m.angles.length) * 8);
        core.HEAPF64.set(m.angles, angles / 8);
        const text = core.UTF8ToString(core._qel_explorer_fresnel_curve(sceneBuffer(m.scene), angles, m.angles.length));
        self.postMessage({ type: 'result', id: m.id, curve: JSON.parse(text) });
      }
    } catch (e) {
      self.postMessage({ type: 'error', id: m.id, message: String(e && e.message ? e.message : e) });
    }
  };
})();
