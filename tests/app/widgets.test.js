'use strict';
// The list and row widgets in jsdom: focus and scroll geometry, the cells
// that exist in the page, right-to-left placement and the pointer rules.
// jsdom lays nothing out, so a host reads as 600 px high and 1700 px wide,
// the widgets' own fall-backs.
const test = require('node:test');
const assert = require('node:assert');
const { open, closeAll } = require('./dom');

test.after(closeAll);

function setup() {
  const w = open({ html: 'minimal', scripts: ['core.js', 'vlist.js', 'hrow.js'] });
  let rtl = false;
  const log = { render: 0, focus: [], activate: [], hover: [] };
  function list(opts) {
    const host = w.document.createElement('div');
    w.document.body.appendChild(host);
    return new w.VList(host, Object.assign({
      rowH: 96,
      rtl: () => rtl,
      render: (c, i, f) => { log.render++; c.className = 'vcell' + (f ? ' focused' : ''); c.textContent = 'item ' + i; },
      onFocus: (i) => log.focus.push(i),
      onActivate: (i) => log.activate.push(i),
      onHover: (i) => log.hover.push(i),
    }, opts));
  }
  function row(opts) {
    const host = w.document.createElement('div');
    w.document.body.appendChild(host);
    return new w.HRow(host, Object.assign({
      cellW: 218,
      rtl: () => rtl,
      render: (c, it, f) => { c.className = 'hcell' + (f ? ' focused' : ''); c.textContent = it; },
      onActivate: (i) => log.activate.push(i),
      onHover: (i) => log.hover.push(i),
    }, opts));
  }
  return { w, list, row, log, setRtl: (v) => { rtl = v; } };
}

function shown(l) {
  return Array.from(l.inner.children).map((c) => +c.getAttribute('data-i')).sort((a, b) => a - b);
}

test('VList grid of 6 columns and 14 items: moves at the edges and the short last row', () => {
  const { list } = setup();
  const l = list({ cols: 6, cellW: 218, rowH: 390 });
  l.setCount(14);
  const cases = [
    // [from, dx, dy, answer, focus after]
    [9, 0, 1, true, 13],
    [13, 0, 1, false, 13],
    [3, 0, -1, false, 3],
    [5, 1, 0, false, 5],
    [13, 1, 0, false, 13],
    [6, -1, 0, false, 6],
    [7, -1, 0, true, 6],
    [12, 0, -1, true, 6],
    [0, 1, 0, true, 1],
    [2, 0, 0, false, 2],
  ];
  for (const [from, dx, dy, ok, after] of cases) {
    l.focus(from);
    assert.strictEqual(l.move(dx, dy), ok, `move(${dx}, ${dy}) from ${from}`);
    assert.strictEqual(l.index, after, `focus after move(${dx}, ${dy}) from ${from}`);
  }
});

test('VList of 96 px rows in a 600 px host: six whole rows, scrolls by one row, page, cells in the page', () => {
  const { list, log } = setup();
  const l = list();
  assert.strictEqual(l.visibleRows(), 6);
  l.setCount(200000);
  assert.strictEqual(l.top, 0);
  const steps = [
    // [focus, top after, y after]
    [5, 0, 0],
    [6, 1, 96],
    [2, 1, 96],
    [1, 1, 96],
    [0, 0, 0],
  ];
  for (const [i, top, y] of steps) {
    l.focus(i);
    assert.deepStrictEqual([l.top, l.y], [top, y], `focus ${i}`);
  }
  assert.match(l.inner.style.transform, /translateY\(-?0px\)/);
  l.focus(6);
  assert.strictEqual(l.inner.style.transform, 'translateY(-96px)');
  // rows 0..7 of the view (top 1): one row above, the rows in view, one below
  assert.deepStrictEqual(shown(l), [0, 1, 2, 3, 4, 5, 6, 7, 8]);
  l.page(1);
  assert.strictEqual(l.index, 12);
  l.focus(199995);
  l.page(1);
  assert.strictEqual(l.index, 199999, 'page near the end focuses the last item');
  assert.ok(l.inner.children.length <= 9, 'only the rows in view and one on each side: ' + l.inner.children.length);
  l.page(-1);
  assert.strictEqual(l.index, 199993);
  assert.deepStrictEqual(log.focus.slice(-2), [199999, 199993]);
  // a cell keeps its element while it stays in range
  const kept = l.cell(199995);
  l.focus(199994);
  assert.strictEqual(l.cell(199995), kept);
  assert.strictEqual(l.indexOf(kept.firstChild || kept), 199995);
});

