/*
 * The guide grid (IPTV.guideGrid): the channels of a category down, time
 * across with half-hour marks and a line at now, one block per programme
 * sized by its length, and the focused programme's details above. It opens
 * over the dashboard or over a live channel and takes every key while open.
 * Only the channel rows on screen exist (VList), and only the programmes of
 * the hours in view are asked of the host, six hours at a time. In Arabic
 * time runs right to left, the reading direction; Left and Right are read
 * once as earlier and later in that direction.
 */
(function (G) {
  'use strict';
  var I = G.IPTV;
  var doc = G.document;

  var ROW_H = 92, SLOT = 1800000, SPAN = 4 * SLOT, CHUNK = 6 * 3600000, DAY = 86400000;
  var CAT_MS = 300, DESC_MS = 150;
  var PSEUDO = { __recent: 'recent', __fav: 'favChannels', __all: 'allChannels' };

  var g = {
    open: false, seq: 0, list: [], cats: [], catIndex: 0, vlist: null,
    t0: 0,        // the time at the start of the view (ms, on a half hour)
    at: 0,        // the moment the focus stands on (ms): Up and Down keep it
    zone: 'rows', // or 'retry' while the guide is unavailable
    from: null,   // the playback the grid was opened over: { item, catId }
    acct: '', data: {}, catTimer: null, descTimer: null, desc: null, version: 0, w: 0
  };

  function T() { return I.t(); }
  function $(id) { return I.$(id); }
  var esc = I.esc, txt = I.txt, now = I.now;
  function rtl() { return I.rtl(); }
  function floorSlot(t) { return Math.floor(t / SLOT) * SLOT; }
  function keyOf(it) { return String(it.id); }
  function wrap(i, n) { return ((i % n) + n) % n; }

  /* ---- programmes held for the channels in view ---- */

  // Everything held belongs to one account; another one's is dropped whole.
  function checkAccount() {
    var a = I.guide.account();
    if (a !== g.acct) { g.acct = a; g.data = {}; g.desc = null; }
  }

  function held(key) {
    if (!Object.prototype.hasOwnProperty.call(g.data, key)) g.data[key] = { chunks: {}, list: [] };
    return g.data[key];
  }

  // The programmes of a channel sorted by start (ms), each once.
  function merge(h, rows) {
    var seen = {}, out = h.list.slice(), i;
    for (i = 0; i < out.length; i++) seen['#' + out[i].id] = true;
    for (i = 0; rows && i < rows.length; i++) {
      var p = rows[i];
      if (!p || typeof p !== 'object' || !(p.stop > p.start) || seen['#' + p.id]) continue;
      seen['#' + p.id] = true;
      out.push({ id: p.id, start: p.start * 1000, stop: p.stop * 1000, title: I.clip(p.title) });
    }
    out.sort(function (a, b) { return a.start - b.start; });
    h.list = out;
  }

  // Asks for the hours in view of the rows in view that are not held yet,
  // and a view's width on each side: the programme before the first one in
  // view may end in the chunk before.
  function fetchView() {
    if (!g.open || !I.guide.usable()) return;
    checkAccount();
    var v = g.vlist, end = Math.min(g.list.length, v.top + v.visibleRows() + 1);
    for (var c = Math.floor((g.t0 - SPAN) / CHUNK); c * CHUNK < g.t0 + 2 * SPAN; c++) {
      var ids = [];
      for (var i = v.top; i < end; i++) {
        var it = g.list[i];
        if (!it) continue;
        var h = held(keyOf(it));
        if (!h.chunks[c]) { h.chunks[c] = 'asked'; ids.push(keyOf(it)); }
      }
      if (ids.length) ask(ids, c);
    }
  }

  function ask(ids, c) {
    var acct = g.acct;
    I.guide.window(ids, c * CHUNK / 1000, (c + 1) * CHUNK / 1000, function (ch) {
      if (acct !== g.acct) return;
      for (var i = 0; i < ids.length; i++) {
        var h = held(ids[i]);
        h.chunks[c] = 'held';
        merge(h, ch[ids[i]]);
      }
      g.version++;
      if (g.open) draw();
    });
  }

  // The programme of a channel at moment t, or null.
  function progAt(it, t) {
    var h = it && g.data[keyOf(it)], list = h ? h.list : [];
    for (var i = 0; i < list.length; i++) {
      if (list[i].start <= t && list[i].stop > t) return list[i];
      if (list[i].start > t) break;
    }
    return null;
  }

  // What the focus stands on: a programme, or the half hour of a gap.
  function focused() {
    var it = g.list[g.vlist.index], p = progAt(it, g.at);
    if (p) return p;
    var s = floorSlot(g.at);
    return { id: null, start: s, stop: s + SLOT, title: '', gap: true };
  }

  /* ---- moving ---- */

  // dir +1 later, -1 earlier: to the next programme, or a half hour on
  // where the guide has a gap.
  function step(dir) {
    var it = g.list[g.vlist.index], f = focused();
    var h = it && g.data[keyOf(it)], list = h ? h.list : [], i, to;
    if (dir > 0) {
      to = f.stop;
      for (i = 0; i < list.length; i++) if (list[i].start >= f.stop) { if (list[i].start < f.stop + SLOT) to = list[i].start; break; }
    } else {
      to = f.start - SLOT;
      for (i = list.length - 1; i >= 0; i--) {
        if (list[i].stop <= f.start) {
          if (list[i].stop > f.start - SLOT) to = Math.max(list[i].start, list[i].stop - SPAN / 2);
          break;
        }
      }
    }
    setAt(to);
  }

  // Keeps the moment in view, moving the view by half hours.
  function setAt(t) {
    g.at = t;
    if (t < g.t0) g.t0 = floorSlot(t);
    else if (t >= g.t0 + SPAN) g.t0 = floorSlot(t) - SPAN + SLOT;
    draw();
  }

  function day(dir) {
    g.t0 += dir * DAY;
    g.at += dir * DAY;
    draw();
  }

  /* ---- drawing ---- */

  // The width of the time area, read once a drawing (a read after the
  // rows were written would lay the page out again for every block).
  function measure() { var el = $('epgRows'); g.w = Math.max(200, (el && el.clientWidth ? el.clientWidth : 1860) - chanW()); }
  function width() { return g.w || 1500; }
  function chanW() { return 360; }
  function px(t) { return Math.round((t - g.t0) / SPAN * width()); }
  // A position from the side where time begins: left, or right in Arabic.
  function side(x) { return (rtl() ? 'right:' : 'left:') + (chanW() + x) + 'px'; }

  function dayName(t) {
    var t0 = new Date(now()), d = new Date(t), a = new Date(t0.getFullYear(), t0.getMonth(), t0.getDate()).getTime();
    var b = new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime(), n = Math.round((b - a) / DAY), tt = T();
    var name = n === 0 ? tt.today : n === 1 ? tt.tomorrow : n === -1 ? tt.yesterday : '';
    return (name ? name + ' ' : '') + I.dateText(t);
  }

  function renderRow(cell, i, isFocused) {
    var it = g.list[i];
    if (!it) return;
    var f = isFocused ? focused() : null, w = width(), t = now();
    var key = keyOf(it) + '|' + g.t0 + '|' + g.version + '|' + (f ? f.start + ':' + f.id : '') + '|' + Math.floor(t / 60000) + '|' + rtl();
    if (cell.ck === key) return;
    cell.ck = key;
    var h = g.data[keyOf(it)], list = h ? h.list : [], out = '', end = g.t0 + SPAN, any = false;
    for (var k = 0; k < list.length; k++) {
      var p = list[k];
      if (p.stop <= g.t0) continue;
      if (p.start >= end) break;
      any = true;
      out += block(p, f && f.id === p.id, t, w);
    }
    if (f && f.gap) out += block(f, true, t, w);
    else if (!any && !(h && h.chunks[Math.floor(g.t0 / CHUNK)] === 'asked')) {
      out += '<div class="gp gap" style="' + side(0) + ';width:' + w + 'px"><span class="gp-t">' + esc(T().noInfo) + '</span></div>';
    }
    var name = txt(it.name);
    cell.innerHTML = '<div class="gc"><span class="gc-num">' + (it.num > 0 ? esc(it.num) : '') + '</span>' +
      '<span class="gc-name" dir="auto">' + esc(name) + '</span></div>' + out;
    I.setClasses(cell, 'vcell grow' + (isFocused && g.zone === 'rows' ? ' focused' : ''));
  }

  function block(p, isFocused, t, w) {
    var a = Math.max(0, px(p.start)), b = Math.min(w, px(p.stop));
    var cls = 'gp' + (p.gap ? ' gap' : '') + (p.stop <= t ? ' past' : p.start <= t ? ' live' : '') + (isFocused ? ' focused' : '');
    return '<div class="' + cls + '" data-s="' + p.start + '" style="' + side(a) + ';width:' + Math.max(0, b - a - 4) + 'px">' +
      '<span class="gp-t" dir="auto">' + esc(p.gap ? T().noInfo : p.title) + '</span>' +
      '<span class="gp-h">' + esc(I.clock(p.start)) + '</span></div>';
  }

  function drawRuler() {
    var h = '<span class="gr-day">' + esc(dayName(g.at)) + '</span>';
    for (var k = 0; k < SPAN / SLOT; k++) {
      h += '<span class="gr-mark" style="' + side(px(g.t0 + k * SLOT)) + '">' + esc(I.clock(g.t0 + k * SLOT)) + '</span>';
    }
    put($('epgRuler'), h);
    var t = now(), line = $('epgNow');
    line.hidden = !(t >= g.t0 && t < g.t0 + SPAN);
    line.setAttribute('style', side(px(t)));
  }

  function drawHead() {
    var tt = T(), c = g.cats[g.catIndex], st = I.guide.state(), name = '';
    if (c) name = PSEUDO[c.id] && c.name === undefined ? tt[PSEUDO[c.id]] : c.name;
    var state = '';
    if (st.state === 'loading') {
      var n = st.total > 0 ? Math.floor(100 * st.bytes / st.total) + '%' : st.bytes > 0 ? (st.bytes / 1048576).toFixed(1) + ' MB' : '';
      state = '<span class="gh-state">' + esc(I.fill(tt.guideLoading, { n: n })) + '</span>';
    } else if (st.state === 'unavailable' || st.state === 'none') {
      state = '<span class="gh-state bad">' + esc(st.state === 'none' ? tt.guideNone : tt.guideUnavailable) +
        (st.error ? ' (' + esc(st.error) + ')' : '') + '</span>' +
        '<span class="gh-retry' + (g.zone === 'retry' ? ' focused' : '') + '">' + esc(tt.guideRetry) + '</span>';
    }
    put($('epgHead'), '<span class="gh-title">' + esc(tt.tvGuide) + '</span>' +
      '<span class="z-arrow" data-d="-1">\u2039</span><span class="gh-cat" dir="auto">' + esc(name) + '</span>' +
      '<span class="z-arrow" data-d="1">\u203a</span>' + state);
  }

  // Markup that has not changed is not written again.
  function put(el, html) {
    if (el.lastHtml === html) return;
    el.lastHtml = html;
    el.innerHTML = html;
  }

  function drawInfo() {
    var it = g.list[g.vlist.index], box = $('epgInfo'), tt = T();
    if (!it) { put(box, '<div class="gi-title">' + esc(tt.empty) + '</div>'); return; }
    var f = focused(), t = now(), d = g.desc && g.desc.key === keyOf(it) && g.desc.id === f.id ? g.desc.p : null;
    var pct = f.start <= t && f.stop > t ? Math.round(100 * (t - f.start) / (f.stop - f.start)) : -1;
    put(box, '<div class="gi-chan" dir="auto">' + esc(txt(it.name)) + '</div>' +
      '<div class="gi-time">' + esc(dayName(f.start)) + ' · <span dir="ltr">' + esc(I.clock(f.start) + ' - ' + I.clock(f.stop)) + '</span>' +
      (d && d.category ? ' · <span dir="auto">' + esc(I.clip(d.category)) + '</span>' : '') + '</div>' +
      '<div class="gi-title" dir="auto">' + esc(f.gap ? tt.noInfo : f.title) + '</div>' +
      (pct >= 0 && !f.gap ? '<div class="gi-prog"><i style="width:' + pct + '%"></i></div>' : '') +
      '<div class="gi-desc" dir="auto">' + (d && d.desc ? esc(I.clip(d.desc)) : '') + '</div>');
    descSoon(it, f);
  }

  // The description of the focused programme, once the focus rests.
  function descSoon(it, f) {
    clearTimeout(g.descTimer);
    g.descTimer = null;
    if (f.gap || f.id === null || (g.desc && g.desc.key === keyOf(it) && g.desc.id === f.id)) return;
    var key = keyOf(it), id = f.id, acct = g.acct;
    g.descTimer = setTimeout(function () {
      g.descTimer = null;
      I.guide.programme(key, id, function (p) {
        if (acct !== g.acct || !g.open) return;
        g.desc = { key: key, id: id, p: p || {} };
        var cur = g.list[g.vlist.index];
        if (cur && keyOf(cur) === key && focused().id === id) drawInfo();
      });
    }, DESC_MS);
  }

  function draw() {
    if (!g.open) return;
    checkAccount();
    measure();
    g.vlist.refresh();
    drawRuler();
    drawHead();
    drawInfo();
    fetchView();
  }

  /* ---- categories ---- */

  function showList(list, index) {
    g.list = list || [];
    g.vlist.setCount(g.list.length, index > 0 ? index : 0);
    draw();
  }

  function catIndexOf(id) {
    for (var j = 0; j < g.cats.length; j++) if (g.cats[j].id === id) return j;
    return -1;
  }

  // As in the channel list: quick presses load only the category stopped on.
  function changeCat(dir) {
    if (g.cats.length < 2) return;
    g.catIndex = wrap(g.catIndex + dir, g.cats.length);
    clearTimeout(g.catTimer);
    g.catTimer = null;
    var seq = ++g.seq, c = g.cats[g.catIndex];
    showList([], 0);
    function load() {
      g.catTimer = null;
      I.browse.listFor(c.id, function (list) {
        if (!g.open || g.seq !== seq) return;
        showList(list, 0);
      });
    }
    if (c.id === '__recent' || c.id === '__fav' || I.cached('live:' + c.id)) load();
    else g.catTimer = setTimeout(load, CAT_MS);
  }

  /* ---- choosing ---- */

  function choose() {
    var it = g.list[g.vlist.index];
    if (!it) return;
    var f = focused(), t = now(), tt = T(), list = g.list, i = g.vlist.index, c = g.cats[g.catIndex];
    var o = { catId: c ? c.id : '__all', from: 'browse' };
    if (f.start > t) { I.toast(I.fill(tt.startsAt, { d: dayName(f.start), t: I.clock(f.start) })); return; }
    if (f.stop <= t) {
      if (!(it.archive > 0) || f.start < t - it.archive * DAY) { I.toast(it.archive > 0 ? tt.tooOld : tt.noRecording); return; }
      o.at = f.start;
      o.until = f.stop;
    }
    close();
    I.player.play(it, list, i, o);
  }

  /* ---- keys and pointer ---- */

  function key(e) {
    var c = e.keyCode, K = I.K, v = g.vlist;
    var later = (c === K.RIGHT) !== rtl();
    if (g.zone === 'retry') {
      if (c === K.OK) { g.zone = 'rows'; I.guide.retry(); draw(); }
      else if (c === K.DOWN) { g.zone = 'rows'; draw(); }
      else if (c === K.BACK || c === K.ESC) close();
      e.preventDefault();
      return;
    }
    if (c === K.UP || c === K.DOWN) {
      var st = I.guide.state().state;
      if (c === K.UP && v.index === 0 && (st === 'unavailable' || st === 'none')) { g.zone = 'retry'; draw(); }
      else { v.move(0, c === K.UP ? -1 : 1); draw(); }
    } else if (c === K.CHUP || c === K.CHDOWN) { v.page(c === K.CHUP ? -1 : 1); draw(); }
    else if (c === K.LEFT || c === K.RIGHT) step(later ? 1 : -1);
    else if (c === K.RED || c === K.RW) day(-1);
    else if (c === K.GREEN || c === K.FF) day(1);
    else if (c === K.YELLOW || c === K.BLUE) changeCat(c === K.BLUE ? 1 : -1);
    else if (c === K.OK) choose();
    else if (c === K.BACK || c === K.ESC) close();
    else return;
    e.preventDefault();
  }

  // A click focuses a programme, a second click on it chooses it.
  function onActivate(i, e) {
    if (!g.open) return;
    var n = e && e.target, s = null;
    for (; n && n !== g.vlist.inner; n = n.parentNode) {
      if (n.getAttribute && n.getAttribute('data-s') !== null) { s = +n.getAttribute('data-s'); break; }
    }
    var again = i === g.vlist.index && s !== null && focused().start === s;
    g.zone = 'rows';
    g.vlist.focus(i);
    if (s !== null) g.at = Math.max(s, g.t0);
    draw();
    if (again) choose();
  }

  function init() {
    g.vlist = new G.VList($('epgRows'), { rowH: ROW_H, render: renderRow, rtl: rtl, onActivate: onActivate });
    $('epgHead').addEventListener('click', function (e) {
      var a = e.target;
      if (!g.open || !a || !a.className) return;
      if (txt(a.className).indexOf('gh-retry') >= 0) { g.zone = 'rows'; I.guide.retry(); draw(); }
      else if (txt(a.className).indexOf('z-arrow') >= 0) changeCat(a.getAttribute('data-d') === '1' ? 1 : -1);
    });
    I.guide.onChange(function () { if (g.open) { g.data = {}; g.version++; draw(); } });
  }

  // Opens over what is on screen. from: the live playback ({ list, index,
  // catId }) or null for the last channel's category.
  function open(from) {
    if (!g.vlist) init();
    var last = I.last && I.last.live, catId = from ? from.catId : last && last.cat ? String(last.cat) : '__all';
    g.open = true;
    g.seq++;
    g.zone = 'rows';
    g.at = now();
    g.t0 = floorSlot(g.at);
    g.cats = [{ id: catId || '__all', name: undefined }];
    g.catIndex = 0;
    checkAccount();
    $('epg').hidden = false;
    $('epgHint').textContent = T().guideHint;
    g.vlist.setActive(true);
    var seq = g.seq, want = from ? from.list[from.index] : last;
    if (from) showList(from.list, from.index);
    else {
      showList([], 0);
      I.browse.listFor(g.cats[0].id, function (list) {
        if (!g.open || g.seq !== seq) return;
        var at = 0;
        for (var i = 0; want && i < list.length; i++) if (I.key(list[i]) === I.key(want)) { at = i; break; }
        showList(list, at);
      });
    }
    I.loadCats('live', function (err, cats) {
      if (!g.open) return;
      var out = [{ id: '__recent' }, { id: '__fav' }];
      cats = I.arrangeCats('live', cats);
      for (var i = 0; cats && i < cats.length; i++) out.push({ id: cats[i].id, name: cats[i].name });
      out.push({ id: '__all' });
      var cur = g.cats[g.catIndex], at = -1;
      g.cats = out;
      at = catIndexOf(cur.id);
      if (at < 0) { out.unshift(cur); at = 0; }
      g.catIndex = at;
      drawHead();
    });
  }

  function close() {
    if (!g.open) return;
    g.open = false;
    g.seq++;
    clearTimeout(g.catTimer);
    clearTimeout(g.descTimer);
    g.catTimer = g.descTimer = null;
    I.setHidden($('epg'), true);
  }

  I.guideGrid = {
    open: open,
    close: close,
    isOpen: function () { return g.open; },
    key: key,
    state: function () {
      if (!g.open) return { open: false };
      var it = g.list[g.vlist.index], f = focused(), c = g.cats[g.catIndex];
      return {
        open: true, count: g.list.length, index: g.vlist.index, channel: it ? it.id : null, cat: c ? c.id : '',
        start: f.start, stop: f.stop, title: f.title, gap: !!f.gap, t0: g.t0, zone: g.zone,
        rows: g.vlist.inner.getElementsByClassName('grow').length
      };
    }
  };
}(this));
