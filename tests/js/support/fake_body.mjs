// A body honouring the PetBody contract as far as the kits use it, with no drawing:
// it records poses and walks, reports a drag when told to, and hands out a face that
// records what is asked of it (and passes it on to a real face when one is given).
export function makeFakeBody({ cx = 640, cy = 400, radius = 46, palette = 'cyan', face = true, realFace = null } = {}) {
  const log = { poses: [], walks: [], face: [] };
  let state = 'idle';
  const f = face ? makeRecordingFace(log.face, realFace) : null;
  const body = {
    el: null,
    cfg: { radius, palette },
    log,
    centre: { x: cx, y: cy },
    dragging: false,
    lastPose: null,
    setState(s) { state = s; },
    state: () => state,
    walk(dx, dy) { log.walks.push({ dx, dy }); },
    setCursor() {},
    debug: () => ({ goal: { x: 0, y: 0 }, cluster: { x: 0, y: 0 }, body: { x: 0, y: 0 }, plates: 0, builds: 1, drag: body.dragging, agit: 0 }),
    setPalette(name) { body.cfg.palette = name; },
    bounds: () => ({ x: 0, y: 0, size: 800, cx: body.centre.x, cy: body.centre.y }),
    anchors() {
      const { x, y } = body.centre;
      return { x, y, r: radius, tilt: 0, sx: 1, sy: 1, top: { x, y: y - radius }, bottom: { x, y: y + radius },
        left: { x: x - radius, y }, right: { x: x + radius, y }, face: { x, y } };
    },
    pose(p) {
      body.lastPose = p ? { sx: p.sx ?? 1, sy: p.sy ?? 1, rot: p.rot ?? 0, dy: p.dy ?? 0 } : null;
      log.poses.push(body.lastPose);
    },
    face: () => f,
    destroy() {},
  };
  return body;
}

function makeRecordingFace(log, real) {
  let held = null;
  const rec = (name, args) => log.push({ name, args });
  return {
    update: (...a) => real?.update(...a),
    draw: (...a) => real?.draw(...a),
    poke() { rec('poke', []); real?.poke(); },
    open: () => (real ? real.open() : 1),
    gaze: () => (real ? real.gaze() : { x: 0, y: 0 }),
    express(name, ms) { rec('express', [name, ms]); held = typeof name === 'string' ? name : null; real?.express(name, ms); },
    expression: () => (real ? real.expression() : held),
    look(xy, ms) { rec('look', [xy, ms]); real?.look(xy, ms); },
    setExpressions: (m) => real?.setExpressions(m),
    names: () => (real ? real.names() : []),
  };
}
