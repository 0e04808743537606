// Init script for pet-page tests: small bodies that honour the body contract, and a
// recording accessories kit. Installed before the page's scripts; the globals are kept
// against the page's own scripts of these names (their assignments are ignored), so the
// tests of the page's wiring see the fakes. tests/browser/pet_bodies.test.mjs runs the
// page with the real bodies and kit.
(() => {
  const log = [];
  window.__bodyLog = log;
  window.__walks = [];

  function fakeCore(kind, opts) {
    return {
      mount(hooks) {
        if (window.__failMount === kind) throw new Error('no webgl here');
        const cfg = hooks.config;
        const el = document.createElement('canvas');
        el.className = kind + '-pet';
        el.style.cssText = 'position:fixed;left:0;top:0;z-index:60;pointer-events:none;';
        document.body.appendChild(el);
        const at = window.__fakeAt || { x: 0.5, y: 0.5 };
        const faceObj = window.KestrowEyes.create(cfg.eye || {});
        const body = {
          kind, el, cfg, stateName: 'idle', rebuilds: 0,
          cx: at.x * innerWidth, cy: at.y * innerHeight,
          setState(s) { this.stateName = s; },
          state() { return this.stateName; },
          walk(dx, dy) { window.__walks.push([dx, dy]); }, setCursor(x, y) { log.push(['cursor', kind, x, y]); },
          debug() { return { goal: { x: 0, y: 0 }, body: { x: 0, y: 0 }, builds: 1, drag: false, agit: 0 }; },
          setPalette(p) { log.push(['palette', kind, p]); },
          rebuild() { this.rebuilds += 1; log.push(['rebuild', kind]); },
          place(fx, fy, snap) { this.cx = fx * innerWidth; this.cy = fy * innerHeight; log.push(['place', kind, fx, fy, !!snap]); },
          bounds() { return { x: 0, y: 0, size: Math.min(innerWidth, innerHeight), cx: this.cx, cy: this.cy }; },
          anchors() {
            const r = cfg.radius || 46;
            const tall = opts.tall ? 3.5 * r : r;
            return {
              cx: this.cx, cy: this.cy, r, tilt: 0, sx: 1, sy: 1,
              top: { x: this.cx, y: this.cy - tall }, bottom: { x: this.cx, y: this.cy + tall },
              left: { x: this.cx - r, y: this.cy }, right: { x: this.cx + r, y: this.cy },
              face: { x: this.cx, y: this.cy },
            };
          },
          pose() {}, face() { return faceObj; },
          destroy() { log.push(['destroy', kind]); el.remove(); },
        };
        log.push(['mount', kind]);
        // Hovering the fake: the page's hover hook, driven by the test.
        window.__hover = (on) => hooks.onHover && hooks.onHover(on);
        window.__click = () => hooks.onClick && hooks.onClick();
        return body;
      },
    };
  }

  // A global the page's own script of that name cannot replace.
  function keep(name, value) {
    Object.defineProperty(window, name, { get: () => value, set() {}, configurable: true, enumerable: true });
  }

  window.__fakeCore = fakeCore;
  keep('DROP_CONFIG', { radius: 46, stiff: 1, burst: { spread: 1 }, palette: 'cyan' });
  keep('DropPet', fakeCore('drop', {}));
  keep('FUR_CONFIG', { radius: 40, strands: 10, palette: 'cyan' });
  keep('FurPet', fakeCore('fur', { tall: true }));
  keep('KestrowAccessories', {
    PRESETS: { halo: { kind: 'halo' }, bow: { kind: 'bow' } },
    attach(p) {
      log.push(['wear-attach', p.kind || 'nano']);
      return {
        setItems(items) { log.push(['wear-items', JSON.stringify(items)]); },
        setPet(np) { log.push(['wear-pet', np.kind || 'nano']); },
      };
    },
  });
})();
