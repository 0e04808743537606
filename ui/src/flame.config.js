// Tuning of the flame body (three nested tongues of fire, side licks, embers and a halo).
// Lengths are CSS pixels unless a comment says otherwise. The pet page and the settings
// window write into FLAME_CONFIG live ("l_" keys); `radius` rebuilds the body.
// What every body shares (maxDpr, walk, eye, palette) comes from body-defaults.js.
window.FLAME_CONFIG = window.KestrowBodyDefaults.config({
  fill: false,            // the pet page sets true: the canvas covers the window
  radius: 46,             // half the flame's width at its fattest
  width: 1.0,             // fatness multiplier
  height: 1.25,           // tip height in radii above the centre
  flicker: 1.0,           // how restless the tongues are
  lean: 1.0,              // how far the tip trails behind motion
  embers: 1.0,            // rate of sparks off the top (0 to 3 are used; 0 stops the stream)
  glow: 0.8,              // halo, blur of the tongue edges (the face glows with this + 0.3)
  trailBudget: 60,        // boxed-mode room, and how far the centre may overshoot its range
  burst: {
    spread: 1,            // master multiplier of every burst
    poke: 1,
    happy: 1.4,
    hello: 0.6,
    sparks: 14,           // sparks per unit of burst power
  },
  eye: { sizeRatio: 0.28, gapRatio: 0.32 },
  storageKey: 'flame_pet_pos',
});
