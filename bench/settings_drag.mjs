// What a slider drag in the settings window costs. Runs the program under Xvfb, opens the
// settings window and drags two sliders with xdotool for a few seconds each: "片数" (the
// nano body rebuilds for it) and "边缘光" (read live, no rebuild). Every input event is one
// "cfg_set": a whole settings.json write on the native main thread and one "cfg:apply"
// that the pet applies. Prints, per drag:
//   - the round trip of each cfg_set as the settings page sees it (median, 95th percentile),
//   - the native main thread's CPU time per cfg_set (from /proc, 10 ms resolution overall),
//   - the pet page's frames per second during the drag, against the pet at rest;
// and, for scale, the round trip of a burst of "__home" (relayed like any key but never
// written to the file) against a burst of a plain key (written each time).
//
//   node bench/settings_drag.mjs [seconds per drag]   (after a build; needs no display)
import { startDesktop, startKestrow, sleep, waitFor } from '../tests/e2e/harness.mjs';
import { readFile } from 'node:fs/promises';

const SECONDS = Number(process.argv[2] ?? 4);
const TICKS = 100; // clock ticks a second (getconf CLK_TCK)

async function mainThreadTicks(pid) {
  const stat = await readFile(`/proc/${pid}/task/${pid}/stat`, 'utf8');
  const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return Number(f[11]) + Number(f[12]);
}

const pct = (sorted, p) => sorted[Math.min(sorted.length - 1, Math.floor(p * sorted.length))];
const fmt = (x) => x.toFixed(2);

function summary(times) {
  const s = [...times].sort((a, b) => a - b);
  return s.length ? `median ${fmt(pct(s, 0.5))} ms, p95 ${fmt(pct(s, 0.95))} ms` : 'no calls';
}

const desk = await startDesktop();
const app = await startKestrow(desk, { probe: true });
try {
  const pet = await app.page('/pet.html');
  await waitFor('the nano body', () => pet.eval(`typeof bodyKind === 'string' && bodyKind === 'nano'`));
  // Frames of the pet page, counted by its own animation-frame callback.
  await pet.eval(`window.__frames = 0;
    (function count() { window.__frames += 1; requestAnimationFrame(count); })(); true`);
  await pet.eval('window.kestrow.openSettings()');
  const settings = await app.page('/settings.html');
  const [win] = await waitFor('the settings window', () => desk.findWindows('^豆团设置$').then((x) => x.length && x));
  await waitFor('the painted controls', () => settings.eval(`document.body.classList.contains('b-nano')`));
  // Each cfg_set's round trip, timed inside the page.
  await settings.eval(`(() => {
    const K = window.kestrow;
    const send = K.cfgSet;
    window.__trips = [];
    K.cfgSet = (k, v) => {
      const t0 = performance.now();
      return send(k, v).then((r) => { window.__trips.push(performance.now() - t0); return r; });
    };
    return true;
  })()`);

  const fps = async (ms) => {
    const f0 = await pet.eval('window.__frames');
    await sleep(ms);
    return ((await pet.eval('window.__frames')) - f0) / (ms / 1000);
  };

  await sleep(3000);
  const restFps = await fps(3000);
  console.log(`pet at rest: ${restFps.toFixed(1)} frames/s`);

  async function drag(key, label) {
    const [x0, x1, y] = await settings.eval(`(() => {
      const e = document.getElementById(${JSON.stringify(key)});
      e.scrollIntoView({ block: 'center' });
      const b = e.getBoundingClientRect();
      return [b.left + 8, b.right - 8, b.top + b.height / 2];
    })()`);
    const g = await desk.geometry(win);
    const X = (x) => String(Math.round(g.x + x));
    const Y = String(Math.round(g.y + y));
    await settings.eval(`window.__trips = []; true`);
    await desk.xdotool('mousemove', X(x0), Y);
    await sleep(200);
    const ticks0 = await mainThreadTicks(app.proc.pid);
    const f0 = await pet.eval('window.__frames');
    const start = Date.now();
    await desk.xdotool('mousedown', '1');
    let x = x0;
    let dir = 1;
    while (Date.now() - start < SECONDS * 1000) {
      x += dir * 4;
      if (x >= x1 || x <= x0) dir = -dir;
      await desk.xdotool('mousemove', X(x), Y);
      await sleep(8);
    }
    await desk.xdotool('mouseup', '1');
    const elapsed = (Date.now() - start) / 1000;
    const frames = (await pet.eval('window.__frames')) - f0;
    await sleep(500); // the last answers
    const ticks = (await mainThreadTicks(app.proc.pid)) - ticks0;
    const trips = await settings.eval('window.__trips');
    console.log(`${label} (${key}): ${trips.length} cfg_set in ${elapsed.toFixed(1)} s; round trip ${summary(trips)}; ` +
      `main thread ${fmt((ticks * 1000 / TICKS) / Math.max(1, trips.length))} ms CPU per cfg_set; ` +
      `pet ${(frames / elapsed).toFixed(1)} frames/s`);
  }

  await drag('blocks', '片数');
  await sleep(1500);
  await drag('edge', '边缘光');

  // The file write's share: the same relay with and without the write.
  for (const [key, value] of [['__home', 1], ['glow', 1]]) {
    const trips = await settings.eval(`(async () => {
      const out = [];
      for (let i = 0; i < 200; i++) {
        const t0 = performance.now();
        await window.kestrow.cfgSet(${JSON.stringify(key)}, ${JSON.stringify(value)});
        out.push(performance.now() - t0);
      }
      return out;
    })()`, { timeout: 60000 });
    console.log(`burst of 200 "${key}" (${key === '__home' ? 'no file write' : 'file written each time'}): ${summary(trips)}`);
  }
} finally {
  await app.stop();
  await desk.stop();
}
