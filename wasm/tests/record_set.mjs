// The fixed record set of records/record_set.h and its text form of
// records/record_format.h, in JavaScript, so that the module can be checked
// through the wrapper against the same digest as every native build
// (records/golden_records.sha256).  Every step is the C++ one: 64-bit integers
// as BigInt modulo 2^64, and each double operation rounded on its own, as
// JavaScript always does.

const MASK64 = (1n << 64n) - 1n;
export const RECORD_SLOTS = 52;
export const RESULT_SLOTS = [4, 5, 6, 7, 8, 9, 10, 12, 15];
export const DUMP_HOST_LIKE = 100000;
export const DUMP_ADVERSARIAL = 100000;

// SplitMix64 (Steele, Lea & Flood, OOPSLA 2014).
export class SplitMix64 {
  constructor(seed) {
    this.state = BigInt.asUintN(64, BigInt(seed));
  }
  next() {
    this.state = (this.state + 0x9e3779b97f4a7c15n) & MASK64;
    let z = this.state;
    z = ((z ^ (z >> 30n)) * 0xbf58476d1ce4e5b9n) & MASK64;
    z = ((z ^ (z >> 27n)) * 0x94d049bb133111ebn) & MASK64;
    return z ^ (z >> 31n);
  }
  uniform() {  // [0, 1): an integer below 2^53 times 2^-53, both exact
    return Number(this.next() >> 11n) * 2 ** -53;
  }
  signed() {  // [-1, 1)
    return 2.0 * this.uniform() - 1.0;
  }
}

const SPECIAL_PATTERNS = [
  0x0000000000000000n, 0x8000000000000000n, 0x3ff0000000000000n, 0xbff0000000000000n,
  0x7ff0000000000000n, 0xfff0000000000000n, 0x7ff8000000000000n, 0xfff8000000000001n,
  0x0000000000000001n, 0x000fffffffffffffn, 0x7fefffffffffffffn, 0x3ff0000000000001n,
  0x3fefffffffffffffn, 0x43e0000000000000n, 0xc3e0000000000000n, 0x41f0000000000000n,
];

// The bit pattern of a special value (the C++ SpecialValue), kept as bits so
// that NaN payloads reach the record unchanged.
function specialBits(random) {
  const pick = random.next();
  if ((pick & 3n) === 0n) return random.next();  // any bit pattern
  return SPECIAL_PATTERNS[Number((pick >> 2n) % 16n)];
}

// MakeRecordSet(hostLike, adversarial, seed) as one Float64Array of records
// of RECORD_SLOTS doubles, back to back.
export function makeRecordSet(hostLike = DUMP_HOST_LIKE, adversarial = DUMP_ADVERSARIAL, seed = 2026) {
  const random = new SplitMix64(seed);
  const records = new Float64Array((hostLike + adversarial) * RECORD_SLOTS);
  const bits = new BigUint64Array(records.buffer);
  const indices = [1.0, 1.33, 1.5, 1.7];

  for (let i = 0; i < hostLike; ++i) {
    const r = i * RECORD_SLOTS;
    let x, y, z, q;
    do {
      x = random.signed();
      y = random.signed();
      z = random.signed();
      q = (x * x + y * y) + z * z;
    } while (q > 1.0 || q < 1e-6);
    const normalUp = (random.next() & 1n) !== 0n;
    records[r + 4] = x;
    records[r + 5] = y;
    records[r + 6] = z;
    records[r + 7] = normalUp ? 0.0 : 0.1 * random.signed();
    records[r + 8] = normalUp ? 0.0 : 0.1 * random.signed();
    records[r + 9] = normalUp ? 1.0 : (random.next() & 1n) !== 0n ? 1.0 : -1.0;
    records[r + 13] = indices[Number(random.next() % 4n)];
    records[r + 14] = indices[Number(random.next() % 4n)];
    records[r + 15] = random.uniform() < 0.9 ? 1.0 : 0.0;
    records[r + 16] = Number(random.next() >> 40n);
    records[r + 51] = 720.0 * random.signed();
  }

  const inputSlots = [4, 5, 6, 7, 8, 9, 13, 14, 15, 16, 51];
  for (let i = 0; i < adversarial; ++i) {
    const r = (hostLike + i) * RECORD_SLOTS;
    if (hostLike + i > 0) {  // a copy of any earlier record, else all zero
      const from = Number(random.next() % BigInt(hostLike + i)) * RECORD_SLOTS;
      bits.copyWithin(r, from, from + RECORD_SLOTS);
    }
    const changes = 1 + Number(random.next() % 4n);
    for (let c = 0; c < changes; ++c) {
      // C++17 evaluates the right side of an assignment first: the value,
      // then the slot.
      const value = specialBits(random);
      bits[r + inputSlots[Number(random.next() % 11n)]] = value;
    }
  }
  return records;
}

// The one NaN a call writes.
export const WRITTEN_NAN = 0x7ff8000000000000n;

// The result slots of `count` scattered records as text, one record a line:
// 16 hex digits of each slot's bits, "nan" for the bits of WRITTEN_NAN, so
// that any other NaN shows as its bits.
export function resultText(records, count) {
  const bits = new BigUint64Array(records.buffer, records.byteOffset, count * RECORD_SLOTS);
  const lines = new Array(count);
  for (let i = 0; i < count; ++i) {
    const r = i * RECORD_SLOTS;
    lines[i] = RESULT_SLOTS.map((s) =>
      bits[r + s] === WRITTEN_NAN ? 'nan' : bits[r + s].toString(16).padStart(16, '0')).join(' ');
  }
  return lines.join('\n') + '\n';
}
