/*
 * Vertical list and grid widget (VList). Only the rows on screen, plus one on
 * each side, exist in the page however long the list is: a provider can have
 * 200 000 channels and a television slows down badly with that many
 * elements. The view scrolls by moving one inner element with a transform.
 * The widget knows nothing of items: the owner's render function fills each
 * cell, and the owner turns keys into move, page and focus.
 */
(function (G) {
  'use strict';
  var I = G.IPTV = G.IPTV || {};

  // The index of the cell that holds node, or -1; the search stops at stop.
  function indexIn(node, stop) {
    for (; node && node !== stop; node = node.parentNode) {
      if (node.nodeType !== 1) continue;
      var v = node.getAttribute('data-i');
      if (v !== null && v !== '') return +v;
    }
    return -1;
  }

  function VList(el, opts) {
    this.el = el;
    this.opts = opts || {};
    this.cols = this.opts.cols > 1 ? Math.floor(this.opts.cols) : 1;
    this.rowH = this.opts.rowH;
    this.count = 0;
    this.index = 0;
    this.top = 0;
    this.y = 0;
    this.cells = {};
    this.active = false;
    el.className = el.className ? el.className + ' vlist' : 'vlist';
    this.inner = el.ownerDocument.createElement('div');
    this.inner.className = 'vlist-inner';
    el.appendChild(this.inner);
    var self = this;
    pointer(this, this.inner, function () { return self.count; });
  }

  // Clicks and hovers on the cells inside box, for either widget: the owner
  // decides what they do. A hover counts only when the pointer really moved
  // (the page also reports one when it changes under a resting pointer).
  function pointer(w, box, count) {
    box.addEventListener('click', function (e) {
      var i = indexIn(e.target, box);
      if (i >= 0 && i < count() && w.opts.onActivate) w.opts.onActivate(i, e);
    });
    box.addEventListener('mouseover', function (e) {
      var i = indexIn(e.target, box);
      if (i < 0 || i >= count() || i === w.index || !w.opts.onHover) return;
      if (I.hovering && !I.hovering(e)) return;
      w.opts.onHover(i);
    });
  }

  VList.prototype.rtl = function () { return !!(this.opts.rtl && this.opts.rtl()); };

  // Read once per list: the box keeps its height on the fixed stage, and
  // reading it after a key changed the page forced a whole layout on every
  // key (a tenth of a huge list's frame).
  VList.prototype.height = function () {
    if (!this.h) this.h = this.el.clientHeight;
    return this.h || 600;
  };

  VList.prototype.visibleRows = function () { return Math.max(1, Math.floor(this.height() / this.rowH)); };

  VList.prototype.setCount = function (n, index) {
    this.count = n > 0 ? Math.floor(n) : 0;
    for (var k in this.cells) {
      if (Object.prototype.hasOwnProperty.call(this.cells, k)) this.inner.removeChild(this.cells[k]);
    }
    this.cells = {};
    this.top = 0;
    this.y = 0;
    this.h = 0;
    this.focus(index || 0);
  };

  VList.prototype.setActive = function (on) {
    this.active = !!on;
    this.draw();
  };

  VList.prototype.focus = function (i) {
    if (!this.count) {
      this.index = 0;
      this.draw();
      return;
    }
    i = Math.floor(+i) || 0;
    this.index = i < 0 ? 0 : i >= this.count ? this.count - 1 : i;
    var row = Math.floor(this.index / this.cols), vis = this.visibleRows();
    if (row < this.top) this.top = row;
    else if (row >= this.top + vis) this.top = row - vis + 1;
    this.y = this.top * this.rowH;
    this.draw();
    if (this.opts.onFocus) this.opts.onFocus(this.index);
  };

  VList.prototype.move = function (dx, dy) {
    var cols = this.cols, t;
    if (dy) {
      t = this.index + dy * cols;
      if (t < 0) return false;
      if (t >= this.count) {
        var lastRow = Math.floor((this.count - 1) / cols);
        if (dy > 0 && Math.floor(this.index / cols) < lastRow) t = this.count - 1;
        else return false;
      }
      this.focus(t);
      return true;
    }
    if (dx) {
      var col = this.index % cols + dx;
      t = this.index + dx;
      if (col < 0 || col >= cols || t < 0 || t >= this.count) return false;
      this.focus(t);
      return true;
    }
    return false;
  };

  VList.prototype.page = function (dir) {
    this.focus(this.index + dir * this.visibleRows() * this.cols);
  };

  VList.prototype.refresh = function () { this.draw(); };

  VList.prototype.cell = function (i) {
    var c = this.cells[i === undefined ? this.index : i];
    return c || null;
  };

  VList.prototype.indexOf = function (node) { return indexIn(node, this.inner); };

  VList.prototype.draw = function () {
    var rowH = this.rowH, cols = this.cols, h = this.height();
    var first = Math.max(0, Math.floor(this.y / rowH) - 1);
    var end = Math.ceil((this.y + h) / rowH) + 1;
    var from = first * cols, to = Math.min(this.count, end * cols);
    var doc = this.inner.ownerDocument, rtl = this.rtl(), cells = this.cells;
    var k, c;
    // Cells leaving the range go first, so the page never holds more than
    // the rows in view and one on each side.
    for (k in cells) {
      if (Object.prototype.hasOwnProperty.call(cells, k) && (k < from || k >= to)) {
        this.inner.removeChild(cells[k]);
        delete cells[k];
      }
    }
    for (var i = from; i < to; i++) {
      c = cells[i];
      if (!c) {
        c = cells[i] = doc.createElement('div');
        c.className = 'vcell';
        c.setAttribute('data-i', String(i));
        this.inner.appendChild(c);
      }
      var row = Math.floor(i / cols), col = i % cols;
      var pos = cols > 1 ? row + (rtl ? 'r' : 'l') + col : String(row);
      if (c.vpos !== pos) {
        c.vpos = pos;
        c.style.top = row * rowH + 'px';
        if (cols > 1) {
          var x = col * (this.opts.cellW || 0) + 'px';
          if (rtl) { c.style.right = x; c.style.left = ''; } else { c.style.left = x; c.style.right = ''; }
        }
      }
      if (this.opts.render) this.opts.render(c, i, this.active && i === this.index);
    }
    var tf = 'translateY(' + -this.y + 'px)';
    this.inner.style.webkitTransform = tf;
    this.inner.style.transform = tf;
  };

  VList.indexIn = indexIn;
  VList.pointer = pointer;
  G.VList = VList;
}(this));
