// Tuning every body shares, written once: the body configuration files (*.config.js, loaded
// after this file) build their globals through it, and a body's own values win.
//
// Publishes KestrowBodyDefaults = { config(own) }.
//   config(own) -> a new configuration: the shared keys below with own's keys laid over
//                  them; a shared group (walk, eye) is merged key by key, so a body names
//                  only what differs. Every call makes fresh records: the pages write into
//                  each body's configuration live, and no two bodies may share one.
(function (root) {
  'use strict';

  function shared() {
    return {
      maxDpr: 2,              // pixel-ratio cap in fill mode
      walk: { time: 0.75 },
      eye: {
        sizeRatio: 0.30,
        gapRatio: 0.34,
        trackRadius: 300,
        closeSpeed: 150,
        blinkEvery: [2.6, 6.5],
        blinkFor: 0.14,
      },
      palette: 'cyan',
    };
  }

  const isGroup = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

  function config(own) {
    const out = shared();
    for (const key of Object.keys(own)) {
      out[key] = isGroup(out[key]) && isGroup(own[key]) ? Object.assign(out[key], own[key]) : own[key];
    }
    return out;
  }

  root.KestrowBodyDefaults = { config };
})(typeof window !== 'undefined' ? window : globalThis);
