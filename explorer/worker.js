// The explorer's worker.  Runs after the WebAssembly core's script (which
// defines the factory QelExplorerCore) in the same worker, and traces what the
// page asks for.
//
// Messages in:
//   {type: 'trace', id, scene: [11 numbers], firstChunk, chunks, totalRays, map, samples}
//     scene: polar, azimuth, orientation (degrees), index entered, index arrived,
//            refract (1/0), normal x y z, seed rule (0 sequential, 1 constant,
//            2 random), base seed
// Messages out:
//   {type: 'ready', chunkRays, mapBins, label}   once the module is loaded
//   {type: 'result', id, chunks, map, sample, expected, ms}
//     chunks:   Float64Array, 14 numbers per chunk (see explorer_core.cpp)
//     map:      with `map`, Float64Array of 2 * mapBins^2 counts (front, then back), else null
//     sample:   Float64Array of x y z per sampled ray
//     expected: Float64Array of 33 numbers (see qel_explorer_expected)
//   {type: 'error', id, message}
'use strict';

const CHUNK_FIELDS = 14;
const EXPECTED_FIELDS = 33;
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

function doubles(pointer, count) {
  return core.HEAPF64.slice(pointer / 8, pointer / 8 + count);
}

function trace(m) {
  const started = performance.now();
  const scene = buffer('scene', SCENE_FIELDS * 8);
  core.HEAPF64.set(m.scene, scene / 8);
  const out = buffer('chunks', Math.max(1, m.chunks) * CHUNK_FIELDS * 8);
  const bins = core._qel_explorer_map_bins();
  const mapCount = m.map ? 2 * bins * bins : 0;
  const map = buffer('map', Math.max(1, mapCount) * 8);
  if (mapCount > 0) core.HEAPF64.fill(0, map / 8, map / 8 + mapCount);
  const sample = buffer('sample', Math.max(1, m.samples) * 3 * 8);
  const expected = buffer('expected', EXPECTED_FIELDS * 8);
  const traced = core._qel_explorer_trace(scene, m.firstChunk, m.chunks, m.totalRays, out, mapCount > 0 ? map : 0,
                                          m.samples, sample);
  core._qel_explorer_expected(scene, expected);
  const chunkCount = Math.ceil(traced / core._qel_explorer_chunk_rays());
  const result = {
    type: 'result',
    id: m.id,
    chunks: doubles(out, chunkCount * CHUNK_FIELDS),
    map: mapCount > 0 ? doubles(map, mapCount) : null,
    sample: doubles(sample, Math.min(m.samples, traced) * 3),
    expected: doubles(expected, EXPECTED_FIELDS),
    ms: performance.now() - started,
  };
  const transfer = [result.chunks.buffer, result.sample.buffer, result.expected.buffer];
  if (result.map) transfer.push(result.map.buffer);
  self.postMessage(result, transfer);
}

const ready = QelExplorerCore().then((module) => {
  core = module;
  const name = buffer('name', 32);
  core._qel_explorer_param_name(1, name);
  self.postMessage({ type: 'ready', chunkRays: core._qel_explorer_chunk_rays(), mapBins: core._qel_explorer_map_bins(),
    label: core.UTF8ToString(name) });
});

self.onmessage = async (event) => {
  await ready;
  const m = event.data;
  try {
    if (m.type === 'trace') trace(m);
  } catch (e) {
    self.postMessage({ type: 'error', id: m.id, message: String(e && e.message ? e.message : e) });
  }
};
