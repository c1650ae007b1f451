// The WebAssembly module through its wrapper, as a page or a Node.js program
// loads it: the wrapper from beside the built module, which it finds there by
// itself.  QEL_SCATTER_WASM_DIR names that folder (build/wasm32/wasm) and
// QEL_GOLDEN_RECORDS the digest file of the record set.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { pathToFileURL, fileURLToPath } from 'node:url';

import { makeRecordSet, resultText, RECORD_SLOTS, DUMP_HOST_LIKE } from './record_set.mjs';

const wasmDir = process.env.QEL_SCATTER_WASM_DIR;
const goldenFile = process.env.QEL_GOLDEN_RECORDS;
assert.ok(wasmDir && goldenFile, 'set QEL_SCATTER_WASM_DIR and QEL_GOLDEN_RECORDS');
const sourceDir = join(fileURLToPath(new URL('.', import.meta.url)), '..', '..');

const wrapper = await import(pathToFileURL(join(wasmDir, 'qel-scatter.js')).href);
const qel = await wrapper.load();
const records = makeRecordSet();
const recordCount = records.length / RECORD_SLOTS;

const bitsOf = (array) => new BigUint64Array(array.buffer, array.byteOffset, array.length);

test('the record set scattered in batches gives the digest of every native build', () => {
  // Batches of changing size: the module's batch buffer grows and is reused.
  const out = new Float64Array(records.length);
  const sizes = [1, 999, 30000, 7];
  for (let first = 0, k = 0; first < recordCount; ++k) {
    const count = Math.min(sizes[k % sizes.length], recordCount - first);
    const batch = records.subarray(first * RECORD_SLOTS, (first + count) * RECORD_SLOTS);
    out.set(qel.scatterBatch(batch, count), first * RECORD_SLOTS);
    first += count;
  }
  const digest = createHash('sha256').update(resultText(out, recordCount)).digest('hex');
  const expected = readFileSync(goldenFile, 'utf8').match(/^[0-9a-f]{64}/)[0];
  assert.equal(digest, expected);
});

test('scatter writes the bits of the batch for each record and leaves its argument alone', () => {
  // Host-like and adversarial records (NaNs, infinities, huge seeds).
  const picks = [];
  for (let i = 0; i < 2000; ++i) picks.push(i, DUMP_HOST_LIKE + i);
  const chosen = new Float64Array(picks.length * RECORD_SLOTS);
  picks.forEach((p, k) => chosen.set(records.subarray(p * RECORD_SLOTS, (p + 1) * RECORD_SLOTS), k * RECORD_SLOTS));
  const batch = qel.scatterBatch(chosen);
  assert.equal(batch.length, chosen.length);
  for (let k = 0; k < picks.length; ++k) {
    const record = chosen.slice(k * RECORD_SLOTS, (k + 1) * RECORD_SLOTS);
    const before = bitsOf(record.slice());
    const after = qel.scatter(record);
    assert.deepEqual(bitsOf(record), before, `record ${picks[k]} was changed`);
    const expected = batch.subarray(k * RECORD_SLOTS, (k + 1) * RECORD_SLOTS);
    assert.deepEqual(bitsOf(after), bitsOf(expected), `record ${picks[k]}`);
  }
});

test('a call touches only its slots, and slots past the record are the caller\'s', () => {
  const { slots } = qel;
  const record = new Float64Array(60);
  const bits = bitsOf(record);
  for (let s = 0; s < record.length; ++s) bits[s] = 0x7ff4000000000000n + BigInt(s);  // NaNs with payloads
  record.set([0.2, -0.1, -1], slots.RayDir);
  record.set([0, 0, 1], slots.SurfNormal);
  record[slots.IndexTransmitted] = 1.5;
  record[slots.IndexIncident] = 1;
  record[slots.TransmitFlag] = 1;
  record[slots.RandomSeed] = 11;
  record[slots.OrientationDeg] = 0;
  const written = new Set([4, 5, 6, 7, 8, 9, 10, 12, 15]);
  const first = qel.scatter(record);
  assert.equal(first.length, 60);
  for (let s = 0; s < 60; ++s) {
    if (!written.has(s)) assert.equal(bitsOf(first)[s], bits[s], `slot ${s}`);
  }
  assert.equal(first[slots.CallDone], 1);
  assert.ok(first[slots.TransmitFlag] === 0 || first[slots.TransmitFlag] === 1);
  // The film axis at orientation 0: (sin 19.8 deg, 0, cos 19.8 deg).
  assert.ok(Math.abs(first[7] - 0.338737920245291) < 1e-12 && first[8] === 0 &&
            Math.abs(first[9] - 0.940880768954226) < 1e-12, `film axis ${first.subarray(7, 10)}`);
  assert.deepEqual(bitsOf(qel.scatter(record)), bitsOf(first), 'equal records, equal results');
});

