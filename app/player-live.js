/*
 * Player section for live TV (IPTV.player): channel flipping, the previous
 * channel, number entry, the channel list over the picture, catch-up through
 * the provider's recordings with its live seek and badge, and the key table
 * of channels. Loaded after player.js and player-menus.js; reaches the
 * player only through IPTV.player.core and hands the core its side with
 * core.attach('live', ...). Every delayed step checks, when it fires, that
 * the playback (and the overlay or category) it was made for is still the
 * one on screen.
 */
(function (G) {
  'use strict';
  var I = G.IPTV || (G.IPTV = {});
  var doc = G.document;
  var P = I.player;
  var C = P.core;

  var FLIP_MS = 550, NUM_MS = 1500, ZAP_CAT_MS = 300, ZAP_EPG_MS = 400, ZAP_ROW = 92;
  var LSEEK_RUN_MS = 900, LSEEK_MS = 1200, LIVE_EDGE_MS = 60000, MIN_MS = 60000, DAY_MS = 86400000;
  var FAIL_TOAST_MS = 4000, NOARCHIVE_TOAST_MS = 3500;
  var KEY_G = 71;             // the guide, on a keyboard
  // Minutes a live-seek press moves, by its place in a run; the last repeats.
  var LSTEPS = [1, 1, 1, 5, 5, 10, 10, 30, 60];
  // The channel list's own categories and the texts that name them.
  var PSEUDO = { __here: 'list', __recent: 'recent', __fav: 'favChannels', __all: 'allChannels' };

  var prev = null;            // the channel played before the current one: { item, list, index, catId }
  var pending = -1;           // the index in the playback's list that Up and Down have moved to
  var shift = null;           // catch-up in progress: { at } (ms, the recording's start)
  var hiddenAt = 0;           // the catch-up moment when the window was hidden, 0 for live
  var flipTimer = null, flipBtn = '';
  var digits = '', numTimer = null;
  var zap = { open: false, cats: [], catIndex: 0, list: [], vlist: null, catTimer: null, epgTimer: null, seq: 0, locked: false };
  var lseek = { active: false, target: 0, count: 0, last: 0, dir: 0 }, lseekTimer = null;

  var now = I.now;
  function T() { return I.t(); }
  function $(id) { return I.$(id); }
  var setHidden = I.setHidden;
  function sameItem(a, b) { return !!a && !!b && I.key(a) === I.key(b); }
  function wrap(i, n) { return ((i % n) + n) % n; }
  // Digits and delayed choices act only on a channel in front of a visible page.
  function channelInFront() { return C.isLive() && C.inFront() && !doc.hidden; }

  function init() {
    zap.vlist = new G.VList($('zapList'), {
      rowH: ZAP_ROW,
      render: renderZap,
      rtl: I.rtl,
      onActivate: function (i) {
        if (!zap.open) return;
        zap.vlist.focus(i);
        zapPick(i);
      },
      onHover: function (i) {
        if (!zap.open) return;
        zap.vlist.focus(i);
        zapEpgSoon();
      }
    });
    // a locked category has no rows to click: a click on the list asks
    $('zapList').addEventListener('click', function () { if (zap.open && zap.locked) zapPick(0); });
    $('zapHead').addEventListener('click', function (e) {
      var a = e.target;
      while (a && a !== this && !(a.className && I.txt(a.className).indexOf('z-arrow') >= 0)) a = a.parentNode;
      if (a && a !== this && zap.open) changeCat(a.getAttribute('data-d') === '1' ? 1 : -1);
    });
  }

  // Pending flip, number entry and a live seek being chosen, all dropped.
  function cancelLive() {
    clearTimeout(flipTimer);
    flipTimer = null;
    flipBtn = '';
    pending = -1;
    cancelNum();
    cancelLseek();
  }

  /* ---- flipping ---- */

  // Up and Down: step +1 next, -1 previous; fromBtn when a bar button asked.
  // Quick presses only move the pending channel; the one the viewer stops on
  // starts when the presses pause.
  function flip(step, fromBtn) {
    var pl = C.current();
    if (!C.isLive() || pl.list.length < 2) return;
    var at = pending >= 0 ? pending : pl.index;
    // what is hidden is passed over (a list from the number entry has it)
    for (var n = 0; n < pl.list.length; n++) {
      at = wrap(at + step, pl.list.length);
      if (!I.hidden('live', pl.list[at])) break;
    }
    pending = at;
    I.epgTrim(6);
    if (fromBtn && C.barShown()) {
      flipBtn = C.focusedButton();
      C.redraw();
    } else {
      flipBtn = '';
      C.hideBar();
      C.showOsd();
    }
    clearTimeout(flipTimer);
    flipTimer = setTimeout(function () {
      flipTimer = null;
      if (C.current() !== pl || pending < 0) return;
      var i = pending;
      pending = -1;
      if (i === pl.index) return;
      var o = { catId: pl.catId };
      if (flipBtn) o.btn = flipBtn;
      P.play(pl.list[i], pl.list, i, o);
    }, FLIP_MS);
  }

  function prevChannel() {
    var pl = C.current();
    if (!prev || !C.isLive() || sameItem(prev.item, pl.item)) return;
    P.play(prev.item, prev.list, prev.index, { catId: prev.catId });
  }

  /* ---- number entry ---- */

  function digit(d) {
    digits = (digits + d).slice(-4);
    var box = $('numBox');
    box.textContent = digits;
    box.hidden = false;
    clearTimeout(numTimer);
    numTimer = setTimeout(numberDone, NUM_MS);
  }

  function cancelNum() {
    clearTimeout(numTimer);
    numTimer = null;
    digits = '';
    setHidden($('numBox'), true);
  }

  function numberDone() {
    var n = parseInt(digits, 10) || 0;
    cancelNum();
    if (!channelInFront() || playNumber(n)) return;
    // Channels without a number carry 0: a typed 0 names none of them.
    if (n <= 0 || I.cached('live:__all')) { noChannel(n); return; }
    var mine = C.current();
    I.loadItems('live', '__all', function () {
      if (C.current() !== mine || !channelInFront()) return;
      if (!playNumber(n)) noChannel(n);
    });
  }

  function noChannel(n) { I.toast(T().noChannel + ' ' + n); }

  function numIndex(list, n) {
    if (!list || !(n > 0)) return -1;
    for (var i = 0; i < list.length; i++) {
      if (list[i] && list[i].num === n && !I.hidden('live', list[i])) return i;
    }
    return -1;
  }

  // The playback's own list first, then every channel, then the search list
  // (gathered unfiltered: flipping then goes through a filtered copy).
  function playNumber(n) {
    var pl = C.current();
    var i = numIndex(pl.list, n);
    if (i >= 0) { P.play(pl.list[i], pl.list, i, { catId: pl.catId }); return true; }
    var all = I.cached('live:__all');
    i = numIndex(all, n);
    if (i >= 0) { P.play(all[i], all, i, { catId: '__all' }); return true; }
    var every = I.cached('all:live');
    i = numIndex(every, n);
    if (i < 0) return false;
    var list = [], at = 0;
    for (var j = 0; j < every.length; j++) {
      if (j === i) at = list.length;
      if (j === i || !I.hidden('live', every[j])) list.push(every[j]);
    }
    P.play(every[i], list, at, { catId: '__all' });
    return true;
  }

  /* ---- channel list ---- */

  function openZap() {
    if (!C.isLive()) return;
    var mine = C.current();
    C.hideOsd();
    C.hideBar();
    zap.open = true;
    zap.locked = false;
    zap.seq++;
    zap.cats = [{ id: '__here' }];
    zap.catIndex = 0;
    $('zap').hidden = false;
    drawZapHead();
    $('zapHint').textContent = T().zapHint;
    showZapList(mine.list, mine.index);
    zap.vlist.setActive(true);
    var seq = zap.seq;
    I.loadCats('live', function (err, cats) {
      if (!zap.open || zap.seq !== seq || C.current() !== mine) return;
      var out = [{ id: '__recent' }, { id: '__fav' }];
      cats = I.arrangeCats('live', cats);
      for (var i = 0; cats && i < cats.length; i++) out.push({ id: cats[i].id, name: cats[i].name });
      out.push({ id: '__all' });
      var cur = -1;
      for (var j = 0; j < out.length; j++) if (out[j].id === mine.catId) cur = j;
      if (cur < 0) { out.unshift(zap.cats[0]); cur = 0; }
      zap.cats = out;
      zap.catIndex = cur;
      drawZapHead();
    });
  }

  function closeZap() {
    zap.open = false;
    zap.seq++;
    clearTimeout(zap.catTimer);
    clearTimeout(zap.epgTimer);
    zap.catTimer = zap.epgTimer = null;
    setHidden($('zap'), true);
  }

  function drawZapHead() {
    var c = zap.cats[zap.catIndex], name = '';
    if (c) name = PSEUDO[c.id] && c.name === undefined ? T()[PSEUDO[c.id]] : c.name;
    $('zapHead').innerHTML = '<span class="z-arrow" data-d="-1">‹</span><span class="z-name" dir="auto">' +
      I.esc(name) + '</span><span class="z-arrow" data-d="1">›</span>';
  }

  function showZapList(list, index) {
    zap.list = list || [];
    zap.vlist.setCount(zap.list.length, index > 0 ? index : 0);
    zapEpgSoon();
  }

  // Left and Right walk the categories; quick presses load only the one the
  // viewer stops on.
  function changeCat(dir) {
    if (zap.cats.length < 2) return;
    zap.catIndex = wrap(zap.catIndex + dir, zap.cats.length);
    drawZapHead();
    clearTimeout(zap.catTimer);
    zap.catTimer = null;
    var seq = ++zap.seq, c = zap.cats[zap.catIndex], mine = C.current();
    zap.locked = false;
    $('zapHint').textContent = T().zapHint;
    if (c.id === '__here') { showZapList(mine.list, mine.index); return; }
    showZapList([], 0);
    function ask() {
      zap.catTimer = null;
      // a locked category lists nothing until OK and the PIN
      if (I.lock.needsCat('live', c.id)) {
        zap.locked = true;
        $('zapHint').textContent = T().lockedCat;
        return;
      }
      I.browse.listFor(c.id, function (list) {
        if (!zap.open || zap.seq !== seq || C.current() !== mine) return;
        var at = 0;
        for (var i = 0; i < list.length; i++) if (sameItem(list[i], mine.item)) { at = i; break; }
        showZapList(list, at);
      });
    }
    if (c.id === '__recent' || c.id === '__fav' || I.cached('live:' + c.id) || I.lock.needsCat('live', c.id)) ask();
    else zap.catTimer = setTimeout(ask, ZAP_CAT_MS);
  }

  function zapPick(i) {
    if (zap.locked) {
      var seq = zap.seq;
      I.lock.ask(function () { if (zap.open && zap.seq === seq) changeCat(0); });
      return;
    }
    var list = zap.list, it = list[i], c = zap.cats[zap.catIndex], pl = C.current();
    closeZap();
    if (!it || !C.isLive() || (list === pl.list && sameItem(it, pl.item))) return;
    P.play(it, list, i, { catId: c.id === '__here' ? pl.catId : c.id });
  }

  function zapKey(e) {
    var c = e.keyCode, K = I.K, v = zap.vlist;
    if (c === K.UP || c === K.DOWN) { v.move(0, c === K.UP ? -1 : 1); zapEpgSoon(); }
    else if (c === K.CHUP || c === K.CHDOWN) { v.page(c === K.CHUP ? -1 : 1); zapEpgSoon(); }
    else if (c === K.LEFT || c === K.RIGHT) changeCat((c === K.RIGHT) !== I.rtl() ? 1 : -1);
    else if (c === K.OK) zapPick(v.index);
    else if (c === K.BACK || c === K.ESC) closeZap();
    else return;
    e.preventDefault();
  }

  // The guide of the rows on screen, once the focus rests for a moment.
  function zapEpgSoon() {
    clearTimeout(zap.epgTimer);
    zap.epgTimer = setTimeout(function () {
      zap.epgTimer = null;
      if (!zap.open) return;
      I.epgTrim(12);
      var v = zap.vlist, list = zap.list, end = Math.min(list.length, v.top + v.visibleRows() + 1), ids = [], i;
      function redraw() { if (zap.open && zap.list === list) v.refresh(); }
      // one by one: the short guide, or the channels the loaded guide lacks
      function each() {
        for (var j = v.top; j < end; j++) {
          if (list[j] && !I.epgCached(list[j].id)) I.epg(list[j].id, redraw);
        }
      }
      if (!I.guide.usable()) { each(); return; }
      for (i = v.top; i < end; i++) if (list[i]) ids.push(list[i].id);
      I.epgMany(ids, function () {
        if (!zap.open || zap.list !== list) return;
        redraw();
        each();
      });
    }, ZAP_EPG_MS);
  }

  // A row is rebuilt only when its channel or what is on now changed.
  function renderZap(cell, i, focused) {
    var it = zap.list[i], pl = C.current();
    if (!it) return;
    var nn = I.nowNext(I.epgCached(it.id));
    var title = nn.cur ? I.txt(nn.cur.title) : '';
    var key = I.key(it) + '|' + title + '|' + (nn.cur ? nn.pct : '');
    if (cell.getAttribute('data-k') !== key) {
      cell.setAttribute('data-k', key);
      var name = I.txt(it.name);
      var logo = it.icon ? '<img src="' + I.esc(it.icon) + '" alt="">' : '';
      cell.innerHTML = '<div class="r-num">' + (it.num > 0 ? I.esc(it.num) : '') + '</div>' +
        '<div class="r-logo">' + logo + '<span class="r-letter"' + (logo ? ' hidden' : '') + '>' +
        I.esc(I.initial(name)) + '</span></div><div class="r-main"><div class="r-name" dir="auto">' + I.esc(name) +
        '</div>' + (nn.cur ? '<div class="r-now" dir="auto">' + I.esc(title) + '</div><div class="r-prog"><i style="width:' +
          nn.pct + '%"></i></div>' : '') + '</div>';
      var img = cell.querySelector('img');
      if (img) {
        img.addEventListener('error', function () {
          this.hidden = true;
          this.nextSibling.hidden = false;
        });
      }
    }
    I.setClasses(cell, 'vcell row' + (focused ? ' focused' : '') + (pl && sameItem(it, pl.item) ? ' playing' : ''));
  }

  /* ---- live seek ---- */

  // Choosing a moment to go back to: dir +1 later, -1 earlier. Each quick
  // press in one direction steps further (LSTEPS); the choice starts 1.2 s
  // after the last press.
  function liveSeek(dir, fromBtn) {
    if (!C.isLive()) return;
    var pl = C.current(), it = pl.item, t = now(), running = lseek.active;
    if (!(it.archive > 0)) { I.toast(T().noArchive, NOARCHIVE_TOAST_MS); return; }
    if (!running) {
      lseek.active = true;
      lseek.target = watchAt();
      lseek.count = 0;
    } else if (t - lseek.last > LSEEK_RUN_MS || dir !== lseek.dir) {
      lseek.count = 0;
    }
    lseek.last = t;
    lseek.dir = dir;
    var oldest = t - it.archive * DAY_MS + 5 * MIN_MS;
    var step = LSTEPS[Math.min(lseek.count, LSTEPS.length - 1)] * MIN_MS;
    lseek.target = Math.max(oldest, Math.min(t, lseek.target + dir * step));
    lseek.count++;
    if ((fromBtn || running) && C.barShown()) C.redraw();
    else C.showBar('btns', null, dir > 0 ? 'lfwd' : 'lrew');
    clearTimeout(lseekTimer);
    lseekTimer = setTimeout(function () {
      lseekTimer = null;
      if (C.current() !== pl || !lseek.active) return;
      lseek.active = false;
      if (now() - lseek.target < LIVE_EDGE_MS) goLive();
      else startShift(lseek.target);
    }, LSEEK_MS);
  }

  function cancelLseek() {
    clearTimeout(lseekTimer);
    lseekTimer = null;
    lseek.active = false;
  }

  // The broadcast moment on screen: in catch-up the recording's start plus
  // the position, else now.
  function watchAt() { return shift ? shift.at + C.position() * 1000 : now(); }

  /* ---- catch-up ---- */

  // Catch-up from the broadcast moment at (ms), from the start of its minute,
  // asking for the minutes up to now and two more (or up to until, a
  // programme's end), within what is kept. False when there is no address.
  function startShift(at, until) {
    if (!C.isLive()) return false;
    var it = C.current().item, start = Math.floor(at / MIN_MS) * MIN_MS, t = now();
    var len = Math.min(Math.ceil(((until > start ? until : t) - start) / MIN_MS) + 2, it.archive * 1440);
    var url = I.catchupUrl(it, start, start + len * MIN_MS, t);
    if (!url) return false;
    shift = { at: start };
    C.load(url);
    C.log('catch-up ' + it.id + ' from ' + I.clock(start) + ' (' + len + ' min)');
    if (C.barShown()) C.drawBar();
    return true;
  }

  function goLive() {
    if (!C.isLive()) return;
    cancelLseek();
    var was = !!shift;
    shift = null;
    if (was || !C.video().getAttribute('src')) C.load();
    if (C.barShown()) { C.focusButton('list'); C.drawBar(); }
  }

  // The badge of the head: the moment a live seek would go to, or how far
  // behind live a recording plays, or a paused channel and how far behind
  // live it has fallen; empty when live.
  function badgeText() {
    var t = T(), mins, p = C.current();
    if (lseek.active) {
      mins = Math.max(0, Math.round((now() - lseek.target) / MIN_MS));
      return I.fill(t.backTo, { t: I.clock(lseek.target), d: mins ? '-' + I.count(mins, 'min') : t.golive });
    }
    var paused = p && p.userPaused ? t.pausedLive : '';
    if (!shift) {
      if (!paused) return '';
      mins = p.pausedAt ? Math.floor((now() - p.pausedAt) / MIN_MS) : 0;
      return mins > 0 ? paused + ' · ' + I.fill(t.behind, { n: I.count(mins, 'min') }) : paused;
    }
    var at = watchAt();
    mins = Math.max(0, Math.round((now() - at) / MIN_MS));
    return (paused ? paused + ' · ' : '') + I.fill(t.behind, { n: I.count(mins, 'min') }) + ' · ' + I.clock(at);
  }

  function behindBadge() {
    var text = badgeText();
    return text ? '<span class="osd-behind">' + I.esc(text) + '</span>' : '';
  }

  // Every second: the badges on screen follow the recording's clock.
  function tickLive() {
    var els = doc.querySelectorAll('#player .osd-behind'), text = badgeText();
    for (var i = 0; i < els.length && text; i++) els[i].textContent = text;
  }

  /* ---- keys of channels ---- */

  function isDigit(c) { return c >= 48 && c <= 57; }

  // One row of the channel table per branch; true when the key was used.
  function liveKey(c) {
    var K = I.K, it = C.current().item;
    if (isDigit(c)) { digit(c - 48); return true; }
    if (c === K.UP || c === K.CHUP) { flip(1, false); return true; }
    if (c === K.DOWN || c === K.CHDOWN) { flip(-1, false); return true; }
    if (c === K.BLUE) { prevChannel(); return true; }
    var lr = c === K.LEFT || c === K.RIGHT;
    if (lr && lseek.active) { liveSeek(c === K.RIGHT ? 1 : -1, false); return true; }
    if (C.barShown() && C.barKey(c)) return true;
    if (lr && it.archive > 0) { liveSeek(c === K.RIGHT ? 1 : -1, false); return true; }
    if (c === K.RW || c === K.FF) { liveSeek(c === K.FF ? 1 : -1, false); return true; }
    if (lr || c === K.OK) {
      C.showBar('btns', null, 'list');
      if (c === K.LEFT && !(it.archive > 0)) I.toast(T().noArchive, NOARCHIVE_TOAST_MS);
      return true;
    }
    if (c === K.INFO || c === K.YELLOW) { C.showOsd(); return true; }
    if (c === K.GREEN || c === KEY_G) {
      var pl = C.current();
      C.hideBar();
      C.hideOsd();
      I.guideGrid.open({ list: pl.list, index: pl.index, catId: pl.catId });
      return true;
    }
    if (c === K.RED) { I.toggleFav(it); C.showOsd(); return true; }
    if (c === K.PLAY || c === K.PAUSE || c === K.PLAYPAUSE) { C.togglePause(); return true; }
    if (c === K.BACK || c === K.ESC || c === K.STOP) { P.close(); return true; }
    return false;
  }

  /* ---- this section's side of the interface ---- */

  C.attach('live', {
    init: init,
    // Another item replaces old: a channel left for another channel becomes
    // the previous one; whatever catch-up played ends with it.
    leaving: function (old, item) {
      if (item.kind === 'live' && old && old.item.kind === 'live' && !sameItem(old.item, item)) {
        prev = { item: old.item, list: old.list, index: old.index, catId: old.catId };
      }
      shift = null;
      hiddenAt = 0;
    },
    reset: function (closing) {
      if (closing) closeZap();
      cancelLive();
    },
    pendingItem: function () {
      var pl = C.current();
      return pending >= 0 && pl.list[pending] ? pl.list[pending] : null;
    },
    badge: behindBadge,
    // an error while a recording plays: back to live with a word
    failed: function (code) {
      if (!shift) return false;
      C.log('catch-up error ' + code);
      I.toast(T().archiveFail, FAIL_TOAST_MS);
      goLive();
      return true;
    },
    ended: function () {
      if (!shift) return false;
      goLive();
      return true;
    },
    stalled: function () {
      if (!shift) return false;
      startShift(watchAt());
      return true;
    },
    // A channel paused for long plays on from the moment on screen when the
    // pause began: in catch-up the recording's start plus where it stands.
    resumeFrom: function (pausedAt) {
      if (!(C.current().item.archive > 0)) return false;
      startShift(shift ? watchAt() : pausedAt);
      return true;
    },
    hide: function () {
      cancelLive();
      hiddenAt = C.isLive() && shift ? watchAt() : 0;
    },
    // the window is shown again after a channel was stopped
    show: function () {
      var at = hiddenAt;
      hiddenAt = 0;
      if (!at) return false;
      startShift(at);
      return true;
    },
    tick: tickLive,
    // A programme chosen in the guide plays from its start in place of live.
    startAt: function (at, until) { return startShift(at, until); },
    buttons: function (add) {
      var t = T(), it = C.current().item;
      add('chdown', 'down', t.chDown, function () { flip(-1, true); }, true);
      add('list', 'list', t.list, function () { C.hideBar(); openZap(); });
      add('chup', 'up', t.chUp, function () { flip(1, true); }, true);
      if (it.archive > 0) {
        add('lrew', 'rew', t.lrew, function () { liveSeek(-1, true); });
        add('lfwd', 'fwd', t.lfwd, function () { liveSeek(1, true); });
      }
      if (shift) add('golive', 'tv', t.golive, goLive, true);
      if (prev && !sameItem(prev.item, it)) add('prev', 'history', t.prevCh, prevChannel);
    },
    overlayKey: function (e) {
      if (!zap.open) return false;
      zapKey(e);
      return true;
    },
    key: liveKey,
    state: function () {
      return {
        zap: zap.open,
        zapCat: zap.open && zap.cats[zap.catIndex] ? zap.cats[zap.catIndex].id : '',
        pending: pending,
        prev: prev ? prev.item.id : null,
        shift: shift ? shift.at : 0,
        lseek: lseek.active ? lseek.target : 0
      };
    }
  });
}(this));
