// Stepping a page whose clock is Playwright's while real events (sockets, fetches) arrive.
export const sleep = (ms) => new Promise((ok) => setTimeout(ok, ms));

// Advances the page clock in steps until fn (run in the page with arg) is truthy.
// `settle()`, if given, runs before each step (to let real events the page waits for arrive).
export async function until(p, fn, arg, { step = 20, limit = 400, settle } = {}) {
  for (let i = 0; i < limit; i++) {
    const v = await p.page.evaluate(fn, arg);
    if (v) return v;
    if (settle) await settle();
    await p.page.clock.runFor(step);
    await sleep(5);
  }
  throw new Error('never: ' + fn);
}
