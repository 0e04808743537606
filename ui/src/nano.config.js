// Tuning of the nano body (a shell of thin plates on springs) and the palette table that
// every body shares. Lengths are CSS pixels unless a comment says otherwise. The pet page
// and the settings window write into NANO_CONFIG live; the body reads it every frame.
// What every body shares (maxDpr, walk, eye, palette) comes from body-defaults.js.
window.NANO_CONFIG = window.KestrowBodyDefaults.config({
  blocks: 108,            // number of plates (at least 8 are built)
  blockSize: 7.2,         // plate half-width
  radius: 46,             // rest radius of the cluster
  sizeJitter: 0.26,       // plate half-widths vary within +-13 %
  shellRatio: 0.74,       // share of plates on the outer shell; the rest fill the inside
  shellJitter: 0.10,      // shell plates sit at a radius varying within +-5 %
  squash: 1.0,            // vertical scale of the home layout
  plate: {
    thickness: 0.22,      // half-thickness as a fraction of the half-width
    align: 1.0,           // how flat calm plates lie on the shell (0 = always tumbling)
    edge: 1.0,            // strength of the emissive rim
    alpha: 0.9,           // plate opacity
  },
  rings: {
    count: 0,             // tilted orbit rings (off by default)
    radius: 1.3,          // in multiples of radius
    width: 1.5,
    alpha: 0.55,
    speed: [0.55, -0.33], // in-plane turning rates, rad/s, by ring index in turn
    tilt: [1.15, 0.42],   // tilt of each ring plane about the horizontal axis, rad
  },
  stiffCore: 260,         // spring stiffness of the innermost plates
  stiffEdge: 20,          // spring stiffness of the outermost plates
  damping: 6.0,
  trailBudget: 110,       // how far a plate may trail before its tether stiffens hard
  tumble: 1.0,            // baseline angular speed multiplier
  tumbleFromSpeed: 0.09,  // extra spin per unit of plate speed
  idleJitter: 0.5,        // ripple amplitude at rest
  heat: 0.85,             // how strongly fast plates take on the glow colour
  burst: {
    spread: 2.2,          // master multiplier of every burst
    poke: 210,
    happy: 260,
    hello: 130,
    relax: 0.22,          // spring stiffness factor right after a burst
    reach: 1.3,           // extra tether room after a burst, in multiples of trailBudget
    hold: 0.6,            // seconds until the springs are fully locked again
  },
  glow: 1.0,              // core light strength (also the face's glow)
  perspective: 900,       // focal distance of the depth projection
  eye: {
    forward: 0.88,        // depth of the face plane, as a fraction of radius
  },
  storageKey: 'nano_pet_pos',
});

// Shared by every body. body: main surface; glow: emissive (core, rims, iris);
// spec: highlight; posterize > 0 quantises the nano plate shading into that many steps.
window.NANO_PALETTES = {
  cyan: { body: [58, 150, 196], glow: [150, 250, 255], spec: [235, 255, 255], posterize: 0 },
  arc: { body: [92, 178, 220], glow: [232, 252, 255], spec: [255, 255, 255], posterize: 0 },
  gold: { body: [188, 122, 44], glow: [255, 214, 130], spec: [255, 248, 230], posterize: 0 },
  violet: { body: [128, 84, 206], glow: [255, 150, 238], spec: [255, 240, 255], posterize: 0 },
  pixel: { body: [56, 168, 196], glow: [140, 255, 236], spec: [255, 255, 255], posterize: 3 },
};
