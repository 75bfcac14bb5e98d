'use strict';
// The on-screen keyboard in jsdom: movement in both layouts (the Arabic keys
// run right to left), the action row, the 40-character limit, switching the
// layout, and clicks.
const test = require('node:test');
const assert = require('node:assert');
const { open, closeAll } = require('./dom');

test.after(closeAll);

function make(layout) {
  const w = open({ html: 'minimal', scripts: ['brand.js', 'core.js', 'keyboard.js'] });
  assert.deepStrictEqual(w.errors, []);
  const el = w.document.createElement('div');
  w.document.body.appendChild(el);
  const changes = [];
  const kb = new w.Keyboard(el, { onChange: (t) => changes.push(t), labels: () => ({ space: 'Space', clear: 'Clear' }) });
  if (layout === 'en') { kb.row = 6; kb.col = 3; kb.press(); }
  changes.length = 0;
  kb.setActive(true);
  return { w, el, kb, changes };
}

const focusedLabel = (kb) => kb.grid[kb.row][kb.col].label;

test('movement in both layouts, the action row and the edges', () => {
  // [layout, start label, arrows, answers, label reached]
  const rows = [
    ['ar', 'ا', ['right'], [false], 'ا'],
    ['ar', 'ا', ['left'], [true], 'ب'],
    ['ar', 'ح', ['left'], [false], 'ح'],               // end of the first row: no wrap
    ['ar', 'ح', ['right', 'right'], [true, true], 'ث'],
    ['ar', 'ا', ['up'], [false], 'ا'],
    ['ar', 'ج', ['down', 'down', 'down', 'down', 'down', 'down'], [true, true, true, true, true, true], 'ABC'],
    ['ar', 'ب', ['down', 'down', 'down', 'down', 'down', 'down'], [true, true, true, true, true, true], 'Space'],
    ['ar', 'ن', ['down', 'down', 'down'], [true, true, false], 'Space'],
    ['ar', 'ء', ['down', 'left', 'left', 'up'], [true, true, true, true], 'آ'],  // up from clear: the fourth letter
    ['ar', 'ئ', ['down', 'left'], [true, false], 'ABC'],
    ['ar', 'ئ', ['down', 'right', 'right', 'right', 'right'], [true, true, true, true, false], 'Space'],
    ['en', 'a', ['left'], [false], 'a'],
    ['en', 'f', ['right'], [false], 'f'],
    ['en', 'a', ['right'], [true], 'b'],
    ['en', 'e', ['down', 'down', 'down', 'down', 'down', 'down'], [true, true, true, true, true, true], 'أبج'],
    ['en', '2', ['down', 'right', 'right', 'up'], [true, true, true, true], '4'],
    ['en', '5', ['down', 'up'], [true, true], '5'],   // lang begins at column 4: back to the fifth key
    ['en', '6', ['down', 'up'], [true, true], '5'],
    ['en', '0', ['down', 'down'], [true, false], 'أبج'],
  ];
  for (const [layout, from, arrows, answers, want] of rows) {
    const { kb } = make(layout);
    const r = kb.grid.findIndex((row) => row.some((k) => k.label === from));
    kb.row = r;
    kb.col = kb.grid[r].findIndex((k) => k.label === from);
    const got = arrows.map((a) => kb.key(a));
    const name = `${layout} ${from} ${arrows.join(' ')}`;
    assert.deepStrictEqual(got, answers, name);
    assert.strictEqual(focusedLabel(kb), want, name);
  }
});

test('the keys on screen: rows of six, the Arabic ones right to left, the focus drawn once', () => {
  const { el, kb } = make('ar');
  const rows = [...el.querySelectorAll('.kbd-row')].map((r) => [...r.children].map((k) => k.textContent).join(''));
  assert.deepStrictEqual(rows, ['ابتثجح', 'خدذرزس', 'شصضطظع', 'غفقكلم', 'نهويةى', 'ءأإآؤئ', 'Space⌫ClearABC']);
  assert.strictEqual(el.querySelector('.kbd-keys').getAttribute('dir'), 'rtl');
  assert.ok(/\bkbd-on\b/.test(el.className) && /\bkbd\b/.test(el.className));
  kb.key('left');
  kb.key('down');
  assert.deepStrictEqual([...el.querySelectorAll('.focused')].map((k) => [k.textContent, k.dataset.r, k.dataset.c]), [['د', '1', '1']]);
  const acts = [...el.querySelectorAll('.kbd-act')].map((k) => k.className);
  assert.deepStrictEqual(acts, ['kbd-key kbd-act span2', 'kbd-key kbd-act span1', 'kbd-key kbd-act span1', 'kbd-key kbd-act span2']);
  kb.setActive(false);
  assert.strictEqual(el.querySelectorAll('.focused').length, 0);
  assert.ok(!/kbd-on/.test(el.className));
});

test('typing: 40 characters, delete and clear report, the layout switch keeps the text', () => {
  const { el, kb, changes } = make('ar');
  kb.press();                       // ا
  kb.row = 6; kb.col = 0; kb.press();   // space
  assert.strictEqual(kb.text, 'ا ');
  for (let i = 0; i < 50; i++) kb.type('x');
  assert.strictEqual(kb.text.length, 40, 'a 41st character is ignored');
  assert.strictEqual(changes.length, 40);
  kb.setText('y'.repeat(45));
  assert.strictEqual(kb.text.length, 45, 'setText has no limit');
  assert.strictEqual(el.querySelector('.kbd-text').textContent, kb.text);
  kb.row = 6; kb.col = 2; kb.press();   // clear
  kb.row = 6; kb.col = 1; kb.press();   // delete on an empty text still reports
  assert.deepStrictEqual(changes.slice(-2), ['', '']);

  kb.setText('<b>&');
  assert.strictEqual(el.querySelector('.kbd-text').innerHTML, '&lt;b&gt;&amp;');
  kb.row = 6; kb.col = 3; kb.press();   // lang
  assert.strictEqual(kb.layout, 'en');
  assert.deepStrictEqual([kb.row, kb.col, focusedLabel(kb)], [6, 3, 'أبج']);
  assert.strictEqual(kb.text, '<b>&');
  assert.strictEqual(el.querySelector('.kbd-keys').getAttribute('dir'), 'ltr');
  assert.strictEqual(el.querySelector('.kbd-row').textContent, 'abcdef');
  // the text box reads the way its first letter does
  kb.setText('123 news');
  assert.strictEqual(el.querySelector('.kbd-box').getAttribute('dir'), 'ltr');
  kb.setText('123 أخبار');
  assert.strictEqual(el.querySelector('.kbd-box').getAttribute('dir'), 'rtl');
});

test('a click focuses and presses the key, also while the keyboard is not active', () => {
  const { el, kb, changes } = make('en');
  kb.setActive(false);
  const key = el.querySelector('[data-r="2"][data-c="1"]');
  key.dispatchEvent(new key.ownerDocument.defaultView.MouseEvent('click', { bubbles: true }));
  assert.deepStrictEqual([kb.row, kb.col, kb.text, changes], [2, 1, 'n', ['n']]);
  el.querySelector('.kbd-box').click();       // not a key: nothing happens
  assert.strictEqual(kb.text, 'n');
  // labels follow the owner's texts when the keyboard is built again
  kb.opts.labels = () => ({ space: 'مسافة', clear: 'مسح' });
  kb.build();
  assert.deepStrictEqual([...el.querySelectorAll('.kbd-act')].map((k) => k.textContent), ['مسافة', '⌫', 'مسح', 'أبج']);
  assert.deepStrictEqual([kb.row, kb.col], [2, 1]);
});
