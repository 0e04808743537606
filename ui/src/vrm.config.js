// Tuning of the VRM body (a humanoid model in WebGL). Sizes in CSS pixels unless noted;
// `radius` is the unit of the other sizes. Optional keys read with their defaults when
// absent: optimize (mesh clean-ups at load unless false), outline (false hides the ink
// outlines), reactChance (1: share of replies that get a gesture), spring (hair and cloth
// physics unless false), static (true: the model stays as loaded).
window.VRM_CONFIG = {
  fill: false,
  maxDpr: 2,
  restFps: 8,        // frames a second while only the idle loop moves the figure (0: every display frame)
  radius: 46,
  model: 'src/assets/vrm/salty_prototype.vrm',
  env: 'src/assets/env/studio_small_08_1k.hdr',
  animations: {
    idle: 'src/assets/mixamo/idle.fbx',
    wave: 'src/assets/mixamo/wave.fbx',
    happy: 'src/assets/mixamo/happy.fbx',
    excited: 'src/assets/mixamo/excited.fbx',
    kiss: 'src/assets/mixamo/kiss.fbx',
    dance: 'src/assets/mixamo/dance.fbx',
    no: 'src/assets/mixamo/no.fbx',
    sleep: 'src/assets/mixamo/laying.fbx',
    thinking: 'src/assets/mixamo/thinking.fbx',
    yawn: 'src/assets/mixamo/yawn.fbx',
    surprised: 'src/assets/mixamo/surprised.fbx',
    bored: 'src/assets/mixamo/bored.fbx',
  },
  height: 4.4,       // standing height in radii
  armsDown: 1.15,    // radians the upper arms drop from the T-pose when posed without clips
  sway: 1.0,         // breathing and idle weight shift
  lookAt: 1.0,       // how much eyes and head follow the cursor (0 = never)
  lean: 1.0,         // banking into horizontal motion
  hover: 0.6,        // hovering bob
  trailBudget: 60,
  walk: { time: 0.75 },
  burst: { spread: 1, poke: 1, happy: 1.2, hello: 0.6 },
  eye: { blinkEvery: [2.6, 6.5], blinkFor: 0.14, trackRadius: 300 },
  palette: 'cyan',
  storageKey: 'vrm_pet_pos',
};
