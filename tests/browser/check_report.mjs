// Opens a report.html written by qel-trace in headless Chromium and checks it
// as a reader meets it:
//   node tests/browser/check_report.mjs REPORT.html [SUMMARY.json [SCREENSHOT.png]]
// SUMMARY.json is the one beside the report unless named, SCREENSHOT.png the
// report's name with .png for .html.
// Fails (exit status 1, each problem on a line) on any console error or page
// error, any dialog, any request for anything but the report itself, a chart
// that is not drawn (no series with data, a zero-size or blank canvas, no room
// on the page), text from summary.json that the page does not show as that
// text (the library's label, its path, the command line, warnings), data that
// differ from summary.json (the embedded copy, the table, the sweep's points
// and bars), or a tooltip whose values differ from summary.json when the mouse
// is on a point of the sweep or on the fullest bin of a direction map.
// It also clicks legend entries and zooms every chart with the wheel, and
// writes a screenshot of the whole page to SCREENSHOT.png.
// The browser: see browser.mjs.
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { pathToFileURL } from 'node:url';

import { launchChromium } from './browser.mjs';
import { contrastProblems } from './contrast.mjs';

const args = process.argv.slice(2);
if (args.length < 1 || args.length > 3) {
  process.stderr.write('usage: node check_report.mjs REPORT.html [SUMMARY.json [SCREENSHOT.png]]\n');
  process.exit(2);
}
const reportPath = path.resolve(args[0]);
const summaryPath = path.resolve(args[1] || path.join(path.dirname(reportPath), 'summary.json'));
const screenshotPath = path.resolve(args[2] || reportPath.replace(/(\.html?)?$/i, '.png'));
const reportUrl = pathToFileURL(reportPath).href;
const summary = JSON.parse(readFileSync(summaryPath, 'utf8'));

const problems = [];
let hovered = 0;
const problem = (text) => problems.push(text);
const started = Date.now();

// What the page must show, by the same formats as its tooltips and table.
const fraction = (x) => (typeof x === 'number' && isFinite(x) ? x.toFixed(5) : '-');
const interval = (ci) => `95 % [${fraction(ci[0])}, ${fraction(ci[1])}]`;
const library = summary.library && typeof summary.library === 'object' ? summary.library : { path: summary.library };
const label = library.label !== undefined ? library.label : summary.parameter_1_label;
const angles = Array.isArray(summary.angles) ? summary.angles : [];
const maps = Array.isArray(summary.maps) ? summary.maps : [];

