/*
 * On-screen keyboard (Keyboard): the typed text and a grid of keys, an
 * Arabic layout whose keys run right to left and an English one of letters
 * and digits, with a row of action keys under both. The search tab owns the
 * one keyboard, passes it the arrows and OK, and hears every change of the
 * text. Keys can also be clicked.
 */
(function (G) {
  'use strict';
  var I = G.IPTV || (G.IPTV = {});

  var COLS = 6;
  var MAX = 40;   // characters typed with the keys
  var LETTERS = {
    ar: 'ابتثجحخدذرزسشصضطظعغفقكلمنهويةىءأإآؤئ',
    en: 'abcdefghijklmnopqrstuvwxyz1234567890'
  };
  // The layout key names the other layout in its own script.
  var OTHER = { ar: 'ABC', en: '\u0623\u0628\u062c' };
  var STRONG_RTL = /[\u0590-\u08ff\ufb1d-\ufdff\ufe70-\ufefc]/;
  var STRONG_LTR = /[A-Za-z\u00c0-\u024f]/;

  function makeGrid(layout, labels) {
    var chars = LETTERS[layout], grid = [], r, c;
    for (r = 0; r < chars.length / COLS; r++) {
      var row = [];
      for (c = 0; c < COLS; c++) {
        var ch = chars.charAt(r * COLS + c);
        row.push({ label: ch, value: ch, span: 1 });
      }
      grid.push(row);
    }
    grid.push([
      { label: labels.space, action: 'space', span: 2 },
      { label: '\u232b', action: 'del', span: 1 },
      { label: labels.clear, action: 'clear', span: 1 },
      { label: OTHER[layout], action: 'lang', span: 2 }
    ]);
    return grid;
  }

  // The direction in which a text reads: its first letter decides; without
  // one, the layout's own.
  function textDir(text, layout) {
    for (var i = 0; i < text.length; i++) {
      var ch = text.charAt(i);
      if (STRONG_RTL.test(ch)) return 'rtl';
      if (STRONG_LTR.test(ch)) return 'ltr';
    }
    return layout === 'ar' ? 'rtl' : 'ltr';
  }

  function Keyboard(el, opts) {
    this.el = el;
    this.opts = opts || {};
    this.layout = this.opts.layout === 'en' ? 'en' : 'ar';
    this.text = '';
    this.row = 0;
    this.col = 0;
    this.active = false;
    this.grid = [];
    this.keyEls = [];
    this.shown = null;     // the key element drawn as focused
    this.box = null;
    this.textEl = null;
    el.className = el.className ? el.className + ' kbd' : 'kbd';
    var self = this;
    el.addEventListener('click', function (e) { self.click(e); });
    this.build();
  }

  Keyboard.prototype.labels = function () {
    var l = null;
    if (typeof this.opts.labels === 'function') {
      try { l = this.opts.labels(); } catch (e) { l = null; }
    }
    return { space: l && l.space ? l.space : 'Space', clear: l && l.clear ? l.clear : 'Clear' };
  };

  // The layout of the interface's language; the layout key still switches.
  Keyboard.prototype.setLayout = function (layout) {
    this.layout = layout === 'en' ? 'en' : 'ar';
    this.build();
  };

  Keyboard.prototype.build = function () {
    this.grid = makeGrid(this.layout, this.labels());
    if (this.row >= this.grid.length) this.row = this.grid.length - 1;
    if (this.col >= this.grid[this.row].length) this.col = this.grid[this.row].length - 1;
    var h = '<div class="kbd-box"><span class="kbd-text" dir="auto"></span><span class="kbd-caret"></span></div>' +
      '<div class="kbd-keys" dir="' + (this.layout === 'ar' ? 'rtl' : 'ltr') + '">';
    for (var r = 0; r < this.grid.length; r++) {
      h += '<div class="kbd-row">';
      for (var c = 0; c < this.grid[r].length; c++) {
        var k = this.grid[r][c];
        h += '<div class="kbd-key' + (k.action ? ' kbd-act' : '') + ' span' + k.span +
          '" data-r="' + r + '" data-c="' + c + '">' + I.esc(k.label) + '</div>';
      }
      h += '</div>';
    }
    this.el.innerHTML = h + '</div>';
    this.box = this.el.firstChild;
    this.textEl = this.box.firstChild;
    this.keyEls = [];
    var rows = this.el.lastChild.childNodes;
    for (var i = 0; i < rows.length; i++) {
      var line = [];
      for (var j = 0; j < rows[i].childNodes.length; j++) line.push(rows[i].childNodes[j]);
      this.keyEls.push(line);
    }
    this.shown = null;
    this.draw();
  };

  // Only the text and two class changes: this runs on every key press.
  Keyboard.prototype.draw = function () {
    if (this.textEl.textContent !== this.text) this.textEl.textContent = this.text;
    var dir = textDir(this.text, this.layout);
    if (this.box.getAttribute('dir') !== dir) this.box.setAttribute('dir', dir);
    var want = this.active ? this.keyEls[this.row][this.col] : null;
    if (this.shown !== want) {
      if (this.shown) this.shown.className = this.shown.className.replace(/ focused$/, '');
      if (want) want.className += ' focused';
      this.shown = want;
    }
    var cls = this.el.className, on = / kbd-on\b/.test(' ' + cls);
    if (this.active && !on) this.el.className = cls + ' kbd-on';
    if (!this.active && on) this.el.className = (' ' + cls).replace(/ kbd-on\b/g, '').replace(/^ /, '');
  };

  Keyboard.prototype.setActive = function (on) {
    this.active = !!on;
    this.draw();
  };

  // The column where a key begins: the spans of the keys before it.
  function startOf(row, col) {
    var at = 0;
    for (var i = 0; i < col; i++) at += row[i].span;
    return at;
  }

  // Arrows as seen on screen; the Arabic keys run right to left, so that
  // there Right steps back in the row.
  Keyboard.prototype.key = function (dir) {
    var row = this.grid[this.row];
    if (dir === 'up' || dir === 'down') {
      var to = this.row + (dir === 'up' ? -1 : 1);
      if (to < 0 || to >= this.grid.length) return false;
      var at = startOf(row, this.col), target = this.grid[to], pick = target.length - 1, pos = 0;
      for (var i = 0; i < target.length; i++) {
        if (at >= pos && at < pos + target[i].span) { pick = i; break; }
        pos += target[i].span;
      }
      this.row = to;
      this.col = pick;
    } else if (dir === 'left' || dir === 'right') {
      var step = dir === 'right' ? 1 : -1;
      if (this.layout === 'ar') step = -step;
      var c = this.col + step;
      if (c < 0 || c >= row.length) return false;
      this.col = c;
    } else {
      return false;
    }
    this.draw();
    return true;
  };

  Keyboard.prototype.press = function () {
    var k = this.grid[this.row][this.col];
    if (k.value !== undefined) this.type(k.value);
    else if (k.action === 'space') this.type(' ');
    else if (k.action === 'del') this.setText(this.text.slice(0, -1));
    else if (k.action === 'clear') this.setText('');
    else if (k.action === 'lang') {
      this.layout = this.layout === 'ar' ? 'en' : 'ar';
      this.build();
    }
  };

  Keyboard.prototype.type = function (ch) {
    if (this.text.length >= MAX) return;
    this.setText(this.text + String(ch));
  };

  Keyboard.prototype.setText = function (text) {
    this.text = text === undefined || text === null ? '' : String(text);
    this.draw();
    if (typeof this.opts.onChange === 'function') this.opts.onChange(this.text);
  };

  Keyboard.prototype.click = function (e) {
    var n = e.target;
    while (n && n !== this.el && !(n.getAttribute && n.getAttribute('data-c') !== null)) n = n.parentNode;
    if (!n || n === this.el) return;
    var r = +n.getAttribute('data-r'), c = +n.getAttribute('data-c');
    if (!this.grid[r] || !this.grid[r][c]) return;
    this.row = r;
    this.col = c;
    this.draw();
    this.press();
  };

  Keyboard.COLS = COLS;
  Keyboard.MAX = MAX;
  G.Keyboard = Keyboard;
  void I;
}(this));
