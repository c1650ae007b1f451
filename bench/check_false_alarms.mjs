// The false-alarm rate of qel-trace --check's statistics check, measured: the
// check run on a correct library with N independent seeds (the sweep's rays
// of run k take the seeds k * 10^5 ... k * 10^5 + 99,999), and for each run
// the smallest p-value times the number of angles, Holm's first step: the
// family fails at error rate alpha when that is at most alpha.  Prints, for
// several alpha, how many runs would have failed, beside the design's bound.
//   node bench/check_false_alarms.mjs QEL_TRACE LIBRARY RUNS [THREADS [FIRST]]
// FIRST (default 1) is the first k, so that runs can be added in parts.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';

const [trace, library, runsArg, threadsArg, firstArg] = process.argv.slice(2);
if (!trace || !library || !runsArg) {
  process.stderr.write('usage: node bench/check_false_alarms.mjs QEL_TRACE LIBRARY RUNS [THREADS [FIRST]]\n');
  process.exit(2);
}
const runs = Number(runsArg);
const first = Number(firstArg || 1);
const work = mkdtempSync(path.join(tmpdir(), 'qel-false-alarms-'));
const adjusted = [];
let failed = 0;
try {
  for (let k = first; k < first + runs; ++k) {
    const out = path.join(work, 'out');
    try {
      execFileSync(trace, ['--check', '--library', library, '--seed', String(k * 100000), '--threads',
                           threadsArg || '4', '--quiet', '--out', out], { stdio: 'ignore' });
    } catch (e) {
      if (e.status !== 1) throw e;
    }
    const check = JSON.parse(readFileSync(path.join(out, 'summary.json'), 'utf8')).check;
    const statistics = check.checks.find((c) => c.id === 'statistics');
    if (statistics.outcome !== 'pass') ++failed;
    const p = statistics.data.angles.map((a) => a.p_value);
    adjusted.push(Math.min(1, Math.min(...p) * p.length));
  }
} finally {
  rmSync(work, { recursive: true, force: true });
}
process.stdout.write(`${runs} runs (k = ${first} to ${first + runs - 1}), ${failed} failed the statistics check (family error rate 1e-6)\n`);
for (const alpha of [0.5, 0.2, 0.1, 0.05, 0.01, 1e-3, 1e-6]) {
  const n = adjusted.filter((x) => x <= alpha).length;
  process.stdout.write(`alpha ${alpha}: ${n} of ${runs} runs (${(n / runs).toPrecision(3)}) would fail; bound ${alpha}\n`);
}
