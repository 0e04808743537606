// Tuning of the craft body: a glTF spaceship painted with one livery per palette, lit by an
// HDR sky and rendered with WebGL, with the shared face drawn over it. Lengths are CSS
// pixels; the model's own sizes are in radii (1 radius = `radius` pixels). The pet page and
// the settings window write into CRAFT_CONFIG live; the body reads it every frame.
// What every body shares (maxDpr, walk, eye, palette) comes from body-defaults.js.
window.CRAFT_CONFIG = window.KestrowBodyDefaults.config({
  fill: false,            // the pet page sets it true (the canvas covers the window)
  restFps: 10,            // frames a second while the craft rests (0: every display frame)
  radius: 46,             // half the craft's on-screen width
  model: 'src/assets/pancake/Pancake.glb',
  textures: {             // one livery per palette; a palette without one uses the first
    cyan: 'src/assets/pancake/Pancake_Blue.png',
    arc: 'src/assets/pancake/Pancake_Blue.png',
    gold: 'src/assets/pancake/Pancake_Orange.png',
    violet: 'src/assets/pancake/Pancake_Purple.png',
    pixel: 'src/assets/pancake/Pancake_Green.png',
  },
  env: 'src/assets/env/kloofendal_48d_partly_cloudy_puresky_1k.hdr',
  yaw: 0.6,               // turn about the vertical axis, rad (points the nose)
  pitch: 0.55,            // tilt toward the viewer, rad (how much of the top shows)
  metal: 0.35,            // metalness of every material
  rough: 0.55,            // roughness of every material
  envIntensity: 1.0,      // strength of the sky light on the materials
  thrust: 1.0,            // engine glow strength (0 = none)
  beam: 0.8,              // strength of the light beam underneath
  hover: 1.0,             // amplitude of the hovering bob
  spin: 0.3,              // amplitude of the slow idle yaw drift
  glow: 0.8,              // the face glows with glow + 0.4
  face: { x: 0, y: -0.12, size: 0.55 }, // face centre offset and radius, in radii
  trailBudget: 60,        // boxed-mode room and overshoot allowed past the roaming range
  burst: { spread: 1, poke: 1, happy: 1.3, hello: 0.7 },
  storageKey: 'craft_pet_pos',
});
