// What of a very long text is put on screen.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadKits } from './support/kits.mjs';

const { KestrowTextCut: C } = loadKits(['text-cut.js']);

test('a long text is cut after the display limit with "…", never inside a character', () => {
  const max = C.DISPLAY_CHARS;
  const emoji = '😀';
  const cases = [
    ['short', 'short'],
    ['x'.repeat(max), 'x'.repeat(max)],
    ['x'.repeat(10 * 1048576), 'x'.repeat(max) + '…'],
    // A pair that would be split at the limit is left out whole.
    ['x'.repeat(max - 1) + emoji + 'tail', 'x'.repeat(max - 1) + '…'],
    [null, ''],
    [42, '42'],
  ];
  for (const [text, shown] of cases) assert.equal(C.forDisplay(text), shown, String(text).slice(0, 20));
});
