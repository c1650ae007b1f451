/*
 * qel-charts.js: the charts of qel-trace's report and of the explorer, drawn
 * with ECharts 6 (the global `echarts`, loaded first: web/build-libs.mjs
 * builds it from the parts used here).  A classic script with no build step
 * of its own: it works inline in a self-contained page and as a plain script
 * element.  It defines window.QelCharts:
 *
 *   QelCharts.sweep(element, angles, options)    the sweep chart
 *   QelCharts.directionMap(element, map, options) one direction map
 *   QelCharts.download(name, data, type)         saves a Blob or text as a file
 *   QelCharts.warmUp(next)                       runs the charts' code once, a part
 *                                                per task, so that the first chart
 *                                                drawn makes no long task
 *   QelCharts.format                             the number formats of the
 *                                                tooltips, for pages that show
 *                                                the same values as text
 *   QelCharts.palette                            every colour the charts draw
 *                                                marks and text in, by role
 *                                                (for the contrast test)
 *
 * Each chart returns { chart, update(newData, options), save(type), dispose() }
 * (the sweep also mark(polar)): `update` takes data of the same shape and keeps
 * the reader's zoom, series toggles and locked colour range; `save('png')` and
 * `save('svg')` download the chart as drawn; `chart` is the ECharts instance.
 * Each chart's element gets data-rendered="true" once the chart has finished
 * drawing; the chart follows its element's size (a ResizeObserver).  A bar of
 * controls (save as PNG or SVG, reset the zoom, the scale) goes just before the
 * element, so a page gives each chart a box of its own.
 *
 * Data shapes are those of qel-trace's summary.json.
 *
 * `angles`: the `angles` array, one row per incidence angle, in sweep order:
 *   { polar_deg, rays, fresnel_transmittance,
 *     transmitted_fraction, transmitted_fraction_ci95: [low, high], transmitted_rays,
 *     front_*, back_*, diffuse_*        the same triple for the rays leaving on
 *                                       the front side (out.n > 0), the back
 *                                       side, and those the library sent to its
 *                                       diffuse fallback
 *     facet_from_behind, note, ... }    the tooltip shows the note
 *   Every `*_ci95` is a 95 % binomial interval for the fraction beside it; a
 *   missing field is simply not drawn.
 * sweep options:
 *   { curve:   summary.json's `fresnel_curve` ({polar_deg: [], fresnel_transmittance: [],
 *              facet_from_behind_deg: [[first, last], ...]}): the Fresnel curve on
 *              its fine grid and the stretches where the facet is met from
 *              behind; without it, the rows' own values are joined,
 *     current: an incidence angle to mark (the explorer's), or null,
 *     name:    the file name of saved pictures, without extension ('sweep') }
 *
 * `map`: one entry of summary.json's `maps`, the outgoing directions on one
 *   side at one angle, binned by their direction cosines (u, v) = (u.out, v.out):
 *   { polar_deg, side: "front" | "back", bins_u, bins_v, extent: [low, high],
 *     bin_size, counts: [[...], ...]   bins_v rows of bins_u counts; row 0 is the
 *                                      lowest v, column 0 the lowest u
 *     rays,                            optional: rays on this side (else the sum)
 *     specular: [{ name, u, v }, ...] } the directions the optics name; u or v
 *                                      null: none.  Each name keeps one marker
 *                                      shape and colour in every mode.
 * map options: { name: the file name of saved pictures ('directions-20-front') }
 *
 * Tooltips are built as DOM with textContent, never from HTML text, so that
 * names coming from a summary file are shown as they are.
 */
