// The explorer's 3-D view, drawn with three.js (the global THREE): the
// surface as a disc about its normal, the normal (blue), the film axis (red),
// the arriving ray (orange-brown, ending at the origin), the specular
// directions at the facet (thin grey), and a sample of the outgoing rays as
// points on the unit sphere (green in front of the surface, purple behind
// it).  Where many sampled rays leave in one direction (a specular lobe, which
// as points would be a single dot), a thick arrow shows that direction, its
// width growing with the share of the rays.  Dragging turns the view; the
// arrow keys do too when it has the focus; the view follows its element's size.
//
// QelView3d.create(element, options) returns {show(expected, sample), png(ratio),
// compile(), draw()} or,
// without WebGL, an object that says so in the element and draws nothing.
(function () {
  'use strict';

  // The colours the view draws in, each at least 3:1 against its white
  // background (the contrast test reads this table).
  const COLORS = { normal: '#1f5fbf', axis: '#cc2222', incident: '#b35900', facet: '#666666', front: '#0b7a35',
    back: '#8833aa' };

  // options.deferFirstDraw: draw nothing until show() or draw(), so that a
  // page can make the view, compile its shaders and draw it in three frames.
  function create(element, options) {
    const THREE = window.THREE;
    let renderer;
    try {
      // The context asked for first, so that a browser without WebGL gets a
      // note rather than three.js's errors; three.js then draws in it (one
      // context: making one costs tens of milliseconds).
      const canvas = document.createElement('canvas');
      const context = canvas.getContext('webgl2', { antialias: true });
      if (!context) throw new Error('no WebGL 2');
      renderer = new THREE.WebGLRenderer({ canvas, context, antialias: true });
    } catch (e) {
      element.textContent = 'The 3-D view needs WebGL, which this browser does not offer.';
      return { show() {}, png() { return null; }, compile() {}, draw() {} };
    }
    const width = () => element.clientWidth || 360;
    const height = () => element.clientHeight || 320;
    renderer.setPixelRatio(window.devicePixelRatio || 1);
    renderer.setSize(width(), height());
    element.appendChild(renderer.domElement);
    element.tabIndex = 0;

    const scene = new THREE.Scene();
    scene.background = new THREE.Color(0xffffff);
    // The host's frame with +z up on the screen.
    const camera = new THREE.PerspectiveCamera(35, width() / height(), 0.1, 100);
    camera.up.set(0, 0, 1);
    let yaw = -0.9;
    let pitch = 0.45;
    function place() {
      const r = 5.2;
      camera.position.set(r * Math.cos(pitch) * Math.cos(yaw), r * Math.cos(pitch) * Math.sin(yaw), r * Math.sin(pitch));
      camera.lookAt(0, 0, 0);
    }
    place();

    scene.add(new THREE.LineSegments(new THREE.WireframeGeometry(new THREE.SphereGeometry(1, 16, 12)),
      new THREE.LineBasicMaterial({ color: 0xdddddd })));

    // Everything is made once; an update moves it and refills the points, so
    // that no geometry, material or shader is made while a slider moves.
    const z = new THREE.Vector3(0, 0, 1);
    const disc = new THREE.Mesh(new THREE.CircleGeometry(1.1, 48),
      new THREE.MeshBasicMaterial({ color: 0x88aadd, transparent: true, opacity: 0.18, side: THREE.DoubleSide }));
    scene.add(disc);
    const arrows = {};
    for (const [name, length, color] of [['n', 1.4, COLORS.normal], ['axis', 1.4, COLORS.axis],
      ['incident', 1.8, COLORS.incident], ['facet_transmitted', 1.25, COLORS.facet], ['facet_reflected', 1.25, COLORS.facet]]) {
      arrows[name] = new THREE.ArrowHelper(z, new THREE.Vector3(), length, color, 0.12 * length, 0.06 * length);
      scene.add(arrows[name]);
    }
    const SIDE_COLORS = [COLORS.front, COLORS.back];
    const clouds = SIDE_COLORS.map((color) => {
      const geometry = new THREE.BufferGeometry();
      geometry.setAttribute('position', new THREE.BufferAttribute(new Float32Array(3 * 4096), 3));
      geometry.setDrawRange(0, 0);
      const points = new THREE.Points(geometry, new THREE.PointsMaterial({ color, size: 0.035 }));
      points.frustumCulled = false;
      scene.add(points);
      return geometry;
    });

    // The lobes: up to four arrows per side, one for each direction that at
    // least LOBE_SHARE of the sample shares, its head the wider the more rays.
    const LOBE_SHARE = 0.02;
    const lobes = [];
    for (let k = 0; k < 8; ++k) {
      const arrow = new THREE.ArrowHelper(z, new THREE.Vector3(), 1, SIDE_COLORS[k < 4 ? 0 : 1], 0.2, 0.08);
      arrow.visible = false;
      scene.add(arrow);
      lobes.push(arrow);
    }

    const v3 = (a) => new THREE.Vector3(a[0], a[1], a[2]);
    function aim(name, direction) {
      const arrow = arrows[name];
      const d = direction ? v3(direction) : null;
      arrow.visible = d !== null && d.length() > 0;
      if (arrow.visible) arrow.setDirection(d.normalize());
      return d;
    }

    let frame = 0;
    let live = !(options && options.deferFirstDraw);
    function render() {
      if (frame || !live) return;
      frame = requestAnimationFrame(() => {
        frame = 0;
        renderer.render(scene, camera);
      });
    }

    function draw() {
      live = true;
      render();
    }

    function show(e, sample) {
      live = true;
      disc.quaternion.setFromUnitVectors(z, v3(e.n).normalize());
      aim('n', e.n);
      aim('axis', e.axis);
      // The arriving ray comes in from the far side of its direction.
      const d = aim('incident', e.incident);
      if (d) arrows.incident.position.copy(d).multiplyScalar(-1.8);
      aim('facet_transmitted', e.facet_transmitted);
      aim('facet_reflected', e.facet_reflected);

      const filled = [0, 0];
      for (let i = 0; i + 2 < sample.length; i += 3) {
        const p = [sample[i], sample[i + 1], sample[i + 2]];
        if (!p.every(Number.isFinite)) continue;
        const side = (p[0] * e.n[0] + p[1] * e.n[1]) + p[2] * e.n[2] >= 0 ? 0 : 1;
        const position = clouds[side].attributes.position;
        if (filled[side] >= position.count) continue;
        position.setXYZ(filled[side]++, p[0], p[1], p[2]);
      }
      clouds.forEach((g, side) => {
        g.setDrawRange(0, filled[side]);
        g.attributes.position.needsUpdate = true;
      });
      // Directions shared by many sampled rays, exactly (the specular exits
      // are the same bits for every ray of an angle), fullest first.
      const groups = new Map();
      let count = 0;
      for (let i = 0; i + 2 < sample.length; i += 3) {
        if (![sample[i], sample[i + 1], sample[i + 2]].every(Number.isFinite)) continue;
        ++count;
        const key = `${sample[i]},${sample[i + 1]},${sample[i + 2]}`;
        const g = groups.get(key);
        if (g) g.n++;
        else groups.set(key, { n: 1, d: [sample[i], sample[i + 1], sample[i + 2]] });
      }
      const shown = [0, 0];
      lobes.forEach((a) => { a.visible = false; });
      for (const g of [...groups.values()].sort((a, b) => b.n - a.n)) {
        if (g.n < Math.max(2, LOBE_SHARE * count)) break;
        const side = (g.d[0] * e.n[0] + g.d[1] * e.n[1]) + g.d[2] * e.n[2] >= 0 ? 0 : 1;
        if (shown[side] >= 4) continue;
        const arrow = lobes[4 * side + shown[side]++];
        const share = g.n / count;
        arrow.setDirection(v3(g.d).normalize());
        arrow.setLength(1.55, 0.25, 0.05 + 0.15 * Math.sqrt(share));
        arrow.visible = true;
      }
      render();
    }

    // The shaders of everything the view draws, made now (the costly part of
    // the first drawing), so that a page can do it in a task of its own.
    function compile() {
      renderer.compile(scene, camera);
    }

    // The view as a PNG data URL, drawn now at `ratio` device pixels per CSS
    // pixel (2 unless named), whatever the screen's; the screen's view is
    // drawn again as it was.
    function png(ratio) {
      const before = renderer.getPixelRatio();
      renderer.setPixelRatio(ratio || 2);
      renderer.setSize(width(), height(), false);
      renderer.render(scene, camera);
      const url = renderer.domElement.toDataURL('image/png');
      renderer.setPixelRatio(before);
      renderer.setSize(width(), height(), false);
      renderer.render(scene, camera);
      return url;
    }

    let dragging = null;
    element.addEventListener('pointerdown', (ev) => {
      dragging = { x: ev.clientX, y: ev.clientY };
      element.setPointerCapture(ev.pointerId);
    });
    element.addEventListener('pointermove', (ev) => {
      if (!dragging) return;
      yaw -= (ev.clientX - dragging.x) * 0.01;
      pitch = Math.max(-1.5, Math.min(1.5, pitch + (ev.clientY - dragging.y) * 0.01));
      dragging = { x: ev.clientX, y: ev.clientY };
      place();
      render();
    });
    element.addEventListener('pointerup', () => { dragging = null; });
    element.addEventListener('keydown', (ev) => {
      const turns = { ArrowLeft: [0.1, 0], ArrowRight: [-0.1, 0], ArrowUp: [0, 0.1], ArrowDown: [0, -0.1] };
      if (!(ev.key in turns)) return;
      ev.preventDefault();
      yaw += turns[ev.key][0];
      pitch = Math.max(-1.5, Math.min(1.5, pitch + turns[ev.key][1]));
      place();
      render();
    });
    function fit() {
      renderer.setSize(width(), height());
      camera.aspect = width() / height();
      camera.updateProjectionMatrix();
      render();
    }
    if (typeof ResizeObserver === 'function') new ResizeObserver(fit).observe(element);
    else window.addEventListener('resize', fit);
    if (!(options && options.deferFirstDraw)) render();
    return { show, png, compile, draw };
  }

  window.QelView3d = { create, palette: Object.entries(COLORS) };
})();
