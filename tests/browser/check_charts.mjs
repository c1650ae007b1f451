// The chart module's live use, as the explorer feeds it, and what its
// pictures must show, on a run's data and on maps made for the case:
//   node tests/browser/check_charts.mjs SUMMARY.json ECHARTS.js
// SUMMARY.json: a qel-trace summary with a sweep of at least two angles and
// both maps; ECHARTS.js: the build's ECharts bundle (web/build-libs.mjs).
// Checks: charts built from part of the data keep the reader's toggles and
// zoom through update() and go with dispose(); a lobe of one bin is drawn
// above its marker at a least size, and hovering it gives its count and share
// before the marker; each marker shape keeps its direction in every mode; an
// empty map says so; the colour range locks and turns linear; the sweep draws
// the diffuse series, the stretches met from behind, the current angle up to
// 90 degrees and a logarithmic axis; PNG and SVG files decode with ink on
// them; a chart follows its box's width; the lobe chart draws its numbers
// (summary.json's lobe when the run has one) on either axes and planes; a
// measured CSV and a pinned scene are laid over; figures have their preset's
// size at 2x, a caption and no slider; series toggles and the arrow keys work
// from the keyboard.  Exit status 1 with each problem on a line.
import { readFileSync } from 'node:fs';
import path from 'node:path';

import { launchChromium, webDir as web } from './browser.mjs';

if (process.argv.length !== 4) {
  process.stderr.write('usage: node check_charts.mjs SUMMARY.json ECHARTS.js\n');
  process.exit(2);
}
const summary = JSON.parse(readFileSync(process.argv[2], 'utf8'));
const echartsPath = path.resolve(process.argv[3]);
const problems = [];
const started = Date.now();

// A map of `bins`^2 bins with `count` rays in bin (i, j) and the given marks.
function lobeMap(side, i, j, count, specular) {
  const bins = 121, size = 2 / bins;
  const counts = Array.from({ length: bins }, () => new Array(bins).fill(0));
  if (count > 0) counts[j][i] = count;
  return { polar_deg: 20, side, bins_u: bins, bins_v: bins, extent: [-1, 1], bin_size: size, rays: count, counts,
           specular: specular.map(([name, u, v]) => ({ name, u, v })) };
}
const centre = (i) => -1 + (i + 0.5) * (2 / 121);

