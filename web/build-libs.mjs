// Builds the two chart and 3-D libraries the pages carry, each as one
// minified classic script that holds only what the pages use:
//   node web/build-libs.mjs [--echarts OUT.js [--echarts-gzip OUT.b64]] [--three OUT.js]
//
// --echarts: ECharts with the charts, components and renderers that
//   web/charts/qel-charts.js uses (line, scatter and custom series; grid,
//   tooltip, legend, title, data zoom, the continuous colour bar, graphic, polar
//   axes (the lobe's); the canvas renderer for the page and the SVG renderer
//   for saved SVG files), defining the global `echarts` as echarts.min.js
//   does.  A chart that needs another part must name it below, or ECharts
//   says at run time which component is missing.
// --echarts-gzip: the same script gzipped (level 9) and in base64, as
//   report.html carries it: a page of one file that opens offline holds the
//   library, and gzip makes it a third of its size; the page unpacks it with
//   the browser's DecompressionStream before its charts are drawn.
// --three: three.js with the classes explorer/view3d.js uses, defining the
//   global THREE.
//
// Both are made by esbuild (pinned in web/package-lock.json) from the ES
// modules of the pinned packages; the licence comments stay (legalComments).
import { build } from 'esbuild';
import { mkdirSync, readFileSync, renameSync, writeFileSync } from 'node:fs';
import { gzipSync } from 'node:zlib';
import { dirname } from 'node:path';
import { fileURLToPath } from 'node:url';

const web = dirname(fileURLToPath(import.meta.url));

function option(name) {
  const i = process.argv.indexOf(name);
  return i >= 0 && i + 1 < process.argv.length ? process.argv[i + 1] : null;
}

const ECHARTS_ENTRY = `
import * as echarts from 'echarts/core';
import { LineChart, ScatterChart, CustomChart } from 'echarts/charts';
import { GridComponent, TooltipComponent, LegendComponent, TitleComponent, DataZoomInsideComponent,
         DataZoomSliderComponent, VisualMapContinuousComponent, GraphicComponent, PolarComponent } from 'echarts/components';
import { CanvasRenderer, SVGRenderer } from 'echarts/renderers';
echarts.use([LineChart, ScatterChart, CustomChart, GridComponent, TooltipComponent, LegendComponent,
             TitleComponent, DataZoomInsideComponent, DataZoomSliderComponent, VisualMapContinuousComponent,
             GraphicComponent, PolarComponent, CanvasRenderer, SVGRenderer]);
export * from 'echarts/core';
`;

// The names explorer/view3d.js takes from THREE.
const THREE_NAMES = ['ArrowHelper', 'BufferAttribute', 'BufferGeometry', 'CircleGeometry', 'Color', 'DoubleSide',
  'LineBasicMaterial', 'LineSegments', 'Mesh', 'MeshBasicMaterial', 'PerspectiveCamera', 'Points', 'PointsMaterial',
  'Scene', 'SphereGeometry', 'Vector3', 'WebGLRenderer', 'WireframeGeometry'];
const THREE_ENTRY = `export { ${THREE_NAMES.join(', ')} } from 'three';\n`;

async function bundle(contents, globalName, out) {
  mkdirSync(dirname(out), { recursive: true });
  await build({
    stdin: { contents, resolveDir: web, loader: 'js', sourcefile: `${globalName}-entry.js` },
    bundle: true,
    format: 'iife',
    globalName,
    minify: true,
    target: 'es2020',
    legalComments: 'eof',
    charset: 'utf8',
    logLevel: 'warning',
    outfile: out,
  });
}

const echartsOut = option('--echarts');
const threeOut = option('--three');
if (!echartsOut && !threeOut) {
  process.stderr.write('usage: node web/build-libs.mjs [--echarts OUT.js] [--three OUT.js]\n');
  process.exit(2);
}
if (echartsOut) await bundle(ECHARTS_ENTRY, 'echarts', echartsOut);
const gzipOut = option('--echarts-gzip');
if (gzipOut) {
  if (!echartsOut) throw new Error('--echarts-gzip needs --echarts');
  const packed = gzipSync(readFileSync(echartsOut), { level: 9 }).toString('base64');
  writeFileSync(gzipOut + '.tmp', packed);
  renameSync(gzipOut + '.tmp', gzipOut);
}
if (threeOut) await bundle(THREE_ENTRY, 'THREE', threeOut);
