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

  const summary = JSON.parse(document.getElementById('qel-summary').textContent);
  const main = document.getElementById('report');
  const format = QelCharts.format;

  function el(tag, attributes, text) {
    const node = document.createElement(tag);
    if (attributes) for (const k in attributes) node.setAttribute(k, attributes[k]);
    if (text !== undefined && text !== null) node.textContent = String(text);
    return node;
  }
  function add(parent, tag, attributes, text) {
    const node = el(tag, attributes, text);
    parent.appendChild(node);
    return node;
  }
  function isNumber(x) {
    return typeof x === 'number' && isFinite(x);
  }
  function section(title, id) {
    const s = add(main, 'section', { id: id });
    add(s, 'h2', null, title);
    return s;
  }
  // A definition list of [term, value, field] rows; rows without a value are
  // left out.  `field` names the summary.json field for readers and tests.
  function facts(parent, rows) {
    const dl = add(parent, 'dl', { 'class': 'facts' });
    rows.forEach((r) => {
      if (r[1] === undefined || r[1] === null || r[1] === '') return;
      add(dl, 'dt', null, r[0]);
      const dd = add(dl, 'dd', r[2] ? { 'data-field': r[2] } : null, typeof r[1] === 'object' ? JSON.stringify(r[1]) : r[1]);
      if (r[3]) dd.className = r[3];
    });
    return dl;
  }

  const library = summary.library && typeof summary.library === 'object' ? summary.library : { path: summary.library };
  const label = library.label !== undefined ? library.label : summary.parameter_1_label;
  const angles = Array.isArray(summary.angles) ? summary.angles : [];
  const maps = Array.isArray(summary.maps) ? summary.maps : [];

  // The seed rule as a name and what it does, or as given.
  function seedRule(rule) {
    if (!rule || typeof rule !== 'object') return rule;
    const parts = [rule.name, rule.rule].filter((x) => x !== undefined && x !== null && x !== '');
    if (rule.seed !== undefined) parts.push('seed ' + rule.seed);
    return parts.join(', ');
  }

  // A duration as a person reads it: three significant digits below a minute
  // (0.337 s, 12.4 s), then minutes and whole seconds (3 min 05 s), hours and minutes.
  function duration(seconds) {
    if (!(seconds >= 0)) return String(seconds) + ' s';
    if (seconds < 60) return (seconds < 0.001 ? seconds.toPrecision(2) : Number(seconds.toPrecision(3)).toString()) + ' s';
    const s = Math.round(seconds);
    if (s < 3600) return Math.floor(s / 60) + ' min ' + String(s % 60).padStart(2, '0') + ' s';
    return Math.floor(s / 3600) + ' h ' + String(Math.floor((s % 3600) / 60)).padStart(2, '0') + ' min';
  }

  // ---- Heading and run -------------------------------------------------------
  const header = add(main, 'header');
  add(header, 'h1', null, 'qel-trace report');
  const lead = add(header, 'p', { 'class': 'lead' });
  lead.appendChild(document.createTextNode('Parameter 1 of the library is labelled '));
  add(lead, 'q', { 'data-field': 'library.label' }, label);
  lead.appendChild(document.createTextNode('.'));
  if (summary.interrupted === true)
    add(header, 'p', { 'class': 'alert', 'data-field': 'interrupted' },
        'This run was ' + (summary.ended_by_library === true ? 'ended by the scatter library' : 'interrupted') +
        (summary.message ? ' (' + summary.message + ')' : '') +
        ': the angles below are those traced before it stopped.');
  document.title = 'qel-trace report' + (angles.length ? ' (' + angles.length + ' angles)' : '');

  // The scene in one line, under the heading: what every chart below shows.
  const scene = summary.scene && typeof summary.scene === 'object' ? summary.scene : null;
  function sceneLine() {
    if (!scene) return '';
    const parts = [];
    if (isNumber(scene.index_arrived) && isNumber(scene.index_entered))
      parts.push('index ' + scene.index_arrived + ' → ' + scene.index_entered);
    if (scene.mode) parts.push(String(scene.mode));
    if (isNumber(scene.orientation_deg)) parts.push('orientation ' + scene.orientation_deg + '°');
    if (isNumber(scene.azimuth_deg)) parts.push('azimuth φ ' + scene.azimuth_deg + '°');
    if (Array.isArray(scene.normal)) parts.push('normal (' + scene.normal.join(', ') + ')');
    if (isNumber(scene.rays_per_angle)) parts.push(scene.rays_per_angle.toLocaleString('en') + ' rays per angle');
    const rule = summary.seed_rule && typeof summary.seed_rule === 'object' ? summary.seed_rule : null;
    if (rule) parts.push('seeds ' + rule.name + ' from ' + rule.seed);
    return parts.join(', ');
  }
  if (scene) {
    const line = add(header, 'p', { 'class': 'scene-line', id: 'scene-line' });
    add(line, 'strong', null, 'Scene: ');
    line.appendChild(document.createTextNode(sceneLine() + '.'));
  }

  // What a saved figure says it shows: the scene, the library (its label and
  // the start of its SHA-256), the versions and the date.
  function caption() {
    const lines = [];
    if (scene) lines.push('Scene: ' + sceneLine() + '.');
    const lib = ['Library: "' + label + '"'];
    if (typeof library.sha256 === 'string') lib.push('SHA-256 ' + library.sha256.slice(0, 12) + '…');
    lib.push(library.file_version ? 'file version ' + library.file_version : 'no file version');
    lines.push(lib.join(', ') + '; qel-trace ' + summary.tool_version +
               (summary.check && summary.check.release ? ', checked against ' + summary.check.release : '') +
               '; traced ' + String(summary.started_utc || '').replace('T', ' ').replace('Z', ' UTC') + '.');
    return lines.join('\n');
  }

  // ---- A comparison (qel-trace --compare) -----------------------------------------
  // Side A is the report's own run, side B is drawn over it in its colour.
  const compare = summary.compare && typeof summary.compare === 'object' ? summary.compare : null;
  const B_COLOR = '#6A3D9A';
  function sideName(side) {
    if (!side || typeof side !== 'object') return '';
    if (compare.mode === 'scenes') return side === compare.a ? 'the scene above' :
      'the scene with ' + (compare.change ? compare.change.option + ' ' + compare.change.value : 'a change');
    const lib = side.library && typeof side.library === 'object' ? side.library : {};
    return '"' + lib.label + '" (' + lib.path + ', SHA-256 ' + String(lib.sha256 || '').slice(0, 12) + '…)';
  }
  // The result in one line under the heading; the details after the charts.
  if (compare)
    add(header, 'p', { 'class': 'verdict-line', id: 'compare-verdict' },
        'Comparison of A and B: ' + compare.verdict + ' (details below the charts; B drawn in purple).');
  function comparisonSection() {
    const cmp = section('Comparison', 'compare');
    facts(cmp, [
      ['A (points and lines of the charts)', sideName(compare.a), 'compare.a'],
      ['B (drawn over them, purple)', sideName(compare.b), 'compare.b'],
      ['bits', compare.bits && typeof compare.bits === 'object'
        ? compare.bits.rays_differing + ' of ' + compare.bits.rays_compared + ' rays differ (' + compare.bits.what + ')'
        : 'not compared: the two scenes trace other rays', 'compare.bits'],
      ['statistics', compare.statistics ? compare.statistics.method + ', family error rate ' +
        compare.statistics.family_error_rate : undefined, 'compare.statistics.method'],
    ]);
    const stats = compare.statistics && Array.isArray(compare.statistics.angles) ? compare.statistics.angles : [];
    const bitsAt = {};
    if (compare.bits && Array.isArray(compare.bits.angles)) compare.bits.angles.forEach((a) => { bitsAt[a.polar_deg] = a; });
    const wrap = add(cmp, 'div', { 'class': 'table-wrap', tabindex: '0', role: 'region', 'aria-label': 'Comparison per angle, scrolls sideways' });
    const table = add(wrap, 'table', { id: 'compare-table' });
    const head = add(add(table, 'thead'), 'tr');
    ['θ (°)', 'A transmitted', 'B transmitted', 'p', 'differ', 'rays differing in bits'].forEach((h) => add(head, 'th', { scope: 'col' }, h));
    const body = add(table, 'tbody');
    stats.forEach((a) => {
      const tr = add(body, 'tr', a.differ ? { 'class': 'alert' } : null);
      const bits = bitsAt[a.polar_deg];
      [format.degrees(a.polar_deg), format.fraction(a.a_transmitted_fraction), format.fraction(a.b_transmitted_fraction),
       isNumber(a.p_value) ? a.p_value.toPrecision(2) : '-', a.differ ? 'yes' : 'no',
       bits ? bits.rays_differing + ' of ' + bits.rays : '-'].forEach((v) => add(tr, 'td', null, v));
    });
  }
  const pinnedB = compare && compare.b && Array.isArray(compare.b.angles)
    ? [{ name: 'B: ' + (compare.mode === 'scenes' && compare.change ? compare.change.option + ' ' + compare.change.value
      : (compare.b.library || {}).label + ' (' + String((compare.b.library || {}).sha256 || '').slice(0, 8) + '…)'),
         color: B_COLOR, angles: compare.b.angles, lobe: compare.b.lobe }]
    : [];

  // ---- Charts -------------------------------------------------------------------
  // First after the heading (and the verdict): the sweep, which shows whether
  // the facet follows Fresnel, then the maps; the run's details below.
  const charts = [];
  const curve = summary.fresnel_curve && typeof summary.fresnel_curve === 'object' ? summary.fresnel_curve : null;
  const behindAngles = angles.filter((a) => a.facet_from_behind).map((a) => a.polar_deg);
  if (angles.length) {
    const sweep = section('Sweep', 'sweep');
    // Two lines at the report's full width, so that a verdict banner of a few
    // lines and the whole sweep still fit the first screen.
    add(sweep, 'p', { 'class': 'note wide' },
        'The facet\'s transmitted fraction (points, 95 % binomial intervals as bars) against the Fresnel ' +
        'transmittance (line, computed by the tool every ' + (curve && curve.step_deg ? curve.step_deg : 0.25) +
        '°), beside the fractions leaving each side and sent to the diffuse fallback.');
    if (behindAngles.length)
      add(sweep, 'p', { 'class': 'note wide behind-note', id: 'behind-note' },
          'Shaded: the angles where the ray, as it leaves the surface (s), travels against the facet\'s axis (a), a · s < 0, ' +
          'so it meets the facet from behind; the model then reflects every ray, although the Fresnel transmittance is positive.');
    // Equal seeds at every angle: neighbouring angles share their noise.
    if (angles.length > 2 && scene && isNumber(scene.rays_per_angle) && scene.rays_per_angle < 100000)
      add(sweep, 'p', { 'class': 'note wide', id: 'seed-note' },
          'Every angle uses the same seeds, so with ' + scene.rays_per_angle.toLocaleString('en') + ' rays per angle the ' +
          'noise of neighbouring angles is correlated: a run of points all a little above or below the curve is one ' +
          'sample, not a bias; judge it by the intervals.');
    const sweep_box = add(sweep, 'div', { 'class': 'chart-box' });
    const sweep_chart = add(sweep_box, 'div', { 'class': 'chart sweep-chart', id: 'sweep-chart', 'data-chart': 'sweep',
                                              'aria-label': 'Sweep over the incidence angle' });
    // How to use the chart, under it: the first screen keeps the banner and
    // the whole chart.
    add(sweep, 'p', { 'class': 'note wide' },
        'Hover for values, or focus the chart and use the arrow keys; scroll to zoom (shift: the fractions), drag to ' +
        'pan; click a legend entry or use Series to hide it.');
    charts.push({ element: sweep_chart, make: function () {
      const made = QelCharts.sweep(sweep_chart, angles, { curve: curve, name: 'sweep', caption: caption });
      if (pinnedB.length) made.pin(pinnedB);
      return made;
    } });
  }
  if (maps.length) {
    const map_section = section('Direction maps', 'maps');
    add(map_section, 'p', { 'class': 'note' },
        'Where the rays leave, by their direction cosines (u · out, v · out) in the surface frame, one map per ' +
        'side; colour is the count of rays in a bin (logarithmic or linear), every bin with rays drawn at least ' +
        'a few pixels wide.  Markers are the directions the optics name, each shape always the same direction.  ' +
        'Hover a bin for its count and share, then any marker there; scroll to zoom, drag to pan.');
    const grid = add(map_section, 'div', { 'class': 'map-grid' });
    maps.forEach((m, k) => {
      const cell = add(grid, 'div', { 'class': 'chart-box' });
      const box = add(cell, 'div', { 'class': 'chart map-chart', id: 'map-chart-' + k, 'data-chart': 'map',
                                   'data-map-index': String(k),
                                   'aria-label': 'Direction map, ' + m.side + ' side' });
      charts.push({ element: box, make: function () {
        return QelCharts.directionMap(box, m, { name: 'directions-' + format.degrees(m.polar_deg) + '-' + m.side,
                                                caption: caption });
      } });
    });
  }

  const lobe = summary.lobe && typeof summary.lobe === 'object' && Array.isArray(summary.lobe.curves) ? summary.lobe : null;
  if (lobe) {
    const lobe_section = section('Lobe', 'lobe');
    add(lobe_section, 'p', { 'class': 'note wide' },
        'The fraction of the rays per steradian against the outgoing direction\'s angle from the normal at θ = ' +
        format.degrees(lobe.polar_deg) + '°, in the plane of incidence or across it, on each side of the surface (from +n ' +
        'in front, from −n behind), with 95 % intervals; bins of ' + format.degrees(lobe.bin_polar_deg) + '° of polar ' +
        'angle, ' + format.degrees(lobe.wedge_deg) + '° of azimuth wide about the plane.  Computed by qel-trace from the ' +
        'same counts as distribution.csv and its profile picture.');
    const lobe_box = add(lobe_section, 'div', { 'class': 'chart-box' });
    const lobe_chart = add(lobe_box, 'div', { 'class': 'chart lobe-chart', id: 'lobe-chart', 'data-chart': 'lobe',
                                            'aria-label': 'Lobe at ' + format.degrees(lobe.polar_deg) + ' degrees' });
    charts.push({ element: lobe_chart, make: function () {
      const made = QelCharts.lobe(lobe_chart, lobe, { name: 'lobe-' + format.degrees(lobe.polar_deg), caption: caption });
      const withLobe = pinnedB.filter((p) => p.lobe && Array.isArray(p.lobe.curves));
      if (withLobe.length) made.pin(withLobe);
      return made;
    } });
  }

  if (compare) comparisonSection();

  // A measured curve (CSV: angle, value[, low, high]) over the sweep or the
  // lobe; it is drawn in the saved figures too.
  if (angles.length || lobe) {
    const figures = section('Figures', 'figures');
    add(figures, 'p', { 'class': 'note wide' },
        'Each chart saves at the figure size chosen in its bar (a column, a page or a slide, at twice the pixels), ' +
        'with a caption naming the scene, the library and the versions.  A measured curve, a CSV file of angle, value ' +
        'and optionally the interval\'s low and high, can be laid over the sweep or the lobe.');
    const row = add(figures, 'div', { 'class': 'figure-tools' });
    const target = add(add(row, 'label', null, 'Measured curve over the '), 'select', { id: 'measured-target' });
    if (angles.length) add(target, 'option', { value: 'sweep' }, 'sweep');
    if (lobe) add(target, 'option', { value: 'lobe' }, 'lobe');
    const fileLabel = add(row, 'label', null, 'CSV file ');
    const file = add(fileLabel, 'input', { type: 'file', id: 'measured-file', accept: '.csv,.txt,text/csv,text/plain' });
    const clear = add(row, 'button', { type: 'button', id: 'measured-clear' }, 'Remove the measured curve');
    const status = add(figures, 'p', { 'class': 'note', id: 'measured-status', role: 'status' });
    const chartOf = (kind) => window.qelReport.charts[charts.findIndex((c) => c.element.getAttribute('data-chart') === kind)];
    file.addEventListener('change', async () => {
      const f = file.files && file.files[0];
      if (!f) return;
      try {
        const measured = QelCharts.parseMeasured(await f.text(), f.name.replace(/\.[^.]*$/, ''));
        chartOf(target.value).overlay(measured);
        status.textContent = measured.points.length + ' measured points from ' + f.name + ' laid over the ' + target.value + '.';
      } catch (e) {
        status.textContent = f.name + ' was not read: ' + e.message + '.';
      }
      file.value = '';
    });
    clear.addEventListener('click', () => {
      ['sweep', 'lobe'].forEach((kind) => { const c = chartOf(kind); if (c) c.overlay(null); });
      status.textContent = 'No measured curve.';
    });
    const all = add(row, 'button', { type: 'button', id: 'save-all' }, 'Save all figures (SVG, one file each)');
    all.addEventListener('click', () => {
      window.qelReport.charts.forEach((c) => { if (c && c.save) c.save('svg'); });
    });
  }

  const run = section('Run', 'run');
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
    ['elapsed', isNumber(summary.elapsed_s) ? duration(summary.elapsed_s) : undefined, 'elapsed_s']
  ]);

  if (Array.isArray(summary.command_line)) {
    add(run, 'h3', null, 'Command line');
    // One element per argument, so that spaces and quotes inside an argument
    // stay visible as part of it.
    const line = add(run, 'p', { id: 'command-line', 'class': 'command-line' });
    summary.command_line.forEach((arg, i) => {
      if (i > 0) line.appendChild(document.createTextNode(' '));
      add(line, 'code', { 'class': String(arg).length > 40 ? 'arg long' : 'arg' }, arg);
    });
    // The same as one line, quoted for the shell it ran from, to paste back.
    if (typeof summary.command_line_text === 'string') {
      add(run, 'p', null, summary.command_line_shell === 'cmd' ? 'To run it again, paste this into a Command Prompt:'
                                                                : 'To run it again, paste this into a shell:');
      add(run, 'pre', { id: 'command-line-text', 'class': 'paste' }, summary.command_line_text);
    }
  }
  if (Array.isArray(summary.files) && summary.files.length) {
    add(run, 'h3', null, 'Files written');
    const files = add(run, 'ul', { id: 'files' });
    summary.files.forEach((f) => { add(files, 'li', null, f); });
  }
  if (Array.isArray(summary.warnings) && summary.warnings.length) {
    add(run, 'h3', null, 'Warnings');
    const warnings = add(run, 'ul', { id: 'warnings', 'class': 'alert' });
    // Each with its code, as summary.json's warning_codes gives it.
    const codes = Array.isArray(summary.warning_codes) ? summary.warning_codes : [];
    summary.warnings.forEach((w, i) => {
      const item = add(warnings, 'li');
      if (typeof codes[i] === 'string') add(item, 'code', { 'class': 'warning-code' }, codes[i]);
      item.appendChild(document.createTextNode((typeof codes[i] === 'string' ? ' ' : '') + w));
    });
  }

  // ---- Scene ------------------------------------------------------------------
  if (summary.scene && typeof summary.scene === 'object') {
    const scene_section = section('Scene', 'scene');
    facts(scene_section, Object.keys(summary.scene).map((k) => {
      const v = summary.scene[k];
      return [k.replace(/_/g, ' '), Array.isArray(v) ? '(' + v.join(', ') + ')' : v, 'scene.' + k];
    }));
  }

  // ---- Summary table ------------------------------------------------------------
  // Columns: [heading, field, how shown, optional]; a column none of whose
  // rows has its field is left out, and so is an optional one that is zero
  // (or false) at every angle, which the note below the table then names.
  const COLUMNS = [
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
    ['facet from behind', 'facet_from_behind', (x) => (x ? 'yes' : 'no'), true]
  ];
  if (angles.length) {
    const table_section = section('Summary', 'summary');
    add(table_section, 'p', { 'class': 'note' },
        'Fractions of the rays traced at each incidence angle: transmitted by the facet, leaving the film on ' +
        'its front side (out · n > 0) and on its back side (out · n < 0), given the diffuse fallback, and NaN. ' +
        'Fresnel is the facet\'s unpolarised transmittance that the transmitted fraction estimates.' +
        (summary.interval ? ' Intervals: ' + summary.interval + '.' : ''));
    const present = COLUMNS.filter((c) => angles.some((a) => a[c[1]] !== undefined && a[c[1]] !== null));
    const zero = present.filter((c) => c[3] && angles.every((a) => !a[c[1]]));
    const columns = present.filter((c) => zero.indexOf(c) < 0);
    // A table wider than the page scrolls, with a shadow at the side that
    // hides columns and the keyboard's arrows once focused.
    const wrap = add(table_section, 'div', { 'class': 'table-wrap', tabindex: '0', role: 'region',
                                             'aria-label': 'Summary table, scrolls sideways' });
    const table = add(wrap, 'table', { id: 'summary-table' });
    const head = add(add(table, 'thead'), 'tr');
    columns.forEach((c) => { add(head, 'th', { scope: 'col' }, c[0]); });
    const body = add(table, 'tbody');
    angles.forEach((a) => {
      const tr = add(body, 'tr');
      columns.forEach((c) => {
        const v = a[c[1]];
        add(tr, 'td', { 'data-field': c[1] }, v === undefined || v === null ? '-' : c[2](v));
      });
      if (a.note) tr.title = String(a.note);
    });
    if (zero.length)
      add(table_section, 'p', { 'class': 'note', id: 'zero-columns' },
          'Zero at every angle, so not shown: ' + zero.map((c) => c[0]).join(', ') + '.');
    // Each note once, with the angles it holds at.
    const notes = [];
    angles.forEach((a) => {
      if (!a.note) return;
      const same = notes.filter((n) => n.text === String(a.note))[0];
      if (same) same.angles.push(a.polar_deg);
      else notes.push({ text: String(a.note), angles: [a.polar_deg] });
    });
    if (notes.length) {
      const list = add(table_section, 'ul', { 'class': 'note', id: 'angle-notes' });
      notes.forEach((n) => {
        const li = add(list, 'li');
        add(li, 'span', { 'class': 'angles', 'data-field': 'polar_deg' },
            'θ = ' + n.angles.map((x) => format.degrees(x) + '°').join(', '));
        li.appendChild(document.createTextNode(' (' + n.angles.length + (n.angles.length === 1 ? ' angle' : ' angles') +
                                               '): ' + n.text + '.'));
      });
    }
  }

  if (summary.convention) {
    const convention = section('Direction convention', 'convention');
    add(convention, 'pre', null, summary.convention);
  }

  // On paper nothing can be clicked: a printed report shows what differs
  // for every failing check of the verdict, and the page is put back as it
  // was afterwards.  Both the print events and the print media query are
  // followed, since printing to PDF without a dialog fires only the latter.
  (function () {
    let opened = [];
    function openAll() {
      if (opened.length) return;
      opened = [...document.querySelectorAll('#verdict details:not([open])')];
      opened.forEach((d) => { d.open = true; });
    }
    function restore() {
      opened.forEach((d) => { d.open = false; });
      opened = [];
    }
    window.addEventListener('beforeprint', openAll);
    window.addEventListener('afterprint', restore);
    const print = window.matchMedia('print');
    print.addEventListener('change', () => { if (print.matches) openAll(); else restore(); });
  })();

  // Draw, then tell readers and tests when every chart has finished.
  window.qelReport = { summary: summary, charts: [] };
  charts.forEach((c) => { window.qelReport.charts.push(c.make()); });
  function ready() {
    const done = charts.every((c) => c.element.getAttribute('data-rendered') === 'true');
    if (done) document.body.setAttribute('data-ready', 'true');
    else window.requestAnimationFrame(ready);
  }
  ready();
})();
