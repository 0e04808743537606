// The pet page in Chromium with the recording bridge and Playwright's clock: hot shapes,
// panels, the menu, the body registry and live settings, and the offline echo brain.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { startHarness, stillClock } from './harness.mjs';

const FAKES = readFileSync(new URL('./support/fake-bodies.js', import.meta.url), 'utf8');
let h;
before(async () => { h = await startHarness(); });
after(async () => { await h.close(); });

// Opens pet.html; `adapter: false` keeps the service adapter out, as a plain browser
// build without it would be.
async function openPet({ query = '', saved = {}, adapter = true, at, missing = [] } = {}) {
  const p = await h.open('pet.html' + query, {
    responses: { cfgAll: saved },
    init: at ? `window.__fakeAt = ${JSON.stringify(at)};\n${FAKES}` : FAKES,
  });
  if (!adapter) missing = [...missing, '**/private/brain.js'];
  for (const pattern of missing) await p.page.route(pattern, (r) => r.fulfill({ status: 404, body: '' }));
  // The clock stands still between steps, so timings do not depend on the machine's load.
  await stillClock(p.page, new Date('2026-12-01T10:00:01'));
  await p.goto();
  await p.page.clock.runFor(300);
  return p;
}

// The bar opened as Alt+Space opens it, its field holding the keyboard.
async function openBarFocused(p) {
  await p.fire('pet:prompt', null);
  await p.page.clock.runFor(50);
  await p.page.focus('#q');
}

const hotCalls = async (p) => (await p.calls()).filter((c) => c.name === 'setHot').map((c) => c.args[0]);
const lastHot = async (p) => (await hotCalls(p)).at(-1);
const bodyLog = (p) => p.page.evaluate(() => window.__bodyLog.slice());
// The keyboard requests and give-ups the page sent, in order.
const focusCalls = async (p) => (await p.calls()).filter((c) => c.name === 'focus' || c.name === 'blur').map((c) => c.name);

test('nothing is published before the first body; a round body of radius 46 is a circle of 59.8', async () => {
  const waiting = await h.open('pet.html', { responses: { cfgAll: { __pending: true } }, init: FAKES });
  await stillClock(waiting.page, new Date('2026-12-01T10:00:01'));
  await waiting.goto();
  await waiting.page.clock.runFor(1000);
  assert.deepEqual(await hotCalls(waiting), []);

  const p = await openPet({ saved: { body: 'drop' }, at: { x: 0.5, y: 0.5 } });
  const [shape] = await lastHot(p);
  assert.equal(shape.round, true);
  assert.ok(Math.abs(shape.w / 2 - 59.8) < 1e-9, JSON.stringify(shape));
  assert.equal(shape.x + shape.w / 2, 640);
  assert.equal(shape.y + shape.h / 2, 400);
});

test('the nano body at its defaults publishes a circle of radius 60.4; unknown names keep it', async () => {
  const p = await openPet({ saved: { body: 'constructor', hasOwnProperty: 1 } });
  assert.equal(await p.page.evaluate(() => bodyKind), 'nano');
  const [shape] = await lastHot(p);
  assert.equal(shape.round, true);
  assert.ok(Math.abs(shape.w / 2 - 60.4) < 1e-9, JSON.stringify(shape));
  await p.fire('cfg:apply', { key: 'body', value: 'toString' });
  const mounts = await p.page.evaluate(() => document.querySelectorAll('canvas.nano-pet').length);
  assert.equal(mounts, 1);
});

test('a tall body gets its anchor box plus 8 px', async () => {
  const p = await openPet({ saved: { body: 'fur' }, at: { x: 0.5, y: 0.5 } });
  const [shape] = await lastHot(p);
  // fur fake: radius 40, anchors 3.5 r above and below the centre
  assert.deepEqual(shape, { x: 640 - 40 - 8, y: 400 - 140 - 8, w: 80 + 16, h: 280 + 16, round: false });
});

test('the input bar opens above the pet when there is no room below, and is published', async () => {
  // reach 59.8 → the region's bottom is 40 px above the window's bottom
  const p = await openPet({ saved: { body: 'drop' }, at: { x: 0.5, y: (800 - 40 - 59.8) / 800 } });
  await p.fire('pet:prompt', null);
  await p.page.clock.runFor(200);
  const box = await p.page.evaluate(() => document.getElementById('bar').getBoundingClientRect().toJSON());
  const top = 800 - 40 - 2 * 59.8;
  assert.ok(Math.abs(box.bottom - (top - 18)) < 1, JSON.stringify(box));
  const shapes = await lastHot(p);
  assert.equal(shapes.length, 2);
  assert.ok((await p.calls()).some((c) => c.name === 'focus'));
});