test('VList empty and shrinking: no cells, no onFocus, the focus clamped to the new end', () => {
  const { list, log } = setup();
  const l = list();
  l.setCount(0);
  assert.strictEqual(l.inner.children.length, 0);
  assert.deepStrictEqual(log.focus, []);
  l.focus(5);
  assert.strictEqual(l.index, 0);
  assert.strictEqual(l.move(0, 1), false);
  assert.strictEqual(l.move(0, -1), false);
  l.setCount(50, 40);
  assert.strictEqual(l.index, 40);
  l.setCount(10, 40);
  assert.strictEqual(l.index, 9, 'a list that shrank under the focus keeps it on its last item');
  assert.deepStrictEqual(shown(l), [3, 4, 5, 6, 7, 8, 9]);
  assert.strictEqual(l.cell(20), null);
  assert.deepStrictEqual(log.focus, [40, 9]);
});

test('VList right to left: column 0 at the right edge; switching direction moves the cells', () => {
  const { list, setRtl } = setup();
  const l = list({ cols: 6, cellW: 218, rowH: 390 });
  setRtl(true);
  l.setCount(14);
  assert.deepStrictEqual([l.cell(0).style.right, l.cell(0).style.left], ['0px', '']);
  assert.deepStrictEqual([l.cell(8).style.right, l.cell(8).style.top], ['436px', '390px']);
  setRtl(false);
  l.refresh();
  assert.deepStrictEqual([l.cell(8).style.left, l.cell(8).style.right], ['436px', '']);
});

test('VList pointer: a click activates the cell under it; hovering only when the pointer really moves', () => {
  const { w, list, log } = setup();
  const l = list();
  l.setCount(20, 3);
  const mouse = (type, target, x) => target.dispatchEvent(new w.MouseEvent(type, { bubbles: true, screenX: x, screenY: 10 }));
  mouse('click', l.cell(4), 5);
  assert.deepStrictEqual(log.activate, [4]);
  assert.strictEqual(l.index, 3, 'the widget leaves the focus to its owner');
  mouse('mouseover', l.cell(5), 100);   // first sight of the pointer: taken as resting
  mouse('mouseover', l.cell(6), 100);   // the page changed under a resting pointer
  assert.deepStrictEqual(log.hover, []);
  mouse('mouseover', l.cell(6), 140);   // a real movement
  mouse('mouseover', l.cell(3), 160);   // onto the focused cell: nothing
  assert.deepStrictEqual(log.hover, [6]);
});

test('HRow: max cards, scrolling by whole cards, right-to-left placement and direction of scroll', () => {
  const { row, setRtl } = setup();
  const items = Array.from({ length: 100 }, (_, i) => 'card ' + i);
  const r = row({ max: 60 });
  r.setItems(items);
  assert.strictEqual(r.items.length, 60);
  assert.strictEqual(r.visible(), 7);   // 1700 / 218
  // the cards in view and one beyond each side exist, no more
  const built = () => Array.from(r.strip.children).map((c) => +c.getAttribute('data-i')).sort((a, b) => a - b);
  assert.deepStrictEqual(built(), [0, 1, 2, 3, 4, 5, 6, 7]);
  r.focus(20);
  assert.deepStrictEqual(built(), [13, 14, 15, 16, 17, 18, 19, 20, 21]);
  assert.strictEqual(r.indexOf(r.cells[20].firstChild || r.cells[20]), 20);
  r.focus(0);
  const cases = [
    // [focus, offset after]
    [6, 0], [7, 1], [3, 1], [0, 0], [59, 53], [80, 53],
  ];
  for (const [i, off] of cases) {
    r.focus(i);
    assert.strictEqual(r.offset, off, `focus ${i}`);
    assert.strictEqual(r.x, off * 218);
  }
  assert.strictEqual(r.index, 59);
  assert.strictEqual(r.move(1), false);
  assert.strictEqual(r.current(), 'card 59');
  assert.strictEqual(r.strip.style.transform, 'translateX(-11554px)');
  setRtl(true);
  r.setItems(items.slice(0, 10), 8);
  assert.ok(!r.cells[0], 'two cards before the view: not built');
  assert.strictEqual(r.cells[2].style.right, '436px');
  assert.strictEqual(r.cells[2].style.left, '');
  assert.strictEqual(r.strip.style.transform, 'translateX(436px)', 'right to left scrolls towards the left');
  r.setItems(null);
  assert.strictEqual(r.strip.children.length, 0);
  assert.strictEqual(r.current(), null);
  assert.strictEqual(r.move(1), false);
});
