// Stepping a page whose clock is Playwright's while real events (sockets, fetches) arrive.
export const sleep = (ms) => new Promise((ok) => setTimeout(ok, ms));

// Advances the page clock in steps until fn (run in the page with arg) is truthy.
export async function until(p, fn, arg, { step = 20, limit = 400 } = {}) {
  for (let i = 0; i < limit; i++) {
    const v = await p.page.evaluate(fn, arg);
    if (v) return v;
    await p.page.clock.runFor(step);
    await sleep(5);
  }
  throw new Error('never: ' + fn);
}