test('the window is told where the bar\'s caret blinks: beside the typed text, the whole field for a selection or a password', async () => {
  const p = await openPet({ saved: { body: 'drop' } });
  const { page } = p;
  await openBarFocused(p);
  // Where the text typed so far ends, measured as the page lays it out in the field's font.
  const textEnd = () => page.evaluate(() => {
    const q = document.getElementById('q');
    const cs = getComputedStyle(q);
    const probe = document.createElement('span');
    probe.style.cssText = 'position:fixed;white-space:pre;visibility:hidden;font:' + cs.font;
    probe.textContent = q.value.slice(0, q.selectionStart);
    document.body.appendChild(probe);
    const w = probe.getBoundingClientRect().width;
    probe.remove();
    const r = q.getBoundingClientRect();
    return { x: r.left + parseFloat(cs.borderLeftWidth) + parseFloat(cs.paddingLeft) + w - q.scrollLeft, field: r.toJSON() };
  });
  const caret = () => page.evaluate(() => focusedFieldBox());
  const near = async (what) => {
    const [box, end] = [await caret(), await textEnd()];
    assert.ok(box.x1 - box.x0 <= 2 * KestrowCaretPad + 0.01, `${what}: ${JSON.stringify(box)}`);
    assert.ok(Math.abs((box.x0 + box.x1) / 2 - end.x) < 2, `${what}: caret ${JSON.stringify(box)}, text ends at ${end.x}`);
    assert.ok(box.y0 >= end.field.top && box.y1 <= end.field.bottom, `${what}: ${JSON.stringify(box)} in ${JSON.stringify(end.field)}`);
  };
  const KestrowCaretPad = await page.evaluate(() => KestrowFullRedraw.CARET_PAD);

  await near('an empty bar');
  await page.keyboard.type('你好 kestrow, 今天怎么样');
  await near('after typing');
  await page.keyboard.press('Home');
  await near('at the start');
  await page.keyboard.press('ArrowRight');
  await page.keyboard.press('ArrowRight');
  await near('two characters in');
  await page.keyboard.type('很长的一句话'.repeat(12));
  await near('text scrolled in the field');

  // A selection is drawn over the text, not blinked: the whole field, its focus ring included.
  await page.keyboard.press('Shift+Home');
  const field = (await textEnd()).field;
  assert.deepEqual(await caret(), { x0: field.left - 4, y0: field.top - 4, x1: field.right + 4, y1: field.bottom + 4 });
  // A password's dots are not its text.
  await page.evaluate(() => {
    const q = document.getElementById('q');
    q.type = 'password';
    q.setSelectionRange(3, 3);
  });
  assert.deepEqual(await caret(), { x0: field.left - 4, y0: field.top - 4, x1: field.right + 4, y1: field.bottom + 4 });
});

test('Enter on an empty bar does nothing; an armed file asks to read it; Escape disarms', async () => {
  const p = await openPet({ saved: { body: 'drop' } });
  const { page } = p;
  await openBarFocused(p);
  await page.keyboard.press('Enter');
  assert.equal(await page.evaluate(() => barOpen), true);

  await page.evaluate(() => armFile({ id: 'f1', name: '<b>.pdf' }));
  assert.equal(await page.getAttribute('#q', 'placeholder'), '对《<b>.pdf》说点什么，回车发送（留空=读内容）');
  await page.keyboard.press('Escape');
  assert.equal(await page.evaluate(() => [barOpen, pendingAttachments, armedFile].map(String).join()), 'false,null,null');
  assert.equal(await page.getAttribute('#q', 'placeholder'), '说点什么，回车发送 · Esc 收起');

  // Enter with a file armed and nothing typed sends the fixed request; the attachment stays for it.
  await page.evaluate(() => { window.send = (t) => { window.__sent = t; }; armFile({ id: 'f2', name: 'a.txt' }); });
  await page.focus('#q');
  await page.keyboard.press('Enter');
  assert.equal(await page.evaluate(() => window.__sent), '帮我读一下这个文件的内容，简单说说重点。');
  assert.equal(await page.evaluate(() => pendingAttachments.length), 1);
});

