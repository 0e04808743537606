// The speech bubble in Chromium on the fixture page (a disc body with the shared face),
// with the page's timers and frames on a fake clock.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from './harness.mjs';

let h;
before(async () => { h = await startHarness(); });
after(async () => { await h?.close(); });

const THREE_LINES = '第一行\n第二行\n第三行';

async function openFixture(query = {}, { viewport = { width: 800, height: 520 }, colorScheme } = {}) {
  const qs = new URLSearchParams({ panel: '0', ...query }).toString();
  const p = await h.open(`_bubbletest.html?${qs}`, { viewport });
  if (colorScheme) await p.page.emulateMedia({ colorScheme });
  await p.page.clock.install({ time: new Date('2026-06-10T10:00:00') });
  await p.goto();
  // Time stands still from here; the test moves it.
  await p.page.clock.pauseAt(new Date('2026-06-10T10:00:05'));
  const { page } = p;
  const run = (js, arg) => page.evaluate(js, arg);
  // What the user sees of the bubble, and the body's edges.
  const snap = () => page.evaluate(() => {
    const { bubble, pet } = window.fixture;
    const el = bubble.el;
    const scroll = el.querySelector('.kestrow-bubble-scroll');
    const body = el.firstElementChild;
    const tail = body.lastElementChild;
    const box = (n) => { const r = n.getBoundingClientRect(); return { left: r.left, top: r.top, right: r.right, bottom: r.bottom, width: r.width, height: r.height }; };
    const cs = getComputedStyle(body);
    const a = pet.anchors();
    return {
      text: scroll.textContent,
      html: scroll.innerHTML,
      opacity: el.style.opacity,
      display: getComputedStyle(el).display,
      visible: bubble.visible(),
      rect: box(el),
      scrollMax: scroll.style.maxHeight,
      chrome: el.offsetHeight - scroll.offsetHeight,
      blobClass: scroll.classList.contains('blob'),
      tailShown: getComputedStyle(tail).display !== 'none',
      tail: box(tail),
      dots: [...tail.children].map((d) => ({ shown: getComputedStyle(d).display !== 'none', ...box(d) })),
      bg: cs.backgroundColor,
      fg: cs.color,
      border: cs.borderTopColor,
      radius: cs.borderTopLeftRadius,
      animation: cs.animationName,
      pointer: el.style.pointerEvents,
      cursor: el.style.cursor,
      body: { top: a.top.y, bottom: a.bottom.y, left: a.left.x, right: a.right.x, cx: a.x, cy: a.y },
      style: bubble.style(),
    };
  });
  return { ...p, run, snap, tick: (ms) => page.clock.runFor(ms) };
}

const overlaps = (r, b) => r.left < b.right && r.right > b.left && r.top < b.bottom && r.bottom > b.top;
// Rendered sizes may be fractional; placement works to the whole pixel.
const near = (a, b, label) => assert.ok(Math.abs(a - b) <= 1, `${label ?? ''}: ${a} vs ${b}`);
const WIDE = '这是一句比较长的话，会占满气泡的最大宽度，再多一点。';

test('streams: whole-text and delta pushes both show the full text; stale handles change nothing; text stays text', async () => {
  const f = await openFixture({ x: 400, y: 400 });
  const got = await f.run(() => {
    const b = window.fixture.bubble;
    const out = {};
    let s = b.stream();
    s.push('A').push('AB').push('ABC');
    out.whole = s.text();
    s = b.stream();
    s.push('A').push('B').push('C');
    out.delta = s.text();
    s = b.stream({ absolute: true });
    s.push('AB').push('C');
    out.absolute = s.text();
    s.push(null);
    out.afterNull = s.text();
    b.say('说完了');
    s.push('late piece');
    s.done('late final');
    s.fail('late failure');
    out.afterSay = b.el.querySelector('.kestrow-bubble-scroll').textContent;
    return out;
  });
  assert.deepEqual(got, { whole: 'ABC', delta: 'ABC', absolute: 'C', afterNull: 'C', afterSay: '说完了' });

  await f.run(() => {
    const s = window.fixture.bubble.stream();
    s.push('<img src=x onerror="window.__owned=1">');
    s.push('<b>粗</b>');
  });
  const s = await f.snap();
  assert.equal(s.text, '<img src=x onerror="window.__owned=1"><b>粗</b>');
  assert.ok(!s.html.includes('<img') && !s.html.includes('<b>'), 'shown as text, not markup');
  assert.equal(await f.run(() => window.__owned), undefined);
  assert.deepEqual(f.errors, []);
});

