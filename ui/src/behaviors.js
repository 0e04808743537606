// Idle life: what the creature does when nobody talks to it. It glances around, yawns
// and stretches, turns toward a cursor resting nearby and drifts over when it lingers,
// sulks after a long time alone, falls asleep and wakes blinking, greets once a day and
// reacts to being carried. It drives any body only through pose, face, walk, bounds,
// state and debug, and only while the body's state is "idle".
//
// Publishes the global KestrowBehaviors = { attach, DEFAULTS }.
(function (root) {
  'use strict';

  const DEFAULTS = Object.freeze({
    look: true,
    yawn: true,
    approach: true,
    bored: true,
    sleepAfter: 20,
    greet: true,
    dragFace: true,
  });

  const GREET_KEY = 'kestrow_greet_day';
  const TICK = 1 / 30;
  const NEAR = 220;
  const BORED_AFTER = 900;
  const MAX_TICK = 0.25;

  const clamp = (v, a, b) => (v < a ? a : v > b ? b : v);
  const isNum = (v) => typeof v === 'number' && Number.isFinite(v);
  const ease = (t) => (t < 0.5 ? 2 * t * t : 1 - ((2 - 2 * t) * (2 - 2 * t)) / 2);
  const pulse = (t) => Math.sin(Math.PI * clamp(t, 0, 1));

  function pickSwitches(partial) {
    const out = {};
    if (!partial || typeof partial !== 'object') return out;
    for (const key of Object.keys(DEFAULTS)) {
      if (Object.prototype.hasOwnProperty.call(partial, key)) out[key] = partial[key];
    }
    return out;
  }

  function defaultStorage() {
    try {
      return root.localStorage || null;
    } catch {
      return null;
    }
  }

  // opts: { config (partial switches), timeScale (default 1), frames (a frame clock; default
  // the page's one, KestrowFrames.page(): frames.js is loaded first) }, plus for tests and
  // fixtures: now() (wall clock in milliseconds), random(), storage (a localStorage-like
  // object).
  function attach(pet, opts) {
    opts = opts || {};
    const nowMs = typeof opts.now === 'function' ? opts.now : () => Date.now();
    const random = typeof opts.random === 'function' ? opts.random : Math.random;
    // Idle life ticks on the clock the body draws on.
    const frames = opts.frames || (root.KestrowFrames && root.KestrowFrames.page());
    if (!frames) throw new Error('KestrowBehaviors: frames.js must be loaded first');
    const storage = () => (opts.storage !== undefined ? opts.storage : defaultStorage());
    const timeScale = isNum(opts.timeScale) && opts.timeScale > 0 ? opts.timeScale : 1;
    const rnd = (a, b) => a + (b - a) * random();

    const cfg = { ...DEFAULTS, ...pickSwitches(opts.config) };
    // Seconds added by step(): the hand-driven clock of developer fixtures.
    let offset = 0;
    const now = () => nowMs() / 1000 + offset;
    const on = (key) => cfg[key] !== false;
    const sleepMinutes = () => {
      const n = Number(cfg.sleepAfter);
      return Number.isFinite(n) ? n : 0;
    };

    let cursorX = -100000;
    let cursorY = -100000;
    let cursorAt = 0;
    let lastTouch = now();
    let act = null;
    let nextLook = rnd(12, 30);
    let nextYawn = rnd(150, 420);
    let nextSigh = 0;
    let approachCool = 0;
    let asleep = false;
    let bored = false;
    let wasDragging = false;
    let greeted = false;
    let stayPut = false; // the host asks for no walks (a panel of it is open)
    let stretchAt = null;
    let destroyed = false;
    let frameHandle = null;
    let lastFrame = null;

    const face = () => (pet && typeof pet.face === 'function' ? pet.face() || null : null);
    const pose = (p) => {
      if (pet && typeof pet.pose === 'function') pet.pose(p);
    };
    const rest = () => pose(null);
    const express = (name) => {
      const f = face();
      if (f) f.express(name);
    };
    // The expression of the lasting condition, if any, else none.
    const settleFace = () => express(asleep ? 'asleep' : bored ? 'bored' : null);

    function bodyCentre() {
      if (!pet || typeof pet.bounds !== 'function') return null;
      const b = pet.bounds();
      return b && isNum(b.cx) && isNum(b.cy) ? b : null;
    }

    function cursorKnown() {
      return cursorX > -10000 && cursorY > -10000;
    }

    // ---- the bits -------------------------------------------------------------------

    function makeLook() {
      const f = face();
      if (!f) return null;
      const p1 = [rnd(-1, 1), rnd(-0.6, 0.3)];
      const p2 = [rnd(-1, 1), rnd(-0.6, 0.3)];
      const tilt = rnd(-0.12, 0.12);
      return {
        dur: rnd(2.2, 3.4),
        tick(t) {
          const g = face();
          if (g) g.look(t < 0.5 ? p1 : p2);
          pose({ sx: 1, sy: 1, rot: tilt * pulse(t), dy: 0 });
        },
        end() {
          const g = face();
          if (g) g.look(null);
        },
      };
    }

    function makeYawn() {
      if (!face()) return null;
      return {
        dur: 2.6,
        tick(t) {
          express('yawn');
          const up = t < 0.35 ? ease(t / 0.35) : t < 0.7 ? 1 : 1 - ease((t - 0.7) / 0.3);
          pose({ sx: 1 - 0.04 * up, sy: 1 + 0.08 * up, rot: 0, dy: -0.06 * up });
        },
        end() {
          settleFace();
          if (on('yawn') && random() < 0.6) stretchAt = now() + 0.6;
        },
      };
    }

    function makeStretch() {
      return {
        dur: 1.8,
        tick(t) {
          const k = pulse(t);
          pose({ sx: 1 - 0.12 * k, sy: 1 + 0.22 * k, rot: 0.06 * Math.sin(6.28 * t), dy: 0 });
        },
      };
    }

    function makeSigh() {
      return {
        dur: 1.3,
        tick(t) {
          const k = t < 0.4 ? ease(t / 0.4) : 1 - ease((t - 0.4) / 0.6);
          pose({ sx: 1 + 0.05 * k, sy: 1 - 0.07 * k, rot: 0, dy: 0 });
        },
      };
    }

    function makeHello() {
      if (!face()) return null;
      return {
        dur: 1.6,
        tick(t) {
          express('happy');
          const hop = Math.abs(Math.sin(2 * Math.PI * t)) * (1 - t);
          pose({ sx: 1 - 0.04 * hop, sy: 1 + 0.06 * hop, rot: 0, dy: -0.22 * hop });
        },
        end: settleFace,
      };
    }

    function makeLate() {
      if (!face()) return null;
      return {
        dur: 3.2,
        tick(t) {
          express(t < 0.55 ? 'yawn' : 'sleepy');
          const up = t < 0.25 ? ease(t / 0.25) : t < 0.5 ? 1 : Math.max(0, 1 - (t - 0.5) / 0.2);
          pose({ sx: 1, sy: 1 + 0.06 * up, rot: 0, dy: -0.04 * up });
        },
        end: settleFace,
      };
    }

    // Two quick blinks: the eyes are poked open once as t passes 0.31 and once as it
    // passes 0.56, whatever the frame rate.
    function makeWake() {
      if (!face()) return null;
      let prev = 0;
      const blinks = [[0.30, 0.32], [0.55, 0.57]];
      return {
        dur: 1.5,
        tick(t) {
          if (t < 0.7) express('sleepy');
          else express(null);
          pose({ sx: 1, sy: 1 + 0.04 * pulse(t), rot: 0.1 * Math.sin(18 * t) * (1 - t), dy: 0 });
          for (const w of blinks) {
            if (!w.done && t > w[0] && prev < w[1]) {
              w.done = true;
              const g = face();
              if (g) g.poke();
            }
          }
          prev = t;
        },
        end: settleFace,
      };
    }

    function makeApproach() {
      return { dur: 1.2, tick() {} };
    }

    function makeLand() {
      return {
        dur: 0.45,
        tick(t) {
          const k = 1 - ease(t);
          pose({ sx: 1 + 0.14 * k, sy: 1 - 0.18 * k, rot: 0, dy: 0 });
        },
      };
    }

    const BITS = {
      look: makeLook,
      yawn: makeYawn,
      stretch: makeStretch,
      sigh: makeSigh,
      hello: makeHello,
      late: makeLate,
      wake: makeWake,
      approach: makeApproach,
      land: makeLand,
    };

    function play(name) {
      const bit = BITS[name]();
      if (!bit) return false;
      stop();
      act = { name, t: 0, dur: bit.dur, tick: bit.tick, end: bit.end || null };
      act.tick(0);
      return true;
    }

    function stop() {
      if (!act) return;
      const a = act;
      act = null;
      if (a.end) a.end();
      rest();
      const f = face();
      if (f) f.look(null);
      if (asleep || bored) settleFace();
      else express(null);
    }

    function fallAsleep() {
      if (!face()) return false;
      asleep = true;
      bored = false;
      express('asleep');
      return true;
    }

    function walkToCursor(b, d) {
      if (!pet || typeof pet.walk !== 'function' || !(d > 0)) return;
      const dist = Math.min(120, 0.45 * d);
      pet.walk(((cursorX - b.cx) / d) * dist, ((cursorY - b.cy) / d) * dist);
    }

    function breathe(T) {
      const s = Math.sin(1.9 * T);
      pose({ sx: 1 - 0.012 * s, sy: 1 + 0.025 * s, rot: 0, dy: 0.03 });
    }

    // ---- one tick ---------------------------------------------------------------------

    function tick(dt) {
      if (destroyed || !pet) return;
      const T = now();
      const idleFor = T - lastTouch;

      const state = typeof pet.state === 'function' ? pet.state() : 'idle';
      // The stretch that may follow a yawn: only when nothing plays, the body is idle
      // and nobody carries it.
      if (stretchAt !== null && T >= stretchAt) {
        stretchAt = null;
        if (!act && state === 'idle' && !wasDragging) play('stretch');
      }

      // The body is handed back as it was: no sleep, no sulk over the conversation's faces.
      if (state !== 'idle') {
        stop();
        if (asleep || bored) {
          asleep = false;
          bored = false;
          express(null);
        }
        return;
      }

      const info = typeof pet.debug === 'function' ? pet.debug() : null;
      const dragging = !!(info && info.drag);
      if (dragging !== wasDragging) {
        wasDragging = dragging;
        if (on('dragFace') && face()) {
          if (dragging) {
            stop();
            express('surprised');
          } else {
            settleFace();
            play('land');
          }
        }
      }
      if (dragging) return;

      const b = bodyCentre();
      let d = Infinity;
      let near = false;
      if (b && cursorKnown()) {
        d = Math.hypot(cursorX - b.cx, cursorY - b.cy);
        near = d < NEAR;
      }
      const still = T - cursorAt;

      if (asleep) {
        if (near && still < 2) {
          asleep = false;
          play('wake');
        } else if (!act) {
          breathe(T);
        }
      }

      if (act) {
        act.t += dt / act.dur;
        if (act.t >= 1) {
          const a = act;
          a.tick(1);
          act = null;
          rest();
          if (a.end) a.end();
        } else {
          act.tick(act.t);
        }
        return;
      }

      if (asleep) return;

      const sleepAfter = sleepMinutes();
      if (sleepAfter > 0 && idleFor > 60 * sleepAfter && !near && fallAsleep()) return;

      if (on('bored') && idleFor > BORED_AFTER && !near) {
        if (!bored) {
          bored = true;
          express('bored');
          nextSigh = rnd(20, 45);
        }
        nextSigh -= dt;
        if (nextSigh <= 0) {
          nextSigh = rnd(25, 60);
          play('sigh');
          return;
        }
      } else if (bored) {
        bored = false;
        express(null);
      }

      if (near && still > 0.6) {
        pose({ sx: 1, sy: 1, rot: clamp((cursorX - b.cx) / 900, -0.1, 0.1), dy: 0 });
      } else {
        rest();
      }

      approachCool = Math.max(0, approachCool - dt);
      if (on('approach') && !stayPut && near && d > 90 && still > 8 && approachCool === 0) {
        walkToCursor(b, d);
        approachCool = 60;
        play('approach');
        return;
      }

      nextLook -= dt;
      if (on('look') && nextLook <= 0) {
        nextLook = rnd(15, 45);
        if (!near) {
          play('look');
          return;
        }
      }

      nextYawn -= dt;
      if (on('yawn') && nextYawn <= 0) {
        nextYawn = rnd(180, 480);
        if (idleFor > 90 && !near) {
          play('yawn');
          return;
        }
      }

      if (on('greet') && !greeted && idleFor < 30) {
        greeted = true;
        greet(T);
      }
    }

    function greet(T) {
      const date = new Date(T * 1000);
      const day = date.toDateString();
      let stored = '';
      try {
        const s = storage();
        stored = (s && s.getItem(GREET_KEY)) || '';
      } catch {
        stored = '';
      }
      if (stored === day) return;
      try {
        const s = storage();
        if (s) s.setItem(GREET_KEY, day);
      } catch {
        // A greeting that cannot be remembered is still given.
      }
      const hour = date.getHours();
      play(hour >= 23 || hour < 5 ? 'late' : 'hello');
    }

    // ---- frame loop -------------------------------------------------------------------

    function frame() {
      if (destroyed) return;
      frameHandle = frames.request(frame);
      const t = nowMs() / 1000;
      // Up to a quarter second a tick: the frames come further apart while the pet rests.
      const dt = lastFrame === null ? 0 : Math.min(Math.max(0, t - lastFrame), MAX_TICK) * timeScale;
      lastFrame = t;
      if (timeScale !== 1) lastTouch -= dt * (1 - 1 / timeScale);
      tick(dt);
    }
    frameHandle = frames.request(frame);

    // ---- the idle life object ---------------------------------------------------------

    return {
      setPet(p) {
        // The old body may be gone already: the bit is dropped and the new body rests.
        const playing = act;
        act = null;
        asleep = false;
        bored = false;
        wasDragging = false;
        stretchAt = null;
        pet = p || null;
        if (playing && pet) rest();
      },
      setCursor(x, y) {
        if (!isNum(x) || !isNum(y)) return;
        if (Math.abs(x - cursorX) > 2 || Math.abs(y - cursorY) > 2) cursorAt = now();
        cursorX = x;
        cursorY = y;
      },
      touch() {
        lastTouch = now();
        if (asleep) {
          asleep = false;
          express(null);
        }
        if (bored) {
          bored = false;
          express(null);
        }
        if (act && act.name !== 'land') stop();
      },
      // While on, the creature takes no walks of its own; it still turns, blinks and plays
      // its other bits. Walks resume when it is turned off.
      stay(on) {
        stayPut = !!on;
      },
      configure(partial) {
        Object.assign(cfg, pickSwitches(partial));
      },
      config() {
        return { ...cfg };
      },
      current() {
        if (act) return act.name;
        if (asleep) return 'asleep';
        if (bored) return 'bored';
        return null;
      },
      step(seconds) {
        const n = Math.round((isNum(seconds) ? seconds : 0) / TICK);
        for (let i = 0; i < n && !destroyed; i++) {
          offset += TICK;
          tick(TICK);
        }
      },
      force(name) {
        if (name === 'sleep') {
          stop();
          fallAsleep();
          return;
        }
        if (!Object.prototype.hasOwnProperty.call(BITS, name)) return;
        stop();
        if (name === 'wake') asleep = false;
        if (name === 'approach') {
          const b = bodyCentre();
          if (b && cursorKnown()) walkToCursor(b, Math.hypot(cursorX - b.cx, cursorY - b.cy));
        }
        play(name);
      },
      destroy() {
        if (destroyed) return;
        stop();
        destroyed = true;
        stretchAt = null;
        if (frameHandle !== null) frames.cancel(frameHandle);
        frameHandle = null;
      },
    };
  }

  root.KestrowBehaviors = { attach, DEFAULTS };
})(typeof window !== 'undefined' ? window : globalThis);