test('the armed hint keeps the whole name wherever it fits, the tail giving way first; a name too long is cut in the middle', async () => {
  const p = await openPet({ saved: { body: 'drop' } });
  const TAIL = '》说点什么，回车发送（留空=读内容）';
  const sixty = 'quarterly-report-for-the-board-meeting-final-version-226.txt';
  assert.equal(sixty.length, 60);
  // The hint, its width and the field's room, and the width "对《name》" would take.
  const armed = (name, width) => p.page.evaluate(([n, w]) => {
    qEl.style.width = w ? w + 'px' : '';
    armFile({ id: 'f', name: n });
    const hint = qEl.placeholder;
    const c = document.createElement('canvas').getContext('2d');
    const cs = getComputedStyle(qEl, '::placeholder');
    c.font = cs.fontSize + ' ' + cs.fontFamily;
    const room = qEl.clientWidth - parseFloat(getComputedStyle(qEl).paddingLeft) - parseFloat(getComputedStyle(qEl).paddingRight);
    return { hint, width: c.measureText(hint).width, room, bare: c.measureText('对《' + n + '》').width, em: c.measureText('中').width };
  }, [name, width]);
  const cases = [
    // [name, field width (null: as shipped, 300 px), whole?]
    ['notes.txt', null, true],
    ['quarterly-report-final.txt', null, true],
    ['季度报告-最终版-第三稿-不要再改了.docx', null, true],
    [sixty, null, false],
    ['x'.repeat(300) + '.tar.gz', null, false],
    ['a_very_long_name_without_any_extension_at_all_or_anywhere', null, false],
    ['notes.txt', 200, true],
    ['quarterly-report-final.txt', 200, true],
    ['季度报告-最终版-第三稿-不要再改了.docx', 200, false],
  ];
  for (const [name, width, whole] of cases) {
    const shown = await armed(name, width);
    const label = JSON.stringify([name.slice(0, 30), width, shown.hint]);
    assert.ok(shown.hint.startsWith('对《'), label);
    assert.ok(shown.width <= shown.room, label);
    assert.equal(shown.bare <= shown.room - 2, whole, label);
    const close = shown.hint.lastIndexOf('》');
    const inner = shown.hint.slice(2, close);
    const rest = shown.hint.slice(close);
    if (whole) {
      // The whole name; the tail as long as the room allows.
      assert.equal(inner, name, label);
      assert.ok(rest === TAIL || rest === '》' || (rest.endsWith('…') && TAIL.startsWith(rest.slice(0, -1))), label);
      if (rest !== TAIL) assert.ok(shown.width > shown.room - 3 * shown.em, 'the tail shortened no more than needed ' + label);
    } else {
      // Cut in the middle, as long as the room allows, the extension kept; nothing after "》".
      assert.equal(rest, '》', label);
      assert.equal((inner.match(/…/g) || []).length, 1, label);
      const [head, tail] = inner.split('…');
      assert.ok(name.startsWith(head) && name.endsWith(tail) && head.length >= tail.replace(/\.[a-z]+$/, '').length - 1, label);
      if (/\.(txt|gz|docx)$/.test(name)) assert.ok(tail.endsWith(name.slice(name.lastIndexOf('.'))), label);
      assert.ok(shown.width > shown.room - 2 * shown.em, 'the name cut no more than needed ' + label);
    }
  }
  // The 26-character name whole in the shipped field, its tail shortened; the 60-character one cut.
  assert.match((await armed('quarterly-report-final.txt', null)).hint, /^对《quarterly-report-final\.txt》说.*…$/);
  assert.match((await armed(sixty, null)).hint, /^对《quarterly-.*….*-226\.txt》$/);
});

test('a name of thousands of characters from the service arms the bar at once, cut in the middle', async (t) => {
  const p = await openPet({ saved: { body: 'drop' } });
  const name = 'x'.repeat(8000) + '.pdf';
  const started = Date.now();
  const { hint, measured } = await p.page.evaluate((n) => {
    const proto = CanvasRenderingContext2D.prototype;
    const measure = proto.measureText;
    let count = 0;
    proto.measureText = function (text) { count += 1; return measure.call(this, text); };
    try {
      armFile({ id: 'f', name: n });
    } finally {
      proto.measureText = measure;
    }
    return { hint: qEl.placeholder, measured: count };
  }, name);
  t.diagnostic(`armFile: ${measured} texts measured, ${Date.now() - started} ms`);
  assert.match(hint, /^对《x+…x+\.pdf》$/);
  // Measuring every length from the whole name down (thousands of texts) held the page for
  // seconds; halving needs a few dozen at most, whatever the name's length.
  assert.ok(measured <= 40, `armFile measured ${measured} texts`);
});