test('a reply stream is held by another line, never dropped: shown whole after it, once; a failure or an empty reply drops it', async () => {
  const f = await openFixture({ x: 400, y: 400 });
  const shown = () => f.run(() => (window.fixture.bubble.visible() ? window.fixture.bubble.el.querySelector('.kestrow-bubble-scroll').textContent : null));
  // Interrupted mid-stream; the pieces keep coming; finished within the line's hold.
  await f.run(() => {
    const b = window.fixture.bubble;
    window.__r = b.stream({ reply: true }).push('好的，');
    b.say('等我说完这句。', { hold: 2000 });
    window.__r.push('我看看。').done(null, 6000);
  });
  assert.equal(await shown(), '等我说完这句。');
  await f.tick(1990);
  assert.equal(await shown(), '等我说完这句。');
  await f.tick(20);
  assert.equal(await shown(), '好的，我看看。');
  await f.tick(5950);
  assert.equal(await shown(), '好的，我看看。', 'its own hold from then');
  await f.tick(300);
  assert.equal(await shown(), null);

  // A reply that starts while a said line holds the bubble waits for it; a wait() shows a
  // finished reply that is still waiting instead of the dots; a plain stream is still dropped.
  await f.run(() => {
    const b = window.fixture.bubble;
    b.say('连上了。', { hold: 2600 });
    b.stream({ reply: true }).push('回').push('回答').done(null, 5000);
    const plain = b.stream();
    plain.push('普通');
    b.say('状态');
    plain.done('普通的');
  });
  assert.equal(await shown(), '状态');
  await f.run(() => window.fixture.bubble.wait());
  assert.equal(await shown(), '回答');
  await f.tick(5200);
  assert.equal(await shown(), null, 'the plain stream never came back');

  // Failed or empty replies that were held leave the interrupting line alone.
  await f.run(() => {
    const b = window.fixture.bubble;
    const a = b.stream({ reply: true }).push('x');
    b.say('一', { hold: 1000 });
    a.fail('坏了');
    const e = b.stream({ reply: true });
    b.say('二', { hold: 1000 });
    e.done('');
  });
  assert.equal(await shown(), '二');
  await f.tick(1300);
  assert.equal(await shown(), null);
  assert.deepEqual(f.errors, []);
});

test('fading: hold, done, an empty done hushes, fail says its text for 3000 ms, wait and hold(0) stay', async () => {
  const f = await openFixture({ x: 400, y: 400 });
  await f.run(() => window.fixture.bubble.say('你好'));
  await f.tick(4199);
  assert.equal((await f.snap()).visible, true);
  await f.tick(2);
  let s = await f.snap();
  assert.equal(s.visible, false);
  assert.equal(s.opacity, '0');
  assert.equal(s.display, 'block', 'still in the layout while fading');
  await f.tick(230);
  assert.equal((await f.snap()).display, 'none', 'taken out of the layout after 220 ms');

  // An empty stream that is done hushes instead of leaving an empty box.
  await f.run(() => { window.fixture.__r = window.fixture.bubble.stream().done() === window.fixture.bubble; });
  assert.equal(await f.run(() => window.fixture.__r), true);
  assert.equal((await f.snap()).visible, false);

  // done with a final text replaces the buffer and fades after the stream's own hold.
  await f.run(() => window.fixture.bubble.stream({ hold: 1000 }).push('半句').done('整句话'));
  s = await f.snap();
  assert.equal(s.text, '整句话');
  await f.tick(999);
  assert.equal((await f.snap()).visible, true);
  await f.tick(2);
  assert.equal((await f.snap()).visible, false);

  for (const [msg, want] of [[undefined, '……出了点问题'], ['', '……出了点问题'], ['连接断开了', '连接断开了']]) {
    await f.run((m) => window.fixture.bubble.stream().push('部分').fail(m), msg);
    s = await f.snap();
    assert.equal(s.text, want);
    await f.tick(2999);
    assert.equal((await f.snap()).visible, true);
    await f.tick(2);
    assert.equal((await f.snap()).visible, false);
  }

  await f.run(() => window.fixture.bubble.wait());
  await f.tick(60000);
  s = await f.snap();
  assert.equal(s.text, '…');
  assert.equal(s.visible, true);

  await f.run(() => { const b = window.fixture.bubble; b.say('别走', { hold: 500 }); b.hold(0); });
  await f.tick(60000);
  assert.equal((await f.snap()).visible, true, 'hold(0) keeps the line up');
  await f.run(() => window.fixture.bubble.hold(300));
  await f.tick(301);
  assert.equal((await f.snap()).visible, false);

  // Shown again within the 220 ms of a fade: straight back.
  await f.run(() => { const b = window.fixture.bubble; b.say('一', { hold: 0 }); b.hush(); });
  await f.tick(100);
  await f.run(() => window.fixture.bubble.say('二', { hold: 0 }));
  await f.tick(300);
  s = await f.snap();
  assert.equal(s.visible, true);
  assert.equal(s.display, 'block');
  assert.equal(s.text, '二');
  assert.deepEqual(f.errors, []);
});

