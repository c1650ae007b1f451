// Contrast as WCAG 2.1 defines it, over the colours a page uses: every
// visible text against the background it is drawn on (the nearest opaque
// background of its element or an ancestor; the page's white otherwise) at
// 4.5:1, and every colour the charts draw marks in at 3:1 against the charts'
// background (QelCharts.palette, and QelView3d.palette where the page has a
// 3-D view).  Run in the page: `await page.evaluate(contrastProblems)` gives
// a list of problems, empty when every colour passes.
export function contrastProblems() {
  const channel = (c) => {
    const v = c / 255;
    return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4;
  };
  const luminance = ([r, g, b]) => 0.2126 * channel(r) + 0.7152 * channel(g) + 0.0722 * channel(b);
  const ratio = (a, b) => {
    const [x, y] = [luminance(a), luminance(b)].sort((p, q) => q - p);
    return (x + 0.05) / (y + 0.05);
  };
  // A CSS colour as [r, g, b, alpha], through the canvas so any syntax works.
  const probe = document.createElement('canvas').getContext('2d');
  const rgba = (css) => {
    const m = /rgba?\(([^)]+)\)/.exec(css);
    if (m) {
      const p = m[1].split(/[ ,/]+/).filter(Boolean).map(Number);
      return [p[0], p[1], p[2], p.length > 3 ? p[3] : 1];
    }
    probe.fillStyle = '#000000';
    probe.fillStyle = css;
    const hex = probe.fillStyle;
    if (hex.startsWith('#')) return [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16)).concat(1);
    return rgba(hex);
  };
  const over = (top, bottom) => [0, 1, 2].map((i) => top[i] * top[3] + bottom[i] * (1 - top[3]));
  const background = (element) => {
    const layers = [];
    for (let e = element; e && e.nodeType === 1; e = e.parentElement) {
      const c = rgba(getComputedStyle(e).backgroundColor);
      if (c[3] > 0) layers.push(c);
      if (c[3] >= 1) break;
    }
    return layers.reduceRight((below, c) => over(c, below), [255, 255, 255]);
  };
  const problems = [];
  const seen = new Set();
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    if (!node.textContent.trim()) continue;
    const element = node.parentElement;
    if (!element || element.closest('script, style, noscript, [hidden], option')) continue;
    const style = getComputedStyle(element);
    if (style.visibility === 'hidden' || style.display === 'none' || element.getClientRects().length === 0) continue;
    // Greyed (stale) results are meant to recede; they are checked when current.
    if (element.closest('.stale')) continue;
    const fg = rgba(style.color);
    const bg = background(element);
    const r = ratio(over(fg, bg), bg);
    const key = `${style.color} on ${bg.join(',')}`;
    if (r < 4.5 && !seen.has(key)) {
      seen.add(key);
      problems.push(`text "${node.textContent.trim().slice(0, 40)}" (${style.color} on rgb(${bg.map(Math.round).join(', ')})): ${r.toFixed(2)}:1, below 4.5:1`);
    }
  }
  const white = [255, 255, 255];
  const palettes = [];
  if (window.QelCharts) {
    const p = window.QelCharts.palette;
    const bg = rgba(p.background);
    for (const [role, colour] of p.marks) palettes.push(['chart mark ' + role, colour, bg, 3]);
    for (const [role, colour] of p.text) palettes.push(['chart text ' + role, colour, bg, 4.5]);
  }
  if (window.QelView3d && window.QelView3d.palette)
    for (const [role, colour] of window.QelView3d.palette) palettes.push(['3-D view ' + role, colour, white, 3]);
  for (const [role, colour, bg, least] of palettes) {
    const r = ratio(rgba(colour), bg);
    if (r < least) problems.push(`${role} ${colour}: ${r.toFixed(2)}:1, below ${least}:1`);
  }
  if (palettes.length === 0) problems.push('the page names no chart colours (QelCharts.palette)');
  return problems;
}