test('a second question while one shows is refused and the first stays', async () => {
  const p = await openPet({ saved: { body: 'drop' } });
  const { page } = p;
  const first = page.evaluate(() => askConfirm('它想复制文件：\n<i>a</i>\n→ b', { okLabel: '好，执行' }));
  await page.clock.runFor(50);
  assert.equal(await page.evaluate(() => askConfirm('second?')), false);
  assert.equal(await page.textContent('#confirm-msg'), '它想复制文件：\n<i>a</i>\n→ b');
  assert.equal(await page.textContent('#confirm-ok'), '好，执行');
  assert.equal((await lastHot(p)).length, 2);
  await page.click('#confirm-ok');
  assert.equal(await first, true);
  const danger = page.evaluate(() => askConfirm('把说过的话全部清掉？', { danger: true, okLabel: '清掉' }));
  await page.clock.runFor(50);
  assert.equal(await page.evaluate(() => document.getElementById('confirm').className.includes('danger')), true);
  await page.click('#confirm-no');
  assert.equal(await danger, false);
});

test('right-click opens the menu over the body only; rows act and close it', async () => {
  const p = await openPet({ saved: { body: 'drop' } });
  const { page } = p;
  await page.evaluate(() => window.__hover(true));
  await page.mouse.click(300, 300, { button: 'right' });
  assert.equal(await page.isVisible('#menu'), true);
  await page.evaluate(() => window.__hover(false));
  await page.mouse.click(900, 200, { button: 'right' });
  assert.equal(await page.isVisible('#menu'), false);

  await page.evaluate(() => window.__hover(true));
  await page.mouse.click(300, 300, { button: 'right' });
  await page.click('#menu [data-act="settings"]');
  assert.equal(await page.isVisible('#menu'), false);
  assert.ok((await p.calls()).some((c) => c.name === 'openSettings'));
  // Until a session check, both sign-in rows show; syncMenu sets them by the session.
  await page.evaluate(() => { curSession = { token: 't' }; syncMenu(); });
  assert.deepEqual(await page.evaluate(() => ['login', 'logout', 'full'].map((a) => menuRow(a).style.display)), ['none', '', '']);
});

test('the registry: same body does nothing, swaps keep place, bubble and wear; ?body= wins', async () => {
  const p = await openPet({ query: '?body=drop', saved: { body: 'nano', accessories: ['halo', 'nope', { kind: 'raw' }] }, at: { x: 0.25, y: 0.75 } });
  const { page } = p;
  assert.equal(await page.evaluate(() => bodyKind), 'drop');
  await p.fire('cfg:apply', { key: 'body', value: 'drop' });
  await p.fire('cfg:apply', { key: 'constructor', value: 'x' });
  await p.fire('cfg:apply', { key: '__proto__', value: 'x' });
  const bubbleBefore = await page.evaluate(() => bubble !== null);
  await p.fire('cfg:apply', { key: 'body', value: 'fur' });
  assert.equal(await page.evaluate(() => bodyKind), 'fur');
  const log = await bodyLog(p);
  assert.deepEqual(log.filter(([k]) => k === 'mount').map((e) => e[1]), ['drop', 'fur']);
  assert.deepEqual(log.find(([k]) => k === 'place'), ['place', 'fur', 0.25, 0.75, true]);
  assert.ok(log.some(([k, v]) => k === 'destroy' && v === 'drop'));
  assert.deepEqual(log.filter(([k]) => k.startsWith('wear')), [
    ['wear-attach', 'drop'], ['wear-items', '[]'], ['wear-items', '[{"kind":"halo"},{"kind":"raw"}]'], ['wear-pet', 'fur'],
  ]);
  assert.equal(bubbleBefore, true);
  assert.equal(await page.evaluate(() => bubble.setPet && document.querySelectorAll('.kestrow-bubble').length), 1);
});

test('tuning keys go to their own body; only the body on screen rebuilds', async () => {
  const p = await openPet({ saved: { body: 'drop' } });
  const { page } = p;
  await p.fire('cfg:apply', { key: 'f_radius', value: 55 });
  await p.fire('cfg:apply', { key: 'd_burst', value: 2 });
  await p.fire('cfg:apply', { key: 'd_radius', value: 50 });
  await p.fire('cfg:apply', { key: 'b_sleep', value: '15' });
  await p.fire('cfg:apply', { key: 'b_yawn', value: 0 });
  const state = await page.evaluate(() => ({ fur: FUR_CONFIG.radius, spread: DROP_CONFIG.burst.spread, drop: DROP_CONFIG.radius, lifeCfg }));
  assert.deepEqual(state, { fur: 55, spread: 2, drop: 50, lifeCfg: { sleepAfter: 15, yawn: false } });
  const rebuilds = (await bodyLog(p)).filter(([k]) => k === 'rebuild').map((e) => e[1]);
  assert.deepEqual(rebuilds, ['drop']);
});

