// Writes the licences of the chart library that report.html carries inside
// it: ECharts and every package it depends on at run time, which its dist
// bundle holds too (ZRender, tslib), each with its version and its licence,
// notice and sub-licence files as the package ships them:
//   node licences.mjs NODE_MODULES PACKAGE OUT.txt
// PACKAGE is the bundled package (echarts). The text goes into the page's
// head comment and, beside the tool, into the release zip. A package without
// a licence file fails the build rather than shipping without its terms.
import { existsSync, readdirSync, readFileSync, renameSync, statSync, writeFileSync } from 'node:fs';
import path from 'node:path';

function fail(message) {
  process.stderr.write(`licences.mjs: ${message}\n`);
  process.exit(1);
}

const [modules, top, output] = process.argv.slice(2);
if (!modules || !top || !output) fail('usage: node licences.mjs NODE_MODULES PACKAGE OUT.txt');

// The files of a package that carry its terms: LICENSE*, LICENCE*, NOTICE*,
// COPYING*, COPYRIGHT* at its top and whatever its licenses/ folder holds, in name order.
function termFiles(dir) {
  const named = (name) => /^(licen[cs]e|notice|copying|copyright\w*)([.-].*)?$/i.test(name);
  const files = readdirSync(dir).filter((n) => named(n) && statSync(path.join(dir, n)).isFile()).sort()
    .map((n) => path.join(dir, n));
  for (const sub of ['licenses', 'licences']) {
    const folder = path.join(dir, sub);
    if (existsSync(folder) && statSync(folder).isDirectory())
      files.push(...readdirSync(folder).sort().map((n) => path.join(folder, n)).filter((f) => statSync(f).isFile()));
  }
  return files;
}

// The package and its run-time dependencies, depth first, each once.
const order = [];
const seen = new Set();
function visit(name) {
  if (seen.has(name)) return;
  seen.add(name);
  const dir = path.join(modules, name);
  const manifest = path.join(dir, 'package.json');
  if (!existsSync(manifest)) fail(`${name} is not installed in ${modules} (npm ci in web/)`);
  const meta = JSON.parse(readFileSync(manifest, 'utf8'));
  order.push({ name, dir, meta });
  for (const dependency of Object.keys(meta.dependencies || {}).sort()) visit(dependency);
}
visit(top);

const rule = '='.repeat(76);
let text = `The chart library inside qel-trace's report.html, and so inside qel-trace\n` +
           `itself: ${order.map((p) => `${p.name} ${p.meta.version}`).join(', ')}.\n` +
           `Their licences and notices follow, as each package ships them.\n`;
for (const { name, dir, meta } of order) {
  const files = termFiles(dir);
  if (files.length === 0) fail(`${name} ${meta.version} ships no licence file`);
  text += `\n${rule}\n${name} ${meta.version}, licence ${meta.license || 'see below'}\n${rule}\n`;
  for (const file of files) {
    const body = readFileSync(file, 'utf8').replace(/\r\n/g, '\n').replace(/\s+$/, '');
    text += `\n--- ${path.relative(modules, file).split(path.sep).join('/')} ---\n\n${body}\n`;
  }
}
const temporary = output + '.tmp';
writeFileSync(temporary, text);
renameSync(temporary, output);
