// qel-scatter in WebAssembly: a thin wrapper over the emscripten module
// qel_scatter.mjs (built by the CMake preset wasm32 into build/wasm32/wasm/,
// with this file copied beside it).  The module holds the same library as
// libqel_scatter.so and qel_scatter.dll, built from the same sources, and
// writes the same bits for the same record.
//
//   import { load, slots } from './qel-scatter.js';
//   const qel = await load();
//   const record = new Float64Array(slots.RecordSlots);
//   record.set([0, 0.3, -1], slots.RayDir);    // arriving direction, any length
//   record[slots.SurfNormal + 2] = 1;          // surface normal (0, 0, 1)
//   record[slots.IndexTransmitted] = 1.5;
//   record[slots.IndexIncident] = 1;
//   record[slots.TransmitFlag] = 1;            // refract at the surface
//   record[slots.RandomSeed] = 7;
//   record[slots.OrientationDeg] = 0;
//   const out = qel.scatter(record);           // out[4..6]: the outgoing direction
//   qel.paramName(1);                          // "Orientation of QEL"
//
// load(options) resolves to
//   scatter(record)             record: Float64Array of at least RecordSlots (52)
//                               doubles.  Returns a new Float64Array of the same
//                               length: the record after one call of
//                               UserScatterDefinition.  `record` is not changed.
//   scatterBatch(records, count)
//                               records: Float64Array of `count` records of
//                               RecordSlots doubles each, back to back (count
//                               defaults to all whole records in it).  They are
//                               copied into module memory, scattered there in
//                               place and in order by one call, and returned as a
//                               new Float64Array of count * RecordSlots doubles.
//                               A count whose bytes do not fit in the module's
//                               32-bit address space (more than maxBatchRecords,
//                               10,324,440) is refused with a RangeError before
//                               anything is allocated, and so is a batch for
//                               which the module has no memory left.
//   paramName(n)                the label of parameter n, a byte given as -128 to
//                               127 or as 0 to 255 (byte 0 of UserParamNames'
//                               buffer, read there as a signed byte):
//                               "Orientation of QEL" for 1, "" for every other.
//   slots                       the record's slot numbers by name (below).
//   module                      the emscripten module itself.
// Calls are synchronous and each leaves nothing behind in the module but its
// reusable buffers.  A record is only read and written inside the module's
// memory, never shared with a call in progress.
//
// options:
//   factory    the module's factory (the default export of qel_scatter.mjs), if
//              the caller has imported it already, e.g. when both files are
//              inlined into one page.
//   moduleUrl  where to import qel_scatter.mjs from; by default the file beside
//              this one.

// The record's slots by name, as in include/qel_scatter.h.  A vector takes
// three consecutive slots, x, y, z.
export const slots = Object.freeze({
  RayDir: 4,             // in: arriving direction, any length; out: outgoing direction
  SurfNormal: 7,         // in: surface normal, any length
  FilmAxis: 7,           // out: the film axis, a unit vector set by slot 51 alone
  CallDone: 10,          // out: 1.0 after every call
  ReflectedMark: 12,     // out: 0.0 when the facet reflected; untouched when it transmitted
  IndexTransmitted: 13,  // in: index of the medium entered when the ray refracts at the surface
  IndexIncident: 14,     // in: index of the medium the ray arrives from
  TransmitFlag: 15,      // in: exactly 1.0 refracts at the surface; out: 1.0 transmitted, 0.0 reflected
  RandomSeed: 16,        // in: seed, truncated toward zero, low 32 bits
  OrientationDeg: 51,    // in: film orientation about +z, degrees (parameter 1)
  RecordSlots: 52,       // the least number of slots a record holds
});

// Bytes of the label buffer that UserParamNames may write.
export const paramNameBytes = 19;

const RECORD_BYTES = slots.RecordSlots * Float64Array.BYTES_PER_ELEMENT;

// The module is wasm32: its addresses, and so the sizes malloc takes, are 32
// bits.  A size computed here in JavaScript (a double, exact to 2^53) is
// checked against this before it reaches the module, where a larger one would
// be cut to its low 32 bits and allocate a buffer too small for what is then
// written into it.
export const addressSpaceBytes = 2 ** 32;

// The most records one scatterBatch call can take: count * RECORD_BYTES must
// be an address-space size (and their doubles a typed array's length).
export const maxBatchRecords = Math.floor((addressSpaceBytes - 1) / RECORD_BYTES);

