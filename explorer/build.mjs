// Assembles the explorer's static site:
//   node explorer/build.mjs --core <qel-explorer-core.js> --web <web dir> --out <dir>
//
// The site must work opened from file://, where Chromium loads classic
// <script src> files but refuses ES modules, fetch() and workers from files.
// So every script is a classic one:
//   - the worker's text (the WebAssembly core, which embeds its module as
//     base64, followed by worker.js) is stored as a string in
//     qel-explorer-worker.js, and the page starts the worker from a Blob;
//   - ECharts and three.js are built by web/build-libs.mjs (esbuild) into one
//     minified classic script each that holds only the parts the page uses
//     and defines the global `echarts` or THREE;
//   - the chart module is a classic script already.
// The page's own scripts are minified too (esbuild), so that the site stays
// small; their sources are explorer/*.js and web/charts/qel-charts.js.
import { execFileSync } from 'node:child_process';
import { createRequire } from 'node:module';
import { copyFileSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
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

rmSync(out, { recursive: true, force: true });
mkdirSync(out, { recursive: true });

const { transformSync } = createRequire(resolve(web, 'package.json'))('esbuild');
function minified(from, to) {
  const { code } = transformSync(readFileSync(from, 'utf8'), { minify: true, target: 'es2020', legalComments: 'none' });
  writeFileSync(to, code);
}
for (const f of ['index.html', 'explorer.css']) copyFileSync(join(here, f), join(out, f));
for (const f of ['explorer.js', 'view3d.js']) minified(join(here, f), join(out, f));
minified(join(web, 'charts', 'qel-charts.js'), join(out, 'qel-charts.js'));
execFileSync(process.execPath, [join(web, 'build-libs.mjs'), '--echarts', join(out, 'echarts.js'), '--three', join(out, 'three.js')],
  { stdio: 'inherit' });

const workerSource = readFileSync(core, 'utf8') + '\n' + readFileSync(join(here, 'worker.js'), 'utf8');
writeFileSync(
  join(out, 'qel-explorer-worker.js'),
  '// The explorer\'s worker: the WebAssembly core (library and tracing core, the module embedded as\n' +
    '// base64) and the worker\'s message loop, as one string; the page starts it from a Blob.\n' +
    'self.QEL_EXPLORER_WORKER_SOURCE = ' + JSON.stringify(workerSource) + ';\n',
);
console.log(`explorer: site in ${out}`);