(function (root) {
  'use strict';

  const echarts = root.echarts;
  if (!echarts) throw new Error('qel-charts.js needs ECharts loaded first');

  // ---- Colours ---------------------------------------------------------------
  //
  // Every mark at least 3:1 against the white chart background and every text
  // 4.5:1 (WCAG 2.1), told apart by shape as well as by colour.  The heat ramp
  // is viridis' darker half, reversed: few rays teal, many rays dark purple,
  // so that the fullest bin is the darkest and a single bin shows on white.
  const COLORS = {
    transmitted: '#0072B2',
    fresnel: '#000000',
    front: '#B35900',
    back: '#007A5A',
    diffuse: '#AA3377',
    behind: '#767676',
    current: '#555555',
    axis: '#555555',
    text: '#1d2228',
    muted: '#5b6470',
    grid: '#888888',
  };
  const HEAT = ['#1f9e89', '#26828e', '#31688e', '#3e4989', '#482878', '#440154'];
  // One shape and colour per specular direction, whatever the mode: a shape
  // always means the same direction.
  const CROSS = 'path://M4,0h2v4h4v2h-4v4h-2v-4h-4v-2h4z';
  const MARKERS = {
    incident: { symbol: CROSS, color: '#767676' },
    surface_mirror: { symbol: 'diamond', color: '#000000' },
    surface_refracted: { symbol: 'triangle', color: '#7A5C00' },
    facet_transmitted: { symbol: 'circle', color: '#D55E00' },
    facet_reflected: { symbol: 'rect', color: '#0072B2' },
  };
  const BACKGROUND = '#ffffff';
  const BEHIND_FILL = 'rgba(118, 118, 118, 0.16)';

  // The least size, in CSS pixels, at which a bin with rays is drawn: a lobe
  // of one bin stays visible however far the map is zoomed out.
  const MIN_BIN_PX = 6;
  const MARKER_PX = 16;

  // ---- Formats -----------------------------------------------------------------
  const isNumber = (x) => typeof x === 'number' && isFinite(x);
  const fraction = (x) => (isNumber(x) ? x.toFixed(5) : '-');
  const cosine = (x) => (isNumber(x) ? x.toFixed(4) : '-');
  const degrees = (x) => (isNumber(x) ? String(x) : '-');
  const interval = (ci) => (Array.isArray(ci) && ci.length === 2 ? '[' + fraction(ci[0]) + ', ' + fraction(ci[1]) + ']' : '');
  // A specular direction's name as the legend shows it: "surface_mirror" reads "surface mirror".
  const markerName = (name) => String(name).replace(/_/g, ' ');
  // A share in per cent with three significant digits (0.00107 %, 12.3 %, 100 %).
  function percent(k, n) {
    if (!(n > 0)) return '-';
    const p = (100 * k) / n;
    if (p === 0 || p === 100) return String(p) + ' %';
    return (p >= 1 ? p.toFixed(p >= 10 ? 1 : 2) : p.toPrecision(3)) + ' %';
  }

  function el(tag, attributes, text) {
    const node = document.createElement(tag);
    if (attributes) for (const k in attributes) node.setAttribute(k, attributes[k]);
    if (text !== undefined) node.textContent = text;
    return node;
  }

  // ---- What every chart shares ------------------------------------------------------

  const TOOLTIP_STYLE = {
    className: 'qel-tooltip',
    confine: true,
    showDelay: 0,
    hideDelay: 0,
    transitionDuration: 0,
    enterable: false,
    textStyle: { color: COLORS.text },
  };
  const TEXT = { color: COLORS.text };

  // The controls' look, once per page; printing leaves them out.
  function addStyle() {
    if (document.getElementById('qel-charts-style')) return;
    const style = el('style', { id: 'qel-charts-style' });
    style.textContent =
      '.qel-chart-bar{display:flex;flex-wrap:wrap;gap:4px 10px;align-items:center;justify-content:flex-end;' +
      'font:12px/1.6 system-ui,sans-serif;color:' + COLORS.text + ';margin:0 0 2px}' +
      '.qel-chart-bar button,.qel-chart-bar select{font:inherit;color:inherit;background:#f4f5f7;' +
      'border:1px solid #767676;border-radius:3px;padding:0 6px}' +
      '.qel-chart-bar label{display:inline-flex;gap:4px;align-items:center}' +
      '.qel-tooltip table{border-collapse:collapse;font-variant-numeric:tabular-nums}' +
      '.qel-tooltip td{padding:1px 6px}.qel-tooltip .qel-tooltip-head{font-weight:600;margin-bottom:2px}' +
      '.qel-series{position:relative}.qel-series summary{cursor:pointer;border:1px solid #767676;border-radius:3px;' +
      'padding:0 6px;background:#f4f5f7;list-style:none}.qel-series[open] .qel-series-list{position:absolute;right:0;' +
      'z-index:10;background:#fff;border:1px solid #767676;padding:4px 8px;display:flex;flex-direction:column;' +
      'white-space:nowrap}' +
      '.qel-chart-summary{position:absolute;width:1px;height:1px;overflow:hidden;clip:rect(0 0 0 0);white-space:nowrap}' +
      '@media print{.qel-chart-bar{display:none}}';
    document.head.appendChild(style);
  }

  // Saves `data` (a Blob, or text) as the file `name`.
  function download(name, data, type) {
    const blob = data instanceof Blob ? data : new Blob([data], { type: type || 'text/plain' });
    const url = URL.createObjectURL(blob);
    const a = el('a', { href: url, download: name });
    a.style.display = 'none';
    document.body.appendChild(a);
    a.click();
    a.remove();
    setTimeout(() => URL.revokeObjectURL(url), 10000);
  }

  function dataUrlBlob(url) {
    const [head, body] = url.split(',');
    const bytes = atob(body);
    const array = new Uint8Array(bytes.length);
    for (let i = 0; i < bytes.length; ++i) array[i] = bytes.charCodeAt(i);
    return new Blob([array], { type: head.slice(5).split(';')[0] });
  }

  // The bar of controls before `element`: [label, kind, handler, options].
  // Every control's accessible name says which chart it belongs to (`what`,
  // from the element's aria-label), so that a page of several charts has no
  // two controls of one name.
  function controlBar(element, controls, fallback) {
    addStyle();
    const what = element.getAttribute('aria-label') || fallback || 'chart';
    const bar = el('div', { 'class': 'qel-chart-bar', role: 'toolbar', 'aria-label': what + ': controls' });
    const made = {};
    for (const c of controls) {
      if (c.kind === 'button') {
        const b = el('button', { type: 'button', 'data-action': c.key, 'aria-label': c.label + ': ' + what }, c.label);
        if (c.title) b.title = c.title;
        b.addEventListener('click', c.handler);
        bar.appendChild(b);
        made[c.key] = b;
      } else if (c.kind === 'select') {
        const label = el('label', null, c.label + ' ');
        const select = el('select', { 'data-action': c.key, 'aria-label': c.label + ': ' + what });
        for (const [value, text] of c.options) select.appendChild(el('option', { value }, text));
        select.value = c.value;
        select.addEventListener('change', () => c.handler(select.value));
        label.appendChild(select);
        bar.appendChild(label);
        made[c.key] = select;
      } else if (c.kind === 'checkbox') {
        const label = el('label');
        const box = el('input', { type: 'checkbox', 'data-action': c.key, 'aria-label': c.label + ': ' + what });
        box.addEventListener('change', () => c.handler(box.checked));
        label.appendChild(box);
        label.appendChild(document.createTextNode(c.label));
        bar.appendChild(label);
        made[c.key] = box;
      } else if (c.kind === 'series') {
        // The legend's toggles as checkboxes, for the keyboard: a list that opens.
        const details = el('details', { 'class': 'qel-series', 'data-action': 'series' });
        details.appendChild(el('summary', { 'aria-label': 'Series shown: ' + what }, 'Series'));
        const list = el('div', { 'class': 'qel-series-list' });
        details.appendChild(list);
        bar.appendChild(details);
        made.series = list;
      }
    }
    element.parentNode.insertBefore(bar, element);
    return { bar, controls: made };
  }

  // The series toggles of `list` (a controlBar 'series' entry) for the legend
  // names `names`, kept in step with the chart's legend both ways.
  function seriesToggles(chart, list, names, what) {
    const selected = (chart.getOption().legend || [{}])[0].selected || {};
    const known = new Set(names);
    for (const box of list.querySelectorAll('input')) if (!known.has(box.value)) box.parentNode.remove();
    for (const name of names) {
      let box = [...list.querySelectorAll('input')].find((b) => b.value === name);
      if (!box) {
        const label = el('label');
        box = el('input', { type: 'checkbox', value: name, 'aria-label': name + ': ' + what });
        box.addEventListener('change', () => chart.dispatchAction({ type: box.checked ? 'legendSelect' : 'legendUnSelect', name }));
        label.appendChild(box);
        label.appendChild(document.createTextNode(name));
        list.appendChild(label);
      }
      box.checked = selected[name] !== false;
    }
  }
  function followLegend(chart, list) {
    chart.on('legendselectchanged', (e) => {
      for (const box of list.querySelectorAll('input')) box.checked = e.selected[box.value] !== false;
    });
  }

  // The chart's element as an image for screen readers: its name, focusable,
  // and described by a text summary of what it shows (kept in a visually
  // hidden element beside it, updated with the data).
  let describedCount = 0;
  function describe(element, text) {
    if (!element.getAttribute('role')) element.setAttribute('role', 'img');
    if (!element.hasAttribute('tabindex')) element.setAttribute('tabindex', '0');
    let note = element.qelSummary;
    if (!note) {
      note = el('p', { 'class': 'qel-chart-summary', id: (element.id || 'qel-chart-' + ++describedCount) + '-summary' });
      element.parentNode.insertBefore(note, element.nextSibling);
      element.qelSummary = note;
      element.setAttribute('aria-describedby', note.id);
    }
    note.textContent = text;
  }

  // How many rows a plain legend of `names` takes in `width` pixels, laid out
  // as ECharts lays it (icon 25 px, a 5 px gap, the text, itemGap between).
  let measure = null;
  function legendRows(names, width) {
    if (!measure) measure = document.createElement('canvas').getContext('2d');
    measure.font = '12px sans-serif';
    let rows = 1, line = 0;
    for (const name of names) {
      const item = 25 + 5 + Math.ceil(measure.measureText(name).width) + 4;
      if (line > 0 && line + 10 + item > width) {
        rows++;
        line = item;
      } else {
        line += (line > 0 ? 10 : 0) + item;
      }
    }
    return rows;
  }
  const LEGEND_ROW_PX = 22;

  // Follows the element's size: the chart is resized (and its layout made
  // anew by `relayout`) once per frame while the element changes.
  function followSize(element, chart, relayout) {
    if (typeof ResizeObserver !== 'function') return () => {};
    let frame = 0;
    let last = [element.clientWidth, element.clientHeight];
    const observer = new ResizeObserver(() => {
      if (frame) return;
      frame = requestAnimationFrame(() => {
        frame = 0;
        const size = [element.clientWidth, element.clientHeight];
        if (size[0] === last[0] && size[1] === last[1]) return;
        last = size;
        if (chart.isDisposed()) return;
        chart.resize();
        relayout();
      });
    });
    observer.observe(element);
    return () => observer.disconnect();
  }

  // Printing: each chart drawn at the printed page's width, its bar left out.
  const printed = new Set();
  let printWired = false;
  function printable(element, chart, relayout) {
    printed.add({ element, chart, relayout });
    if (printWired) return;
    printWired = true;
    // The zoom slider is a control too: left off the paper.
    const slider = (chart, show) => {
      if ((chart.getOption().dataZoom || []).some((z) => z.id === 'slider')) chart.setOption({ dataZoom: [{ id: 'slider', show }] });
    };
    window.addEventListener('beforeprint', () => {
      for (const p of printed) {
        if (p.chart.isDisposed()) continue;
        slider(p.chart, false);
        p.chart.resize({ width: Math.min(680, p.element.clientWidth) });
        p.relayout();
      }
    });
    window.addEventListener('afterprint', () => {
      for (const p of printed) {
        if (p.chart.isDisposed()) continue;
        slider(p.chart, true);
        p.chart.resize({ width: 'auto', height: 'auto' });
        p.relayout();
      }
    });
  }

  function markRendered(chart, element) {
    chart.on('finished', () => element.setAttribute('data-rendered', 'true'));
  }

  // ---- Figures ---------------------------------------------------------------------
  //
  // A saved figure has a size of its own, whatever the window: a preset in CSS
  // pixels, drawn at twice the pixel density (a PNG of 2 x the size; an SVG of
  // the size), with the reader's zoom and series toggles, without the zoom
  // slider, and with its caption (what the page says the figure shows: scene,
  // library, versions, date) in lines under the plot.
  const FIGURE_SIZES = {
    column: { width: 560, height: 420, text: 'column (560 × 420)' },
    page: { width: 1000, height: 640, text: 'page (1000 × 640)' },
    slide: { width: 1280, height: 720, text: 'slide (1280 × 720)' },
  };
  const FIGURE_RATIO = 2;
  const CAPTION_LINE_PX = 16;

  // `text` in lines of at most `width` pixels of 12 px text, broken at spaces.
  function wrapText(text, width) {
    if (!measure) measure = document.createElement('canvas').getContext('2d');
    measure.font = '12px sans-serif';
    const lines = [];
    for (const paragraph of String(text).split('\n')) {
      let line = '';
      for (const word of paragraph.split(' ')) {
        const next = line ? line + ' ' + word : word;
        if (line && measure.measureText(next).width > width) {
          lines.push(line);
          line = word;
        } else {
          line = next;
        }
      }
      lines.push(line);
    }
    return lines;
  }

  function captionOf(state) {
    const c = state.caption;
    return typeof c === 'function' ? c() : c || '';
  }

  // The figure's option: the chart's own at the figure's size (`make(width,
  // height)`, the plot's height leaving room for the caption), the slider
  // left out, the caption as text under it.
  function figureOption(state, make, size) {
    const lines = captionOf(state) ? wrapText(captionOf(state), size.width - 32) : [];
    const room = lines.length ? lines.length * CAPTION_LINE_PX + 12 : 0;
    const option = make(size.width, size.height - room);
    if (option.dataZoom) option.dataZoom = option.dataZoom.filter((z) => z.id !== 'slider');
    const graphic = Array.isArray(option.graphic) ? option.graphic.slice() : option.graphic ? [option.graphic] : [];
    graphic.push({
      id: 'caption', type: 'text', silent: true, left: 16, top: size.height - room + 6,
      style: { text: lines.join('\n'), fill: COLORS.text, font: '12px sans-serif', lineHeight: CAPTION_LINE_PX },
    });
    option.graphic = graphic;
    return option;
  }

  // Draws `option` at `size` on a chart of its own and gives the file's
  // contents: SVG text, or a PNG Blob at FIGURE_RATIO.
  function drawFigure(chart, option, size, type) {
    let box = null;
    let copy;
    if (type === 'svg') {
      copy = echarts.init(null, null, { renderer: 'svg', ssr: true, width: size.width, height: size.height });
    } else {
      box = el('div', { 'aria-hidden': 'true' });
      box.style.cssText = 'position:absolute;left:-20000px;top:0;width:' + size.width + 'px;height:' + size.height + 'px';
      document.body.appendChild(box);
      copy = echarts.init(box, null, { renderer: 'canvas', devicePixelRatio: FIGURE_RATIO, width: size.width, height: size.height });
    }
    try {
      copy.setOption(option);
      const now = chart.getOption();
      (now.dataZoom || []).forEach((z) => {
        const index = (option.dataZoom || []).findIndex((o) => o.xAxisIndex === z.xAxisIndex && o.yAxisIndex === z.yAxisIndex &&
                                                         o.type === z.type);
        if (index >= 0) copy.dispatchAction({ type: 'dataZoom', dataZoomIndex: index, start: z.start, end: z.end });
      });
      if (now.legend && now.legend[0] && now.legend[0].selected) {
        for (const [name, on] of Object.entries(now.legend[0].selected))
          if (on === false) copy.dispatchAction({ type: 'legendUnSelect', name });
      }
      if (type === 'svg') return copy.renderToSVGString();
      return dataUrlBlob(copy.getDataURL({ type: 'png', pixelRatio: FIGURE_RATIO, backgroundColor: BACKGROUND }));
    } finally {
      copy.dispose();
      if (box) box.remove();
    }
  }

  // The figure of a chart as a file: { name, data, type }.
  function figureFile(chart, state, make, type, sizeName) {
    const size = FIGURE_SIZES[sizeName || state.figureSize] || FIGURE_SIZES.page;
    const data = drawFigure(chart, figureOption(state, make, size), size, type);
    return { name: state.name + '.' + type, data, type: type === 'svg' ? 'image/svg+xml' : 'image/png' };
  }

  function saveFigure(chart, state, make, type, sizeName) {
    const file = figureFile(chart, state, make, type, sizeName);
    download(file.name, file.data, file.type);
    return file;
  }

  // The bar's figure controls: the size and the two formats.
  function figureControls(state, what, save) {
    return [
      { key: 'figure-size', kind: 'select', label: 'figure', value: state.figureSize,
        options: Object.entries(FIGURE_SIZES).map(([k, v]) => [k, v.text]),
        handler: (v) => { state.figureSize = v; } },
      { key: 'png', kind: 'button', label: 'Save PNG', title: 'Save the ' + what + ' as a PNG image at the figure size, twice the pixels',
        handler: () => save('png') },
      { key: 'svg', kind: 'button', label: 'Save SVG', title: 'Save the ' + what + ' as an SVG drawing at the figure size',
        handler: () => save('svg') },
    ];
  }

  // Common options of every chart: its file name, caption and figure size.
  function takeCommon(state, opts) {
    if (!opts) return;
    if (opts.name) state.name = opts.name;
    if ('caption' in opts) state.caption = opts.caption;
    if (opts.figureSize && FIGURE_SIZES[opts.figureSize]) state.figureSize = opts.figureSize;
  }

  // ---- Sweep chart ---------------------------------------------------------------

  // The sweep's series of rows, in legend order: key names the summary.json field.
  const SWEEP_SERIES = [
    { key: 'transmitted', name: 'facet transmitted', color: COLORS.transmitted, symbol: 'circle' },
    { key: 'front', name: 'leaves front side', color: COLORS.front, symbol: 'triangle' },
    { key: 'back', name: 'leaves back side', color: COLORS.back, symbol: 'rect' },
    { key: 'diffuse', name: 'diffuse fallback', color: COLORS.diffuse, symbol: 'diamond' },
  ];
  const FRESNEL_NAME = 'Fresnel transmittance';
  const ZERO_NAME = '0 (below the log axis)';
  const BEHIND_NAME = 'facet met from behind';
  const fieldOf = (key) => (key === 'fresnel' ? 'fresnel_transmittance' : key + '_fraction');

  // The y value shown on a logarithmic axis: zero and below have no place there.
  function shownValue(state, y) {
    if (!isNumber(y)) return null;
    return state.log && y <= 0 ? null : y;
  }

  // An interval drawn as a vertical bar with caps at [x, low, high]; on a
  // logarithmic axis a zero lower end is drawn at the axis' bottom.
  function errorBar(state) {
    return (params, api) => {
      const x = api.value(0);
      const bottom = state.log ? state.logMin : 0;
      // Below the logarithmic axis' bottom altogether: nothing to draw.
      if (state.log && !(api.value(2) > bottom)) return null;
      const low = api.coord([x, Math.max(bottom, api.value(1))]);
      const high = api.coord([x, Math.max(bottom, api.value(2))]);
      const cap = 4;
      const style = { stroke: api.visual('color'), lineWidth: 1.2 };
      return {
        type: 'group',
        children: [
          { type: 'line', shape: { x1: low[0], y1: low[1], x2: high[0], y2: high[1] }, style },
          { type: 'line', shape: { x1: low[0] - cap, y1: low[1], x2: low[0] + cap, y2: low[1] }, style },
          { type: 'line', shape: { x1: high[0] - cap, y1: high[1], x2: high[0] + cap, y2: high[1] }, style },
        ],
      };
    };
  }

  // The stretches where the facet is met from behind, as bands over the
  // whole height of the plot, at [first, last] (widened by half a grid step
  // each side, so that a stretch of one grid angle still shows).
  function behindBand(state) {
    return (params, api) => {
      const area = params.coordSys;
      const half = (state.curveStep || 0.25) / 2;
      const left = api.coord([api.value(0) - half, 0])[0];
      const right = api.coord([api.value(1) + half, 0])[0];
      const x0 = Math.max(area.x, Math.min(left, right)), x1 = Math.min(area.x + area.width, Math.max(left, right));
      if (!(x1 > x0)) return null;
      return {
        type: 'group',
        children: [
          { type: 'rect', shape: { x: x0, y: area.y, width: x1 - x0, height: area.height }, style: { fill: BEHIND_FILL } },
          { type: 'line', shape: { x1: x0, y1: area.y, x2: x0, y2: area.y + area.height },
            style: { stroke: COLORS.behind, lineWidth: 1, lineDash: [4, 3] } },
          { type: 'line', shape: { x1: x1, y1: area.y, x2: x1, y2: area.y + area.height },
            style: { stroke: COLORS.behind, lineWidth: 1, lineDash: [4, 3] } },
        ],
      };
    };
  }

  // The curve's points: the fine grid of summary.json's `fresnel_curve`, or
  // without it the rows' own values.
  function curvePoints(state) {
    const c = state.curve;
    if (c && Array.isArray(c.polar_deg) && Array.isArray(c.fresnel_transmittance))
      return c.polar_deg.map((x, i) => [x, shownValue(state, c.fresnel_transmittance[i])]);
    return state.angles.map((a) => [a.polar_deg, shownValue(state, a.fresnel_transmittance)]);
  }

  function behindStretches(state) {
    const c = state.curve;
    if (c && Array.isArray(c.facet_from_behind_deg)) return c.facet_from_behind_deg.filter((s) => Array.isArray(s));
    // Without the fine grid: the traced angles where it happens, one by one.
    return state.angles.filter((a) => a.facet_from_behind).map((a) => [a.polar_deg, a.polar_deg]);
  }

  // The traced values that are zero, as [angle, the log axis' floor].
  function zeroPoints(state) {
    const points = [];
    for (const s of SWEEP_SERIES) {
      const field = fieldOf(s.key);
      for (const a of state.angles) if (a[field] === 0) points.push([a.polar_deg, state.logMin]);
    }
    return points;
  }

  function sweepSeries(state) {
    const series = [];
    const stretches = behindStretches(state);
    series.push({
      id: 'behind', name: BEHIND_NAME, type: 'custom', renderItem: behindBand(state), color: COLORS.behind,
      silent: true, tooltip: { show: false }, encode: { x: [0, 1] }, z: 1,
      itemStyle: { color: BEHIND_FILL, borderColor: COLORS.behind, borderWidth: 1, borderType: 'dashed' },
      data: stretches,
    });
    // Every series always, empty when the rows lack its field, so that an
    // update merges by id and keeps the reader's toggles.
    for (const s of SWEEP_SERIES) {
      const field = fieldOf(s.key);
      const present = state.angles.some((a) => isNumber(a[field]));
      series.push({
        id: s.key, name: s.name, type: 'line', color: s.color, symbol: s.symbol, symbolSize: 8, showSymbol: true,
        // The compared series, the facet's, above the others (a "back side"
        // square at the same value hides no transmitted point).
        lineStyle: { width: 0 }, emphasis: { focus: 'none', scale: 1.5 }, z: s.key === 'transmitted' ? 5 : 4,
        data: present ? state.angles.map((a) => [a.polar_deg, shownValue(state, a[field])]) : [],
      });
      // The interval, under the same name so that the legend toggles both.
      series.push({
        id: s.key + '_ci95', name: s.name, type: 'custom', color: s.color, renderItem: errorBar(state),
        silent: true, tooltip: { show: false }, encode: { x: 0, y: [1, 2] }, z: s.key === 'transmitted' ? 4.5 : 3,
        data: state.angles.filter((a) => {
          const ci = a[field + '_ci95'];
          return Array.isArray(ci) && isNumber(ci[0]) && isNumber(ci[1]) && isNumber(a[field]);
        }).map((a) => [a.polar_deg, a[field + '_ci95'][0], a[field + '_ci95'][1]]),
      });
    }
    // On a logarithmic axis a zero has no place: each is marked by a hollow
    // triangle on the axis' floor, under a legend entry of its own.
    series.push({
      id: 'zeros', name: ZERO_NAME, type: 'scatter', color: COLORS.muted, symbol: 'triangle', symbolRotate: 180,
      symbolSize: 9, z: 4, silent: true, tooltip: { show: false },
      itemStyle: { color: 'rgba(0,0,0,0)', borderColor: COLORS.muted, borderWidth: 1.5 },
      data: state.log ? zeroPoints(state) : [],
    });
    series.push(...measuredSeries(state, 'polar_deg'));
    // Pinned scenes: each one's transmitted fraction and its intervals, in its colour.
    (state.pinned || []).forEach((p, k) => {
      const rows = (p.angles || []).filter((a) => isNumber(a.polar_deg));
      series.push({ id: 'pin-' + k, name: p.name, type: 'line', color: p.color, symbol: 'emptyCircle', symbolSize: 7, z: 4.8,
        lineStyle: { width: 1, type: 'dotted' }, silent: true, tooltip: { show: false },
        data: rows.map((a) => [a.polar_deg, shownValue(state, a.transmitted_fraction)]) });
      series.push({ id: 'pin-' + k + '_ci95', name: p.name, type: 'custom', color: p.color, renderItem: errorBar(state), silent: true,
        tooltip: { show: false }, encode: { x: 0, y: [1, 2] }, z: 4.7,
        data: rows.filter((a) => Array.isArray(a.transmitted_fraction_ci95)).map((a) => [a.polar_deg,
          a.transmitted_fraction_ci95[0], a.transmitted_fraction_ci95[1]]) });
    });
    // The curve the facet's fraction must follow, drawn above the points.
    series.push({
      id: 'fresnel', name: FRESNEL_NAME, type: 'line', color: COLORS.fresnel, symbol: 'none', showSymbol: false,
      // Out of the axis tooltip, which reads the rows (and would snap to the
      // grid's angles); the tooltip gives the row's own Fresnel value.
      lineStyle: { width: 1.5 }, silent: true, z: 6, connectNulls: false, tooltip: { show: false }, data: curvePoints(state),
    });
    // The current angle: a dashed line over the plot's height, labelled at its top.
    series.push({
      id: 'current-angle', name: 'current angle', type: 'custom', silent: true, z: 7, tooltip: { show: false },
      encode: { x: 0 }, renderItem: currentLine, color: COLORS.current,
      data: isNumber(state.current) ? [[state.current]] : [],
    });
    return series;
  }

  function currentLine(params, api) {
    const area = params.coordSys;
    const x = api.coord([api.value(0), 0])[0];
    if (!(x >= area.x - 0.5 && x <= area.x + area.width + 0.5)) return null;
    return {
      type: 'group',
      children: [
        { type: 'line', shape: { x1: x, y1: area.y, x2: x, y2: area.y + area.height },
          style: { stroke: COLORS.current, lineWidth: 1.5, lineDash: [6, 4] } },
        { type: 'text', x: x + 4, y: area.y + 4,
          style: { text: 'θ = ' + degrees(api.value(0)) + '°', fill: COLORS.text, font: '12px sans-serif',
                   backgroundColor: 'rgba(255,255,255,0.85)', padding: [1, 2] } },
      ],
    };
  }

  function legendNames(state) {
    const names = [];
    for (const s of SWEEP_SERIES) if (state.angles.some((a) => isNumber(a[fieldOf(s.key)]))) names.push(s.name);
    names.push(FRESNEL_NAME);
    if (behindStretches(state).length) names.push(BEHIND_NAME);
    if (state.log && zeroPoints(state).length) names.push(ZERO_NAME);
    if (state.measured) names.push(measuredName(state));
    for (const p of state.pinned || []) names.push(p.name);
    return names;
  }

  // The legend's entries: the curve as a line, the stretches as a shaded box.
  function legendItems(state) {
    return legendNames(state).map((name) => (name === FRESNEL_NAME ? { name, icon: 'path://M0,0h40v3h-40z' }
      : name === BEHIND_NAME ? { name, icon: 'rect' } : name));
  }

  // The x axis spans the swept angles and the marked one, and 2 % more on each
  // side, so that the first and last points sit inside the plot where the
  // pointer reaches them; a single angle shows the whole range, 0 to 90.
  function sweepRange(state) {
    const xs = state.angles.map((a) => a.polar_deg).filter(isNumber);
    if (isNumber(state.current)) xs.push(state.current);
    if (xs.length === 0) return { min: 0, max: 90 };
    let low = Math.min(...xs), high = Math.max(...xs);
    if (!(high > low)) { low = Math.min(low, 0); high = Math.max(high, 90); }
    const pad = 0.02 * (high - low);
    return { min: low - pad, max: high + pad };
  }

  // The lowest decade the logarithmic axis shows: that of the smallest
  // positive value drawn (at most 10^-7), so every point and curve fits.
  function logFloor(state) {
    let least = 1;
    const take = (y) => { if (isNumber(y) && y > 0 && y < least) least = y; };
    for (const a of state.angles) for (const s of SWEEP_SERIES) take(a[fieldOf(s.key)]);
    for (const p of curvePoints({ ...state, log: false })) take(p[1]);
    if (state.measured) for (const p of state.measured.points) take(p[1]);
    return Math.pow(10, Math.max(-7, Math.floor(Math.log10(least))));
  }

  // The tooltip for the angle under the pointer: each shown series' value,
  // its interval and its count of rays, as a table.
  function sweepTooltip(state, chart, params) {
    if (!Array.isArray(params)) params = [params];
    let index = -1;
    for (const p of params) {
      if (p.seriesType === 'line' && SWEEP_SERIES.some((s) => s.key === p.seriesId)) { index = p.dataIndex; break; }
    }
    // With the facet's series hidden: the row at the pointer's angle.
    if (index < 0 && params.length && isNumber(params[0].axisValue))
      index = state.angles.findIndex((a) => a.polar_deg === params[0].axisValue);
    const row = state.angles[index];
    if (!row) return '';
    const legend = chart.getModel().getComponent('legend');
    const shown = (name) => !legend || legend.isSelected(name);
    const box = el('div', { 'class': 'qel-sweep-tooltip', 'data-index': String(index) });
    const head = el('div', { 'class': 'qel-tooltip-head' });
    head.appendChild(document.createTextNode('θ = '));
    head.appendChild(el('span', { 'data-key': 'polar_deg' }, degrees(row.polar_deg)));
    head.appendChild(document.createTextNode('°'));
    if (isNumber(row.rays)) {
      head.appendChild(document.createTextNode(', '));
      head.appendChild(el('span', { 'data-key': 'rays' }, String(row.rays)));
      head.appendChild(document.createTextNode(' rays'));
    }
    box.appendChild(head);
    const table = el('table');
    const line = (key, name, color) => {
      const field = fieldOf(key);
      if (row[field] === undefined) return;
      const tr = el('tr', { 'data-key': field });
      const mark = el('td');
      mark.appendChild(el('span', { 'class': 'qel-swatch', style:
        'display:inline-block;width:10px;height:10px;border-radius:5px;background:' + color }));
      tr.appendChild(mark);
      tr.appendChild(el('td', null, name));
      tr.appendChild(el('td', { 'class': 'qel-value', 'data-part': 'value' }, fraction(row[field])));
      const ci = row[field + '_ci95'];
      tr.appendChild(el('td', { 'data-part': 'ci95' }, Array.isArray(ci) ? '95 % ' + interval(ci) : ''));
      const count = row[key + '_rays'];
      tr.appendChild(el('td', { 'data-part': 'rays' }, isNumber(count) ? count + ' rays' : ''));
      table.appendChild(tr);
    };
    line('transmitted', SWEEP_SERIES[0].name, SWEEP_SERIES[0].color);
    if (shown(FRESNEL_NAME)) line('fresnel', FRESNEL_NAME, COLORS.fresnel);
    for (const s of SWEEP_SERIES.slice(1)) if (shown(s.name)) line(s.key, s.name, s.color);
    if (!shown(SWEEP_SERIES[0].name)) {
      const first = table.querySelector('tr[data-key="transmitted_fraction"]');
      if (first) first.remove();
    }
    box.appendChild(table);
    if (row.facet_from_behind && row.note)
      box.appendChild(el('div', { 'class': 'qel-tooltip-note', 'data-key': 'note',
                                  style: 'white-space:normal;max-width:420px' }, String(row.note)));
    return box;
  }

  // Room for the legend above the plot, as many rows as it takes at this width.
  function sweepGrid(state, width, figure) {
    const rows = legendRows(legendNames(state), Math.max(120, width - 48));
    return { left: 64, right: 40, top: 12 + rows * LEGEND_ROW_PX + 34, bottom: figure ? 50 : 84 };
  }

  function yAxis(state) {
    // The axis line at the plot's left edge, not through θ = 0 and its points.
    const common = { name: 'fraction of rays', nameTextStyle: TEXT, axisLabel: { color: COLORS.text },
      axisLine: { onZero: false, lineStyle: { color: COLORS.axis } }, max: 1 };
    if (state.log) return { ...common, type: 'log', min: state.logMin, logBase: 10,
      axisLabel: { color: COLORS.text, formatter: (v) => (v >= 0.01 ? String(v) : v.toExponential(0)) } };
    return { ...common, type: 'value', min: 0 };
  }

  function sweepOption(state, chart, width, figure) {
    const range = sweepRange(state);
    return {
      animation: false,
      backgroundColor: BACKGROUND,
      textStyle: TEXT,
      grid: sweepGrid(state, width, figure),
      legend: { top: 8, left: 24, right: 24, textStyle: TEXT, itemGap: 10, data: legendItems(state) },
      tooltip: { ...TOOLTIP_STYLE, trigger: 'axis', axisPointer: { type: 'line', snap: true },
        formatter: (params) => sweepTooltip(state, chart, params) },
      dataZoom: [
        { type: 'inside', xAxisIndex: 0, filterMode: 'none' },
        { id: 'slider', type: 'slider', xAxisIndex: 0, filterMode: 'none', bottom: 12, height: 22, textStyle: TEXT,
          borderColor: COLORS.grid, handleStyle: { borderColor: COLORS.axis } },
        { type: 'inside', yAxisIndex: 0, filterMode: 'none', zoomOnMouseWheel: 'shift', moveOnMouseMove: false },
      ],
      xAxis: {
        type: 'value', name: 'incidence polar angle θ (°)', nameLocation: 'middle', nameGap: 28, nameTextStyle: TEXT,
        min: range.min, max: range.max, axisLine: { onZero: false, lineStyle: { color: COLORS.axis } },
        // The padded ends are no round numbers: no labels there.
        axisLabel: { showMinLabel: false, showMaxLabel: false, color: COLORS.text },
      },
      yAxis: yAxis(state),
      series: sweepSeries(state),
    };
  }

  // A text summary of the sweep for screen readers.
  function sweepSummary(state) {
    const rows = state.angles.filter((a) => isNumber(a.polar_deg));
    if (!rows.length) return 'No angles traced yet.';
    let worst = null;
    for (const a of rows) {
      if (!isNumber(a.transmitted_fraction) || !isNumber(a.fresnel_transmittance)) continue;
      const d = Math.abs(a.transmitted_fraction - a.fresnel_transmittance);
      if (!worst || d > worst.d) worst = { d, a };
    }
    let text = rows.length + ' incidence angles from ' + degrees(rows[0].polar_deg) + '° to ' +
      degrees(rows[rows.length - 1].polar_deg) + '°.';
    if (worst) text += ' The facet\'s transmitted fraction is farthest from the Fresnel transmittance at θ = ' +
      degrees(worst.a.polar_deg) + '°: ' + fraction(worst.a.transmitted_fraction) + ' against ' +
      fraction(worst.a.fresnel_transmittance) + '.';
    const behind = behindStretches(state);
    if (behind.length) text += ' The facet is met from behind at ' +
      behind.map((b) => (b[0] === b[1] ? degrees(b[0]) : degrees(b[0]) + '-' + degrees(b[1])) + '°').join(', ') + '.';
    if (state.measured) text += ' Measured curve laid over it: ' + measuredName(state) + ', ' + state.measured.points.length + ' points.';
    return text + ' Arrow keys step through the angles with their values; + and - zoom, 0 shows all.';
  }

  // Left and right arrows, with the chart focused, step the tooltip through
  // the traced angles (`at(index)`: the x of each, in data units); Escape hides it.
  function stepTooltip(element, chart, count, at) {
    let index = -1;
    element.addEventListener('keydown', (e) => {
      const n = count();
      if (!n) return;
      if (e.key === 'ArrowRight' || e.key === 'ArrowLeft') {
        const grid = chart.getModel().getComponent('grid');
        const rect = grid && grid.coordinateSystem ? grid.coordinateSystem.getRect() : null;
        if (!rect) return;
        // Only the angles inside the zoomed plot.
        const xs = Array.from({ length: n }, (_, i) => chart.convertToPixel({ xAxisIndex: 0 }, at(i)));
        const inside = xs.map((x, i) => (x >= rect.x - 0.5 && x <= rect.x + rect.width + 0.5 ? i : -1)).filter((i) => i >= 0);
        if (!inside.length) return;
        const k = inside.indexOf(index);
        index = k < 0 ? inside[0] : inside[Math.max(0, Math.min(inside.length - 1, k + (e.key === 'ArrowRight' ? 1 : -1)))];
        chart.dispatchAction({ type: 'showTip', x: xs[index], y: rect.y + rect.height / 2 });
        e.preventDefault();
      } else if (e.key === 'Escape') {
        chart.dispatchAction({ type: 'hideTip' });
      }
    });
  }

  // "+" and "-" with the chart focused zoom its inside zooms (`indices`, of
  // option.dataZoom) about the middle of what is shown, "0" shows it all.
  function keyZoom(element, chart, indices) {
    element.addEventListener('keydown', (e) => {
      const zooms = chart.getOption().dataZoom || [];
      if (e.key === '0') {
        chart.dispatchAction({ type: 'dataZoom', batch: indices().map((i) => ({ dataZoomIndex: i, start: 0, end: 100 })) });
      } else if (e.key === '+' || e.key === '=' || e.key === '-') {
        const factor = e.key === '-' ? 1.5 : 1 / 1.5;
        chart.dispatchAction({ type: 'dataZoom', batch: indices().filter((i) => zooms[i]).map((i) => {
          const z = zooms[i], middle = (z.start + z.end) / 2, half = Math.min(50, ((z.end - z.start) / 2) * factor);
          const start = Math.max(0, Math.min(100 - 2 * half, middle - half));
          return { dataZoomIndex: i, start, end: start + 2 * half };
        }) });
      } else {
        return;
      }
      e.preventDefault();
    });
  }

  function sweep(element, angles, options) {
    const state = { angles: angles || [], curve: null, current: null, log: false, logMin: 1e-3, curveStep: 0.25,
      measured: null, caption: null, figureSize: 'page' };
    function take(opts) {
      if (!opts) return;
      if ('curve' in opts) state.curve = opts.curve || null;
      if ('current' in opts) state.current = isNumber(opts.current) ? opts.current : null;
      if ('measured' in opts) state.measured = opts.measured || null;
      takeCommon(state, opts);
      state.curveStep = state.curve && isNumber(state.curve.step_deg) ? state.curve.step_deg : 0.25;
    }
    state.name = 'sweep';
    take(options);
    state.logMin = logFloor(state);
    const what = element.getAttribute('aria-label') || 'sweep';
    const chart = echarts.init(element, null, { renderer: 'canvas' });
    markRendered(chart, element);
    chart.setOption(sweepOption(state, chart, element.clientWidth));
    // A new layout after a change of size or data: the legend's rows, the axes.
    const relayout = () => chart.setOption({ grid: sweepGrid(state, chart.getWidth()) });
    function redraw() {
      const range = sweepRange(state);
      // The series replaced whole, so that a pin taken away leaves no series behind.
      chart.setOption({ grid: sweepGrid(state, chart.getWidth()), legend: { data: legendItems(state) },
        xAxis: { min: range.min, max: range.max }, yAxis: yAxis(state), series: sweepSeries(state) }, { replaceMerge: ['series'] });
      seriesToggles(chart, bar.controls.series, legendNames(state), what);
      describe(element, sweepSummary(state));
    }
    const bar = controlBar(element, [
      { key: 'scale', kind: 'select', label: 'y axis', value: 'linear',
        options: [['linear', 'linear'], ['log', 'logarithmic']],
        handler: (v) => { state.log = v === 'log'; state.logMin = logFloor(state); redraw(); } },
      { key: 'series', kind: 'series' },
      { key: 'reset', kind: 'button', label: 'Reset zoom',
        handler: () => chart.dispatchAction({ type: 'dataZoom', batch: [0, 1, 2].map((i) => ({ dataZoomIndex: i, start: 0, end: 100 })) }) },
      ...figureControls(state, 'chart', (type) => api.save(type)),
    ], what);
    seriesToggles(chart, bar.controls.series, legendNames(state), what);
    followLegend(chart, bar.controls.series);
    describe(element, sweepSummary(state));
    stepTooltip(element, chart, () => state.angles.length, (i) => state.angles[i].polar_deg);
    keyZoom(element, chart, () => [0, 1]);
    const unfollow = followSize(element, chart, relayout);
    printable(element, chart, relayout);
    const make = (width) => sweepOption(state, chart, width, true);
    const api = {
      chart,
      bar: bar.bar,
      update(newAngles, opts) {
        state.angles = newAngles || [];
        take(opts);
        state.logMin = logFloor(state);
        redraw();
      },
      // The current angle, marked with a dashed line (null: none).
      mark(polar) {
        state.current = isNumber(polar) ? polar : null;
        const range = sweepRange(state);
        // Only the mark's series and the axis: the rows and the curve stay.
        chart.setOption({ xAxis: { min: range.min, max: range.max },
          series: [{ id: 'current-angle', data: isNumber(state.current) ? [[state.current]] : [] }] });
      },
      // A measured curve over the sweep ({ name, points }, QelCharts.parseMeasured), or null.
      overlay(measured) {
        state.measured = measured || null;
        state.logMin = logFloor(state);
        redraw();
      },
      // Other scenes drawn with this one: [{ name, color, angles }] (rows as `angles`).
      pin(list) {
        state.pinned = (list || []).filter((p) => p && Array.isArray(p.angles));
        redraw();
      },
      // The saved figure: { name, data, type }; save() also downloads it.
      figure(type, size) {
        return figureFile(chart, state, make, type, size);
      },
      save(type, size) {
        return saveFigure(chart, state, make, type, size);
      },
      dispose() {
        unfollow();
        bar.bar.remove();
        if (element.qelSummary) { element.qelSummary.remove(); element.qelSummary = null; }
        chart.dispose();
      },
    };
    return api;
  }

  // ---- A measured curve laid over a chart ----------------------------------------------
  //
  // `measured`: { name, points: [[x, value, low, high], ...] }, low and high
  // null when the file gives no interval; parseMeasured reads it from CSV text.
  const MEASURED_COLOR = '#A50026';
  function measuredName(state) {
    return 'measured: ' + (state.measured && state.measured.name ? state.measured.name : 'CSV');
  }

  // The overlay's series, always (empty without one), so that an update merges by id.
  function measuredSeries(state) {
    const m = state.measured;
    const points = m ? m.points.filter((p) => isNumber(p[0]) && isNumber(p[1])) : [];
    const name = measuredName(state);
    return [
      { id: 'measured', name, type: 'line', color: MEASURED_COLOR, symbol: 'emptyCircle', symbolSize: 7, z: 5.5,
        lineStyle: { width: 1.5, type: 'dashed' }, silent: true, tooltip: { show: false },
        data: points.map((p) => [p[0], shownValue(state, p[1])]) },
      { id: 'measured_ci95', name, type: 'custom', color: MEASURED_COLOR, renderItem: errorBar(state), silent: true,
        tooltip: { show: false }, encode: { x: 0, y: [1, 2] }, z: 5.4,
        data: points.filter((p) => isNumber(p[2]) && isNumber(p[3])).map((p) => [p[0], p[2], p[3]]) },
    ];
  }

  // A measured curve from CSV text: lines of `x, value[, low, high]` or
  // `x, value, half-width` (commas, semicolons, tabs or spaces between the
  // fields; a decimal point, never a comma); lines that start with `#` and a
  // first line of headings are skipped.  Throws an Error naming the first
  // line it cannot read.
  function parseMeasured(text, name) {
    const points = [];
    const lines = String(text).split(/\r?\n/);
    lines.forEach((line, k) => {
      const trimmed = line.trim();
      if (!trimmed || trimmed.startsWith('#')) return;
      if (trimmed.includes(';') && trimmed.includes(','))
        throw new Error('line ' + (k + 1) + ': a decimal comma is not read: write the numbers with a point');
      const fields = trimmed.split(/\s*[,;\t]\s*|\s+/);
      const numbers = fields.map((f) => (/^[-+]?(\d+\.?\d*|\.\d+)([eE][-+]?\d+)?$/.test(f) ? Number(f) : NaN));
      if (numbers.some((x) => !isFinite(x))) {
        if (points.length === 0 && k === lines.findIndex((l) => l.trim() && !l.trim().startsWith('#'))) return;  // headings
        throw new Error('line ' + (k + 1) + ': expected numbers "angle, value[, low, high]", read "' + trimmed.slice(0, 60) + '"');
      }
      if (numbers.length < 2 || numbers.length > 4)
        throw new Error('line ' + (k + 1) + ': expected 2 to 4 numbers, read ' + numbers.length);
      const [x, y] = numbers;
      const low = numbers.length === 4 ? numbers[2] : numbers.length === 3 ? y - numbers[2] : null;
      const high = numbers.length === 4 ? numbers[3] : numbers.length === 3 ? y + numbers[2] : null;
      points.push([x, y, low, high]);
    });
    if (points.length === 0) throw new Error('no numbers in the file');
    points.sort((p, q) => p[0] - q[0]);
    return { name: name || 'CSV', points };
  }

  // ---- Direction map ------------------------------------------------------------------
  //
  // The bins are drawn as one raster image at the plotting area's own pixel
  // size, redrawn on every zoom, rather than as one chart element per bin: a
  // diffuse lobe fills some 10^4 bins, which as elements cost the page tens of
  // milliseconds per update.  The raster lies above the markers, and each bin
  // with rays takes at least MIN_BIN_PX, so a lobe of one bin is never hidden;
  // the markers show through a ring cut out of the raster round each one.
  // The colour bar (visualMap) maps a bin's count, on a logarithmic or a linear
  // scale, to the colour ramp; the bin under the mouse gets its tooltip from
  // the counts, before any marker there.

  // Bins with rays as [count, i, j], fullest last (drawn last, on top).
  function mapCells(map) {
    const low = map.extent ? map.extent[0] : -1;
    const size = isNumber(map.bin_size) ? map.bin_size : ((map.extent ? map.extent[1] : 1) - low) / map.bins_u;
    const cells = [];
    let max = 0, total = 0;
    (map.counts || []).forEach((row, j) => {
      row.forEach((count, i) => {
        if (!(count > 0)) return;
        cells.push([count, i, j]);
        if (count > max) max = count;
        total += count;
      });
    });
    cells.sort((a, b) => a[0] - b[0]);
    return { cells, max, total, low, size };
  }

  // The colour scale: a count's position on it (log10 of the count, or the
  // count), and its top, which the lock keeps from update to update.
  function scaleValue(state, count) {
    return state.log ? Math.log10(count) : count;
  }
  function scaleTop(state) {
    const max = state.lockedMax !== null ? state.lockedMax : state.heat.max;
    return state.log ? Math.max(1, Math.log10(Math.max(1, max))) : Math.max(1, max);
  }

  // The colour of a bin of `count` rays, or null when the colour bar's
  // handles leave it out.  Counts past the top of a locked scale take the
  // top colour.
  function heatColor(state, count) {
    const value = scaleValue(state, count);
    const top = scaleTop(state);
    if (state.range && (value < state.range[0] || (value > state.range[1] && state.range[1] < top))) return null;
    return echarts.color.lerp(Math.min(1, Math.max(0, value / top)), HEAT);
  }

  // The drawn box of bin (i, j) in CSS pixels of the chart: its own extent,
  // or MIN_BIN_PX about its centre when that is larger.
  function binBox(state, chart, i, j) {
    const heat = state.heat;
    const a = chart.convertToPixel({ gridIndex: 0 }, [heat.low + i * heat.size, heat.low + j * heat.size]);
    const b = chart.convertToPixel({ gridIndex: 0 }, [heat.low + (i + 1) * heat.size, heat.low + (j + 1) * heat.size]);
    let x0 = Math.min(a[0], b[0]), x1 = Math.max(a[0], b[0]), y0 = Math.min(a[1], b[1]), y1 = Math.max(a[1], b[1]);
    if (x1 - x0 < MIN_BIN_PX) { const c = (x0 + x1) / 2; x0 = c - MIN_BIN_PX / 2; x1 = c + MIN_BIN_PX / 2; }
    if (y1 - y0 < MIN_BIN_PX) { const c = (y0 + y1) / 2; y0 = c - MIN_BIN_PX / 2; y1 = c + MIN_BIN_PX / 2; }
    return [x0, y0, x1, y1];
  }

  function heatRaster(state) {
    return (params, api) => {
      const area = params.coordSys;
      // A saved figure draws at its own density; its SVG carries the raster as a PNG.
      const ratio = state.exporting ? FIGURE_RATIO : (window.devicePixelRatio || 1);
      const width = Math.max(1, Math.round(area.width * ratio)), height = Math.max(1, Math.round(area.height * ratio));
      const canvas = state.exporting ? document.createElement('canvas') : (state.canvas || (state.canvas = document.createElement('canvas')));
      canvas.width = width;
      canvas.height = height;
      const context = canvas.getContext('2d');
      context.clearRect(0, 0, width, height);
      const heat = state.heat;
      const origin = api.coord([heat.low, heat.low]);
      const far = api.coord([heat.low + heat.size, heat.low + heat.size]);
      // Device pixels per bin along u (to the right) and along v (upwards).
      const stepU = (far[0] - origin[0]) * ratio, stepV = (origin[1] - far[1]) * ratio;
      const x0 = (origin[0] - area.x) * ratio, y0 = (origin[1] - area.y) * ratio;
      const least = MIN_BIN_PX * ratio;
      const colors = new Map();
      for (const [count, i, j] of heat.cells) {
        let color = colors.get(count);
        if (color === undefined) colors.set(count, (color = heatColor(state, count)));
        if (color === null) continue;
        let left = x0 + i * stepU, right = x0 + (i + 1) * stepU;
        let top = y0 - (j + 1) * stepV, bottom = y0 - j * stepV;
        if (right - left < least) { const c = (left + right) / 2; left = c - least / 2; right = c + least / 2; }
        if (bottom - top < least) { const c = (top + bottom) / 2; top = c - least / 2; bottom = c + least / 2; }
        // Edges on device pixels, so that neighbours meet without seams.
        left = Math.floor(left); right = Math.floor(right); top = Math.floor(top); bottom = Math.floor(bottom);
        if (right < 0 || left >= width || bottom < 0 || top >= height) continue;
        context.fillStyle = color;
        context.fillRect(left, top, Math.max(1, right - left), Math.max(1, bottom - top));
      }
      // A ring round each shown marker, cleared, so that the marker beneath
      // shows while the bins at its centre stay drawn.
      context.globalCompositeOperation = 'destination-out';
      for (const m of shownMarkers(state)) {
        const p = api.coord([m.u, m.v]);
        const cx = (p[0] - area.x) * ratio, cy = (p[1] - area.y) * ratio;
        context.beginPath();
        context.arc(cx, cy, (MARKER_PX / 2 + 3) * ratio, 0, 2 * Math.PI);
        context.arc(cx, cy, (MIN_BIN_PX / Math.SQRT2 + 1) * ratio, 0, 2 * Math.PI, true);
        context.fill();
      }
      context.globalCompositeOperation = 'source-over';
      return {
        type: 'image', silent: true,
        style: { image: state.exporting === 'svg' ? canvas.toDataURL('image/png') : canvas, x: area.x, y: area.y, width: area.width, height: area.height },
      };
    };
  }

  // The named directions with a place on the map (a name the charts do not
  // know has no marker).
  function specularOf(map) {
    return (map.specular || []).filter((s) => isNumber(s.u) && isNumber(s.v) && MARKERS[s.name]);
  }
  function shownMarkers(state) {
    return specularOf(state.map).filter((s) => state.legendSelected[markerName(s.name)] !== false);
  }

  // The bin with rays under the pixel (x, y) of the chart, as drawn (at least
  // MIN_BIN_PX wide), the fullest when drawn boxes overlap; or null.
  function binAt(chart, state, x, y) {
    if (state.legendSelected.rays === false || !chart.containPixel({ gridIndex: 0 }, [x, y])) return null;
    const heat = state.heat, map = state.map;
    const point = chart.convertFromPixel({ gridIndex: 0 }, [x, y]);
    const ci = Math.floor((point[0] - heat.low) / heat.size), cj = Math.floor((point[1] - heat.low) / heat.size);
    const perBin = Math.abs(chart.convertToPixel({ gridIndex: 0 }, [heat.low + heat.size, 0])[0] -
                            chart.convertToPixel({ gridIndex: 0 }, [heat.low, 0])[0]);
    const reach = Math.max(0, Math.ceil(MIN_BIN_PX / 2 / Math.max(perBin, 1e-9)));
    let best = null;
    for (let j = cj - reach; j <= cj + reach; ++j) {
      const row = (map.counts || [])[j];
      if (!row) continue;
      for (let i = ci - reach; i <= ci + reach; ++i) {
        const count = row[i];
        if (!(count > 0) || (best && best.count >= count) || heatColor(state, count) === null) continue;
        const box = binBox(state, chart, i, j);
        if (x < box[0] || x > box[2] || y < box[1] || y > box[3]) continue;
        best = { i, j, count };
      }
    }
    if (!best) return null;
    const u0 = heat.low + best.i * heat.size, v0 = heat.low + best.j * heat.size;
    return { u0, v0, u1: u0 + heat.size, v1: v0 + heat.size, count: best.count };
  }

  // The shown markers within reach of the pixel (x, y).
  function markersAt(chart, state, x, y) {
    return shownMarkers(state).filter((m) => {
      const p = chart.convertToPixel({ gridIndex: 0 }, [m.u, m.v]);
      return Math.hypot(p[0] - x, p[1] - y) <= MARKER_PX / 2 + 3;
    });
  }

  // The edge of the disc of possible direction cosines, u^2 + v^2 = 1.
  function unitCircle() {
    const points = [];
    for (let k = 0; k <= 180; ++k) {
      const t = (2 * Math.PI * k) / 180;
      points.push([Math.cos(t), Math.sin(t)]);
    }
    return points;
  }

  function sideRays(state) {
    return isNumber(state.map.rays) ? state.map.rays : state.heat.total;
  }

  // The bin first (its count and its share of the side's rays), then the
  // markers at the same place.
  function placeTooltip(state, bin, markers) {
    const box = el('div', { 'class': 'qel-map-tooltip', 'data-kind': bin ? 'bin' : 'specular' });
    if (bin) {
      const head = el('div', { 'class': 'qel-tooltip-head' });
      head.appendChild(el('span', { 'data-key': 'count' }, String(bin.count)));
      head.appendChild(document.createTextNode(' rays, '));
      head.appendChild(el('span', { 'data-key': 'share' }, percent(bin.count, sideRays(state))));
      head.appendChild(document.createTextNode(' of the ' + sideRays(state) + ' on this side'));
      box.appendChild(head);
      box.appendChild(el('div', null, 'u ∈ [' + cosine(bin.u0) + ', ' + cosine(bin.u1) + '), v ∈ [' +
        cosine(bin.v0) + ', ' + cosine(bin.v1) + ')'));
    }
    for (const m of markers) {
      const line = el('div', { 'data-key': 'marker' });
      line.appendChild(el('span', { 'data-key': 'name', style: 'font-weight:600;color:' + MARKERS[m.name].color },
        markerName(m.name)));
      line.appendChild(document.createTextNode(': (u, v) = (' + cosine(m.u) + ', ' + cosine(m.v) + ')'));
      box.appendChild(line);
    }
    return box;
  }

  function mapSeries(state) {
    const map = state.map;
    const heat = state.heat;
    const high = heat.low + (map.bins_u || 0) * heat.size;
    const series = [{
      id: 'horizon', name: 'unit circle', type: 'line', data: unitCircle(), silent: true, symbol: 'none',
      color: COLORS.grid, lineStyle: { width: 1, type: 'dotted' }, tooltip: { show: false }, z: 1,
    }];
    // One series per direction the optics name, always (empty where the
    // direction does not leave on this side), so that an update merges by id.
    const marked = specularOf(map);
    for (const name of Object.keys(MARKERS)) {
      const look = MARKERS[name];
      const s = marked.find((m) => m.name === name);
      series.push({
        id: 'specular-' + name, name: markerName(name), type: 'scatter', z: 3, silent: true,
        symbol: look.symbol, symbolSize: MARKER_PX, color: look.color, tooltip: { show: false },
        itemStyle: { color: 'rgba(0,0,0,0)', borderColor: look.color, borderWidth: 2.5 },
        data: s ? [[s.u, s.v]] : [],
      });
    }
    // One item, the whole extent, drawn as the raster of the bins.
    series.push({
      id: 'rays', name: 'rays', type: 'custom', renderItem: heatRaster(state), color: HEAT[2],
      encode: { x: [0, 2], y: [1, 3] }, z: 5, silent: true, tooltip: { show: false },
      data: heat.cells.length > 0 ? [[heat.low, heat.low, high, high]] : [],
    });
    return series;
  }

  function mapLegendNames(state) {
    return ['rays'].concat(specularOf(state.map).map((s) => markerName(s.name)));
  }

  // A square plotting area, as large as the element allows, below the title
  // and the legend's rows, so that a circle of directions looks round.
  // The legend's room is that of every name a map can show, so that the two
  // sides' maps, and the maps of every mode, have their plots at one height.
  function squareGrid(state, width, height) {
    const every = ['rays'].concat(Object.keys(MARKERS).map(markerName));
    const rows = legendRows(every, Math.max(120, width - 48));
    const margin = { left: 56, right: 104, top: 48 + rows * LEGEND_ROW_PX + 16, bottom: 44 };
    const side = Math.max(60, Math.min(width - margin.left - margin.right, height - margin.top - margin.bottom));
    return { left: margin.left, top: margin.top, width: side, height: side };
  }

  function visualMap(state) {
    const top = scaleTop(state);
    const empty = state.heat.cells.length === 0;
    return {
      show: !empty, type: 'continuous', seriesIndex: [], min: 0, max: top,
      range: state.range ? state.range.slice() : [0, top], calculable: true, realtime: true,
      left: state.grid.left + state.grid.width + 14, top: state.grid.top + 8, itemHeight: Math.min(160, state.grid.height - 40),
      align: 'left', text: ['rays', ''], textStyle: TEXT, inRange: { color: HEAT },
      formatter: (value) => String(Math.round(state.log ? Math.pow(10, value) : value)),
    };
  }

  // The colour bar's decades (1, 10, 100, ...) on a logarithmic scale, as
  // labels beside the bar, where ECharts labels only its ends.
  function decadeLabels(state) {
    const top = scaleTop(state);
    const empty = state.heat.cells.length === 0;
    const labels = [];
    if (state.log && !empty) {
      const height = Math.min(160, state.grid.height - 40);
      // The bar itself starts below its end text ('rays') and the handle's room.
      const barTop = state.grid.top + 8 + 32;
      for (let k = 1; k < top; ++k) {
        if (top - k < 0.3) continue;  // too close to the top label
        labels.push({ id: 'decade-' + k, type: 'text', silent: true, left: state.grid.left + state.grid.width + 14 + 36,
          top: barTop + height * (1 - k / top) - 7, style: { text: '– ' + String(Math.pow(10, k)), fill: COLORS.text,
          font: '11px sans-serif' } });
      }
    }
    for (let k = labels.length + 1; k <= 9; ++k) labels.push({ id: 'decade-' + k, type: 'text', invisible: true, silent: true, style: { text: '' } });
    return labels;
  }

  function mapSummary(state) {
    const map = state.map, heat = state.heat;
    let text = 'Direction map at θ = ' + degrees(map.polar_deg) + '°, ' + map.side + ' side: ' + sideRays(state) + ' rays';
    if (heat.cells.length) {
      const [count, i, j] = heat.cells[heat.cells.length - 1];
      text += ' in ' + heat.cells.length + ' bins; the fullest holds ' + count + ' rays (' + percent(count, sideRays(state)) +
        ') at u = ' + cosine(heat.low + (i + 0.5) * heat.size) + ', v = ' + cosine(heat.low + (j + 0.5) * heat.size);
    }
    const marks = specularOf(map);
    if (marks.length) text += '. Marked: ' + marks.map((m) => markerName(m.name) + ' at (' + cosine(m.u) + ', ' + cosine(m.v) + ')').join('; ');
    return text + '. + and - zoom, 0 shows all.';
  }

  function mapTitle(state) {
    const map = state.map;
    return {
      text: 'θ = ' + degrees(map.polar_deg) + '°, ' + String(map.side) + ' side',
      subtext: sideRays(state) + ' rays in ' + map.bins_u + ' × ' + map.bins_v + ' bins',
      left: 'center', top: 0, textStyle: { fontSize: 14, color: COLORS.text }, subtextStyle: { color: COLORS.muted },
    };
  }

  // "no rays on this side" in the middle of an empty map, instead of a colour bar.
  function emptyNote(state) {
    const g = state.grid;
    return [{
      id: 'empty', type: 'text', silent: true, invisible: state.heat.cells.length > 0,
      left: g.left + g.width / 2 - 84, top: g.top + g.height * 0.3 - 14,
      style: { text: 'no rays on this side', fill: COLORS.text, font: '600 15px sans-serif', width: 168, align: 'center',
               backgroundColor: BACKGROUND, padding: [4, 6] },
    }];
  }

  function mapOption(state) {
    const map = state.map;
    const low = map.extent ? map.extent[0] : -1, high = map.extent ? map.extent[1] : 1;
    const axis = (name) => ({
      type: 'value', name, nameLocation: 'middle', nameGap: 26, min: low, max: high, nameTextStyle: TEXT,
      // The axis lines at the plot's edges, not through u = 0 or v = 0, where
      // they would cross a lobe.
      axisLabel: { color: COLORS.text }, axisLine: { onZero: false, lineStyle: { color: COLORS.axis } },
      splitLine: { lineStyle: { color: '#eeeeee' } },
    });
    return {
      animation: false,
      backgroundColor: BACKGROUND,
      textStyle: TEXT,
      title: mapTitle(state),
      grid: state.grid,
      // Plain, so that it wraps: the grid starts below its rows.
      legend: { top: 48, left: 24, right: 24, textStyle: TEXT, data: mapLegendNames(state) },
      tooltip: { ...TOOLTIP_STYLE, trigger: 'item', formatter: () => '' },
      dataZoom: [
        { type: 'inside', xAxisIndex: 0, filterMode: 'none' },
        { type: 'inside', yAxisIndex: 0, filterMode: 'none' },
      ],
      visualMap: visualMap(state),
      graphic: emptyNote(state).concat(decadeLabels(state)),
      xAxis: axis('u · out'),
      yAxis: axis('v · out'),
      series: mapSeries(state),
    };
  }

  function directionMap(element, map, options) {
    const state = { map, heat: mapCells(map), range: null, log: true, lockedMax: null, legendSelected: {},
      name: (options && options.name) || ('directions-' + degrees(map.polar_deg) + '-' + map.side),
      caption: null, figureSize: 'page' };
    takeCommon(state, options);
    const what = element.getAttribute('aria-label') || 'direction map, ' + map.side + ' side';
    state.grid = squareGrid(state, element.clientWidth, element.clientHeight);
    const chart = echarts.init(element, null, { renderer: 'canvas' });
    markRendered(chart, element);
    chart.setOption(mapOption(state));
    // The colour bar's handles, the legend and the scale redraw the raster.
    function redraw() {
      chart.setOption({ visualMap: visualMap(state), graphic: decadeLabels(state), series: [{ id: 'rays', renderItem: heatRaster(state) }] });
    }
    function relayout() {
      state.grid = squareGrid(state, chart.getWidth(), chart.getHeight());
      chart.setOption({ grid: state.grid, visualMap: visualMap(state), graphic: emptyNote(state).concat(decadeLabels(state)),
        series: [{ id: 'rays', renderItem: heatRaster(state) }] });
    }
    chart.on('datarangeselected', (e) => {
      state.range = e.selected;
      chart.setOption({ series: [{ id: 'rays', renderItem: heatRaster(state) }] });
    });
    chart.on('legendselectchanged', (e) => {
      state.legendSelected = { ...e.selected };
      for (const box of bar.controls.series.querySelectorAll('input')) box.checked = e.selected[box.value] !== false;
      chart.setOption({ series: [{ id: 'rays', renderItem: heatRaster(state) }] });
    });
    // The tooltip of the place under the mouse: the bin, then the markers.
    let tipShown = false;
    chart.getZr().on('mousemove', (e) => {
      const bin = binAt(chart, state, e.offsetX, e.offsetY);
      const markers = markersAt(chart, state, e.offsetX, e.offsetY);
      if (bin || markers.length) {
        tipShown = true;
        chart.dispatchAction({ type: 'showTip', x: e.offsetX, y: e.offsetY,
                               tooltip: { formatter: () => placeTooltip(state, bin, markers) } });
      } else if (tipShown) {
        tipShown = false;
        chart.dispatchAction({ type: 'hideTip' });
      }
    });
    chart.getZr().on('globalout', () => {
      if (tipShown) chart.dispatchAction({ type: 'hideTip' });
      tipShown = false;
    });
    const bar = controlBar(element, [
      { key: 'scale', kind: 'select', label: 'colour', value: 'log', options: [['log', 'logarithmic'], ['linear', 'linear']],
        handler: (v) => { state.log = v === 'log'; state.range = null; redraw(); } },
      { key: 'lock', kind: 'checkbox', label: 'lock colour range',
        handler: (on) => { state.lockedMax = on ? Math.max(1, state.heat.max) : null; if (!on) state.range = null; redraw(); } },
      { key: 'series', kind: 'series' },
      { key: 'reset', kind: 'button', label: 'Reset zoom',
        handler: () => chart.dispatchAction({ type: 'dataZoom', batch: [0, 1].map((i) => ({ dataZoomIndex: i, start: 0, end: 100 })) }) },
      ...figureControls(state, 'map', (type) => api.save(type)),
    ], what);
    seriesToggles(chart, bar.controls.series, mapLegendNames(state), what);
    describe(element, mapSummary(state));
    keyZoom(element, chart, () => [0, 1]);
    // The figure: the option at the figure's size, its raster drawn for the file's kind.
    const make = (width, height) => {
      const grid = state.grid;
      state.grid = squareGrid(state, width, height);
      try {
        const option = mapOption(state);
        const render = option.series.find((s) => s.id === 'rays');
        const draw = render.renderItem;
        const kind = state.exportType;
        render.renderItem = (p, a) => { state.exporting = kind; try { return draw(p, a); } finally { state.exporting = false; } };
        return option;
      } finally {
        state.grid = grid;
      }
    };
    const fileOf = (type, size) => {
      state.exportType = type;
      return figureFile(chart, state, make, type, size);
    };
    const unfollow = followSize(element, chart, relayout);
    printable(element, chart, relayout);
    const api = {
      chart,
      bar: bar.bar,
      update(newMap, opts) {
        state.map = newMap;
        state.heat = mapCells(newMap);
        takeCommon(state, opts);
        if (!(opts && opts.name) && (!options || !options.name)) state.name = 'directions-' + degrees(newMap.polar_deg) + '-' + newMap.side;
        // Keep the reader's zoom, toggles and a locked colour range; a free
        // range follows the new counts.
        if (state.lockedMax === null) state.range = null;
        state.grid = squareGrid(state, chart.getWidth(), chart.getHeight());
        const option = mapOption(state);
        chart.setOption({ title: option.title, grid: option.grid, legend: option.legend, visualMap: option.visualMap,
          graphic: option.graphic, series: option.series });
        seriesToggles(chart, bar.controls.series, mapLegendNames(state), what);
        describe(element, mapSummary(state));
      },
      figure(type, size) {
        return fileOf(type, size);
      },
      save(type, size) {
        const file = fileOf(type, size);
        download(file.name, file.data, file.type);
        return file;
      },
      dispose() {
        unfollow();
        bar.bar.remove();
        if (element.qelSummary) { element.qelSummary.remove(); element.qelSummary = null; }
        chart.dispose();
      },
    };
    return api;
  }

  // ---- Lobe ---------------------------------------------------------------------------
  //
  // The scattered distribution per steradian against the outgoing direction's
  // angle from the normal, in the plane of incidence or across it, on each
  // side of the surface: summary.json's `lobe`, computed by the tool.

  const LOBE_SIDES = [
    { side: 'front', name: 'front side (from +n)', color: COLORS.front, symbol: 'circle' },
    { side: 'back', name: 'back side (from −n)', color: COLORS.back, symbol: 'rect' },
  ];
  const LOBE_PLANES = { incidence: 'in the plane of incidence', across: 'across the plane of incidence' };

  function lobeCurve(state, side) {
    const curves = (state.lobe && state.lobe.curves) || [];
    return curves.find((c) => c.plane === state.plane && c.side === side) || null;
  }

  function lobeFloor(state) {
    let least = Infinity;
    const lobes = [state.lobe].concat((state.pinned || []).map((p) => p.lobe));
    for (const l of lobes) for (const c of (l && l.curves) || []) for (const v of c.per_sr || []) if (isNumber(v) && v > 0 && v < least) least = v;
    if (state.measured) for (const p of state.measured.points) if (isNumber(p[1]) && p[1] > 0 && p[1] < least) least = p[1];
    return isFinite(least) ? Math.pow(10, Math.floor(Math.log10(least))) : 1e-3;
  }

  // The polar chart's radius of a value: the value, or on a logarithmic
  // scale its decades above the floor (a zero at the centre).
  function lobeRadius(state, v) {
    if (!isNumber(v)) return null;
    if (!state.log) return v;
    return v > 0 ? Math.max(0, Math.log10(v) - Math.log10(state.logMin)) : 0;
  }
  // The polar angle of a signed angle from the side's axis: the front side
  // up (0° at the top), the back side down, > 0 to the right.
  const polarAngle = (side, a) => (side === 'front' ? (a + 360) % 360 : 180 - a);

  function lobeSeries(state) {
    const series = [];
    const polar = state.polar;
    for (const look of LOBE_SIDES) {
      const c = lobeCurve(state, look.side);
      const xs = c ? c.angle_deg : [], ys = c ? c.per_sr : [];
      const common = { id: look.side, name: look.name, color: look.color, symbol: look.symbol, symbolSize: 6,
        z: look.side === 'front' ? 5 : 4, lineStyle: { width: 1.5 }, emphasis: { focus: 'none', scale: 1.5 } };
      if (polar) {
        series.push({ ...common, type: 'line', coordinateSystem: 'polar', tooltip: { show: false },
          data: xs.map((a, i) => [lobeRadius(state, ys[i]), polarAngle(look.side, a)]) });
        series.push({ id: look.side + '_ci95', name: look.name, type: 'line', coordinateSystem: 'polar', data: [] });
      } else {
        series.push({ ...common, type: 'line', connectNulls: false,
          data: xs.map((a, i) => [a, shownValue(state, ys[i])]) });
        series.push({ id: look.side + '_ci95', name: look.name, type: 'custom', color: look.color, renderItem: errorBar(state),
          silent: true, tooltip: { show: false }, encode: { x: 0, y: [1, 2] }, z: 3,
          data: c ? xs.map((a, i) => [a, (c.per_sr_ci95[i] || [])[0], (c.per_sr_ci95[i] || [])[1]])
            .filter((d) => isNumber(d[1]) && isNumber(d[2])) : [] });
      }
    }
    // Bins without rays, on a logarithmic scale: hollow triangles on the floor.
    const zeros = [];
    if (state.log) {
      for (const look of LOBE_SIDES) {
        const c = lobeCurve(state, look.side);
        if (c) c.angle_deg.forEach((a, i) => { if (c.per_sr[i] === 0) zeros.push(polar ? [0, polarAngle(look.side, a)] : [a, state.logMin]); });
      }
    }
    series.push({ id: 'zeros', name: ZERO_NAME, type: 'scatter', color: COLORS.muted, symbol: 'triangle', symbolRotate: 180,
      symbolSize: 5, silent: true, tooltip: { show: false }, z: 2, coordinateSystem: polar ? 'polar' : 'cartesian2d',
      itemStyle: { color: 'rgba(0,0,0,0)', borderColor: COLORS.muted, borderWidth: 1.2 }, data: zeros });
    (state.pinned || []).forEach((p, k) => {
      for (const look of LOBE_SIDES) {
        const c = (p.lobe.curves || []).find((x) => x.plane === state.plane && x.side === look.side);
        const xs = c ? c.angle_deg : [], ys = c ? c.per_sr : [];
        series.push({ id: 'pin-' + k + '-' + look.side, name: p.name, type: 'line', color: p.color, symbol: look.symbol,
          symbolSize: 4, z: 4.5, silent: true, tooltip: { show: false }, lineStyle: { width: 1.2, type: 'dashed' },
          coordinateSystem: polar ? 'polar' : 'cartesian2d',
          data: xs.map((a, i) => (polar ? [lobeRadius(state, ys[i]), polarAngle(look.side, a)] : [a, shownValue(state, ys[i])])) });
      }
    });
    if (polar) {
      const m = state.measured;
      series.push({ id: 'measured', name: measuredName(state), type: 'line', coordinateSystem: 'polar', color: MEASURED_COLOR,
        symbol: 'emptyCircle', symbolSize: 6, lineStyle: { width: 1.5, type: 'dashed' }, silent: true, z: 5.5,
        data: m ? m.points.map((p) => [lobeRadius(state, p[1]), polarAngle(p[0] >= -90 && p[0] <= 90 ? 'front' : 'back',
          p[0] >= -90 && p[0] <= 90 ? p[0] : (p[0] > 0 ? 180 - p[0] : -180 - p[0]))]) : [] });
      series.push({ id: 'measured_ci95', name: measuredName(state), type: 'line', coordinateSystem: 'polar', data: [] });
    } else {
      series.push(...measuredSeries(state));
    }
    return series;
  }

  function lobeLegend(state) {
    const names = LOBE_SIDES.filter((l) => lobeCurve(state, l.side)).map((l) => l.name);
    if (state.log && lobeSeries(state).find((x) => x.id === 'zeros').data.length) names.push(ZERO_NAME);
    if (state.measured) names.push(measuredName(state));
    for (const p of state.pinned || []) names.push(p.name);
    return names;
  }

  function lobeTooltip(state, params) {
    if (!Array.isArray(params)) params = [params];
    const p = params.find((x) => LOBE_SIDES.some((l) => l.side === x.seriesId));
    if (p) return lobeTooltipAt(state, p.dataIndex);
    // Both sides hidden: the bin at the pointer's angle.
    const c = lobeCurve(state, 'front') || lobeCurve(state, 'back');
    const index = c && params.length ? c.angle_deg.indexOf(params[0].axisValue) : -1;
    return index >= 0 ? lobeTooltipAt(state, index) : '';
  }

  function lobeTooltipAt(state, index) {
    const p = { dataIndex: index };
    const front = lobeCurve(state, 'front') || lobeCurve(state, 'back');
    const angle = front ? front.angle_deg[p.dataIndex] : null;
    const box = el('div', { 'class': 'qel-lobe-tooltip', 'data-index': String(p.dataIndex) });
    box.appendChild(el('div', { 'class': 'qel-tooltip-head' }, 'angle from the normal ' + degrees(angle) + '° (' +
      LOBE_PLANES[state.plane] + ')'));
    const table = el('table');
    for (const look of LOBE_SIDES) {
      const c = lobeCurve(state, look.side);
      if (!c) continue;
      const i = p.dataIndex;
      const tr = el('tr', { 'data-key': look.side });
      tr.appendChild(el('td', null, look.name));
      tr.appendChild(el('td', { 'data-part': 'value' }, isNumber(c.per_sr[i]) ? c.per_sr[i].toPrecision(4) + ' /sr' : '-'));
      const ci = c.per_sr_ci95[i];
      tr.appendChild(el('td', { 'data-part': 'ci95' }, Array.isArray(ci) ? '95 % [' + ci[0].toPrecision(3) + ', ' + ci[1].toPrecision(3) + ']' : ''));
      tr.appendChild(el('td', { 'data-part': 'rays' }, isNumber(c.rays[i]) ? c.rays[i] + ' rays' : ''));
      table.appendChild(tr);
    }
    box.appendChild(table);
    return box;
  }

  function lobeAxisName(state) {
    return state.plane === 'incidence' ? 'angle from the normal (°), > 0 toward the specular side'
      : 'angle from the normal (°), across the plane of incidence, > 0 toward φ + 90°';
  }

  function lobeOption(state, width) {
    const legendRowsNow = legendRows(lobeLegend(state), Math.max(120, width - 48));
    const top = 44 + legendRowsNow * LEGEND_ROW_PX + 34;
    const lobe = state.lobe || {};
    const title = { text: 'θ = ' + degrees(lobe.polar_deg) + '°, ' + LOBE_PLANES[state.plane], left: 'center', top: 0,
      textStyle: { fontSize: 14, color: COLORS.text }, subtextStyle: { color: COLORS.muted },
      subtext: (isNumber(lobe.rays) ? lobe.rays + ' rays; ' : '') + 'bins ' + degrees(lobe.bin_polar_deg) + '° of polar angle × ' +
        degrees(lobe.wedge_deg) + '° of azimuth' };
    const option = {
      animation: false, backgroundColor: BACKGROUND, textStyle: TEXT, title,
      legend: { top: 44, left: 24, right: 24, textStyle: TEXT, itemGap: 10, data: lobeLegend(state) },
      tooltip: { ...TOOLTIP_STYLE, trigger: state.polar ? 'item' : 'axis', axisPointer: { type: 'line', snap: true },
        formatter: (params) => lobeTooltip(state, params) },
      series: lobeSeries(state),
    };
    const logLabel = (v) => (v >= 0.01 && v < 1e4 ? String(Number(v.toPrecision(6))) : v.toExponential(0));
    if (state.polar) {
      option.polar = { center: ['50%', '58%'], radius: '58%' };
      option.angleAxis = { type: 'value', min: 0, max: 360, startAngle: 90, clockwise: true, interval: 30,
        axisLine: { lineStyle: { color: COLORS.axis } }, splitLine: { lineStyle: { color: '#e4e4e4' } },
        axisLabel: { color: COLORS.text, formatter: (v) => {
          const a = v <= 180 ? v : 360 - v;
          return (a <= 90 ? a : 180 - a) + '°';
        } } };
      // On a logarithmic scale the rings are the decades.
      let most = 0;
      for (const x of option.series) for (const d of x.data || []) if (Array.isArray(d) && isNumber(d[0]) && d[0] > most) most = d[0];
      option.radiusAxis = { type: 'value', min: 0, ...(state.log ? { interval: 1, max: Math.max(1, Math.ceil(most)) } : {}), axisLabel: { color: COLORS.text,
        formatter: (r) => (state.log ? logLabel(state.logMin * Math.pow(10, r)) : String(r)) },
        axisLine: { lineStyle: { color: COLORS.axis } }, name: state.log ? 'per sr (log)' : 'per sr', nameTextStyle: TEXT };
    } else {
      option.grid = { left: 72, right: 32, top, bottom: 50 };
      option.dataZoom = [{ type: 'inside', xAxisIndex: 0, filterMode: 'none' },
        { type: 'inside', yAxisIndex: 0, filterMode: 'none', zoomOnMouseWheel: 'shift', moveOnMouseMove: false }];
      // Ticks every 15 degrees where they fit, else 30 or 45.
      const interval = width < 520 ? 45 : width < 820 ? 30 : 15;
      option.xAxis = { type: 'value', min: -90, max: 90, interval, name: lobeAxisName(state), nameLocation: 'middle',
        nameGap: 28, nameTextStyle: TEXT, axisLabel: { color: COLORS.text }, axisLine: { onZero: false, lineStyle: { color: COLORS.axis } } };
      const common = { name: 'fraction of rays per sr', nameTextStyle: TEXT, axisLine: { onZero: false, lineStyle: { color: COLORS.axis } } };
      option.yAxis = state.log ? { ...common, type: 'log', logBase: 10, min: state.logMin, axisLabel: { color: COLORS.text, formatter: logLabel } }
        : { ...common, type: 'value', min: 0, axisLabel: { color: COLORS.text } };
    }
    return option;
  }

  function lobeSummary(state) {
    const lobe = state.lobe;
    if (!lobe || !Array.isArray(lobe.curves)) return 'No lobe.';
    let text = 'Lobe at θ = ' + degrees(lobe.polar_deg) + '°, ' + LOBE_PLANES[state.plane] + ', fraction of rays per steradian.';
    for (const look of LOBE_SIDES) {
      const c = lobeCurve(state, look.side);
      if (!c) continue;
      let best = -1;
      c.per_sr.forEach((v, i) => { if (isNumber(v) && (best < 0 || v > c.per_sr[best])) best = i; });
      text += ' ' + look.name + ': ' + (best >= 0 && c.per_sr[best] > 0 ? 'peak ' + c.per_sr[best].toPrecision(4) + ' per sr at ' +
        degrees(c.angle_deg[best]) + '°' : 'no rays') + '.';
    }
    return text + (state.polar ? '' : ' Arrow keys step through the angles with their values; + and - zoom, 0 shows all.');
  }

  function lobe(element, data, options) {
    const state = { lobe: data, plane: 'incidence', polar: false, log: true, logMin: 1e-3, measured: null,
      caption: null, figureSize: 'page', name: 'lobe' };
    const take = (opts) => {
      if (!opts) return;
      if ('measured' in opts) state.measured = opts.measured || null;
      if (opts.plane && LOBE_PLANES[opts.plane]) state.plane = opts.plane;
      takeCommon(state, opts);
    };
    take(options);
    state.logMin = lobeFloor(state);
    const what = element.getAttribute('aria-label') || 'lobe';
    const chart = echarts.init(element, null, { renderer: 'canvas' });
    markRendered(chart, element);
    chart.setOption(lobeOption(state, element.clientWidth));
    // Changing between Cartesian and polar axes replaces the option whole.
    function redraw(whole) {
      state.logMin = lobeFloor(state);
      const option = lobeOption(state, chart.getWidth());
      if (whole) chart.setOption(option, { notMerge: true });
      else chart.setOption({ title: option.title, legend: option.legend, grid: option.grid, xAxis: option.xAxis, yAxis: option.yAxis,
        radiusAxis: option.radiusAxis, series: option.series }, { replaceMerge: ['series'] });
      seriesToggles(chart, bar.controls.series, lobeLegend(state), what);
      describe(element, lobeSummary(state));
    }
    const bar = controlBar(element, [
      { key: 'plane', kind: 'select', label: 'plane', value: state.plane,
        options: [['incidence', 'of incidence'], ['across', 'across it']], handler: (v) => { state.plane = v; redraw(false); } },
      { key: 'axes', kind: 'select', label: 'axes', value: 'cartesian', options: [['cartesian', 'Cartesian'], ['polar', 'polar']],
        handler: (v) => { state.polar = v === 'polar'; redraw(true); } },
      { key: 'scale', kind: 'select', label: 'scale', value: 'log', options: [['log', 'logarithmic'], ['linear', 'linear']],
        handler: (v) => { state.log = v === 'log'; redraw(true); } },
      { key: 'series', kind: 'series' },
      { key: 'reset', kind: 'button', label: 'Reset zoom',
        handler: () => { if (!state.polar) chart.dispatchAction({ type: 'dataZoom', batch: [0, 1].map((i) => ({ dataZoomIndex: i, start: 0, end: 100 })) }); } },
      ...figureControls(state, 'lobe', (type) => api.save(type)),
    ], what);
    seriesToggles(chart, bar.controls.series, lobeLegend(state), what);
    followLegend(chart, bar.controls.series);
    describe(element, lobeSummary(state));
    const shownCurve = () => lobeCurve(state, 'front') || lobeCurve(state, 'back');
    stepTooltip(element, chart, () => (state.polar || !shownCurve() ? 0 : shownCurve().angle_deg.length), (i) => shownCurve().angle_deg[i]);
    keyZoom(element, chart, () => (state.polar ? [] : [0]));
    const relayout = () => {
      if (state.polar) return;
      const option = lobeOption(state, chart.getWidth());
      chart.setOption({ grid: option.grid, xAxis: { interval: option.xAxis.interval } });
    };
    const unfollow = followSize(element, chart, relayout);
    printable(element, chart, relayout);
    const make = (width) => lobeOption(state, width);
    const api = {
      chart,
      bar: bar.bar,
      state,
      update(newLobe, opts) {
        state.lobe = newLobe;
        take(opts);
        redraw(false);
      },
      overlay(measured) {
        state.measured = measured || null;
        redraw(false);
      },
      // Other scenes' lobes drawn with this one: [{ name, color, lobe }].
      pin(list) {
        state.pinned = (list || []).filter((p) => p && p.lobe && Array.isArray(p.lobe.curves));
        redraw(false);
      },
      figure(type, size) {
        return figureFile(chart, state, make, type, size);
      },
      save(type, size) {
        return saveFigure(chart, state, make, type, size);
      },
      dispose() {
        unfollow();
        bar.bar.remove();
        if (element.qelSummary) { element.qelSummary.remove(); element.qelSummary = null; }
        chart.dispose();
      },
    };
    return api;
  }

  // Runs ECharts' code once, a part per task (`next` resolves in a later
  // task), on a chart outside the page that is thrown away: a page that calls
  // it while it loads has no long task when it draws its first real chart,
  // whose first drawing would otherwise run all that code in one task.
  async function warmUp(next) {
    const box = el('div', { 'aria-hidden': 'true' });
    box.style.cssText = 'position:absolute;left:-10000px;top:0;width:480px;height:360px';
    document.body.appendChild(box);
    const chart = echarts.init(box, null, { renderer: 'canvas' });
    const steps = [
      { animation: false, grid: { left: 40, top: 40, width: 300, height: 240 }, xAxis: { type: 'value', min: -1, max: 1 },
        yAxis: { type: 'value', min: -1, max: 1 } },
      { title: { text: 'θ', subtext: 'rays' } },
      { legend: { top: 8, data: ['a', 'b'] } },
      { tooltip: { ...TOOLTIP_STYLE, trigger: 'axis' } },
      { dataZoom: [{ type: 'inside' }] },
      { dataZoom: [{ type: 'inside' }, { type: 'slider' }] },
      { visualMap: { type: 'continuous', min: 0, max: 1, seriesIndex: [], calculable: true, inRange: { color: HEAT } } },
      { graphic: [{ type: 'text', style: { text: 'x' } }] },
      { series: [{ id: 'a', name: 'a', type: 'line', symbol: 'circle', data: [[0, 0], [0.5, 0.5]] }] },
      { series: [{ id: 'b', name: 'b', type: 'scatter', symbol: 'diamond', data: [[0, 0]] }] },
      { series: [{ id: 'c', type: 'custom', renderItem: (p, api) => ({ type: 'group', children: [
        { type: 'rect', shape: { x: api.coord([0, 0])[0], y: 0, width: 4, height: 4 }, style: { fill: '#000' } },
        { type: 'image', style: { image: document.createElement('canvas'), x: 0, y: 0, width: 4, height: 4 } }] }),
        data: [[0]] }] },
    ];
    try {
      for (const option of steps) {
        await next();
        chart.setOption(option);
      }
    } finally {
      chart.dispose();
      box.remove();
    }
  }

  root.QelCharts = {
    sweep,
    directionMap,
    lobe,
    parseMeasured,
    figureSizes: FIGURE_SIZES,
    warmUp,
    download,
    format: { fraction, cosine, degrees, interval, markerName, percent },
    palette: {
      // [role, colour, what it is drawn on]: marks need 3:1, text 4.5:1.
      marks: Object.entries(COLORS).filter(([k]) => !['text', 'muted'].includes(k)).map(([k, c]) => [k, c])
        .concat(HEAT.map((c, i) => ['heat ' + i, c]))
        .concat(Object.entries(MARKERS).map(([k, m]) => ['marker ' + k, m.color])),
      text: [['text', COLORS.text], ['muted', COLORS.muted]],
      background: BACKGROUND,
      markers: MARKERS,
    },
  };
})(typeof window !== 'undefined' ? window : this);
