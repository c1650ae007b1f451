// The chart module's live use, as the explorer feeds it: charts built from
// part of a run's data, the reader's toggles and zoom, then update() with the
// whole data, and dispose().
//   node tests/browser/check_charts.mjs SUMMARY.json
// SUMMARY.json: a qel-trace summary with a sweep of at least two angles and
// both maps.  Exit status 1 with each problem on a line.
import { readFileSync } from 'node:fs';
import path from 'node:path';

import { launchChromium, webDir as web } from './browser.mjs';

if (process.argv.length !== 3) {
  process.stderr.write('usage: node check_charts.mjs SUMMARY.json\n');
  process.exit(2);
}
const summary = JSON.parse(readFileSync(process.argv[2], 'utf8'));
const problems = [];
const started = Date.now();

const browser = await launchChromium();
try {
  const page = await browser.newPage({ viewport: { width: 1000, height: 800 } });
  page.on('console', (m) => { if (m.type() === 'error') problems.push(`console error: ${m.text()}`); });
  page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
  page.on('request', (r) => { if (!r.url().startsWith('about:')) problems.push(`network request: ${r.url()}`); });
  await page.setContent('<div id="sweep" style="width:900px;height:420px"></div>' +
                        '<div id="map" style="width:520px;height:540px"></div>');
  await page.addScriptTag({ path: path.join(web, 'node_modules', 'echarts', 'dist', 'echarts.min.js') });
  await page.addScriptTag({ path: path.join(web, 'charts', 'qel-charts.js') });

  const result = await page.evaluate((summary) => {
    const found = [];
    const expect = (ok, what) => { if (!ok) found.push(what); };
    const angles = summary.angles;
    const half = angles.slice(0, Math.ceil(angles.length / 2));

    // Sweep: half the angles, the Fresnel curve hidden and a zoom by the
    // reader, then all the angles.
    const sweepElement = document.getElementById('sweep');
    const sweep = QelCharts.sweep(sweepElement, half);
    const points = () => sweep.chart.getOption().series.find((s) => s.id === 'transmitted').data.length;
    expect(points() === half.length, `sweep: ${points()} points drawn of ${half.length}`);
    sweep.chart.dispatchAction({ type: 'legendUnSelect', name: 'Fresnel transmittance' });
    sweep.chart.dispatchAction({ type: 'dataZoom', dataZoomIndex: 0, start: 20, end: 60 });
    sweep.update(angles);
    expect(points() === angles.length, `sweep after update: ${points()} points drawn of ${angles.length}`);
    const option = sweep.chart.getOption();
    expect(option.legend[0].selected['Fresnel transmittance'] === false, 'sweep: update showed the hidden Fresnel curve');
    expect(option.dataZoom[0].start === 20 && option.dataZoom[0].end === 60,
           `sweep: update lost the zoom (${option.dataZoom[0].start}-${option.dataZoom[0].end})`);
    const last = angles[angles.length - 1].polar_deg;
    expect(option.xAxis[0].max > last && option.xAxis[0].max < last + 0.05 * (last - angles[0].polar_deg) + 1e-9,
           `sweep: the axis ends at ${option.xAxis[0].max}, not just past the last angle ${last}`);

    // Map: the front side, then the back side in its place.
    const [front, back] = [summary.maps.find((m) => m.side === 'front'), summary.maps.find((m) => m.side === 'back')];
    const mapElement = document.getElementById('map');
    const map = QelCharts.directionMap(mapElement, front);
    const cells = (m) => m.counts.reduce((n, row) => n + row.filter((c) => c > 0).length, 0);
    const markers = (m) => m.specular.filter((s) => typeof s.u === 'number').map((s) => QelCharts.format.markerName(s.name));
    const shown = () => {
      const o = map.chart.getOption();
      return {
        title: o.title[0].text,
        cells: o.series.find((s) => s.id === 'rays').data.length,
        markers: o.series.filter((s) => s.type === 'scatter').map((s) => s.name),
        maxLog: o.visualMap[0].max,
      };
    };
    const maxLog = (m) => Math.log10(Math.max(...m.counts.flat()));
    let s = shown();
    expect(s.cells === cells(front), `map: ${s.cells} bins drawn of ${cells(front)}`);
    expect(JSON.stringify(s.markers) === JSON.stringify(markers(front)), `map: markers ${s.markers}`);
    map.update(back);
    s = shown();
    expect(/back side/.test(s.title), `map after update: title '${s.title}'`);
    expect(s.cells === cells(back), `map after update: ${s.cells} bins drawn of ${cells(back)}`);
    expect(JSON.stringify(s.markers) === JSON.stringify(markers(back)),
           `map after update: markers ${JSON.stringify(s.markers)}, expected ${JSON.stringify(markers(back))}`);
    expect(Math.abs(s.maxLog - maxLog(back)) < 1e-12, `map after update: colour scale up to ${s.maxLog}`);

    sweep.dispose();
    map.dispose();
    expect(!echarts.getInstanceByDom(sweepElement) && !echarts.getInstanceByDom(mapElement), 'dispose left a chart');
    return found;
  }, summary);
  problems.push(...result);
} catch (error) {
  problems.push(`check failed: ${error.message}`);
} finally {
  await browser.close();
}
const seconds = ((Date.now() - started) / 1000).toFixed(1);
if (problems.length) {
  for (const p of problems) process.stderr.write(`check_charts: ${p}\n`);
  process.exit(1);
}
process.stdout.write(`check_charts: ok (${seconds} s)\n`);
