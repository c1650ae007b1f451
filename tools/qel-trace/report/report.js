/*
 * The page script of report.html: builds the report from the run's
 * summary.json, which the page carries in the script element #qel-summary
 * (of type application/json).  Every string from the summary (the library's
 * label, paths, the command line, warnings) enters the page through
 * textContent or as chart data, never as HTML.
 *
 * When every chart has drawn, <body> gets data-ready="true".
 */
(function () {
  'use strict';

  var summary = JSON.parse(document.getElementById('qel-summary').textContent);
  var main = document.getElementById('report');
  var format = QelCharts.format;

  function el(tag, attributes, text) {
    var node = document.createElement(tag);
    if (attributes) for (var k in attributes) node.setAttribute(k, attributes[k]);
    if (text !== undefined && text !== null) node.textContent = String(text);
    return node;
  }
  function add(parent, tag, attributes, text) {
    var node = el(tag, attributes, text);
    parent.appendChild(node);
    return node;
  }
  function isNumber(x) {
    return typeof x === 'number' && isFinite(x);
  }
  function section(title, id) {
    var s = add(main, 'section', { id: id });
    add(s, 'h2', null, title);
    return s;
  }
  // A definition list of [term, value, field] rows; rows without a value are
  // left out.  `field` names the summary.json field for readers and tests.
  function facts(parent, rows) {
    var dl = add(parent, 'dl', { 'class': 'facts' });
    rows.forEach(function (r) {
      if (r[1] === undefined || r[1] === null || r[1] === '') return;
      add(dl, 'dt', null, r[0]);
      var dd = add(dl, 'dd', r[2] ? { 'data-field': r[2] } : null, typeof r[1] === 'object' ? JSON.stringify(r[1]) : r[1]);
      if (r[3]) dd.className = r[3];
    });
    return dl;
  }

  var library = summary.library && typeof summary.library === 'object' ? summary.library : { path: summary.library };
  var label = library.label !== undefined ? library.label : summary.parameter_1_label;
  var angles = Array.isArray(summary.angles) ? summary.angles : [];
  var maps = Array.isArray(summary.maps) ? summary.maps : [];

  // The seed rule as a name and what it does, or as given.
  function seedRule(rule) {
    if (!rule || typeof rule !== 'object') return rule;
    var parts = [rule.name, rule.rule].filter(function (x) { return x !== undefined && x !== null && x !== ''; });
    if (rule.seed !== undefined) parts.push('seed ' + rule.seed);
    return parts.join(', ');
  }

  // ---- Heading and run -------------------------------------------------------
  var header = add(main, 'header');
  add(header, 'h1', null, 'qel-trace report');
  var lead = add(header, 'p', { 'class': 'lead' });
  lead.appendChild(document.createTextNode('Parameter 1 of the library is labelled '));
  add(lead, 'q', { 'data-field': 'library.label' }, label);
  lead.appendChild(document.createTextNode('.'));
  if (summary.interrupted === true)
    add(header, 'p', { 'class': 'alert', 'data-field': 'interrupted' },
        'This run was interrupted' + (summary.message ? ' (' + summary.message + ')' : '') +
        ': the angles below are those traced before it stopped.');
  document.title = 'qel-trace report' + (angles.length ? ' (' + angles.length + ' angles)' : '');

  var run = section('Run', 'run');
  facts(run, [
    ['library', library.path, 'library.path', 'path'],
    ['library size', isNumber(library.size) ? library.size + ' bytes' : undefined, 'library.size'],
    ['library SHA-256', library.sha256, 'library.sha256', 'hash'],
    ['library file version', library.file_version || undefined, 'library.file_version'],
    ['parameter 1 label', label, 'library.label'],
    ['tool version', summary.tool_version, 'tool_version'],
    ['platform', summary.platform, 'platform'],
    ['threads', summary.threads, 'threads'],
    ['seed rule', seedRule(summary.seed_rule), 'seed_rule'],
    ['started (UTC)', summary.started_utc, 'started_utc'],
    ['elapsed', isNumber(summary.elapsed_s) ? summary.elapsed_s + ' s' : undefined, 'elapsed_s']
  ]);

  if (Array.isArray(summary.command_line)) {
    add(run, 'h3', null, 'Command line');
    // One element per argument, so that spaces and quotes inside an argument
    // stay visible as part of it.
    var line = add(run, 'p', { id: 'command-line', 'class': 'command-line' });
    summary.command_line.forEach(function (arg, i) {
      if (i > 0) line.appendChild(document.createTextNode(' '));
      add(line, 'code', { 'class': 'arg' }, arg);
    });
    // The same as one line, quoted for the shell it ran from, to paste back.
    if (typeof summary.command_line_text === 'string') {
      var paste = add(run, 'p', { 'class': 'command-line' },
                      summary.command_line_shell === 'cmd' ? 'In a Command Prompt: ' : 'In a shell: ');
      add(paste, 'code', { id: 'command-line-text' }, summary.command_line_text);
    }
  }
  if (Array.isArray(summary.files) && summary.files.length) {
    add(run, 'h3', null, 'Files written');
    var files = add(run, 'ul', { id: 'files' });
    summary.files.forEach(function (f) { add(files, 'li', null, f); });
  }
  if (Array.isArray(summary.warnings) && summary.warnings.length) {
    add(run, 'h3', null, 'Warnings');
    var warnings = add(run, 'ul', { id: 'warnings', 'class': 'alert' });
    summary.warnings.forEach(function (w) { add(warnings, 'li', null, w); });
  }

  // ---- Scene ------------------------------------------------------------------
  if (summary.scene && typeof summary.scene === 'object') {
    var scene = section('Scene', 'scene');
    facts(scene, Object.keys(summary.scene).map(function (k) {
      var v = summary.scene[k];
      return [k.replace(/_/g, ' '), Array.isArray(v) ? '(' + v.join(', ') + ')' : v, 'scene.' + k];
    }));
  }

  // ---- Summary table ------------------------------------------------------------
  // Columns: [heading, field, how shown, optional]; a column none of whose
  // rows has its field is left out, and so is an optional one that is zero
  // (or false) at every angle, which the note below the table then names.
  var COLUMNS = [
    ['θ (°)', 'polar_deg', format.degrees],
    ['rays', 'rays', String],
    ['Fresnel', 'fresnel_transmittance', format.fraction],
    ['transmitted', 'transmitted_fraction', format.fraction],
    ['95 % interval', 'transmitted_fraction_ci95', format.interval],
    ['front', 'front_fraction', format.fraction],
    ['95 % interval', 'front_fraction_ci95', format.interval],
    ['back', 'back_fraction', format.fraction],
    ['95 % interval', 'back_fraction_ci95', format.interval],
    ['diffuse', 'diffuse_fraction', format.fraction, true],
    ['in plane', 'in_plane_fraction', format.fraction, true],
    ['NaN', 'nan_fraction', format.fraction, true],
    ['unexplained rays', 'unexplained_rays', String, true],
    ['non-zero returns', 'nonzero_returns', String, true],
    ['facet from behind', 'facet_from_behind', function (x) { return x ? 'yes' : 'no'; }, true]
  ];
  if (angles.length) {
    var table_section = section('Summary', 'summary');
    add(table_section, 'p', { 'class': 'note' },
        'Fractions of the rays traced at each incidence angle: transmitted by the facet, leaving the film on ' +
        'its front side (out · n > 0) and on its back side (out · n < 0), given the diffuse fallback, and NaN. ' +
        'Fresnel is the facet\'s unpolarised transmittance that the transmitted fraction estimates.' +
        (summary.interval ? ' Intervals: ' + summary.interval + '.' : ''));
    var present = COLUMNS.filter(function (c) {
      return angles.some(function (a) { return a[c[1]] !== undefined && a[c[1]] !== null; });
    });
    var zero = present.filter(function (c) {
      return c[3] && angles.every(function (a) { return !a[c[1]]; });
    });
    var columns = present.filter(function (c) { return zero.indexOf(c) < 0; });
    var wrap = add(table_section, 'div', { 'class': 'table-wrap' });
    var table = add(wrap, 'table', { id: 'summary-table' });
    var head = add(add(table, 'thead'), 'tr');
    columns.forEach(function (c) { add(head, 'th', { scope: 'col' }, c[0]); });
    var body = add(table, 'tbody');
    angles.forEach(function (a) {
      var tr = add(body, 'tr');
      columns.forEach(function (c) {
        var v = a[c[1]];
        add(tr, 'td', { 'data-field': c[1] }, v === undefined || v === null ? '-' : c[2](v));
      });
      if (a.note) tr.title = String(a.note);
    });
    if (zero.length)
      add(table_section, 'p', { 'class': 'note', id: 'zero-columns' },
          'Zero at every angle, so not shown: ' + zero.map(function (c) { return c[0]; }).join(', ') + '.');
    var notes = angles.filter(function (a) { return a.note; });
    if (notes.length) {
      var list = add(table_section, 'ul', { 'class': 'note', id: 'angle-notes' });
      notes.forEach(function (a) { add(list, 'li', null, 'θ = ' + format.degrees(a.polar_deg) + '°: ' + a.note); });
    }
  }

  // ---- Charts -------------------------------------------------------------------
  var charts = [];
  if (angles.length) {
    var sweep = section('Sweep', 'sweep');
    add(sweep, 'p', { 'class': 'note' },
        'Hover a point for its values; scroll to zoom and drag to pan (shift + scroll zooms the fractions), ' +
        'click a legend entry to hide or show its series.  Bars are 95 % binomial intervals.');
    var sweep_chart = add(sweep, 'div', { 'class': 'chart sweep-chart', id: 'sweep-chart', 'data-chart': 'sweep' });
    charts.push({ element: sweep_chart, make: function () { return QelCharts.sweep(sweep_chart, angles); } });
  }
  if (maps.length) {
    var map_section = section('Direction maps', 'maps');
    add(map_section, 'p', { 'class': 'note' },
        'Where the rays leave, by their direction cosines (u · out, v · out) in the surface frame, one map per ' +
        'side; colour is the count of rays in a bin on a logarithmic scale.  Markers are the directions the ' +
        'optics name.  Hover a bin or a marker for its values; scroll to zoom, drag to pan, click a legend ' +
        'entry to hide or show it.');
    var grid = add(map_section, 'div', { 'class': 'map-grid' });
    maps.forEach(function (m, k) {
      var box = add(grid, 'div', { 'class': 'chart map-chart', id: 'map-chart-' + k, 'data-chart': 'map',
                                   'data-map-index': String(k) });
      charts.push({ element: box, make: function () { return QelCharts.directionMap(box, m); } });
    });
  }
  if (summary.convention) {
    var convention = section('Direction convention', 'convention');
    add(convention, 'pre', null, summary.convention);
  }

  // Draw, then tell readers and tests when every chart has finished.
  window.qelReport = { summary: summary, charts: [] };
  charts.forEach(function (c) { window.qelReport.charts.push(c.make()); });
  function ready() {
    var done = charts.every(function (c) { return c.element.getAttribute('data-rendered') === 'true'; });
    if (done) document.body.setAttribute('data-ready', 'true');
    else window.requestAnimationFrame(ready);
  }
  ready();
  window.addEventListener('resize', function () {
    window.qelReport.charts.forEach(function (c) { c.chart.resize(); });
  });
})();