test('without the service adapter the echo brain streams its reply into the bubble', async () => {
  const p = await openPet({ saved: { body: 'drop' }, adapter: false });
  const { page } = p;
  assert.equal(await page.evaluate(() => typeof window.KESTROW_BRAIN), 'undefined');
  await p.fire('pet:prompt', null);
  await page.clock.runFor(50);
  await page.fill('#q', '你好');
  await page.keyboard.press('Enter');
  await page.clock.runFor(28 * 5);
  const partial = await page.textContent('.kestrow-bubble-scroll');
  assert.equal(partial, '我在。这句');
  await page.clock.runFor(28 * 40);
  assert.equal(await page.textContent('.kestrow-bubble-scroll'), '我在。这句话是本地假造的，还没接任何大脑。');
});

test('with the service adapter a signed-out pet does not echo', async () => {
  const p = await openPet({ saved: { body: 'drop' } });
  const { page } = p;
  assert.equal(await page.evaluate(() => typeof window.KESTROW_BRAIN), 'object');
  assert.equal(await page.evaluate(() => mouth), null);
  await p.fire('pet:prompt', null);
  await page.clock.runFor(50);
  await page.fill('#q', '你好');
  await page.keyboard.press('Enter');
  await page.clock.runFor(100);
  assert.equal(await page.textContent('.kestrow-bubble-scroll'), '先登录，我才能帮你。');
});

test('a saved 3D body waits for the 3D libraries, and falls back to nano when they fail to load', async () => {
  const p = await openPet({ saved: { body: 'vrm', palette: 'gold' }, missing: ['**/src/vendor/three.module.js'] });
  await p.page.clock.runFor(500);
  assert.equal(await p.page.evaluate(() => bodyKind), 'nano');
  assert.equal(await p.page.evaluate(() => NANO_CONFIG.palette), 'gold');
  assert.ok((await p.calls()).some((c) => c.name === 'trace' && c.args[0] === '3d libraries failed to load'));
});

test('a panel is redrawn where it shows, moves and goes, the whole window after other changes; an unchanging panel and the resting pet cost nothing', async () => {
  const p = await openPet({ adapter: false });
  await p.page.evaluate(() => {
    window.__redraws = [];
    const redraw = redrawSurface.redraw;
    redrawSurface.redraw = (ms, box) => { window.__redraws.push(box ? { ...box } : 'whole'); redraw(ms, box); };
    const keep = redrawSurface.keep;
    redrawSurface.keep = (box) => { window.__kept = box && { ...box }; keep(box); };
  });
  const redraws = () => p.page.evaluate(() => window.__redraws.slice());
  await p.page.clock.runFor(3000);
  const settled = (await redraws()).length;
  await p.page.clock.runFor(3000);
  assert.equal((await redraws()).length, settled, 'nothing while only the pet is there');

  await p.fire('pet:prompt', null);
  await p.page.clock.runFor(500);
  const barBox = () => p.page.evaluate(() => { const r = barEl.getBoundingClientRect(); return { x0: r.left, y0: r.top, x1: r.right, y1: r.bottom }; });
  let bar = await barBox();
  const opened = (await redraws()).slice(settled);
  assert.ok(opened.some((b) => b !== 'whole' && b.x0 <= bar.x0 && b.y0 <= bar.y0 && b.x1 >= bar.x1 && b.y1 >= bar.y1),
    `the bar is redrawn where it shows, shadow and all: ${JSON.stringify({ bar, opened })}`);

  // The pet's idle bob leaves the bar where it is: nothing is redrawn.
  const bobbing = (await redraws()).length;
  await p.page.clock.runFor(3000);
  assert.equal((await redraws()).length, bobbing, 'the bar stays put while the pet bobs');

  // Moved, the pet takes the bar along: only round it is redrawn, never the whole window.
  const before = (await redraws()).length;
  await p.page.evaluate(() => pet.nudge(-120, 0));
  await p.page.clock.runFor(3000);
  const following = (await redraws()).slice(before);
  assert.ok(following.length > 0, 'the bar moved with the pet');
  const moved = await barBox();
  assert.ok(moved.x0 < bar.x0 - 60, `the bar went along: ${moved.x0} from ${bar.x0}`);
  bar = moved;
  for (const b of following) {
    assert.notEqual(b, 'whole', 'no whole-window redraw for a panel that moves');
    assert.ok(b.x1 - b.x0 < 600 && b.y1 - b.y0 < 300, `round the bar: ${JSON.stringify(b)}`);
  }

  // A pet that stands still leaves the bar alone: nothing at all, caret or not.
  // Once the pet has come to a stop (a loaded page may take a few seconds to settle).
  await p.page.evaluate(() => pet.setState('still'));
  let still = -1;
  for (let look = 0; look < 10 && still !== (await redraws()).length; look++) {
    still = (await redraws()).length;
    await p.page.clock.runFor(1000);
  }
  await p.page.clock.runFor(3000);
  assert.equal((await redraws()).length, still, 'an unchanging bar asks for no redraw');
  // It is still cleared where it is on the frames the body draws, shadow and all: a fresh
  // buffer of the compositor holds only what was redrawn into it.
  const kept = await p.page.evaluate(() => window.__kept);
  const now = await barBox();
  assert.ok(kept && kept.x0 <= now.x0 && kept.y0 <= now.y0 && kept.x1 >= now.x1 && kept.y1 >= now.y1,
    `the bar's box is kept: ${JSON.stringify({ kept, now })}`);

  await p.page.keyboard.press('Escape');
  await p.page.clock.runFor(1000);
  const closed = (await redraws()).slice(still);
  assert.ok(closed.some((b) => b !== 'whole' && b.x0 <= bar.x0 && b.x1 >= bar.x1), 'where the bar was is redrawn');
  const gone = (await redraws()).length;
  await p.page.clock.runFor(3000);
  assert.equal((await redraws()).length, gone, 'none once the bar has gone');
  assert.equal(await p.page.evaluate(() => window.__kept), null, 'nothing kept once the bar has gone');
});

