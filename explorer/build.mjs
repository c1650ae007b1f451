// Assembles the explorer's static site:
//   node explorer/build.mjs --core <qel-explorer-core.js> --web <web dir> --out <dir>
//
// The site must work opened from file://, where Chromium loads classic
// <script src> files but refuses ES modules, fetch() and workers from files.
// So every script is a classic one:
//   - the worker's text (the WebAssembly core, which embeds its module as
//     base64, followed by worker.js) is stored as a string in
//     qel-explorer-worker.js, and the page starts the worker from a Blob;
//   - three.js, which ships only as ES modules, is joined into one classic
//     script that defines the global THREE (three.js below);
//   - ECharts and the chart module are classic scripts already.
import { copyFileSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));

function argument(name) {
  const i = process.argv.indexOf(name);
  if (i < 0 || i + 1 >= process.argv.length) throw new Error(`missing ${name}`);
  return process.argv[i + 1];
}

const core = argument('--core');
const web = argument('--web');
const out = argument('--out');

// The names of an `export { a, b, c }` or `import { a, b } from` list; three.js
// uses neither `as` nor defaults in its builds, which is checked here.
function names(list, where) {
  const result = list.split(',').map((s) => s.trim()).filter((s) => s.length > 0);
  for (const n of result) if (!/^[A-Za-z_$][\w$]*$/.test(n)) throw new Error(`${where}: unexpected name '${n}'`);
  return result;
}

// three.core.js ends with one `export { ... };`; three.module.js imports from it
// in one statement, re-exports part of it in another and ends with its own
// export list.  The classic script runs both bodies in one strict function and
// gathers every export into THREE.
function threeClassic(buildDir) {
  const coreText = readFileSync(join(buildDir, 'three.core.js'), 'utf8');
  const moduleText = readFileSync(join(buildDir, 'three.module.js'), 'utf8');
  const exportRe = /^export \{([^}]*)\};\s*$/m;
  const coreExport = coreText.match(exportRe);
  if (!coreExport) throw new Error('three.core.js: no export list');
  const coreNames = names(coreExport[1], 'three.core.js');
  const coreBody = coreText.replace(exportRe, '');

  const importRe = /^import \{([^}]*)\} from '\.\/three\.core\.js';\s*$/m;
  const reexportRe = /^export \{([^}]*)\} from '\.\/three\.core\.js';\s*$/m;
  const imported = moduleText.match(importRe);
  const reexported = moduleText.match(reexportRe);
  if (!imported || !reexported) throw new Error('three.module.js: import or re-export from three.core.js not found');
  let moduleBody = moduleText.replace(importRe, '').replace(reexportRe, '');
  const own = moduleBody.match(exportRe);
  if (!own) throw new Error('three.module.js: no export list');
  moduleBody = moduleBody.replace(exportRe, '');
  if (/^\s*(import|export)\b/m.test(coreBody) || /^\s*(import|export)\b/m.test(moduleBody))
    throw new Error('three.js: an import or export statement is left');
  const importNames = names(imported[1], 'three.module.js import');
  const reexportNames = names(reexported[1], 'three.module.js re-export');
  const ownNames = names(own[1], 'three.module.js export');

  return [
    '// three.js ' + JSON.parse(readFileSync(join(buildDir, '..', 'package.json'), 'utf8')).version +
      ' (MIT licence, Copyright 2010-2026 Three.js Authors), its ES modules joined into one classic script',
    '// that defines the global THREE, for pages opened from file://.',
    '(function () {',
    "'use strict';",
    'const __core = (function () {',
    coreBody,
    `return { ${coreNames.join(', ')} };`,
    '})();',
    `const { ${importNames.join(', ')} } = __core;`,
    moduleBody,
    'self.THREE = Object.freeze({',
    ...reexportNames.map((n) => `  ${n}: __core.${n},`),
    ...ownNames.map((n) => `  ${n}: ${n},`),
    '});',
    '})();',
    '',
  ].join('\n');
}

rmSync(out, { recursive: true, force: true });
mkdirSync(out, { recursive: true });

for (const f of ['index.html', 'explorer.js', 'explorer.css', 'view3d.js']) copyFileSync(join(here, f), join(out, f));
copyFileSync(join(web, 'node_modules', 'echarts', 'dist', 'echarts.min.js'), join(out, 'echarts.min.js'));
copyFileSync(join(web, 'charts', 'qel-charts.js'), join(out, 'qel-charts.js'));
writeFileSync(join(out, 'three.js'), threeClassic(join(web, 'node_modules', 'three', 'build')));

const workerSource = readFileSync(core, 'utf8') + '\n' + readFileSync(join(here, 'worker.js'), 'utf8');
writeFileSync(
  join(out, 'qel-explorer-worker.js'),
  '// The explorer\'s worker: the WebAssembly core (library and tracing core, the module embedded as\n' +
    '// base64) and the worker\'s message loop, as one string; the page starts it from a Blob.\n' +
    'self.QEL_EXPLORER_WORKER_SOURCE = ' + JSON.stringify(workerSource) + ';\n',
);
console.log(`explorer: site in ${out}`);
