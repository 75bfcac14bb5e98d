/*
 * Horizontal row of cards (HRow): Continue watching and the search results.
 * Only the cards in view and one on each side exist: a search fills three
 * rows of up to 120 cards on every pause in typing, and building all of
 * them (with their pictures) costs far more than the few that show. The
 * strip moves by a whole card only when the focus leaves the view, away
 * from the side where reading starts. The owner's render function fills
 * each card.
 */
(function (G) {
  'use strict';

  // The cell lookup and pointer wiring are the list widget's (vlist.js
  // loads first).
  var VL = G.VList;

  function HRow(el, opts) {
    this.el = el;
    this.opts = opts || {};
    this.max = this.opts.max > 0 ? Math.floor(this.opts.max) : 60;
    this.items = [];
    this.index = 0;
    this.offset = 0;
    this.x = 0;
    this.active = false;
    this.cells = [];
    this.strip = el.ownerDocument.createElement('div');
    this.strip.className = 'hrow-strip';
    el.appendChild(this.strip);
    var self = this;
    VL.pointer(this, this.strip, function () { return self.items.length; });
  }

  HRow.prototype.rtl = function () { return !!(this.opts.rtl && this.opts.rtl()); };

  // Read once it is known: a row's width never changes on the fixed stage,
  // and reading it after the page changed would force a layout each time.
  HRow.prototype.width = function () {
    if (!this.cw) this.cw = this.el.clientWidth;
    return this.cw || 1700;
  };

  HRow.prototype.visible = function () { return Math.max(1, Math.floor(this.width() / this.opts.cellW)); };

  // With opts.reuse the cells in place are kept and filled again: a search
  // sets three rows on every pause in typing, and new cells cost their
  // building and layout. Only for render functions whose check covers all
  // they draw (no words of the interface language).
  HRow.prototype.setItems = function (items, index) {
    this.items = items ? Array.prototype.slice.call(items, 0, this.max) : [];
    if (!this.opts.reuse) {
      for (var i = 0; i < this.cells.length; i++) if (this.cells[i]) this.strip.removeChild(this.cells[i]);
      this.cells = [];
    }
    this.offset = 0;
    this.x = 0;
    this.focus(index || 0);
  };

  HRow.prototype.setActive = function (on) {
    this.active = !!on;
    this.draw();
  };

  HRow.prototype.focus = function (i) {
    var n = this.items.length;
    if (!n) {
      this.index = 0;
      this.draw();
      return;
    }
    i = Math.floor(+i) || 0;
    this.index = i < 0 ? 0 : i >= n ? n - 1 : i;
    var vis = this.visible();
    if (this.index < this.offset) this.offset = this.index;
    else if (this.index >= this.offset + vis) this.offset = this.index - vis + 1;
    this.x = this.offset * this.opts.cellW;
    this.draw();
  };

  HRow.prototype.move = function (dx) {
    var t = this.index + dx;
    if (!dx || t < 0 || t >= this.items.length) return false;
    this.focus(t);
    return true;
  };

  HRow.prototype.current = function () { return this.items.length ? this.items[this.index] : null; };

  HRow.prototype.indexOf = function (node) { return VL.indexIn(node, this.strip); };

  HRow.prototype.draw = function () {
    var doc = this.strip.ownerDocument, rtl = this.rtl(), w = this.opts.cellW, n = this.items.length;
    var from = Math.max(0, this.offset - 1), to = n ? Math.min(n, this.offset + this.visible() + 1) : 0;
    for (var j = 0; j < this.cells.length; j++) {
      if (this.cells[j] && (j < from || j >= to)) {
        this.strip.removeChild(this.cells[j]);
        this.cells[j] = null;
      }
    }
    for (var i = from; i < to; i++) {
      var c = this.cells[i];
      if (!c) {
        c = this.cells[i] = doc.createElement('div');
        c.className = 'hcell';
        c.setAttribute('data-i', String(i));
        this.strip.appendChild(c);
      }
      var x = i * w + 'px';
      if (rtl) { c.style.right = x; c.style.left = ''; } else { c.style.left = x; c.style.right = ''; }
      if (this.opts.render) this.opts.render(c, this.items[i], this.active && i === this.index);
    }
    var tf = 'translateX(' + (rtl ? this.x : -this.x) + 'px)';
    this.strip.style.webkitTransform = tf;
    this.strip.style.transform = tf;
  };

  G.HRow = HRow;
}(this));