test('placement: above when it fits, below when the head is near the top, never covering the body', async () => {
  const cases = [
    { name: 'mid screen', y: 400, where: 'above' },
    { name: 'centre 100 px from the top', y: 100, where: 'below' },
  ];
  for (const style of ['blob', 'classic']) {
    for (const c of cases) {
      const f = await openFixture({ x: 640, y: c.y, style });
      await f.run((t) => window.fixture.bubble.say(t, { hold: 0 }), THREE_LINES);
      const s = await f.snap();
      const label = `${style} ${c.name}`;
      assert.ok(!overlaps(s.rect, s.body), label);
      assert.equal(s.tailShown, true, label);
      if (c.where === 'above') near(s.rect.bottom, s.body.top - 14, label);
      else near(s.rect.top, s.body.bottom + 14, label);
      assert.ok(s.rect.right <= 800 - 6 && s.rect.left >= 6, `${label}: inside the window`);
      if (style === 'blob') {
        const dots = s.dots;
        assert.ok(dots.every((d) => d.shown), label);
        if (c.where === 'below') {
          assert.ok(dots.every((d) => d.bottom <= s.rect.top), `${label}: dots above the bubble`);
          assert.ok(dots[2].top < dots[0].top, `${label}: stepping out toward the body`);
        } else {
          assert.ok(dots.every((d) => d.top >= s.rect.bottom), `${label}: dots below the bubble`);
          assert.ok(dots[2].top > dots[0].top, label);
        }
      } else {
        assert.ok(s.dots.every((d) => !d.shown), label);
        if (c.where === 'below') assert.ok(s.tail.top < s.rect.top, `${label}: point above the box`);
        else assert.ok(s.tail.bottom > s.rect.bottom, `${label}: point below the box`);
      }
    }
  }
});

test('placement: beside the body on the roomier side, level with the head, without a tail', async () => {
  // Right of the body when the bubble fits there or that side has more room, else left.
  for (const [x, side, text] of [[560, 'left', WIDE], [560, 'right', THREE_LINES], [200, 'right', WIDE]]) {
    const f = await openFixture({ x, y: 120 }, { viewport: { width: 800, height: 240 } });
    await f.run((t) => window.fixture.bubble.say(t, { hold: 0 }), text);
    const s = await f.snap();
    assert.ok(!overlaps(s.rect, s.body), side);
    assert.equal(s.tailShown, false, side);
    near(s.rect.top, Math.max(6, s.body.top - 10), side);
    if (side === 'left') near(s.rect.right, s.body.left - 14, side);
    else near(s.rect.left, s.body.right + 14, side);
  }
});

test('placement: a reply taller than the room shrinks its scroll area to the room above, and stays put', async () => {
  // head at 320: 300 px of room above; 128 px below.
  const f = await openFixture({ x: 400, y: 366, maxHeight: 1000 }, { viewport: { width: 800, height: 560 } });
  await f.run(() => window.fixture.bubble.say(window.fixture.LONG.repeat(3), { hold: 0 }));
  const s = await f.snap();
  assert.equal(s.scrollMax, `${300 - s.chrome}px`);
  near(s.rect.bottom, s.body.top - 14);
  near(s.rect.top, 6);
  assert.ok(!overlaps(s.rect, s.body));
  await f.tick(500);
  const later = await f.snap();
  assert.deepEqual([later.scrollMax, later.rect.top], [s.scrollMax, s.rect.top], 'no flip between frames');

  // The body walks down where the text fits at full height: the scroll area grows back.
  await f.run(() => window.fixture.bubble.say('短短一句', { hold: 0 }));
  assert.equal((await f.snap()).scrollMax, '1000px');

  // The scroll area is never shorter than 80 px.
  const g = await openFixture({ x: 400, y: 400, maxHeight: 40 });
  await g.run(() => window.fixture.bubble.say('一句', { hold: 0 }));
  assert.equal((await g.snap()).scrollMax, '80px');
});

