// Tuning of the fur body (a ball of fur with a ring of sprung strands and a cowlick).
// Lengths are CSS pixels unless a comment says otherwise. The pet page and the settings
// window write into FUR_CONFIG live ("f_" keys); `radius` and `strands` rebuild the body.
// What every body shares (maxDpr, walk, eye, palette) comes from body-defaults.js.
window.FUR_CONFIG = window.KestrowBodyDefaults.config({
  fill: false,            // the pet page sets true: the canvas covers the window
  radius: 46,             // radius of the disc under the fur
  strands: 150,           // strands round the edge (24 to 260 are used)
  length: 0.32,           // strand length, fraction of radius
  width: 0.075,           // strand width at the root, fraction of radius
  sway: 1.0,              // how much the fur moves on its own
  lag: 1.0,               // how far the strands trail behind motion
  puff: 1.0,              // how much a burst fluffs the fur up
  sheen: 1.0,             // highlight
  cowlick: 1,             // 0: no tuft; more: one tuft of three blades on top
  stiff: 120,             // spring of each strand tip
  damping: 10,            // strand tip damping
  trailBudget: 50,        // boxed-mode room, and how far the centre may overshoot its range
  burst: {
    spread: 1,            // master multiplier of every burst
    poke: 1,
    happy: 1.2,
    hello: 0.6,
  },
  storageKey: 'fur_pet_pos',
});