test('the menu closes on Escape, on a press anywhere outside it (the body too), and when the window loses focus', async () => {
  const p = await openPet({ saved: { body: 'drop' } });
  const { page } = p;
  const openMenuOverBody = async () => {
    await page.evaluate(() => window.__hover(true));
    await page.mouse.click(300, 300, { button: 'right' });
    assert.equal(await page.isVisible('#menu'), true);
  };
  await openMenuOverBody();
  await page.keyboard.press('Escape');
  assert.equal(await page.isVisible('#menu'), false);

  // A press that the body takes for itself (it cancels the pointer's default, so no mouse
  // event follows) still closes the menu, and goes on to the body.
  await openMenuOverBody();
  await page.evaluate(() => {
    window.__bodyPresses = 0;
    const canvas = document.querySelector('canvas');
    canvas.addEventListener('pointerdown', (e) => { e.preventDefault(); window.__bodyPresses += 1; });
    canvas.style.cssText += ';width:600px;height:600px;pointer-events:auto';
  });
  await page.mouse.click(280, 280);
  assert.equal(await page.isVisible('#menu'), false);
  assert.equal(await page.evaluate(() => window.__bodyPresses), 1);

  // Lost for good, it closes; taken back at once, it stays.
  await openMenuOverBody();
  await page.evaluate(() => window.dispatchEvent(new Event('blur')));
  await page.clock.runFor(1100);
  assert.equal(await page.isVisible('#menu'), true);
  await page.evaluate(() => { document.hasFocus = () => false; window.dispatchEvent(new Event('blur')); });
  await page.clock.runFor(1100);
  assert.equal(await page.isVisible('#menu'), false);
});

test('the bar closes when the window loses focus and keeps its text for the next opening', async () => {
  const p = await openPet({ saved: { body: 'drop' } });
  const { page } = p;
  await p.fire('pet:prompt', null);
  await page.clock.runFor(50);
  await page.fill('#q', '半句话');
  await page.evaluate(() => { document.hasFocus = () => false; window.dispatchEvent(new Event('blur')); });
  await page.clock.runFor(1100);
  assert.equal(await page.evaluate(() => barOpen), false);
  await p.fire('pet:prompt', null);
  await page.clock.runFor(50);
  assert.equal(await page.inputValue('#q'), '半句话');

  // Closed, the keyboard lost, and the bar opened again before the keyboard comes back (a
  // click on the pet right after one into another program): the earlier loss leaves it open.
  await page.evaluate(() => { closeBar(); window.dispatchEvent(new Event('blur')); });
  await page.clock.runFor(300);
  await p.fire('pet:prompt', null);
  await page.clock.runFor(1100);
  assert.equal(await page.evaluate(() => barOpen), true);

  // Escape gives the keyboard back and Alt+Space opens the bar before the window manager
  // has handed it on: the loss that follows is the page's own doing, so the bar asks for
  // the keyboard again and stays. The next loss is the user's.
  await page.focus('#q');
  await page.keyboard.press('Escape');
  await page.clock.runFor(50);
  await p.fire('pet:prompt', null);
  await page.clock.runFor(50);
  assert.deepEqual((await focusCalls(p)).slice(-2), ['blur', 'focus']);
  await page.evaluate(() => window.dispatchEvent(new Event('blur')));
  await page.clock.runFor(1100);
  assert.equal(await page.evaluate(() => barOpen), true);
  assert.deepEqual((await focusCalls(p)).slice(-3), ['blur', 'focus', 'focus']);
  await page.evaluate(() => window.dispatchEvent(new Event('blur')));
  await page.clock.runFor(1100);
  assert.equal(await page.evaluate(() => barOpen), false);
});

