/*
 * qel-charts.js: the charts of qel-trace's report and of the explorer, drawn
 * with ECharts 6 (the global `echarts`, from echarts.min.js, loaded first).
 * One file, no build step: it works inline in a self-contained page and as a
 * plain script element.  It defines window.QelCharts:
 *
 *   QelCharts.sweep(element, angles)      the sweep chart
 *   QelCharts.directionMap(element, map)  one direction map as a heat map
 *   QelCharts.format                      the number formats of the tooltips
 *                                         (fraction: five decimals), for pages
 *                                         that show the same values as text
 *
 * Each returns { chart, update(newData), dispose() }: `update` takes data of
 * the same shape and keeps the reader's zoom and series toggles; `chart` is
 * the ECharts instance.  Each chart's element gets data-rendered="true" once
 * the chart has finished drawing.
 *
 * Data shapes are those of qel-trace's summary.json.
 *
 * `angles`: the `angles` array, one row per incidence angle, in sweep order:
 *   { polar_deg,                        incidence polar angle in degrees
 *     rays,                             rays traced at this angle
 *     fresnel_transmittance,            the facet's unpolarised Fresnel
 *                                       transmittance (0 under total reflection)
 *     transmitted_fraction, transmitted_fraction_ci95: [low, high], transmitted_rays,
 *                                       rays the facet transmitted
 *     front_fraction, front_fraction_ci95, front_rays,
 *                                       rays leaving on the front side (out.n > 0)
 *     back_fraction, back_fraction_ci95, back_rays,
 *                                       rays leaving on the back side (out.n < 0)
 *     facet_from_behind, note,          optional: the tooltip shows the note
 *                                       when the facet is met from behind
 *     ... }                             further fields are shown where known
 *   Every `*_ci95` is a 95 % binomial interval for the fraction beside it;
 *   a missing interval or count is simply not drawn.
 *
 * `map`: one entry of summary.json's `maps`, the outgoing directions on one
 *   side at one angle, binned by their direction cosines (u, v) = (u.out, v.out):
 *   { polar_deg, side: "front" | "back",
 *     bins_u, bins_v,                   bins along u and along v
 *     extent: [low, high],              both axes span [low, high] (here [-1, 1])
 *     bin_size,                         width of one bin, (high - low) / bins_u
 *     counts: [[...], ...],             bins_v rows of bins_u counts; row j holds
 *                                       v in [low + j bin_size, low + (j+1) bin_size),
 *                                       column i the same for u: row 0 is the
 *                                       lowest v, column 0 the lowest u
 *     rays,                             optional: rays on this side (else the sum)
 *     specular: [{ name, u, v }, ...] } the directions the model's optics name
 *                                       (mirror, refracted, facet transmitted or
 *                                       reflected) on this side; u or v null: none;
 *                                       the legend shows "_" in a name as a space
 *
 * Tooltips are built as DOM with textContent, never from HTML text, so that
 * names coming from a summary file are shown as they are.
 */