test('the bubble follows the body every frame and on setPet', async () => {
  const f = await openFixture({ x: 400, y: 400 });
  await f.run(() => window.fixture.bubble.say('跟着我', { hold: 0 }));
  const before = await f.snap();
  await f.run(() => window.fixture.pet.moveTo(300, 300));
  await f.tick(50);
  const after = await f.snap();
  near(after.rect.bottom, 300 - 46 - 14);
  near(after.rect.left + after.rect.width / 2, before.rect.left + before.rect.width / 2 - 100);

  await f.run(() => {
    const { mountDisc, bubble } = window.fixture;
    const other = mountDisc({ x: 200, y: 120, radius: 30, palette: 'gold', eye: {} });
    bubble.setPet(other);
    window.fixture.pet = other;
  });
  const moved = await f.snap();
  near(moved.rect.bottom, 120 - 30 - 14, 'placed over the new, smaller body at once');
  assert.equal(moved.border, 'rgba(255, 214, 130, 0.34)', 'repainted in the new body\'s colour');
});

test('theme and style switch repaint at once; auto follows the system preference', async () => {
  const f = await openFixture({ x: 400, y: 400, style: 'classic', theme: 'dark', palette: 'nonexistent' });
  await f.run(() => window.fixture.bubble.say('换个样子', { hold: 0 }));
  let s = await f.snap();
  assert.deepEqual([s.bg, s.fg], ['rgba(18, 22, 29, 0.94)', 'rgb(230, 237, 245)']);
  assert.equal(s.border, 'rgba(140, 200, 230, 0.3)', 'default accent without a known palette');
  assert.equal(s.radius, '13px');
  assert.equal(s.blobClass, false);
  assert.equal(s.animation, 'none');
  assert.ok(s.dots.every((d) => !d.shown));

  await f.run(() => window.fixture.bubble.setTheme('light'));
  s = await f.snap();
  assert.deepEqual([s.bg, s.fg], ['rgba(255, 255, 255, 0.96)', 'rgb(43, 47, 53)']);
  await f.run(() => window.fixture.bubble.setTheme('sepia'));
  assert.equal((await f.snap()).bg, 'rgba(18, 22, 29, 0.94)', 'an unknown theme paints as dark');

  await f.run(() => window.fixture.bubble.setStyle('blob'));
  s = await f.snap();
  assert.equal(s.style, 'blob');
  assert.equal(s.blobClass, true);
  assert.equal(s.animation, 'kestrow-blob');
  assert.equal(s.border, 'rgba(140, 200, 230, 0.34)');
  assert.ok(s.dots.every((d) => d.shown && d.top >= s.rect.bottom), 'tail dots placed at once');
  await f.run(() => window.fixture.bubble.setStyle('anything'));
  assert.equal((await f.snap()).style, 'classic');

  for (const scheme of ['light', 'dark']) {
    const g = await openFixture({ x: 400, y: 400, theme: 'auto' }, { colorScheme: scheme });
    await g.run(() => window.fixture.bubble.say('自动', { hold: 0 }));
    assert.equal((await g.snap()).bg, scheme === 'light' ? 'rgba(255, 255, 255, 0.96)' : 'rgba(18, 22, 29, 0.94)', scheme);
  }
});

test('a second attach adds no second style sheet; clickable bubbles take the pointer; destroy removes the element', async () => {
  const f = await openFixture({ x: 400, y: 400 });
  const got = await f.run(() => {
    const { pet, bubble } = window.fixture;
    const clicks = [];
    const second = window.KestrowBubble.attach(pet, { onClick: () => clicks.push(1) });
    window.__second = second;
    window.__clicks = clicks;
    return {
      sheets: document.querySelectorAll('#kestrow-bubble-style').length,
      bubbles: document.querySelectorAll('.kestrow-bubble').length,
      z: getComputedStyle(bubble.el).zIndex,
    };
  });
  assert.deepEqual(got, { sheets: 1, bubbles: 2, z: '61' });

  await f.run(() => { window.__second.setClickable(true); window.__second.say('点我', { hold: 0 }); });
  let s = await f.run(() => ({ pe: window.__second.el.style.pointerEvents, cursor: window.__second.el.style.cursor }));
  assert.deepEqual(s, { pe: 'auto', cursor: 'pointer' });
  const r = await f.run(() => window.__second.rect().toJSON());
  await f.page.mouse.click(r.x + r.width / 2, r.y + r.height / 2);
  assert.equal(await f.run(() => window.__clicks.length), 1);
  await f.run(() => window.__second.hush());
  s = await f.run(() => window.__second.el.style.pointerEvents);
  assert.equal(s, 'none', 'a fading bubble lets clicks through');

  await f.run(() => { window.__second.destroy(); window.fixture.bubble.destroy(); });
  assert.equal(await f.run(() => document.querySelectorAll('.kestrow-bubble').length), 0);
  await f.tick(1000);
  assert.deepEqual(f.errors, []);
});