test('the keyboard is given up once no panel holds it, not between the menu and the bar it opens', async () => {
  const p = await openPet({ saved: { body: 'drop' } });
  const { page } = p;

  await p.fire('pet:prompt', null);
  await page.clock.runFor(50);
  await page.focus('#q');
  await page.keyboard.press('Escape');
  await page.clock.runFor(50);
  assert.deepEqual(await focusCalls(p), ['focus', 'blur']);

  // Menu row "say": the menu closes and the bar opens in one go.
  await page.evaluate(() => window.__hover(true));
  await page.mouse.click(300, 300, { button: 'right' });
  await page.click('#menu [data-act="say"]');
  await page.clock.runFor(50);
  assert.equal(await page.evaluate(() => barOpen), true);
  assert.deepEqual(await focusCalls(p), ['focus', 'blur', 'focus', 'focus']);

  // A confirm box over the open bar: answering it keeps the keyboard for the bar.
  const asked = page.evaluate(() => askConfirm('好吗？'));
  await page.clock.runFor(50);
  await page.click('#confirm-ok');
  assert.equal(await asked, true);
  await page.clock.runFor(50);
  assert.equal((await focusCalls(p)).at(-1), 'focus');
  await page.evaluate(() => closeBar());
  await page.clock.runFor(50);
  assert.equal((await focusCalls(p)).at(-1), 'blur');
});

// Whether a cut shape covers the pixel at (x, y) (its middle), round areas as the shell
// takes them.
function coversPixel(areas, x, y) {
  return areas.some((a) => {
    if (!a.round) return x >= a.x && x < a.x + a.w && y >= a.y && y < a.y + a.h;
    const rx = a.w / 2, ry = a.h / 2;
    return ((x + 0.5 - a.x - rx) / rx) ** 2 + ((y + 0.5 - a.y - ry) / ry) ** 2 <= 1;
  });
}