const browser = await launchChromium();
try {
  const context = await browser.newContext({ viewport: { width: 1200, height: 900 }, deviceScaleFactor: 1, acceptDownloads: true });
  // Everything but the report's own file is refused, and counted.
  context.on('request', (request) => {
    if (request.url() !== reportUrl) problem(`network request: ${request.method()} ${request.url()}`);
  });
  await context.route('**/*', (route) =>
    route.request().url() === reportUrl ? route.continue() : route.abort('blockedbyclient'));
  const page = await context.newPage();
  page.on('console', (message) => {
    if (message.type() === 'error') problem(`console error: ${message.text()}`);
  });
  let stopped = null;  // resolves at the first uncaught error
  const firstError = new Promise((resolve) => { stopped = resolve; });
  page.on('pageerror', (error) => {
    problem(`page error: ${error.message}`);
    stopped();
  });
  page.on('dialog', (dialog) => {
    problem(`dialog opened (${dialog.type()}): ${dialog.message()}`);
    dialog.dismiss().catch(() => {});
  });

  await page.goto(reportUrl, { waitUntil: 'load' });
  // Ready, or stopped by an error (then the rest is not worth waiting for).
  const ready = await Promise.race([
    page.waitForSelector('body[data-ready="true"]', { timeout: 20000 }).then(() => true),
    firstError.then(() => false),
  ]);
  if (!ready) throw new Error('the page did not get ready: it stopped at an error');

  // ---- The page as loaded ----------------------------------------------------
  const loaded = await page.evaluate(() => {
    const text = (selector) => Array.from(document.querySelectorAll(selector), (e) => e.textContent);
    const charts = Array.from(document.querySelectorAll('[data-chart]'), (element) => {
      const chart = echarts.getInstanceByDom(element);
      const canvas = element.querySelector('canvas');
      const box = element.getBoundingClientRect();
      let inked = 0;
      if (canvas && canvas.width > 0 && canvas.height > 0) {
        const pixels = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
        for (let i = 0; i < pixels.length; i += 4)
          if (pixels[i + 3] > 0 && (pixels[i] < 240 || pixels[i + 1] < 240 || pixels[i + 2] < 240)) ++inked;
      }
      const series = chart ? chart.getOption().series : [];
      return {
        kind: element.getAttribute('data-chart'),
        id: element.id,
        instance: !!chart,
        series: series.length,
        seriesWithData: series.filter((s) => Array.isArray(s.data) && s.data.length > 0).length,
        canvas: canvas ? [canvas.width, canvas.height] : null,
        box: [box.width, box.height],
        inked,
      };
    });
    // What the sweep chart was given to draw, by series id.
    const sweepElement = document.querySelector('[data-chart="sweep"]');
    const sweepChart = sweepElement && echarts.getInstanceByDom(sweepElement);
    const sweepData = {}, sweepZ = {};
    if (sweepChart) for (const s of sweepChart.getOption().series) if (s) { sweepData[s.id] = s.data; sweepZ[s.id] = s.z; }
    // What the lobe chart was given to draw (the plane of incidence, log scale, as opened).
    const lobeElement = document.querySelector('[data-chart="lobe"]');
    const lobeChart = lobeElement && echarts.getInstanceByDom(lobeElement);
    const lobeData = {};
    if (lobeChart) for (const s of lobeChart.getOption().series) if (s) lobeData[s.id] = s.data;
    return {
      sweepData,
      sweepZ,
      lobeData,
      sceneLine: (document.getElementById('scene-line') || {}).textContent || null,
      notes: text('#angle-notes li'),
      embedded: document.getElementById('qel-summary').textContent,
      scripts: document.scripts.length,
      labels: text('[data-field="library.label"]'),
      paths: text('[data-field="library.path"]'),
      commandLine: text('#command-line .arg'),
      commandLineText: text('#command-line-text'),
      fileVersions: text('[data-field="library.file_version"]'),
      warnings: text('#warnings li'),
      tableRows: document.querySelectorAll('#summary-table tbody tr').length,
      tableTransmitted: text('#summary-table tbody td[data-field="transmitted_fraction"]'),
      charts,
    };
  });

  if (JSON.stringify(JSON.parse(loaded.embedded)) !== JSON.stringify(summary))
    problem('the data embedded in the page differ from summary.json');
  if (/[<>&\u2028\u2029]/.test(loaded.embedded)) problem('the embedded data hold an unescaped <, >, & or U+2028/9');
  // The data block, the packed chart library, the chart module and the page
  // script as text, the loader, and the three scripts the loader runs: a
  // ninth script element would be markup that a summary string smuggled in.
  if (loaded.scripts !== 8) problem(`the page has ${loaded.scripts} script elements, expected 8`);
  const same = (what, shown, expected) => {
    if (JSON.stringify(shown) !== JSON.stringify(expected))
      problem(`${what}: the page shows ${JSON.stringify(shown)}, expected ${JSON.stringify(expected)}`);
  };
  if (label === undefined || loaded.labels.length === 0) problem('the page shows no library label');
  loaded.labels.forEach((shown) => same('library label', shown, label));
  if (library.path !== undefined) {
    if (loaded.paths.length === 0) problem('the page shows no library path');
    loaded.paths.forEach((shown) => same('library path', shown, library.path));
  }
  if (Array.isArray(summary.command_line)) same('command line', loaded.commandLine, summary.command_line);
  if (typeof summary.command_line_text === 'string')
    same('command line to paste', loaded.commandLineText, [summary.command_line_text]);
  // A DLL's FileVersion where it has one (qel-trace.exe's runs), nothing where it has none.
  same('library file version', loaded.fileVersions, library.file_version ? [library.file_version] : []);
  // Each warning with its code first, as warning_codes gives it.
  if (Array.isArray(summary.warnings)) {
    const codes = Array.isArray(summary.warning_codes) ? summary.warning_codes : [];
    same('warnings', loaded.warnings, summary.warnings.map((w, i) => (codes[i] ? `${codes[i]} ${w}` : w)));
  }
  same('summary table rows', loaded.tableRows, angles.length);
  same('summary table, transmitted', loaded.tableTransmitted, angles.map((a) => fraction(a.transmitted_fraction)));

  // The sweep draws each fraction at its angle, and each interval as a bar
  // from its low to its high end, as summary.json has them.
  if (angles.length) {
    const value = (x) => (typeof x === 'number' && isFinite(x) ? x : null);
    for (const [id, field] of [['transmitted', 'transmitted_fraction'], ['front', 'front_fraction'],
                               ['back', 'back_fraction'], ['diffuse', 'diffuse_fraction']]) {
      if (angles.every((a) => a[field] === undefined)) continue;
      same(`sweep series ${id}, the points drawn`, loaded.sweepData[id], angles.map((a) => [a.polar_deg, value(a[field])]));
      const bars = angles.filter((a) => Array.isArray(a[field + '_ci95']) && a[field + '_ci95'].every((x) => value(x) !== null))
        .map((a) => [a.polar_deg, ...a[field + '_ci95']]);
      same(`sweep series ${id}_ci95, the interval bars drawn`, loaded.sweepData[id + '_ci95'], bars);
    }
    // The Fresnel curve on the tool's fine grid, and the stretches where the
    // facet is met from behind, as summary.json has them.
    const curve = summary.fresnel_curve;
    if (curve) {
      same('sweep series fresnel, the curve drawn', loaded.sweepData.fresnel,
           curve.polar_deg.map((x, i) => [x, value(curve.fresnel_transmittance[i])]));
      same('sweep series behind, the stretches shaded', loaded.sweepData.behind, curve.facet_from_behind_deg);
      if (!(loaded.sweepZ.fresnel > loaded.sweepZ.transmitted))
        problem(`sweep: the Fresnel curve is drawn under the points (z ${loaded.sweepZ.fresnel} <= ${loaded.sweepZ.transmitted})`);
    } else {
      same('sweep series fresnel, the points drawn', loaded.sweepData.fresnel,
           angles.map((a) => [a.polar_deg, value(a.fresnel_transmittance)]));
    }
    // Each note said once, with the angles it holds at.
    const notes = new Map();
    for (const a of angles) if (a.note) notes.set(a.note, [...(notes.get(a.note) || []), a.polar_deg]);
    same('notes below the table', loaded.notes,
         [...notes].map(([text, at]) => `θ = ${at.map((x) => `${x}°`).join(', ')} (${at.length} angle${at.length === 1 ? '' : 's'}): ${text}.`));
  }

  // The lobe as summary.json has it, per side in the plane of incidence; a
  // bin without rays is marked on the log axis' floor, not drawn as a point.
  const lobe = summary.lobe && Array.isArray(summary.lobe.curves) ? summary.lobe : null;
  if (lobe) {
    for (const side of ['front', 'back']) {
      const c = lobe.curves.find((x) => x.plane === 'incidence' && x.side === side);
      if (!c) continue;
      same(`lobe series ${side}, the points drawn`, loaded.lobeData[side], c.angle_deg.map((a, i) => [a, c.per_sr[i] > 0 ? c.per_sr[i] : null]));
      same(`lobe series ${side}_ci95, the interval bars drawn`, loaded.lobeData[side + '_ci95'],
           c.angle_deg.map((a, i) => [a, ...c.per_sr_ci95[i]]));
    }
    const zeros = lobe.curves.filter((c) => c.plane === 'incidence').reduce((n, c) => n + c.per_sr.filter((v) => v === 0).length, 0);
    same('lobe: the bins without rays marked', (loaded.lobeData.zeros || []).length, zeros);
  }
  // A comparison (qel-trace --compare): its result under the heading, side B
  // drawn over the sweep, each angle's judgement in the table.
  if (summary.compare && typeof summary.compare === 'object') {
    const cmp = summary.compare;
    const shown = await page.evaluate(() => {
      const chart = echarts.getInstanceByDom(document.getElementById('sweep-chart'));
      const pin = chart ? chart.getOption().series.find((x) => x && x.id === 'pin-0') : null;
      return { verdict: (document.getElementById('compare-verdict') || {}).textContent || '', pin: pin ? pin.data : null,
        rows: [...document.querySelectorAll('#compare-table tbody tr')].map((tr) => [...tr.cells].map((td) => td.textContent)) };
    });
    if (!shown.verdict.includes(cmp.verdict)) problem(`compare: the heading says ${JSON.stringify(shown.verdict)}`);
    same('compare: side B over the sweep', shown.pin, cmp.b.angles.map((a) => [a.polar_deg, a.transmitted_fraction]));
    same('compare: the judgement per angle', shown.rows.map((r) => [r[0], r[4]]),
         cmp.statistics.angles.map((a) => [String(a.polar_deg), a.differ ? 'yes' : 'no']));
  }
  // The scene in one line under the heading.
  if (summary.scene && typeof summary.scene === 'object') {
    const sc = summary.scene;
    if (!loaded.sceneLine || !loaded.sceneLine.includes(`index ${sc.index_arrived} → ${sc.index_entered}, ${sc.mode}`) ||
        !loaded.sceneLine.includes(`${Number(sc.rays_per_angle).toLocaleString('en')} rays per angle`))
      problem(`the scene line under the heading reads ${JSON.stringify(loaded.sceneLine)}`);
  }

  const expectedCharts = (angles.length ? 1 : 0) + maps.length + (lobe ? 1 : 0);
  if (loaded.charts.length !== expectedCharts)
    problem(`the page has ${loaded.charts.length} charts, expected ${expectedCharts}`);
  for (const c of loaded.charts) {
    if (!c.instance) problem(`chart ${c.id}: not drawn (no chart)`);
    else if (c.seriesWithData === 0) problem(`chart ${c.id}: no series with data (${c.series} series)`);
    if (!c.canvas || c.canvas[0] === 0 || c.canvas[1] === 0) problem(`chart ${c.id}: zero-size canvas`);
    else if (!(c.box[0] > 0 && c.box[1] > 0)) problem(`chart ${c.id}: takes no room on the page (${c.box[0]} × ${c.box[1]})`);
    else if (c.inked < 2000) problem(`chart ${c.id}: the canvas is blank (${c.inked} inked pixels)`);
  }

  await page.screenshot({ path: screenshotPath, fullPage: true });

  // ---- Hovering ---------------------------------------------------------------
  // The tooltip of the chart in `selector` after the mouse moved onto the
  // point (x, y) of the chart's data, in series `seriesId`: first the mouse
  // leaves the chart and the tooltip is gone, so that what is read after is
  // the new tooltip.
  async function hover(selector, seriesId, x, y) {
    const target = await page.evaluate(({ selector, seriesId, x, y }) => {
      const element = document.querySelector(selector);
      element.scrollIntoView({ block: 'center' });
      const point = echarts.getInstanceByDom(element).convertToPixel({ seriesId }, [x, y]);
      const box = element.getBoundingClientRect();
      return [box.left + point[0], box.top + point[1]];
    }, { selector, seriesId, x, y });
    const tooltipGone = (selector) => {
      const tip = document.querySelector(selector + ' .qel-tooltip');
      if (!tip || tip.firstElementChild === null) return true;  // never shown yet
      const style = getComputedStyle(tip);
      return style.visibility === 'hidden' || style.display === 'none';
    };
    await page.mouse.move(2, 2);
    await page.waitForFunction(tooltipGone, selector, { timeout: 5000 })
      .catch(() => { throw new Error(`${selector}: the tooltip stays when the mouse leaves the chart (before (${x}, ${y}) of ${seriesId})`); });
    await page.mouse.move(target[0], target[1], { steps: 2 });
    await page.waitForFunction((selector) => {
      const tip = document.querySelector(selector + ' .qel-tooltip');
      if (!tip) return false;
      const style = getComputedStyle(tip);
      return style.visibility !== 'hidden' && style.display !== 'none' && tip.firstElementChild !== null;
    }, selector, { timeout: 5000 })
      .catch(() => { throw new Error(`${selector}: no tooltip on the point (${x}, ${y}) of ${seriesId}`); });
    return target;
  }

  const hasSweep = loaded.charts.some((c) => c.kind === 'sweep' && c.instance);
  if (hasSweep) {
    // Every point of a sweep of up to 25 angles; of a longer one, 25 spread
    // evenly from the first to the last, so that a long sweep takes seconds too.
    const drawn = angles.map((a, i) => i).filter((i) => typeof angles[i].transmitted_fraction === 'number');
    const points = drawn.length <= 25 ? drawn
      : Array.from(new Set(Array.from({ length: 25 }, (_, k) => drawn[Math.round((k * (drawn.length - 1)) / 24)])));
    hovered = points.length;
    for (const i of points) {
      const a = angles[i];
      await hover('#sweep-chart', 'transmitted', a.polar_deg, a.transmitted_fraction);
      const shown = await page.evaluate(() => {
        const tip = document.querySelector('#sweep-chart .qel-tooltip');
        const part = (row, name) => {
          const cell = row.querySelector(`[data-part="${name}"]`);
          return cell ? cell.textContent : null;
        };
        const rows = {};
        tip.querySelectorAll('tr[data-key]').forEach((row) => {
          rows[row.getAttribute('data-key')] = { value: part(row, 'value'), ci95: part(row, 'ci95'), rays: part(row, 'rays') };
        });
        const key = (k) => {
          const e = tip.querySelector(`[data-key="${k}"]`);
          return e ? e.textContent : null;
        };
        return { polar: key('polar_deg'), rays: key('rays'), rows };
      });
      const at = `sweep tooltip at θ = ${a.polar_deg}`;
      same(`${at}, angle`, shown.polar, String(a.polar_deg));
      if (typeof a.rays === 'number') same(`${at}, rays`, shown.rays, String(a.rays));
      for (const [field, count] of [['transmitted_fraction', 'transmitted_rays'], ['fresnel_transmittance', null],
                                    ['front_fraction', 'front_rays'], ['back_fraction', 'back_rays']]) {
        if (a[field] === undefined) continue;
        const row = shown.rows[field];
        if (!row) {
          problem(`${at}: no ${field}`);
          continue;
        }
        same(`${at}, ${field}`, row.value, fraction(a[field]));
        if (Array.isArray(a[field + '_ci95'])) same(`${at}, ${field}_ci95`, row.ci95, interval(a[field + '_ci95']));
        if (count && typeof a[count] === 'number') same(`${at}, ${count}`, row.rays, `${a[count]} rays`);
      }
    }

    // A legend click hides the Fresnel curve, and its row leaves the tooltip;
    // a second click brings both back.
    await clickLegend('#sweep-chart', 'Fresnel transmittance');
    if ((await legendSelected('#sweep-chart', 'Fresnel transmittance')) !== false)
      problem('sweep: a click on the legend entry did not hide the Fresnel curve');
    if (points.length) {
      const a = angles[points[0]];
      await hover('#sweep-chart', 'transmitted', a.polar_deg, a.transmitted_fraction);
      if (await page.evaluate(() => !!document.querySelector('#sweep-chart .qel-tooltip tr[data-key="fresnel_transmittance"]')))
        problem('sweep: the hidden Fresnel curve is still in the tooltip');
    }
    await clickLegend('#sweep-chart', 'Fresnel transmittance');
    if ((await legendSelected('#sweep-chart', 'Fresnel transmittance')) !== true)
      problem('sweep: a second click on the legend entry did not show the Fresnel curve again');

    // The wheel zooms into the angles.
    const zoom = await wheelZoom('#sweep-chart');
    if (!(zoom.start > 0 || zoom.end < 100)) problem(`sweep: the wheel did not zoom (${JSON.stringify(zoom)})`);
  }

  // A side without rays says so, in place of a colour scale.
  for (const [k, map] of maps.entries()) {
    const empty = !(map.counts || []).some((row) => row.some((c) => c > 0));
    const said = await page.evaluate((k) => {
      const o = echarts.getInstanceByDom(document.querySelector(`#map-chart-${k}`)).getOption();
      const note = ((o.graphic && o.graphic[0] && o.graphic[0].elements) || []).find((e) => e.id === 'empty');
      return { note: !!note && !note.invisible && note.style.text === 'no rays on this side', scale: o.visualMap[0].show !== false };
    }, k);
    if (said.note !== empty || said.scale === empty)
      problem(`map ${k} (${map.side}): ${empty ? 'no rays, but' : 'rays, but'} the note is ${said.note ? '' : 'not '}shown and the colour scale ${said.scale ? 'is' : 'is not'}`);
  }

  // The fullest bin of each map, with the markers hidden through their legend
  // entries so that none lies over it.
  for (const [k, map] of maps.entries()) {
    const selector = `#map-chart-${k}`;
    const low = map.extent ? map.extent[0] : -1;
    const size = typeof map.bin_size === 'number' ? map.bin_size : ((map.extent ? map.extent[1] : 1) - low) / map.bins_u;
    let best = null;
    (map.counts || []).forEach((row, j) => row.forEach((count, i) => {
      if (count > 0 && (!best || count > best.count)) best = { i, j, count };
    }));
    if (!best) continue;
    // The legend shows a name's underscores as spaces.
    const markers = (map.specular || []).filter((s) => typeof s.u === 'number' && typeof s.v === 'number')
      .map((s) => String(s.name).replace(/_/g, ' '));
    for (const name of markers) await clickLegend(selector, name);
    for (const name of markers)
      if ((await legendSelected(selector, name)) !== false)
        problem(`map ${k}: a click on the legend entry did not hide '${name}'`);
    await hover(selector, 'rays', low + (best.i + 0.5) * size, low + (best.j + 0.5) * size);
    const shown = await page.evaluate((selector) => {
      const e = document.querySelector(`${selector} .qel-tooltip [data-key="count"]`);
      return e ? e.textContent : null;
    }, selector);
    same(`map ${k} (θ = ${map.polar_deg}, ${map.side}) tooltip on its fullest bin, count`, shown, String(best.count));
    for (const name of markers) await clickLegend(selector, name);
    const zoom = await wheelZoom(selector);
    if (!(zoom.start > 0 || zoom.end < 100)) problem(`map ${k}: the wheel did not zoom (${JSON.stringify(zoom)})`);
  }

  // ---- Contrast -------------------------------------------------------------------
  for (const p of await page.evaluate(contrastProblems)) problem(`contrast: ${p}`);

  // ---- Saving a chart -------------------------------------------------------------
  // The sweep's PNG and SVG buttons give files that decode as pictures with
  // ink on them (the page's policy lets the downloads through).
  if (hasSweep) {
    for (const type of ['png', 'svg']) {
      const [file] = await Promise.all([
        page.waitForEvent('download', { timeout: 10000 }),
        page.click(`#sweep .qel-chart-bar [data-action="${type}"]`),
      ]);
      const bytes = readFileSync(await file.path());
      if (file.suggestedFilename() !== `sweep.${type}`) problem(`sweep: saved as '${file.suggestedFilename()}'`);
      const inked = await inkOf(bytes, type === 'png' ? 'image/png' : 'image/svg+xml');
      if (!(inked > 2000)) problem(`sweep: the saved ${type.toUpperCase()} is blank or does not decode (${inked} inked pixels)`);
    }
  }

  // ---- Figures and a measured curve ---------------------------------------------
  // "Save all figures" gives one SVG per chart at its figure size, each
  // captioned with the scene and the library; a measured CSV read from a file
  // is drawn over the sweep, and a file that does not read is named.
  const chartCount = loaded.charts.length;
  if (chartCount) {
    const saved = [];
    const collect = (d) => saved.push(d);
    page.on('download', collect);
    await page.click('#save-all');
    for (let waited = 0; saved.length < chartCount && waited < 100; ++waited) await page.waitForTimeout(100);
    page.off('download', collect);
    if (saved.length !== chartCount) problem(`save all figures: ${saved.length} files for ${chartCount} charts`);
    for (const d of saved) {
      const text = readFileSync(await d.path(), 'utf8');
      if (!d.suggestedFilename().endsWith('.svg')) problem(`save all figures: ${d.suggestedFilename()} is no SVG`);
      if (!/<svg[^>]* width="1000" height="640"/.test(text)) problem(`save all figures: ${d.suggestedFilename()} is not 1000 x 640`);
      const sha = library.sha256 ? library.sha256.slice(0, 12) : '';
      if (!text.includes('Scene:') || (sha && !text.includes(sha)) || !text.includes('qel-trace ' + summary.tool_version))
        problem(`save all figures: ${d.suggestedFilename()} has no caption naming the scene, the library and the version`);
    }
  }
  if (hasSweep) {
    await page.selectOption('#measured-target', 'sweep');
    await page.setInputFiles('#measured-file', { name: 'bench.csv', mimeType: 'text/csv',
                                                buffer: Buffer.from('# goniometer\ntheta,T,low,high\n0,0.9,0.88,0.92\n40,0.5,0.45,0.55\n') });
    await page.waitForFunction(() => /2 measured points/.test(document.getElementById('measured-status').textContent));
    const drawn = await page.evaluate(() => {
      const chart = echarts.getInstanceByDom(document.getElementById('sweep-chart'));
      const find = (id) => chart.getOption().series.find((x) => x && x.id === id);
      return { points: find('measured').data, bars: find('measured_ci95').data, name: find('measured').name };
    });
    same('measured curve over the sweep', drawn, { points: [[0, 0.9], [40, 0.5]], bars: [[0, 0.88, 0.92], [40, 0.45, 0.55]],
                                                   name: 'measured: bench' });
    await page.setInputFiles('#measured-file', { name: 'bad.csv', mimeType: 'text/csv', buffer: Buffer.from('0;0,9\n') });
    await page.waitForFunction(() => /bad\.csv was not read/.test(document.getElementById('measured-status').textContent));
    await page.click('#measured-clear');
  }

  // ---- Layout at every width ------------------------------------------------------
  // No horizontal overflow; each chart as wide as its box; no legend entry
  // over a title, an axis name, the colour bar or the plot; the command line
  // broken between arguments only.  A screenshot of the first screen at each
  // width goes beside the full-page one.
  for (const width of [390, 700, 800, 1100, 1400, 1920]) {
    await page.setViewportSize({ width, height: 900 });
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(r, 150)))));
    const layout = await page.evaluate(() => {
      const found = [];
      const root = document.documentElement;
      if (root.scrollWidth > root.clientWidth) found.push(`the page is ${root.scrollWidth} px wide in ${root.clientWidth}`);
      for (const element of document.querySelectorAll('[data-chart]')) {
        const chart = echarts.getInstanceByDom(element);
        if (!chart) continue;
        if (Math.abs(chart.getWidth() - element.clientWidth) > 1)
          found.push(`${element.id}: the chart is ${chart.getWidth()} px wide in a ${element.clientWidth} px box`);
        const rect = (node) => {
          const box = node.getBoundingRect().clone();
          box.applyTransform(node.getComputedTransform());
          box.height = Math.max(box.height, 10);  // a line of 12 px text, whatever the span's box says
          return box;
        };
        const texts = [];
        const legend = chart.getModel().getComponent('legend');
        const legendNames = new Set(legend ? legend.getData().map((d) => d.get('name')) : []);
        chart.getZr().storage.getDisplayList().forEach((node) => {
          // Text is drawn as tspans (one per line) in ECharts 6.
          if ((node.type !== 'text' && node.type !== 'tspan') || node.invisible || !node.style || !node.style.text) return;
          const inLegend = legendNames.has(node.style.text) && node.parent && (() => {
            for (let n = node; n; n = n.parent) if (n.__ecComponentInfo && n.__ecComponentInfo.mainType === 'legend') return true;
            return false;
          })();
          texts.push({ text: node.style.text, legend: inLegend, box: rect(node) });
        });
        const grid = chart.getModel().getComponent('grid').coordinateSystem.getRect();
        const overlap = (a, b) => a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
        const legendTexts = texts.filter((t) => t.legend);
        for (const l of legendTexts) {
          if (l.box.y + l.box.height > grid.y) found.push(`${element.id}: legend entry '${l.text}' reaches into the plot`);
          if (l.box.x < 0 || l.box.x + l.box.width > chart.getWidth()) found.push(`${element.id}: legend entry '${l.text}' is cut at the edge`);
          for (const t of texts) if (!t.legend && overlap(l.box, t.box)) found.push(`${element.id}: legend entry '${l.text}' lies over '${t.text}'`);
        }
      }
      for (const arg of document.querySelectorAll('#command-line .arg:not(.long)'))
        if (arg.getClientRects().length > 1) found.push(`the command line breaks inside '${arg.textContent}'`);
      const sweepBox = document.querySelector('#sweep-chart');
      const sweepTop = sweepBox ? sweepBox.getBoundingClientRect().top + window.scrollY : 0;
      // The first chart's top, for the first screen.
      const tops = [...document.querySelectorAll('[data-chart]')].map((e) => e.getBoundingClientRect().top + window.scrollY);
      return { found, sweepTop, sweepHeight: sweepBox ? sweepBox.offsetHeight : 0, firstChart: tops.length ? Math.min(...tops) : null };
    });
    for (const f of layout.found) problem(`at ${width} px: ${f}`);
    // A chart starts in the first screen, with room to be seen (at 390 px a
    // failing check's banner may take that screen).
    if (width >= 700 && layout.firstChart !== null && layout.firstChart > 900 - 200)
      problem(`at ${width} × 900 no chart starts in the first screen (the first at ${layout.firstChart} px)`);
    if (width === 1400 && hasSweep && layout.sweepTop + (2 / 3) * layout.sweepHeight > 900)
      problem(`at 1400 × 900 the first screen shows less than two thirds of the sweep (it starts at ${layout.sweepTop} px)`);
    await page.evaluate(() => window.scrollTo(0, 0));
    await page.screenshot({ path: screenshotPath.replace(/\.png$/i, '') + `-${width}.png` });
  }
  await page.setViewportSize({ width: 1200, height: 900 });

  // ---- Printing ---------------------------------------------------------------------
  // On paper: no controls, and every chart drawn within the page's width.
  await page.emulateMedia({ media: 'print' });
  await page.evaluate(() => { window.dispatchEvent(new Event('beforeprint')); });
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 100))));
  const print = await page.evaluate(() => {
    const found = [];
    for (const bar of document.querySelectorAll('.qel-chart-bar'))
      if (getComputedStyle(bar).display !== 'none') found.push('a chart\'s controls are printed');
    for (const element of document.querySelectorAll('[data-chart]')) {
      const chart = echarts.getInstanceByDom(element);
      if (chart && chart.getWidth() > 680) found.push(`${element.id} is ${chart.getWidth()} px wide on paper`);
      const slider = chart && (chart.getOption().dataZoom || []).find((z) => z.type === 'slider');
      if (slider && slider.show !== false) found.push(`${element.id}: its zoom slider is printed`);
    }
    return found;
  });
  for (const f of print) problem(`printing: ${f}`);
  await page.evaluate(() => { window.dispatchEvent(new Event('afterprint')); });
  await page.emulateMedia({ media: 'screen' });

  // Decodes a saved picture in a page of its own and counts the pixels that
  // are not white (or transparent).
  async function inkOf(bytes, type) {
    const blank = await context.newPage();
    try {
      return await blank.evaluate(async ({ base64, type }) => {
        const data = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
        const url = URL.createObjectURL(new Blob([data], { type }));
        const image = new Image();
        await new Promise((ok, fail) => { image.onload = ok; image.onerror = () => fail(new Error('does not decode')); image.src = url; });
        const canvas = document.createElement('canvas');
        canvas.width = image.naturalWidth || 800;
        canvas.height = image.naturalHeight || 600;
        const g = canvas.getContext('2d');
        g.drawImage(image, 0, 0);
        const pixels = g.getImageData(0, 0, canvas.width, canvas.height).data;
        let inked = 0;
        for (let i = 0; i < pixels.length; i += 4)
          if (pixels[i + 3] > 0 && (pixels[i] < 240 || pixels[i + 1] < 240 || pixels[i + 2] < 240)) ++inked;
        return inked;
      }, { base64: bytes.toString('base64'), type });
    } catch (e) {
      return 0;
    } finally {
      await blank.close();
    }
  }

  // ---- Helpers that use the chart's own layout ------------------------------
  // Clicks the legend entry `name` of the chart in `selector` where it is drawn.
  async function clickLegend(selector, name) {
    const target = await page.evaluate(({ selector, name }) => {
      const element = document.querySelector(selector);
      element.scrollIntoView({ block: 'center' });
      const chart = echarts.getInstanceByDom(element);
      const legend = chart.getModel().getComponent('legend');
      const view = legend && chart.getViewOfComponentModel(legend);
      let found = null;
      if (view) {
        view.group.traverse((node) => {
          if (!found && node.type === 'text' && node.style && node.style.text === name && !node.invisible) {
            const box = node.getBoundingRect().clone();
            box.applyTransform(node.getComputedTransform());
            found = [box.x + box.width / 2, box.y + box.height / 2];
          }
        });
      }
      if (!found) return null;
      const box = element.getBoundingClientRect();
      return [box.left + found[0], box.top + found[1]];
    }, { selector, name });
    if (!target) {
      problem(`${selector}: no legend entry '${name}'`);
      return;
    }
    await page.mouse.click(target[0], target[1]);
  }

  async function legendSelected(selector, name) {
    return page.evaluate(({ selector, name }) => {
      const chart = echarts.getInstanceByDom(document.querySelector(selector));
      return chart.getModel().getComponent('legend').isSelected(name);
    }, { selector, name });
  }

  async function wheelZoom(selector) {
    const centre = await page.evaluate((selector) => {
      const element = document.querySelector(selector);
      element.scrollIntoView({ block: 'center' });
      const box = element.getBoundingClientRect();
      return [box.left + box.width / 2, box.top + box.height / 2];
    }, selector);
    await page.mouse.move(centre[0], centre[1]);
    await page.mouse.wheel(0, -400);
    await page.waitForTimeout(100);
    return page.evaluate((selector) => {
      const zoom = echarts.getInstanceByDom(document.querySelector(selector)).getOption().dataZoom[0];
      return { start: zoom.start, end: zoom.end };
    }, selector);
  }
} catch (error) {
  problem(`check failed: ${error.message}`);
} finally {
  await browser.close();
}

const seconds = ((Date.now() - started) / 1000).toFixed(1);
if (problems.length) {
  for (const p of problems) process.stderr.write(`check_report: ${reportPath}: ${p}\n`);
  process.stderr.write(`check_report: ${problems.length} problems (${seconds} s)\n`);
  process.exit(1);
}
process.stdout.write(`check_report: ${reportPath}: ok, ${hovered} of ${angles.length} sweep points hovered, ` +
                     `${maps.length} maps (${seconds} s); screenshot ${screenshotPath}\n`);