// The bytes of `count` items of `bytesEach`, or a RangeError naming `what`
// when they do not fit in the module's address space.
function moduleBytes(where, count, bytesEach, what) {
  const bytes = count * bytesEach;
  if (!Number.isSafeInteger(bytes) || bytes >= addressSpaceBytes) {
    throw new RangeError(
      `${where}: ${count} ${what} of ${bytesEach} bytes take ${bytes} bytes, more than the ` +
        `${addressSpaceBytes} bytes (4 GiB) a wasm32 module can address; at most ${Math.floor((addressSpaceBytes - 1) / bytesEach)} fit`);
  }
  return bytes;
}

// malloc in module memory, or a RangeError in words when it has no room.
function allocate(module, where, bytes, what) {
  const pointer = module._malloc(bytes);
  if (!pointer) throw new RangeError(`${where}: the module has no memory left for ${what} (${bytes} bytes)`);
  return pointer;
}

async function importFactory(options) {
  if (options.factory) return options.factory;
  const url = options.moduleUrl ?? new URL('./qel_scatter.mjs', import.meta.url).href;
  const imported = await import(url);
  return imported.default;
}

export async function load(options = {}) {
  const factory = await importFactory(options);
  const module = await factory();

  // Buffers in module memory, allocated once and reused: one record, one
  // label, and the batch buffer, which grows to the largest batch so far.
  // Memory may grow at any allocation, which replaces module.HEAPF64 and
  // module.HEAPU8; they are therefore read after every allocation.
  const recordPointer = allocate(module, 'load', RECORD_BYTES, 'one record');
  const labelPointer = allocate(module, 'load', paramNameBytes, 'the label buffer');
  let batchPointer = 0;
  let batchCapacity = 0;

  function scatter(record) {
    if (!(record instanceof Float64Array)) throw new TypeError('scatter: the record must be a Float64Array');
    if (record.length < slots.RecordSlots) {
      throw new RangeError(`scatter: a record holds at least ${slots.RecordSlots} slots, not ${record.length}`);
    }
    const heap = module.HEAPF64;
    const first = recordPointer / Float64Array.BYTES_PER_ELEMENT;
    heap.set(record.subarray(0, slots.RecordSlots), first);
    module._UserScatterDefinition(recordPointer);
    const result = record.slice();  // slots from 52 on are the caller's, untouched by a call
    result.set(module.HEAPF64.subarray(first, first + slots.RecordSlots));
    return result;
  }

  function scatterBatch(records, count) {
    if (!(records instanceof Float64Array)) throw new TypeError('scatterBatch: the records must be a Float64Array');
    const whole = Math.floor(records.length / slots.RecordSlots);
    if (count === undefined) count = whole;
    if (!Number.isInteger(count) || count < 0) {
      throw new RangeError(`scatterBatch: count ${count} is not a whole number of records (0 or more)`);
    }
    // The size first, before anything is read or allocated.
    const bytes = moduleBytes('scatterBatch', count, RECORD_BYTES, 'records');
    if (count > whole) {
      throw new RangeError(`scatterBatch: count ${count} is more than the ${whole} whole records the array holds`);
    }
    const doubles = count * slots.RecordSlots;
    if (count === 0) return new Float64Array(0);
    if (count > batchCapacity) {
      if (batchPointer) module._free(batchPointer);
      batchPointer = 0;
      batchCapacity = 0;
      batchPointer = allocate(module, 'scatterBatch', bytes, `${count} records`);
      batchCapacity = count;
    }
    const first = batchPointer / Float64Array.BYTES_PER_ELEMENT;
    module.HEAPF64.set(records.subarray(0, doubles), first);
    module._QelScatterBatch(batchPointer, count);
    return module.HEAPF64.slice(first, first + doubles);
  }

  function paramName(n) {
    if (!Number.isInteger(n) || n < -128 || n > 255) {
      throw new RangeError(`paramName: the parameter number is a byte, from -128 to 255, not ${n}`);
    }
    const heap = module.HEAPU8;
    heap.fill(0, labelPointer, labelPointer + paramNameBytes);
    heap[labelPointer] = n & 0xff;
    module._UserParamNames(labelPointer);
    const bytes = module.HEAPU8.subarray(labelPointer, labelPointer + paramNameBytes);
    const end = bytes.indexOf(0);
    // 8-bit characters, one byte each.
    return String.fromCharCode(...bytes.subarray(0, end < 0 ? paramNameBytes : end));
  }

  return Object.freeze({ scatter, scatterBatch, paramName, slots, module });
}
