// The engine's own right-click menu in the chat and settings windows: none of a browser's
// (Back, Forward, Stop, Reload) where nothing is to be edited; a text field keeps its menu
// of cut, copy and paste, and selected text one to copy it.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startPetDesktop, waitFor, sleep } from './harness.mjs';

let desk;
let app;
let pet;
// One stored macro, so that the settings window shows a text field.
const MACROS = [{ trigger: '开工', apps: [], urls: [], briefing: false }];
before(async () => { ({ desk, app, pet } = await startPetDesktop({ settings: { macros: MACROS } })); });
after(async () => {
  await app?.stop();
  await desk?.stop();
});

// The windows shown right on the root now: a menu the engine pops up is one of them.
const shownWindows = async () =>
  (await desk.x('xdotool', ['search', '--onlyvisible', '--maxdepth', '1', '--name', ''], { allowFail: true }))
    .split('\n').filter(Boolean);

// Right-clicks at a point of the page (in its window's client area) once the page has
// counted every earlier right-click; the windows that showed since, once `settled` says.
async function rightClick(page, win, [x, y], settled) {
  const before = await shownWindows();
  const count = await page.eval('window.__rightClicks');
  const at = await desk.geometry(win);
  await desk.xdotool('mousemove', String(Math.round(at.x + x)), String(Math.round(at.y + y)));
  await desk.xdotool('click', '3');
  await waitFor('the page told of the right-click', async () => (await page.eval('window.__rightClicks')) > count);
  return waitFor('the windows after the right-click', async () => {
    const added = (await shownWindows()).filter((w) => !before.includes(w));
    return (await settled(added)) && added;
  });
}

// The tallest of the windows: the menu itself (GTK adds a small one of its own beside).
const menuHeight = async (added) => Math.max(...await Promise.all(added.map(async (w) => (await desk.geometry(w)).height)));

async function closeMenu(added) {
  await desk.xdotool('key', 'Escape');
  await waitFor('the menu closed', async () => {
    const now = await shownWindows();
    return added.every((w) => !now.includes(w));
  });
}

// The chat window shows its sign-in form (nobody is signed in), the settings window the
// macro's trigger field.
const windows = [
  { name: 'chat', title: '^和它说话$', path: '/chat.html', open: 'window.kestrow.openChat()' },
  { name: 'settings', title: '^豆团设置$', path: '/settings.html', open: 'window.kestrow.openSettings()' },
];
const FIELD = `[...document.querySelectorAll('input:not([type]), input[type=text], input[type=password], textarea')]
  .find((f) => f.getBoundingClientRect().width > 0)`;

for (const w of windows) {
  describe(`the ${w.name} window`, () => {
    let page;
    let win;
    before(async () => {
      await pet.eval(`${w.open}; true`);
      [win] = await waitFor(`the ${w.name} window`, () => desk.findWindows(w.title).then((x) => x.length && x));
      page = await app.page(w.path);
      await waitFor(`a text field in the ${w.name} window`, () => page.eval(`!!${FIELD}`));
      await page.eval(`window.__rightClicks = 0;
        window.addEventListener('contextmenu', () => { window.__rightClicks += 1; }, true); true`);
      await desk.xdotool('windowactivate', '--sync', win);
    });

    test('a right-click where nothing is edited opens no menu; in a field and on a selection, a short one', async () => {
      // The page's corner, its background.
      const corner = [3, 3];
      assert.equal(await page.eval(`!document.elementFromPoint(${corner}).closest('input, textarea, select, a')`), true);
      // No menu shows, however long one is given to (a menu grabs the pointer: the field's
      // right-click below would only close it).
      const none = await rightClick(page, win, corner, async () => { await sleep(500); return true; });
      assert.deepEqual(none, [], 'no menu where nothing is edited');

      // A text field: its menu of edits (cut, copy, paste, delete, select all, ...).
      const field = await page.eval(`(() => {
        const e = ${FIELD};
        e.scrollIntoView({ block: 'center' });
        const r = e.getBoundingClientRect();
        return [r.left + 20, r.top + r.height / 2];
      })()`);
      const edits = await rightClick(page, win, field, (added) => added.length > 0);
      assert.ok(await menuHeight(edits) > 120, 'the field offers its edits');
      await closeMenu(edits);

      // Selected text outside a field: Copy alone. (Selecting with the mouse takes the
      // focus from the field first.)
      const text = await page.eval(`(() => {
        document.activeElement.blur();
        const e = [...document.querySelectorAll('p, label, .hint, .sub, span, div')].find((n) =>
          n.children.length === 0 && n.textContent.trim().length > 4 && n.getBoundingClientRect().width > 0 &&
          !n.closest('button, input, textarea, select') && getComputedStyle(n).userSelect !== 'none');
        e.scrollIntoView({ block: 'center' });
        getSelection().selectAllChildren(e);
        const r = e.getBoundingClientRect();
        return [r.left + Math.min(10, r.width / 2), r.top + r.height / 2];
      })()`);
      const copy = await rightClick(page, win, text, (added) => added.length > 0);
      assert.ok(await menuHeight(copy) < 60, 'one item to copy the selection');
      await closeMenu(copy);
    });
  });
}