test('the labels, through the wrapper and in the buffer the library writes', () => {
  const cases = [[1, 'Orientation of QEL'], [0, ''], [2, ''], [127, ''], [-127, ''], [-1, ''],
                 [0x81, ''], [0xff, ''], ['O'.charCodeAt(0), ''], [-128, '']];
  for (const [n, label] of cases) assert.equal(qel.paramName(n), label, `parameter ${n}`);

  // UserParamNames itself on a buffer of 0xFF bytes: the label and its zero
  // byte, or only byte 0 cleared, and nothing from byte 19 on.
  const { module } = qel;
  const size = 32;
  const pointer = module._malloc(size);
  try {
    for (const [n, label] of cases) {
      module.HEAPU8.fill(0xff, pointer, pointer + size);
      module.HEAPU8[pointer] = n & 0xff;
      assert.equal(module._UserParamNames(pointer), 0);
      const bytes = Array.from(module.HEAPU8.subarray(pointer, pointer + size));
      const expected = label ? [...Buffer.from(label, 'latin1'), 0] : [0];
      while (expected.length < size) expected.push(0xff);
      assert.deepEqual(bytes, expected, `parameter ${n}`);
    }
    // A second call reads the 'O' the first one wrote as the number.
    module.HEAPU8[pointer] = 1;
    module._UserParamNames(pointer);
    module._UserParamNames(pointer);
    assert.equal(module.HEAPU8[pointer], 0);
  } finally {
    module._free(pointer);
  }
});

test('the slot table mirrors include/qel_scatter.h', () => {
  const header = readFileSync(join(sourceDir, 'include', 'qel_scatter.h'), 'utf8');
  const fromHeader = Object.fromEntries([...header.matchAll(/\bQel(\w+) = (\d+)/g)].map((m) => [m[1], Number(m[2])]));
  const { ParamNameBytes, ...slotsInHeader } = fromHeader;
  assert.deepEqual({ ...wrapper.slots }, slotsInHeader);
  assert.equal(wrapper.paramNameBytes, ParamNameBytes);
  assert.equal(qel.slots, wrapper.slots);
});

test('the wrapper refuses what is not a record', () => {
  assert.throws(() => qel.scatter(new Float64Array(51)), RangeError);
  assert.throws(() => qel.scatter([...new Array(52).keys()]), TypeError);
  assert.throws(() => qel.scatterBatch(new Float64Array(104), 3), RangeError);
  assert.throws(() => qel.scatterBatch(new Float64Array(104), 1.5), RangeError);
  assert.throws(() => qel.scatterBatch(new Float32Array(104), 2), TypeError);
  assert.throws(() => qel.paramName(256), RangeError);
  assert.throws(() => qel.paramName(0.5), RangeError);
  assert.equal(qel.scatterBatch(new Float64Array(51)).length, 0);
  assert.equal(qel.scatterBatch(new Float64Array(104), 0).length, 0);
});

test('load takes the module\'s factory or its URL instead of the file beside the wrapper', async () => {
  const moduleUrl = pathToFileURL(join(wasmDir, 'qel_scatter.mjs')).href;
  const { default: factory } = await import(moduleUrl);
  for (const options of [{ factory }, { moduleUrl }]) {
    const other = await wrapper.load(options);
    assert.notEqual(other.module, qel.module, 'a module instance of its own');
    assert.equal(other.paramName(1), 'Orientation of QEL');
    const record = records.slice(0, RECORD_SLOTS);
    assert.deepEqual(bitsOf(other.scatter(record)), bitsOf(qel.scatter(record)));
  }
  await assert.rejects(wrapper.load({ moduleUrl: pathToFileURL(join(wasmDir, 'missing.mjs')).href }));
});

test('a batch too large for the module\'s address space is refused in words, before anything is allocated', () => {
  // Typed arrays are zero pages until written: a batch of 4 GiB costs no memory here.
  const limit = wrapper.maxBatchRecords;
  assert.equal(limit, Math.floor((2 ** 32 - 1) / (RECORD_SLOTS * 8)));
  const huge = new Float64Array((limit + 1) * RECORD_SLOTS);
  // Just above: its bytes would wrap in the module's 32-bit sizes.
  assert.throws(() => qel.scatterBatch(huge, limit + 1),
                { name: 'RangeError', message: /10324441 records .* more than the 4294967296 bytes .* wasm32 module can address; at most 10324440 fit/ });
  assert.throws(() => qel.scatterBatch(huge), { name: 'RangeError', message: /can address/ });
  // Just below: addressable, but more than the module's memory may grow to.
  assert.throws(() => qel.scatterBatch(huge, limit),
                { name: 'RangeError', message: /^scatterBatch: the module has no memory left for 10324440 records \(4294967040 bytes\)$/ });
  // The batches after it get a buffer of their own size and the bits of one call each.
  for (const count of [1000, 20000]) {
    const batch = records.subarray(0, count * RECORD_SLOTS);
    const out = qel.scatterBatch(batch, count);
    assert.equal(out.length, count * RECORD_SLOTS);
    for (const k of [0, count >> 1, count - 1]) {
      const one = qel.scatter(batch.slice(k * RECORD_SLOTS, (k + 1) * RECORD_SLOTS));
      assert.deepEqual(bitsOf(out.subarray(k * RECORD_SLOTS, (k + 1) * RECORD_SLOTS)), bitsOf(one), `record ${k} of ${count}`);
    }
  }
});