const browser = await launchChromium();
try {
  const context = await browser.newContext({ viewport: { width: 1000, height: 900 }, deviceScaleFactor: 1, acceptDownloads: true });
  const page = await context.newPage();
  page.on('console', (m) => { if (m.type() === 'error') problems.push(`console error: ${m.text()}`); });
  page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
  page.on('request', (r) => { if (!/^(about|blob|data):/.test(r.url())) problems.push(`network request: ${r.url()}`); });
  await page.setContent('<div id="box-sweep" style="width:900px"><div id="sweep" style="width:100%;height:420px"></div></div>' +
                        '<div id="box-map" style="width:520px"><div id="map" style="width:100%;height:540px"></div></div>');
  await page.addScriptTag({ path: echartsPath });
  await page.addScriptTag({ path: path.join(web, 'charts', 'qel-charts.js') });
  const frames = () => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(r, 50)))));

  // ---- Updates keep the reader's state ----------------------------------------------
  problems.push(...await page.evaluate((summary) => {
    const found = [];
    const expect = (ok, what) => { if (!ok) found.push(what); };
    const angles = summary.angles;
    const half = angles.slice(0, Math.ceil(angles.length / 2));
    const sweep = QelCharts.sweep(document.getElementById('sweep'), half, { curve: summary.fresnel_curve });
    const series = (id) => sweep.chart.getOption().series.find((s) => s && s.id === id);
    expect(series('transmitted').data.length === half.length, `sweep: ${series('transmitted').data.length} points drawn of ${half.length}`);
    sweep.chart.dispatchAction({ type: 'legendUnSelect', name: 'Fresnel transmittance' });
    sweep.chart.dispatchAction({ type: 'dataZoom', dataZoomIndex: 0, start: 20, end: 60 });
    sweep.update(angles, { curve: summary.fresnel_curve });
    expect(series('transmitted').data.length === angles.length, `sweep after update: ${series('transmitted').data.length} points of ${angles.length}`);
    const option = sweep.chart.getOption();
    expect(option.legend[0].selected['Fresnel transmittance'] === false, 'sweep: update showed the hidden Fresnel curve');
    expect(option.dataZoom[0].start === 20 && option.dataZoom[0].end === 60,
           `sweep: update lost the zoom (${option.dataZoom[0].start}-${option.dataZoom[0].end})`);
    const last = angles[angles.length - 1].polar_deg;
    expect(option.xAxis[0].max > last && option.xAxis[0].max < last + 0.05 * (last - angles[0].polar_deg) + 1e-9,
           `sweep: the axis ends at ${option.xAxis[0].max}, not just past the last angle ${last}`);
    expect(series('diffuse').data.length === angles.length, 'sweep: no diffuse series');
    // The current angle is marked wherever it is, 90 degrees included.
    sweep.mark(90);
    const marked = series('current-angle').data.map((d) => d[0]);
    expect(JSON.stringify(marked) === '[90]', `sweep: the current angle 90 is marked at ${JSON.stringify(marked)}`);
    expect(sweep.chart.getOption().xAxis[0].max > 90, `sweep: the axis ends at ${sweep.chart.getOption().xAxis[0].max}, before the mark at 90`);
    sweep.mark(null);
    // A logarithmic axis from the bar's choice, zeros left out.
    const scale = sweep.bar.querySelector('[data-action="scale"]');
    scale.value = 'log';
    scale.dispatchEvent(new Event('change'));
    const y = sweep.chart.getOption().yAxis[0];
    expect(y.type === 'log' && y.min > 0, `sweep: the y axis is ${y.type} from ${y.min} after choosing logarithmic`);
    expect(series('diffuse').data.every((p) => p[1] === null || p[1] > 0), 'sweep: a zero is drawn on the logarithmic axis');
    scale.value = 'linear';
    scale.dispatchEvent(new Event('change'));
    expect(sweep.chart.getOption().yAxis[0].type === 'value', 'sweep: the linear axis does not come back');
    window.sweepChart = sweep;

    // Map: the front side, then the back side in its place.
    const [front, back] = [summary.maps.find((m) => m.side === 'front'), summary.maps.find((m) => m.side === 'back')];
    const map = QelCharts.directionMap(document.getElementById('map'), front);
    const markers = (m) => m.specular.filter((s) => typeof s.u === 'number').map((s) => QelCharts.format.markerName(s.name));
    const shown = () => {
      const o = map.chart.getOption();
      return { title: o.title[0].text, raster: o.series.find((s) => s && s.id === 'rays').data.length,
               markers: o.series.filter((s) => s && s.type === 'scatter' && s.data.length).map((s) => s.name), maxLog: o.visualMap[0].max };
    };
    const maxLog = (m) => Math.max(1, Math.log10(Math.max(...m.counts.flat())));
    let s = shown();
    expect(s.raster === 1, `map: the bins are drawn as ${s.raster} rasters`);
    expect(JSON.stringify(s.markers) === JSON.stringify(markers(front)), `map: markers ${s.markers}`);
    map.update(back);
    s = shown();
    expect(/back side/.test(s.title), `map after update: title '${s.title}'`);
    expect(JSON.stringify(s.markers) === JSON.stringify(markers(back)),
           `map after update: markers ${JSON.stringify(s.markers)}, expected ${JSON.stringify(markers(back))}`);
    expect(Math.abs(s.maxLog - maxLog(back)) < 1e-12, `map after update: colour scale up to ${s.maxLog}`);
    window.mapChart = map;
    return found;
  }, summary));

  // ---- A lobe of one bin ----------------------------------------------------------------
  // 93,149 rays in one bin, under the facet-transmitted marker, with the
  // surface mirror elsewhere: the bin is drawn in the ramp's top colour over
  // at least 6 × 6 pixels, the marker's ring shows round it, and hovering the
  // bin gives its count and share first.
  const lobe = lobeMap('front', 70, 60, 93149, [['facet_transmitted', centre(70), centre(60)], ['surface_mirror', 0.5, 0.5]]);
  const drawn = await page.evaluate((lobe) => {
    window.mapChart.update(lobe);
    return new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => {
      const chart = window.mapChart.chart;
      const at = chart.convertToPixel({ gridIndex: 0 }, [lobe.specular[0].u, lobe.specular[0].v]);
      const canvas = document.querySelector('#map canvas');
      const g = canvas.getContext('2d');
      const ratio = canvas.width / chart.getWidth();
      const pixel = (x, y) => Array.from(g.getImageData(Math.round(x * ratio), Math.round(y * ratio), 1, 1).data);
      let top = 0;
      for (let dx = -8; dx <= 8; ++dx) for (let dy = -8; dy <= 8; ++dy) {
        const p = pixel(at[0] + dx, at[1] + dy);
        if (Math.abs(p[0] - 0x44) < 12 && Math.abs(p[1] - 0x01) < 12 && Math.abs(p[2] - 0x54) < 12) ++top;
      }
      // The marker's ring: vermillion pixels about the lobe.
      let ring = 0;
      for (let k = 0; k < 64; ++k) {
        const t = (2 * Math.PI * k) / 64;
        const p = pixel(at[0] + 8 * Math.cos(t), at[1] + 8 * Math.sin(t));
        if (p[0] > 150 && p[1] < 140 && p[2] < 80) ++ring;
      }
      const box = document.getElementById('map').getBoundingClientRect();
      r({ top, ring, x: box.left + at[0], y: box.top + at[1] });
    })));
  }, lobe);
  // 6 × 6 drawn, of which the edges may blend with their neighbours.
  if (drawn.top < 25) problems.push(`one-bin lobe: ${drawn.top} pixels in the top colour at its place, expected some 6 × 6`);
  if (drawn.ring < 8) problems.push(`one-bin lobe: its marker's ring does not show round it (${drawn.ring} of 64 points)`);
  await page.mouse.move(5, 5);
  await page.mouse.move(drawn.x + 1, drawn.y + 1, { steps: 2 });
  await page.waitForTimeout(100);
  const tip = await page.evaluate(() => {
    const t = document.querySelector('#map .qel-tooltip');
    if (!t || getComputedStyle(t).display === 'none') return null;
    return [...t.querySelectorAll('[data-key]')].map((e) => `${e.dataset.key}=${e.textContent}`);
  });
  const expected = ['count=93149', 'share=100 %', `marker=facet transmitted: (u, v) = (${centre(70).toFixed(4)}, ${centre(60).toFixed(4)})`,
    'name=facet transmitted'];
  if (JSON.stringify(tip) !== JSON.stringify(expected))
    problems.push(`one-bin lobe: hovering it shows ${JSON.stringify(tip)}, expected ${JSON.stringify(expected)}`);

  // ---- One meaning per marker, an empty side, the colour range ---------------------------
  problems.push(...await page.evaluate(({ refract, mirror, empty, bright }) => {
    const found = [];
    const expect = (ok, what) => { if (!ok) found.push(what); };
    const map = window.mapChart;
    const symbols = () => Object.fromEntries(map.chart.getOption().series.filter((s) => s && s.type === 'scatter' && s.data.length)
      .map((s) => [s.name, [s.symbol, s.itemStyle.borderColor]]));
    map.update(refract);
    const a = symbols();
    map.update(mirror);
    const b = symbols();
    for (const name of Object.keys(b)) if (a[name])
      expect(JSON.stringify(a[name]) === JSON.stringify(b[name]), `marker '${name}': ${a[name]} in one mode, ${b[name]} in the other`);
    const shapes = Object.values(b).map((x) => x[0]);
    expect(new Set(shapes).size === shapes.length, `two markers share a shape: ${shapes}`);
    map.update(empty);
    let o = map.chart.getOption();
    expect(o.visualMap[0].show === false, 'empty map: a colour bar is shown');
    const note = o.graphic[0].elements.find((e) => e.id === 'empty');
    expect(note && !note.invisible && note.style.text === 'no rays on this side', 'empty map: it does not say "no rays on this side"');
    // The lock keeps the colour scale of the map on screen through updates.
    map.update(refract);
    const before = map.chart.getOption().visualMap[0].max;
    const lock = map.bar.querySelector('[data-action="lock"]');
    lock.checked = true;
    lock.dispatchEvent(new Event('change'));
    map.update(bright);
    expect(map.chart.getOption().visualMap[0].max === before, `locked colour range: ${before} became ${map.chart.getOption().visualMap[0].max}`);
    lock.checked = false;
    lock.dispatchEvent(new Event('change'));
    expect(map.chart.getOption().visualMap[0].max > before, 'unlocked colour range: it stays at the old top');
    const scale = map.bar.querySelector('[data-action="scale"]');
    scale.value = 'linear';
    scale.dispatchEvent(new Event('change'));
    o = map.chart.getOption();
    expect(o.visualMap[0].max === 100000, `linear colour: the scale ends at ${o.visualMap[0].max}, not at the fullest bin's 100000`);
    scale.value = 'log';
    scale.dispatchEvent(new Event('change'));
    return found;
  }, {
    refract: lobeMap('front', 70, 60, 500, [['surface_mirror', 0.3, 0], ['surface_refracted', 0.1, 0], ['facet_transmitted', 0.2, 0], ['facet_reflected', -0.2, 0]]),
    mirror: lobeMap('front', 70, 60, 500, [['incident', -0.5, 0], ['surface_mirror', 0.3, 0], ['facet_transmitted', 0.25, 0.1],
      ['facet_reflected', -0.2, 0]]),
    empty: lobeMap('back', 0, 0, 0, [['incident', -0.3, 0]]),
    bright: lobeMap('front', 70, 60, 100000, [['facet_transmitted', 0.2, 0]]),
  }));

  // ---- The lobe, overlays, figures and the keyboard -------------------------------------
  // The lobe draws the numbers it is given, per plane, on Cartesian and polar
  // axes, zeros marked on a logarithmic scale only; a measured CSV and a
  // pinned scene are drawn and named; a figure has its preset's size at 2x,
  // its caption and no zoom slider; the series toggles and the arrow keys
  // work from the keyboard.
  await page.evaluate(() => {
    const box = document.createElement('div');
    box.id = 'box-lobe';
    box.style.width = '800px';
    box.innerHTML = '<div id="lobe" aria-label="Lobe" style="width:100%;height:480px"></div>';
    document.body.appendChild(box);
  });
  problems.push(...await page.evaluate((summary) => {
    const found = [];
    const expect = (ok, what) => { if (!ok) found.push(what); };
    // A lobe made for the case: a peak at +21 degrees in front, zeros elsewhere.
    const angles = Array.from({ length: 90 }, (_, i) => (i < 45 ? -89 + 2 * i : 1 + 2 * (i - 45)));
    const curve = (plane, side, peak) => ({ plane, side, angle_deg: angles,
      rays: angles.map((a) => (a === peak ? 50 : a === 1 ? 3 : 0)),
      per_sr: angles.map((a) => (a === peak ? 12.5 : a === 1 ? 0.75 : 0)),
      per_sr_ci95: angles.map((a) => (a === peak ? [11, 14] : a === 1 ? [0.2, 1.9] : [0, 0.4])) });
    const made = { polar_deg: 20, rays: 1000, bin_polar_deg: 2, wedge_deg: 10,
      curves: [curve('incidence', 'front', 21), curve('incidence', 'back', -41), curve('across', 'front', 7), curve('across', 'back', 3)] };
    const data = summary.lobe || made;
    const lobe = QelCharts.lobe(document.getElementById('lobe'), data, { caption: 'Scene: made for the test.' });
    window.lobeChart = lobe;
    const series = (id) => lobe.chart.getOption().series.find((s) => s && s.id === id);
    const want = (plane, side, log) => {
      const c = data.curves.find((x) => x.plane === plane && x.side === side);
      return c.angle_deg.map((a, i) => [a, log && !(c.per_sr[i] > 0) ? null : c.per_sr[i]]);
    };
    expect(JSON.stringify(series('front').data) === JSON.stringify(want('incidence', 'front', true)), 'lobe: front in the plane of incidence differs from the data');
    expect(JSON.stringify(series('back').data) === JSON.stringify(want('incidence', 'back', true)), 'lobe: back in the plane of incidence differs from the data');
    const zeros = data.curves.filter((c) => c.plane === 'incidence').reduce((n, c) => n + c.per_sr.filter((v) => v === 0).length, 0);
    expect(series('zeros').data.length === zeros, `lobe: ${series('zeros').data.length} zeros marked of ${zeros}`);
    const plane = lobe.bar.querySelector('[data-action="plane"]');
    plane.value = 'across';
    plane.dispatchEvent(new Event('change'));
    expect(JSON.stringify(series('front').data) === JSON.stringify(want('across', 'front', true)), 'lobe: front across the plane differs from the data');
    const scale = lobe.bar.querySelector('[data-action="scale"]');
    scale.value = 'linear';
    scale.dispatchEvent(new Event('change'));
    expect(JSON.stringify(series('front').data) === JSON.stringify(want('across', 'front', false)), 'lobe: the linear scale lost the zeros');
    expect(series('zeros').data.length === 0, 'lobe: zeros marked on a linear scale');
    // On polar axes, a back-side bin with rays (in whichever plane has one) at 180 degrees less its angle.
    const c = data.curves.find((x) => x.side === 'back' && x.per_sr.some((v) => v > 0)) || data.curves[1];
    plane.value = c.plane;
    plane.dispatchEvent(new Event('change'));
    const axes = lobe.bar.querySelector('[data-action="axes"]');
    axes.value = 'polar';
    axes.dispatchEvent(new Event('change'));
    const polar = lobe.chart.getOption();
    expect(Array.isArray(polar.polar) && polar.polar.length === 1 && series('front').coordinateSystem === 'polar', 'lobe: no polar axes');
    const k = Math.max(0, c.per_sr.findIndex((v) => v > 0));
    const point = series('back').data[k];
    expect(point[0] === c.per_sr[k] && point[1] === 180 - c.angle_deg[k], `lobe: polar back point ${JSON.stringify(point)} for ${c.per_sr[k]} at ${c.angle_deg[k]}`);
    axes.value = 'cartesian';
    axes.dispatchEvent(new Event('change'));
    plane.value = 'incidence';
    plane.dispatchEvent(new Event('change'));

    // A measured curve from CSV: headings skipped, a half-width read as the interval.
    const measured = QelCharts.parseMeasured('angle,value,err\n10,0.5,0.1\n0,0.25,0.05\n', 'bench');
    expect(JSON.stringify(measured.points) === JSON.stringify([[0, 0.25, 0.2, 0.3], [10, 0.5, 0.4, 0.6]]), `measured: ${JSON.stringify(measured.points)}`);
    for (const bad of ['10;0,5', '0x10,1', '1,2,3,4,5']) {
      let refused = false;
      try { QelCharts.parseMeasured('1,2\n' + bad, 'x'); } catch { refused = true; }
      expect(refused, `measured: '${bad}' was read`);
    }
    window.sweepChart.overlay(measured);
    const sweepSeries = (id) => window.sweepChart.chart.getOption().series.find((s) => s && s.id === id);
    expect(JSON.stringify(sweepSeries('measured').data) === '[[0,0.25],[10,0.5]]', 'sweep: the measured curve is not drawn');
    expect(sweepSeries('measured').name === 'measured: bench', `sweep: the measured curve is named ${sweepSeries('measured').name}`);
    lobe.overlay(QelCharts.parseMeasured('-20,1\n20,2', 'goniometer'));
    expect(series('measured').data.length === 2, 'lobe: the measured curve is not drawn');
    // A pinned scene on the sweep and the lobe, taken away again.
    const pinnedRows = summary.angles.map((a) => ({ ...a, transmitted_fraction: a.transmitted_fraction / 2 }));
    window.sweepChart.pin([{ name: 'pinned: orientation 90', color: '#6A3D9A', angles: pinnedRows }]);
    expect(sweepSeries('pin-0') && sweepSeries('pin-0').data.length === pinnedRows.length &&
      sweepSeries('pin-0').data[1][1] === pinnedRows[1].transmitted_fraction, 'sweep: the pinned scene is not drawn');
    expect(window.sweepChart.chart.getOption().legend[0].data.some((d) => (d.name || d) === 'pinned: orientation 90'), 'sweep: the pinned scene has no legend entry');
    lobe.pin([{ name: 'pinned: index 1.7', color: '#1B7837', lobe: data }]);
    expect(series('pin-0-front') && series('pin-0-front').data.length === 90, 'lobe: the pinned scene is not drawn');
    window.sweepChart.pin([]);
    expect(!sweepSeries('pin-0'), 'sweep: a pin taken away is still drawn');
    // Every chart is an image with a text summary, its controls named for it.
    for (const id of ['sweep', 'map', 'lobe']) {
      const e = document.getElementById(id);
      const note = document.getElementById(e.getAttribute('aria-describedby'));
      expect(e.getAttribute('role') === 'img' && e.tabIndex === 0 && note && note.textContent.length > 40, `${id}: no role, focus or text summary`);
    }
    const names = [...document.querySelectorAll('.qel-chart-bar button, .qel-chart-bar select')].map((b) => b.getAttribute('aria-label'));
    expect(new Set(names).size === names.length, `controls with one name: ${names.filter((n, i) => names.indexOf(n) !== i).join('; ')}`);
    return found;
  }, summary));

  // Figures: the preset's size at twice the pixels, the caption, no slider.
  const figures = await page.evaluate(async () => {
    const read = (blob) => new Promise((r) => { const f = new FileReader(); f.onload = () => r(f.result); f.readAsDataURL(blob); });
    const out = {};
    for (const [chart, size] of [['sweepChart', 'column'], ['mapChart', 'slide'], ['lobeChart', 'page']]) {
      const png = window[chart].figure('png', size);
      const image = new Image();
      image.src = await read(png.data);
      await image.decode();
      const svg = window[chart].figure('svg', size).data;
      const doc = new DOMParser().parseFromString(svg, 'image/svg+xml').documentElement;
      out[chart] = { png: [image.naturalWidth, image.naturalHeight], svg: [doc.getAttribute('width'), doc.getAttribute('height')],
        caption: svg.includes('made for the test') || svg.includes('Scene:'), slider: svg.includes('rgb(135,175,255)'),
        liveSlider: (window[chart].chart.getOption().dataZoom || []).some((z) => z.id === 'slider') };
    }
    return out;
  });
  const presets = { sweepChart: [560, 420], mapChart: [1280, 720], lobeChart: [1000, 640] };
  for (const [chart, f] of Object.entries(figures)) {
    const [w, h] = presets[chart];
    if (f.png[0] !== 2 * w || f.png[1] !== 2 * h) problems.push(`${chart}: the PNG figure is ${f.png.join(' x ')}, not ${2 * w} x ${2 * h}`);
    if (f.svg[0] !== String(w) || f.svg[1] !== String(h)) problems.push(`${chart}: the SVG figure is ${f.svg.join(' x ')}, not ${w} x ${h}`);
    if (chart === 'lobeChart' && !f.caption) problems.push(`${chart}: the figure has no caption`);
    if (f.slider) problems.push(`${chart}: the figure holds the zoom slider`);
  }
  if (!figures.sweepChart.liveSlider) problems.push('sweep: the page\'s chart has no zoom slider, so the figure test shows nothing');

  // The keyboard: a series hidden from the Series list, the zoom reset, the tooltip stepped by the arrows, + and 0.
  await page.click('#box-sweep .qel-series summary');
  await page.focus('#box-sweep .qel-series input[value="leaves back side"]');
  await page.keyboard.press('Space');
  const hidden = await page.evaluate(() => window.sweepChart.chart.getOption().legend[0].selected['leaves back side']);
  if (hidden !== false) problems.push('sweep: the Series list did not hide "leaves back side"');
  await page.keyboard.press('Space');
  // The zoom reset from the keyboard, then the arrows from the first angle.
  await page.focus('#box-sweep [data-action="reset"]');
  await page.keyboard.press('Enter');
  const zoom = await page.evaluate(() => window.sweepChart.chart.getOption().dataZoom.map((z) => [z.start, z.end]));
  if (!zoom.every(([a, b]) => a === 0 && b === 100)) problems.push(`sweep: Reset zoom from the keyboard left ${JSON.stringify(zoom)}`);
  await page.focus('#sweep');
  await page.keyboard.press('ArrowRight');
  await page.keyboard.press('ArrowRight');
  await frames();
  const stepped = await page.evaluate(() => {
    const t = document.querySelector('#sweep .qel-sweep-tooltip');
    return t ? t.getAttribute('data-index') : null;
  });
  if (stepped !== '1') problems.push(`sweep: the arrow keys show the tooltip of angle ${stepped}, not 1`);
  // + zooms the focused chart about its middle, 0 shows it all again.
  await page.keyboard.press('+');
  const zoomed = await page.evaluate(() => window.sweepChart.chart.getOption().dataZoom[0]);
  if (!(zoomed.start > 0 && zoomed.end < 100 && Math.abs(zoomed.start + zoomed.end - 100) < 1e-9))
    problems.push(`sweep: + zoomed to ${zoomed.start}-${zoomed.end}`);
  await page.keyboard.press('0');
  const whole = await page.evaluate(() => window.sweepChart.chart.getOption().dataZoom[0]);
  if (whole.start !== 0 || whole.end !== 100) problems.push(`sweep: 0 left the zoom at ${whole.start}-${whole.end}`);
  await page.evaluate(() => { window.sweepChart.overlay(null); window.lobeChart.dispose(); document.getElementById('box-lobe').remove(); });

  // ---- Saved pictures -----------------------------------------------------------------------
  for (const [chart, name] of [['sweep', 'sweep'], ['map', 'directions-20-front']]) {
    for (const type of ['png', 'svg']) {
      const [file] = await Promise.all([page.waitForEvent('download', { timeout: 10000 }),
        page.click(`#box-${chart} .qel-chart-bar [data-action="${type}"]`)]);
      if (file.suggestedFilename() !== `${name}.${type}`) problems.push(`${chart}: saved as ${file.suggestedFilename()}`);
      const bytes = readFileSync(await file.path());
      const inked = await page.evaluate(async ({ base64, type }) => {
        const data = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
        if (type === 'image/svg+xml') {
          const doc = new DOMParser().parseFromString(new TextDecoder().decode(data), 'image/svg+xml');
          if (doc.documentElement.nodeName !== 'svg') return -1;
        }
        const image = new Image();
        image.src = URL.createObjectURL(new Blob([data], { type }));
        try { await image.decode(); } catch { return -2; }
        const canvas = document.createElement('canvas');
        canvas.width = image.naturalWidth;
        canvas.height = image.naturalHeight;
        const g = canvas.getContext('2d');
        g.drawImage(image, 0, 0);
        const pixels = g.getImageData(0, 0, canvas.width, canvas.height).data;
        let n = 0;
        for (let i = 0; i < pixels.length; i += 4) if (pixels[i + 3] > 0 && (pixels[i] < 240 || pixels[i + 1] < 240 || pixels[i + 2] < 240)) ++n;
        return n;
      }, { base64: bytes.toString('base64'), type: type === 'png' ? 'image/png' : 'image/svg+xml' });
      if (!(inked > 2000)) problems.push(`${chart}: the saved ${type.toUpperCase()} is blank or does not decode (${inked})`);
    }
  }

  // ---- Following the box ------------------------------------------------------------------------
  await page.evaluate(() => { document.getElementById('box-sweep').style.width = '480px'; document.getElementById('box-map').style.width = '400px'; });
  await frames();
  const sizes = await page.evaluate(() => [window.sweepChart.chart.getWidth(), window.mapChart.chart.getWidth(),
    document.querySelector('#map').clientWidth]);
  if (sizes[0] !== 480 || sizes[1] !== sizes[2]) problems.push(`after the boxes narrowed: charts ${sizes[0]} and ${sizes[1]} px wide, boxes 480 and ${sizes[2]}`);

  problems.push(...await page.evaluate(() => {
    window.sweepChart.dispose();
    window.mapChart.dispose();
    const left = !!echarts.getInstanceByDom(document.getElementById('sweep')) || !!echarts.getInstanceByDom(document.getElementById('map'));
    return left || document.querySelector('.qel-chart-bar') ? ['dispose left a chart or its controls'] : [];
  }));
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