(function (root) {
  'use strict';

  var echarts = root.echarts;
  if (!echarts) throw new Error('qel-charts.js needs ECharts (echarts.min.js) loaded first');

  // Colours: distinct for the four sweep series, readable for colour-blind
  // readers (Okabe-Ito), and a perceptually uniform ramp for the heat maps.
  var COLORS = {
    transmitted: '#0072B2',
    fresnel: '#000000',
    front: '#E69F00',
    back: '#009E73'
  };
  var HEAT = ['#440154', '#3b528b', '#21918c', '#5ec962', '#fde725'];
  var MARKER_SYMBOLS = ['diamond', 'triangle', 'rect', 'circle', 'pin', 'arrow'];
  var MARKER_COLORS = ['#D55E00', '#CC79A7', '#56B4E9', '#F0E442', '#ffffff', '#E69F00'];

  // How numbers are shown: fractions with five decimals, angles and
  // direction cosines as given (angles) or with four decimals (cosines).
  function fraction(x) {
    return typeof x === 'number' && isFinite(x) ? x.toFixed(5) : '-';
  }
  function cosine(x) {
    return typeof x === 'number' && isFinite(x) ? x.toFixed(4) : '-';
  }
  function degrees(x) {
    return typeof x === 'number' && isFinite(x) ? String(x) : '-';
  }
  function interval(ci) {
    return Array.isArray(ci) && ci.length === 2 ? '[' + fraction(ci[0]) + ', ' + fraction(ci[1]) + ']' : '';
  }

  function el(tag, attributes, text) {
    var node = document.createElement(tag);
    if (attributes) for (var k in attributes) node.setAttribute(k, attributes[k]);
    if (text !== undefined) node.textContent = text;
    return node;
  }

  function isNumber(x) {
    return typeof x === 'number' && isFinite(x);
  }

  function markRendered(chart, element) {
    chart.on('finished', function () {
      element.setAttribute('data-rendered', 'true');
    });
  }

  var TOOLTIP_STYLE = {
    className: 'qel-tooltip',
    confine: true,
    showDelay: 0,
    hideDelay: 0,
    transitionDuration: 0,
    enterable: false
  };

  // ---- Sweep chart ---------------------------------------------------------

  // The sweep's series, in legend order: key is the summary.json field.
  var SWEEP_SERIES = [
    // The measured fraction as points with their intervals; the Fresnel
    // curve, which they should follow, as a line.
    { key: 'transmitted', name: 'facet transmitted', color: COLORS.transmitted, symbol: 'circle', points: true },
    { key: 'fresnel', name: 'Fresnel transmittance', color: COLORS.fresnel, symbol: 'none', dashed: true },
    { key: 'front', name: 'leaves front side', color: COLORS.front, symbol: 'triangle' },
    { key: 'back', name: 'leaves back side', color: COLORS.back, symbol: 'rect' }
  ];

  function fieldOf(key) {
    return key === 'fresnel' ? 'fresnel_transmittance' : key + '_fraction';
  }

  // An interval drawn as a vertical bar with caps at [x, low, high].
  function errorBar(params, api) {
    var x = api.value(0);
    var low = api.coord([x, api.value(1)]);
    var high = api.coord([x, api.value(2)]);
    var cap = 4;
    var style = { stroke: api.visual('color'), lineWidth: 1.2 };
    return {
      type: 'group',
      children: [
        { type: 'line', shape: { x1: low[0], y1: low[1], x2: high[0], y2: high[1] }, style: style },
        { type: 'line', shape: { x1: low[0] - cap, y1: low[1], x2: low[0] + cap, y2: low[1] }, style: style },
        { type: 'line', shape: { x1: high[0] - cap, y1: high[1], x2: high[0] + cap, y2: high[1] }, style: style }
      ]
    };
  }

  function sweepSeries(angles) {
    var series = [];
    SWEEP_SERIES.forEach(function (s) {
      var field = fieldOf(s.key);
      series.push({
        id: s.key,
        name: s.name,
        type: 'line',
        color: s.color,
        symbol: s.symbol,
        symbolSize: s.symbol === 'none' ? 0 : 7,
        showSymbol: s.symbol !== 'none',
        lineStyle: { width: s.points ? 0 : 1.5, type: s.dashed ? 'dashed' : 'solid' },
        emphasis: { focus: 'none', scale: 1.6 },
        z: s.key === 'transmitted' ? 4 : 3,
        data: angles.map(function (a) {
          return [a.polar_deg, isNumber(a[field]) ? a[field] : null];
        })
      });
      if (s.key === 'fresnel') return;
      // The interval, under the same name so that the legend toggles both.
      series.push({
        id: s.key + '_ci95',
        name: s.name,
        type: 'custom',
        color: s.color,
        renderItem: errorBar,
        silent: true,
        tooltip: { show: false },
        encode: { x: 0, y: [1, 2] },
        z: 2,
        data: angles
          .filter(function (a) {
            var ci = a[field + '_ci95'];
            return Array.isArray(ci) && isNumber(ci[0]) && isNumber(ci[1]);
          })
          .map(function (a) {
            var ci = a[field + '_ci95'];
            return [a.polar_deg, ci[0], ci[1]];
          })
      });
    });
    return series;
  }

  // The x axis spans the swept angles and 2 % more on each side, so that the
  // first and last points sit inside the plot, where the pointer reaches them
  // (a single angle gets a degree each side).
  function sweepRange(angles) {
    var xs = angles.map(function (a) { return a.polar_deg; }).filter(isNumber);
    if (xs.length === 0) return { min: 0, max: 90 };
    var low = Math.min.apply(null, xs), high = Math.max.apply(null, xs);
    var pad = high > low ? 0.02 * (high - low) : 1;
    return { min: low - pad, max: high + pad };
  }

  // The tooltip for the angle under the pointer: each shown series' value,
  // its interval and its count of rays, as a table.
  function sweepTooltip(state, params) {
    if (!Array.isArray(params)) params = [params];
    var shown = {};
    var index = -1;
    params.forEach(function (p) {
      if (p.seriesType !== 'line') return;
      shown[p.seriesId] = true;
      if (index < 0) index = p.dataIndex;
    });
    var row = state.angles[index];
    if (!row) return '';
    var box = el('div', { 'class': 'qel-sweep-tooltip', 'data-index': String(index) });
    var head = el('div', { 'class': 'qel-tooltip-head' });
    head.appendChild(document.createTextNode('θ = '));
    head.appendChild(el('span', { 'data-key': 'polar_deg' }, degrees(row.polar_deg)));
    head.appendChild(document.createTextNode('°'));
    if (isNumber(row.rays)) {
      head.appendChild(document.createTextNode(', '));
      head.appendChild(el('span', { 'data-key': 'rays' }, String(row.rays)));
      head.appendChild(document.createTextNode(' rays'));
    }
    box.appendChild(head);
    var table = el('table');
    SWEEP_SERIES.forEach(function (s) {
      if (!shown[s.key]) return;
      var field = fieldOf(s.key);
      var tr = el('tr', { 'data-key': field });
      var mark = el('td');
      mark.appendChild(el('span', { 'class': 'qel-swatch', style:
        'display:inline-block;width:10px;height:10px;border-radius:5px;background:' + s.color }));
      tr.appendChild(mark);
      tr.appendChild(el('td', null, s.name));
      tr.appendChild(el('td', { 'class': 'qel-value', 'data-part': 'value' }, fraction(row[field])));
      var ci = row[field + '_ci95'];
      tr.appendChild(el('td', { 'data-part': 'ci95' }, Array.isArray(ci) ? '95 % ' + interval(ci) : ''));
      var count = row[s.key + '_rays'];
      tr.appendChild(el('td', { 'data-part': 'rays' }, isNumber(count) ? count + ' rays' : ''));
      table.appendChild(tr);
    });
    box.appendChild(table);
    if (row.facet_from_behind && row.note)
      box.appendChild(el('div', { 'class': 'qel-tooltip-note', 'data-key': 'note',
                                  style: 'white-space:normal;max-width:420px' }, String(row.note)));
    return box;
  }

  function sweepOption(state) {
    var range = sweepRange(state.angles);
    return {
      animation: false,
      grid: { left: 64, right: 32, top: 56, bottom: 84 },
      legend: { top: 8, data: SWEEP_SERIES.map(function (s) { return s.name; }) },
      tooltip: Object.assign({
        trigger: 'axis',
        axisPointer: { type: 'line', snap: true },
        formatter: function (params) { return sweepTooltip(state, params); }
      }, TOOLTIP_STYLE),
      toolbox: { right: 16, top: 4, feature: { dataZoom: { yAxisIndex: 'none' }, restore: {} } },
      dataZoom: [
        { type: 'inside', xAxisIndex: 0, filterMode: 'none' },
        { type: 'slider', xAxisIndex: 0, filterMode: 'none', bottom: 12, height: 22 },
        { type: 'inside', yAxisIndex: 0, filterMode: 'none', zoomOnMouseWheel: 'shift', moveOnMouseMove: false }
      ],
      xAxis: {
        type: 'value', name: 'incidence polar angle θ (°)', nameLocation: 'middle', nameGap: 28,
        min: range.min, max: range.max,
        // The padded ends are no round numbers: no labels there.
        axisLabel: { showMinLabel: false, showMaxLabel: false }
      },
      yAxis: { type: 'value', name: 'fraction of rays', min: 0, max: 1 },
      series: sweepSeries(state.angles)
    };
  }

  function sweep(element, angles) {
    var state = { angles: angles || [] };
    var chart = echarts.init(element, null, { renderer: 'canvas' });
    markRendered(chart, element);
    chart.setOption(sweepOption(state));
    return {
      chart: chart,
      update: function (newAngles) {
        state.angles = newAngles || [];
        var range = sweepRange(state.angles);
        chart.setOption({ xAxis: { min: range.min, max: range.max }, series: sweepSeries(state.angles) });
      },
      dispose: function () { chart.dispose(); }
    };
  }

  // ---- Direction map -------------------------------------------------------

  // Bins with rays as [u0, v0, u1, v1, count, log10(count)]; empty bins are
  // left out, so the page shows where rays went and nothing else.
  function mapCells(map) {
    var low = map.extent ? map.extent[0] : -1;
    var size = isNumber(map.bin_size) ? map.bin_size : ((map.extent ? map.extent[1] : 1) - low) / map.bins_u;
    var cells = [];
    var max = 0, total = 0;
    (map.counts || []).forEach(function (row, j) {
      row.forEach(function (count, i) {
        if (!(count > 0)) return;
        var u0 = low + i * size, v0 = low + j * size;
        cells.push([u0, v0, u0 + size, v0 + size, count, Math.log10(count)]);
        if (count > max) max = count;
        total += count;
      });
    });
    return { cells: cells, max: max, total: total };
  }

  function heatCell(params, api) {
    var a = api.coord([api.value(0), api.value(1)]);
    var b = api.coord([api.value(2), api.value(3)]);
    var x = Math.min(a[0], b[0]), y = Math.min(a[1], b[1]);
    return {
      type: 'rect',
      // At least a pixel, so that single bins stay visible when zoomed out.
      shape: { x: x, y: y, width: Math.max(1, Math.abs(b[0] - a[0])), height: Math.max(1, Math.abs(b[1] - a[1])) },
      // A hairline of the same colour closes the seams between neighbours.
      style: { fill: api.visual('color'), stroke: api.visual('color'), lineWidth: 0.5 }
    };
  }

  // The edge of the disc of possible direction cosines, u^2 + v^2 = 1.
  function unitCircle() {
    var points = [];
    for (var k = 0; k <= 180; ++k) {
      var t = (2 * Math.PI * k) / 180;
      points.push([Math.cos(t), Math.sin(t)]);
    }
    return points;
  }

  function mapTooltip(state, p) {
    var box = el('div', { 'class': 'qel-map-tooltip' });
    if (p.seriesId === 'rays') {
      var c = p.value;
      box.setAttribute('data-kind', 'bin');
      box.appendChild(el('div', { 'class': 'qel-tooltip-head' },
        'u ∈ [' + cosine(c[0]) + ', ' + cosine(c[2]) + '), v ∈ [' + cosine(c[1]) + ', ' + cosine(c[3]) + ')'));
      var line = el('div');
      line.appendChild(el('span', { 'data-key': 'count' }, String(c[4])));
      line.appendChild(document.createTextNode(' rays, ' +
        (state.total > 0 ? (100 * c[4] / state.total).toFixed(3) : '0') + ' % of those mapped on this side'));
      box.appendChild(line);
    } else if (p.seriesType === 'scatter') {
      box.setAttribute('data-kind', 'specular');
      box.appendChild(el('div', { 'class': 'qel-tooltip-head', 'data-key': 'name' }, p.seriesName));
      box.appendChild(el('div', null, '(u, v) = (' + cosine(p.value[0]) + ', ' + cosine(p.value[1]) + ')'));
    } else {
      return '';
    }
    return box;
  }

  // A specular direction's name as the legend shows it: "surface_mirror"
  // reads "surface mirror".
  function markerName(name) {
    return String(name).replace(/_/g, ' ');
  }

  function mapSeries(state) {
    var map = state.map;
    var series = [{
      id: 'rays', name: 'rays', type: 'custom', renderItem: heatCell, color: HEAT[2],
      encode: { x: [0, 2], y: [1, 3], tooltip: [4] }, z: 1,
      data: state.heat.cells
    }, {
      id: 'horizon', name: 'unit circle', type: 'line', data: unitCircle(), silent: true, symbol: 'none',
      color: '#888888', lineStyle: { width: 1, type: 'dotted' }, tooltip: { show: false }, z: 2
    }];
    (map.specular || []).forEach(function (s, k) {
      if (!isNumber(s.u) || !isNumber(s.v)) return;
      series.push({
        id: 'specular-' + k, name: markerName(s.name), type: 'scatter', z: 5,
        symbol: MARKER_SYMBOLS[k % MARKER_SYMBOLS.length], symbolSize: 14,
        itemStyle: { color: 'rgba(0,0,0,0)', borderColor: MARKER_COLORS[k % MARKER_COLORS.length], borderWidth: 2.5 },
        emphasis: { scale: 1.4 },
        data: [[s.u, s.v]]
      });
    });
    return series;
  }

  function mapOption(state) {
    var map = state.map;
    var heat = state.heat;
    var rays = isNumber(map.rays) ? map.rays : heat.total;
    var low = map.extent ? map.extent[0] : -1, high = map.extent ? map.extent[1] : 1;
    var axis = function (name) {
      return { type: 'value', name: name, nameLocation: 'middle', nameGap: 26, min: low, max: high,
               splitLine: { lineStyle: { color: '#eeeeee' } } };
    };
    var maxLog = heat.max > 1 ? Math.log10(heat.max) : 1;
    return {
      animation: false,
      title: {
        text: 'θ = ' + degrees(map.polar_deg) + '°, ' + String(map.side) + ' side',
        subtext: rays + ' rays in ' + map.bins_u + ' × ' + map.bins_v + ' bins',
        left: 'center', top: 0, textStyle: { fontSize: 14 }
      },
      grid: state.grid,
      // Plain, so that it wraps: two rows are kept free for it.
      legend: { top: 44, left: 24, right: 24 },
      tooltip: Object.assign({
        trigger: 'item',
        formatter: function (p) { return mapTooltip(state, p); }
      }, TOOLTIP_STYLE),
      toolbox: { right: 8, top: 0, feature: { dataZoom: {}, restore: {} } },
      dataZoom: [
        { type: 'inside', xAxisIndex: 0, filterMode: 'none' },
        { type: 'inside', yAxisIndex: 0, filterMode: 'none' }
      ],
      visualMap: {
        type: 'continuous', seriesIndex: 0, dimension: 5, min: 0, max: maxLog, calculable: true,
        right: 8, top: 'middle', itemHeight: 160, text: ['rays', ''], inRange: { color: HEAT },
        formatter: function (value) { return String(Math.round(Math.pow(10, value))); }
      },
      xAxis: axis('u · out'),
      yAxis: axis('v · out'),
      series: mapSeries(state)
    };
  }

  // A square plotting area, as large as the element allows, so that a
  // circle of directions looks round.
  function squareGrid(element) {
    var margin = { left: 56, right: 96, top: 104, bottom: 48 };
    var side = Math.max(60, Math.min(element.clientWidth - margin.left - margin.right,
                                     element.clientHeight - margin.top - margin.bottom));
    return { left: margin.left, top: margin.top, width: side, height: side };
  }

  function directionMap(element, map) {
    var state = { map: map, heat: mapCells(map), grid: squareGrid(element) };
    var chart = echarts.init(element, null, { renderer: 'canvas' });
    markRendered(chart, element);
    chart.setOption(mapOption(state));
    return {
      chart: chart,
      update: function (newMap) {
        state.map = newMap;
        state.heat = mapCells(newMap);
        var option = mapOption(state);
        // Keep the reader's zoom and toggles; replace the data and scales.
        chart.setOption({ title: option.title, visualMap: option.visualMap, series: option.series },
                        { replaceMerge: ['series'] });
      },
      dispose: function () { chart.dispose(); }
    };
  }

  root.QelCharts = {
    sweep: sweep,
    directionMap: directionMap,
    // The number formats of the tooltips, for pages that show the same values.
    format: { fraction: fraction, cosine: cosine, degrees: degrees, interval: interval, markerName: markerName }
  };
})(typeof window !== 'undefined' ? window : this);