test('the cut shape: the body\'s outline until its drawing is read, the outlines of open panels and the bubble, sent when it changes', async () => {
  const p = await openPet({ saved: { body: 'drop' }, at: { x: 0.5, y: 0.5 } });
  const { page } = p;
  const hots = async () => (await p.calls()).filter((c) => c.name === 'setHot');
  const lastShape = async () => (await hots()).filter((c) => c.args.length > 1).at(-1).args[1];
  // A body that cannot be read (these stand-ins draw nothing) keeps its hit outline: the
  // drop's circle of 1.12 of its radius 46, where its hot circle reaches 59.8.
  const [outline] = await lastShape();
  assert.equal(outline.round, true);
  assert.ok(Math.abs(outline.w / 2 - 1.12 * 46) < 1e-9 && outline.w === outline.h, JSON.stringify(outline));
  assert.deepEqual([outline.x + outline.w / 2, outline.y + outline.h / 2], [640, 400]);
  // Nothing changes: the hot shapes go on being published, the cut shape is not sent again.
  const before = (await hots()).length;
  await page.clock.runFor(1000);
  const quiet = (await hots()).slice(before);
  assert.ok(quiet.length >= 9, `${quiet.length} publications`);
  assert.deepEqual(quiet.map((c) => c.args.length), quiet.map(() => 1));
  // A tall body's outline is its anchor box, without the hot box's 8 px.
  await p.fire('cfg:apply', { key: 'body', value: 'fur' });
  await page.clock.runFor(150);
  assert.deepEqual((await lastShape())[0], { x: 640 - 40, y: 400 - 140, w: 80, h: 280, round: false });
  await p.fire('cfg:apply', { key: 'body', value: 'drop' });
  await page.clock.runFor(150);

  // The sign-in card a signed-out pet opens at start is put away.
  await page.evaluate(() => closeAuth());
  await page.clock.runFor(100);

  // The bubble (its soft "blob" look): inside its box, its middle kept and its corners out,
  // the dots of its tail round areas of their own.
  await page.evaluate(() => { bubble.say('看得见吗', { hold: 5000 }); syncHit(); });
  await page.clock.runFor(300);
  const withBubble = (await lastShape()).slice(1);
  const b = await page.evaluate(() => {
    const r = pageView.rect(bubble.el.firstElementChild);
    const dots = [...bubble.el.firstElementChild.lastElementChild.children].filter((d) => d.getBoundingClientRect().width > 0)
      .map((d) => { const q = d.getBoundingClientRect(); return [q.left + q.width / 2, q.top + q.height / 2]; });
    return { x: r.left, y: r.top, w: r.width, h: r.height, dots };
  });
  assert.ok(withBubble.length > 3, JSON.stringify(withBubble));
  assert.ok(coversPixel(withBubble, Math.floor(b.x + b.w / 2), Math.floor(b.y + b.h / 2)), 'the bubble\'s middle');
  for (const [x, y] of [[b.x, b.y], [b.x + b.w - 1, b.y], [b.x, b.y + b.h - 1], [b.x + b.w - 1, b.y + b.h - 1]]) {
    assert.equal(coversPixel(withBubble, Math.floor(x), Math.floor(y)), false, `the bubble's corner ${x},${y}`);
  }
  assert.equal(b.dots.length, 3);
  for (const [x, y] of b.dots) assert.ok(coversPixel(withBubble.filter((a) => a.round), Math.floor(x), Math.floor(y)), `dot at ${x},${y}`);
  assert.equal((await lastHot(p)).length, 1, 'a bubble that is not a reply takes no clicks');
  await page.evaluate(() => bubble.hush());
  await page.clock.runFor(500);

  // The input bar: the field with its rounded corners, and the line under it cut to its
  // letters, well within its line's box.
  await p.fire('pet:prompt', null);
  await page.clock.runFor(150);
  const bar = (await lastShape()).slice(1);
  const f = await page.evaluate(() => {
    const q = pageView.rect(document.getElementById('q'));
    const range = document.createRange();
    range.selectNodeContents(document.querySelector('#bar .tip').firstChild);
    const t = range.getBoundingClientRect();
    return { q: { x: q.left, y: q.top, w: q.width, h: q.height }, tip: { x: t.left, y: t.top, w: t.width, h: t.height } };
  });
  assert.ok(coversPixel(bar, Math.floor(f.q.x + 20), Math.floor(f.q.y + f.q.h / 2)), 'the field');
  assert.equal(coversPixel(bar, Math.floor(f.q.x), Math.floor(f.q.y)), false, 'the field\'s corner');
  let inLine = 0, lineCells = 0, outside = 0;
  for (let y = Math.floor(f.tip.y) - 3; y < f.tip.y + f.tip.h + 3; y++) {
    for (let x = Math.floor(f.tip.x) - 3; x < f.tip.x + f.tip.w + 3; x++) {
      const inBox = x >= f.tip.x - 2 && x < f.tip.x + f.tip.w + 2 && y >= f.tip.y - 2 && y < f.tip.y + f.tip.h + 2;
      if (y >= f.q.y + f.q.h + 2 && inBox) lineCells += 1;
      if (!coversPixel(bar, x, y) || y < f.q.y + f.q.h + 2) continue;
      if (inBox) inLine += 1;
      else outside += 1;
    }
  }
  assert.equal(outside, 0, 'nothing of the line\'s shape outside its box');
  assert.ok(inLine > 0.15 * lineCells && inLine < 0.75 * lineCells, `${inLine} of ${lineCells} pixels of the line`);
});

test('with no way back but a second start, hiding first says so and hides after the line', async () => {
  const p = await openPet({ saved: { body: 'drop' } });
  const { page } = p;
  await page.evaluate(() => { window.__kestrowAnswers.hidePet = { held: 'unreachable' }; });
  await page.evaluate(() => window.__hover(true));
  await page.mouse.click(300, 300, { button: 'right' });
  await page.click('#menu [data-act="hide"]');
  await page.clock.runFor(100);
  assert.match(await page.evaluate(() => bubble.el.textContent), /再启动一次豆团/);
  const hides = async () => (await p.calls()).filter((c) => c.name === 'hidePet').length;
  assert.equal(await hides(), 1);
  await page.evaluate(() => { window.__kestrowAnswers.hidePet = null; });
  const hold = await page.evaluate(() => replyHold(HIDE_HINT));
  await page.clock.runFor(hold - 200);
  assert.equal(await hides(), 1);
  await page.clock.runFor(400);
  assert.equal(await hides(), 2);
});
