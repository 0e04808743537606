// Shared by the developer fixture pages, loaded before any other script. Reads the page's
// query: seed=N makes Math.random a fixed sequence; manual=1 makes animation frames run
// only when window.__manualFrames.step(dt) says so, with a fixed clock.
(function () {
  const q = new URLSearchParams(location.search);
  if (q.has('seed')) {
    let a = (Number(q.get('seed')) >>> 0) || 1;
    Math.random = function () {
      a = (a + 0x6D2B79F5) >>> 0;
      let t = a;
      t = Math.imul(t ^ (t >>> 15), t | 1);
      t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
      return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
    };
  }
  if (q.get('manual') === '1') {
    const queue = new Map();
    let next = 1;
    let now = 1000;
    window.requestAnimationFrame = (fn) => { const id = next++; queue.set(id, fn); return id; };
    window.cancelAnimationFrame = (id) => { queue.delete(id); };
    window.__manualFrames = {
      step(dtSeconds) {
        now += dtSeconds * 1000;
        const due = [...queue.values()];
        queue.clear();
        for (const fn of due) fn(now);
        return due.length;
      },
      pending() { return queue.size; },
    };
  }
})();
