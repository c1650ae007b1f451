// docs/qel-trace-output.md against the summary.json files that qel-trace
// writes, both ways:
//   - every key of every file, at every depth, is documented: named in
//     backquotes in the part of the document that describes it (a key at the
//     top in "### Manifest" or "### Scene", or in the section headed by its
//     own name, "### `angles`: ..."; what lies under `check` in
//     "## qel-trace --check"; the figures of each check under `data` in that
//     check's row of the `checks` field);
//   - every key the document gives as a field (the first column of its
//     tables, the braces of "`{a, b, c}`", the parentheses after `scene`) is
//     in the files, where the document puts it: none is documented that the
//     tool does not write.
// The files come from runs of the tool made here: a sweep with a map, a
// check that passes, a check and a run that a crashing library ends, and a
// run with warnings.  "X_*" in the document stands for X_rays, X_fraction,
// X_fraction_ci95, as it says.
//   node check_output_doc.mjs DOC TOOL LIBRARY CRASHING_LIBRARY UNRULY_LIBRARY WORK
// WORK is emptied first and removed at the end, pass or fail.  Prints the
// checks made, one line each, and exits 1 on any difference.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

const [docPath, tool, library, crashing, unruly, work] = process.argv.slice(2);
if (!work) {
  console.error('usage: node check_output_doc.mjs DOC TOOL LIBRARY CRASHING_LIBRARY UNRULY_LIBRARY WORK');
  process.exit(2);
}

// ---- The runs ------------------------------------------------------------------------
const runs = [
  ['sweep with a map', ['--theta', '0:85:5', '--rays', '2000', '--map-angle', '20', '--library', library]],
  ['check, PASS', ['--check', '--threads', '2', '--library', library]],
  ['check ended by the library', ['--check', '--threads', '2', '--library', crashing]],
  ['run ended by the library', ['--theta', '10:12.5:2.5', '--rays', '10000', '--library', crashing]],
  ['run with warnings', ['--theta', '10', '--rays', '200', '--library', unruly]],
];
fs.rmSync(work, { recursive: true, force: true });
fs.mkdirSync(work, { recursive: true });
const files = [];
try {
  runs.forEach(([name, args], i) => {
    const out = path.join(work, `run${i}`);
    try {
      execFileSync(tool, [...args, '--quiet', '--format', 'none', '--out', out], { stdio: 'pipe' });
    } catch (e) {
      // A check that fails (1) and a run that the library ends (4) write their files.
      if (e.status !== 1 && e.status !== 4) throw new Error(`${name}: qel-trace failed: ${e.stderr ?? e.message}`, { cause: e });
    }
    files.push([name, JSON.parse(fs.readFileSync(path.join(out, 'summary.json'), 'utf8'))]);
  });
} finally {
  fs.rmSync(work, { recursive: true, force: true });
}

