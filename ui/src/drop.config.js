// Tuning of the drop body (a blob of liquid whose rim rings on springs). Lengths are CSS
// pixels. The pet page and the settings window write into DROP_CONFIG live ("d_" keys);
// the body reads it every frame, and `radius` rebuilds it.
// What every body shares (maxDpr, walk, eye, palette) comes from body-defaults.js.
window.DROP_CONFIG = window.KestrowBodyDefaults.config({
  fill: false,            // the pet page sets true: the canvas covers the window
  radius: 46,             // rest radius
  points: 30,             // rim nodes (at least 12)
  squash: 1,              // vertical scale of the outline at rest
  stiff: 90,              // spring of each node toward its rest radius
  tension: 160,           // spring of each node toward the mean of its neighbours
  damping: 9,             // node damping
  stretch: 0.9,           // how much travel pulls a tail behind
  wobble: 1.0,            // surface motion at rest and while thinking
  gloss: 1.0,             // specular highlight
  glow: 0.6,              // light inside (the face glows with this + 0.4)
  alpha: 0.92,            // opacity of the liquid
  trailBudget: 60,        // boxed-mode room, and how far the centre may overshoot its range
  burst: {
    spread: 1,            // master multiplier of every burst
    poke: 1,
    happy: 1.4,
    hello: 0.6,
    drops: 6,             // droplets per unit of burst power
  },
  storageKey: 'drop_pet_pos',
});