// ---- The document ----------------------------------------------------------------------
const doc = fs.readFileSync(docPath, 'utf8');
// The text from a heading to the next heading of its level or above.
function section(heading) {
  const lines = doc.split('\n');
  const at = lines.findIndex((l) => l === heading || l.startsWith(heading + ':') || l.startsWith(heading + ' '));
  if (at < 0) return null;
  const level = heading.match(/^#+/)[0].length;
  let end = at + 1;
  while (end < lines.length && !(lines[end].match(/^#+ /) && lines[end].match(/^#+/)[0].length <= level)) end++;
  return lines.slice(at, end).join('\n');
}
const summarySection = section('## summary.json');
const checkSection = section('## qel-trace --check');
if (!summarySection || !checkSection) {
  console.error('check_output_doc: the document has no "## summary.json" or "## qel-trace --check" section');
  process.exit(1);
}
// The identifiers named in backquotes in a text, the names inside "{...}" of
// a backquoted span among them; "X_*" also as X_rays, X_fraction, X_fraction_ci95.
function named(text) {
  const names = new Set();
  for (const [, span] of text.matchAll(/`([^`]+)`/g)) {
    for (const [word] of span.matchAll(/[A-Za-z_][A-Za-z0-9_]*\*?/g)) {
      names.add(word);
      if (word.endsWith('_*')) for (const s of ['rays', 'fraction', 'fraction_ci95']) names.add(word.slice(0, -1) + s);
    }
  }
  return names;
}
// The rows of the tables of a text, as arrays of cells.
function rows(text) {
  return text
    .split('\n')
    .filter((l) => l.startsWith('|') && !/^\|[-| ]+\|$/.test(l))
    .map((l) => l.slice(1, -1).split(' | ').map((c) => c.trim()));
}
// The fields a text defines: the first column of its tables (but a header
// row "field", "check", ...), with "X_*" as the triple.
function fields(text) {
  const out = [];
  for (const r of rows(text)) {
    if (!r[0].includes('`')) continue;
    for (const n of named(r[0])) if (!n.endsWith('*')) out.push(n);
  }
  return out;
}
// A "{a, b: 1, c: [{d, e}]}" list as the key paths it gives: "a", "b",
// "c[].d", "c[].e" (a key followed by a list of objects, or an object, gives
// those inside it; values are left aside).
function bracedPaths(text) {
  const out = [];
  function parse(i, prefix) {
    // text[i] is '{'; returns the index after its '}'.
    let depth = 0;
    let item = '';
    const flush = () => {
      const m = item.trim().match(/^([A-Za-z_]\w*)/);
      if (m) out.push(prefix + m[1]);
      item = '';
    };
    for (let j = i + 1; j < text.length; j++) {
      const c = text[j];
      if (depth === 0 && c === '{') {
        const m = item.trim().match(/^([A-Za-z_]\w*)\s*:\s*(\[?)/);
        if (m) {
          out.push(prefix + m[1]);
          j = parse(j, prefix + m[1] + (m[2] ? '[].' : '.')) - 1;
          item = '';
          continue;
        }
      }
      if ('[('.includes(c)) depth++;
      else if ('])'.includes(c)) depth--;
      else if (c === ',' && depth === 0) { flush(); continue; }
      else if (c === '}' && depth === 0) { flush(); return j + 1; }
      if (!(depth === 0 && c === ']')) item += c;
    }
    return text.length;
  }
  parse(0, '');
  return [...new Set(out.filter((p) => !out.some((q) => q.startsWith(p + '.') || q.startsWith(p + '[].'))))];
}
// The list in braces that follows the given key in a text ("`key` | `{...}`",
// "`key`: `{...}`"), or the first one of the text when no key is given.
function braced(text, key) {
  const from = key ? text.indexOf('`' + key + '`') : 0;
  if (from < 0) return [];
  const at = text.indexOf('`{', from);
  if (at < 0) return [];
  return bracedPaths(text.slice(at + 1));
}

const manifest = section('### Manifest') ?? '';
const scene = section('### Scene') ?? '';
// The part of the document for each top-level key: its own "### `key`..."
// section, the check's section, or the manifest and the scene.
function regionOf(top) {
  if (top === 'check') return checkSection;
  return section('### `' + top + '`') ?? manifest + '\n' + scene;
}

// ---- The file's keys against the document ------------------------------------------------
const checks = [];
const problems = [];
function report(what, missing, count) {
  // A check that finds nothing to compare is a document this script cannot read.
  if (count === 0) missing = ['names no key: the document is not in a form this test reads'];
  checks.push([what, missing.length === 0, count]);
  for (const m of missing) problems.push(`${what}: ${m}`);
}

// Every key path of a value, "a.b[].c", with the key's name.
function keyPaths(value, prefix, out) {
  if (Array.isArray(value)) {
    for (const v of value) keyPaths(v, prefix + '[]', out);
  } else if (value && typeof value === 'object') {
    // An object keyed by numbers (records_writing_slot: slot -> records) is a
    // map, not fields.
    const entries = Object.entries(value);
    if (entries.length && entries.every(([k]) => /^\d+$/.test(k))) return out;
    for (const [k, v] of entries) {
      const p = prefix ? `${prefix}.${k}` : k;
      out.set(p, k);
      keyPaths(v, p, out);
    }
  }
  return out;
}

const undocumented = new Map();
const seen = new Map();
for (const [run, json] of files) {
  for (const [p, key] of keyPaths(json, '', new Map())) {
    seen.set(p, true);
    const top = p.split(/[.[]/)[0];
    let region = regionOf(top);
    // A check's figures: in that check's row of the `checks` field.
    const data = p.match(/^check\.checks\[\]\.data\.(.*)$/);
    if (data) {
      const row = rows(checkSection).find((r) => r[0] === '`checks`');
      region = row ? row.join(' ') : '';
    }
    if (!named(region).has(key) && !undocumented.has(p)) undocumented.set(p, run);
  }
}
report(
  'every key of summary.json is documented',
  [...undocumented].map(([p, run]) => `${p} (${run}) is not in the document`),
  seen.size,
);

// Every warning's code in the files is one that the row of `warning_codes` lists.
const codes = [...new Set(files.flatMap(([, j]) => j.warning_codes ?? []))];
const codesRow = (rows(manifest).find((r) => r[0] === '`warning_codes`') ?? []).join(' | ');
report(
  'every warning code in the files is documented',
  codes.filter((c) => !codesRow.includes('`' + c + '`')).map((c) => `warning code ${c} is not in the document`),
  codes.length,
);

// ---- The same keys in every run ------------------------------------------------------------
// At the top, in `check` (of the runs that check) and in every row of
// `angles`: a program never meets a key that one run has and another lacks.
function sameKeys(what, objects) {
  const union = new Set(objects.flatMap(([, o]) => Object.keys(o)));
  const missing = [];
  for (const [run, o] of objects)
    for (const k of union) if (!(k in o)) missing.push(`${k} is missing in ${run}`);
  report(what, [...new Set(missing)], union.size);
}
sameKeys('the same keys at the top of every file', files);
sameKeys(
  'the same keys in `check` of every check',
  files.filter(([, j]) => j.check).map(([run, j]) => [run, j.check]),
);
sameKeys(
  'the same keys in every row of `angles`',
  files.flatMap(([run, j]) => j.angles.map((a) => [`${run}, ${a.polar_deg}°`, a])),
);

// ---- The document's fields against the files ------------------------------------------------
function present(p) {
  return seen.has(p);
}
function expectAll(what, prefix, names) {
  report(
    what,
    names.filter((n) => !present(prefix + n)).map((n) => `${prefix}${n} is documented, no run wrote it`),
    names.length,
  );
}
// The scene paragraph: the top-level keys, each with its own keys in the
// parentheses after it.
const sceneText = scene.split('\n').slice(1).join(' ');
const sceneOutside = sceneText.replace(/\([^)]*\)/g, '');
expectAll('the manifest table\'s fields are at the top', '', fields(manifest));
expectAll("the scene paragraph's keys are at the top", '', [...named(sceneOutside)]);
const sceneKeys = sceneText.match(/`scene` \(([^)]*)\)/)?.[1] ?? '';
expectAll('the keys of `scene`', 'scene.', [...named(sceneKeys)]);
expectAll('the keys of `library`', 'library.', braced(manifest, 'library'));
expectAll('the keys of `seed_rule`', 'seed_rule.', braced(manifest, 'seed_rule'));
for (const top of ['angles', 'fresnel_curve', 'maps', 'lobe']) {
  const s = section('### `' + top + '`');
  if (!s) continue;
  expectAll(`the section \`${top}\` is a key at the top`, '', [top]);
  const inner = top === 'angles' || top === 'maps' ? `${top}[].` : `${top}.`;
  if (fields(s).length) expectAll(`the fields of \`${top}\``, inner, fields(s));
  // Its keys in braces, when it gives them so (nested lists included).
  if (!fields(s).length) expectAll(`the keys of \`${top}\``, inner, braced(s));
  // A field of a table row given as braces: "`specular` | the same as a list `{name, ...}`".
  for (const r of rows(s)) {
    const key = r[0].match(/^`([a-z_]+)`$/);
    if (key && r[1] && r[1].includes('`{')) expectAll(`the keys of \`${top}\`'s \`${key[1]}\``, `${inner}${key[1]}[].`, braced(r[1]));
  }
}
const checkTable = rows(checkSection).filter((r) => r.length === 2);
const checkFields = checkTable.map((r) => r[0]).filter((c) => /^`[a-z_]+`$/.test(c)).map((c) => c.slice(1, -1));
expectAll('the fields of `check`', 'check.', checkFields);
const checksRow = checkTable.find((r) => r[0] === '`checks`');
if (checksRow) {
  // "one object per check, ...: `id`, `title`, `outcome` (...), ... and `data`, the figures behind it: ..."
  const perCheck = checksRow[1].split(', the figures behind it')[0].replace(/\([^)]*\)/g, '');
  expectAll('the fields of each of `check.checks`', 'check.checks[].', [...named(perCheck)]);
}

for (const [what, ok, count] of checks) console.log(`${ok ? 'ok  ' : 'FAIL'}  ${what} (${count} names)`);
console.log(`${files.length} files (${files.map(([n]) => n).join('; ')}), ${seen.size} key paths`);
if (problems.length) {
  console.error(problems.join('\n'));
  process.exit(1);
}
