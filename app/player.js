/*
 * Player screen (IPTV.player): starts, watches, pauses and ends playback of
 * channels, films and episodes; the spinner, the quick info panel, the
 * control bar, the progress line, saved positions and the key table.
 *
 * The file has three parts:
 *   1. the core (this part): playback record, loading, start timer and
 *      format fall-back, errors, the stall watchdog, pause, stop and close,
 *      the info panel and control bar, progress saving, hidden window;
 *   2. seeking, the track menus and the next-episode card;
 *   3. live TV: flipping, previous channel, number entry, the channel list
 *      and catch-up.
 * Parts 2 and 3 are reached from the core only through the functions of
 * their sections below, so each can grow without touching the core.
 *
 * The video element is only given provider addresses: on the PC the engines
 * of pc.js play them (and reconnect live streams) behind its src.
 */
(function (G) {
  'use strict';
  var I = G.IPTV || (G.IPTV = {});
  var doc = G.document;
  var P = I.player = I.player || {};

  var START_MS = 15000;       // a channel must show a picture within this
  var WATCH_MS = 5000;        // stall watchdog period
  var STALL_MS = 15000;       // a started channel standing still this long is reloaded
  var OSD_MS = 5000;          // quick info panel
  var BAR_MS = 6000;          // control bar without use
  var SAVE_MS = 15000;        // periodic position saving
  var LONG_PAUSE_MS = 20000;  // a channel paused longer resumes where the pause began
  var FAIL_TOAST_MS = 4000;
  var RESUMED_TOAST_MS = 3000;
  var NOARCHIVE_TOAST_MS = 3500;

  var video = null;
  var pl = null;              // the playback record, null when closed
  var prev = null;            // the channel played before the current one
  var bar = { shown: false, zone: 'btns', index: 0, btns: [] };
  var startTimer = null, watchTimer = null, osdTimer = null, barTimer = null;
  var watch = { pos: 0, at: 0 };
  var lastSave = 0;
  var hiddenFilm = false;     // the window was hidden while a film or episode played
  var hiddenLive = false;     // the window was hidden and a channel was stopped

  function now() { return new Date().getTime(); }
  function T() { return I.t(); }
  function $(id) { return doc.getElementById(id); }
  function isLive() { return !!pl && pl.item.kind === 'live'; }
  function inFront() { return I.screen === 'player'; }
  function setHidden(el, hidden) { if (el) el.hidden = !!hidden; }
  function duration() {
    var d = video ? video.duration : NaN;
    return isFinite(d) && d > 0 ? d : 0;
  }
  function position() { return video ? video.currentTime || 0 : 0; }
  function mask(line) { var X = G.Xtream; return X && X.hide ? X.hide(line) : String(line); }
  function log(line) { I.diag(mask(line)); }
  function playQuietly() {
    try {
      var p = video.play();
      if (p && typeof p.then === 'function') p.then(null, function () { /* refused: nothing to do */ });
    } catch (e) { /* refused */ }
  }
  function spinner(on) { setHidden($('spinner'), !on); }

  /* ================================================================ core */

  /* ---- starting an item ---- */

  P.play = function (item, list, index, opts) {
    if (!item) return;
    opts = opts || {};
    var old = pl;
    if (old) savePosition();
    if (item.kind === 'live' && old && old.item.kind === 'live' && String(old.item.id) !== String(item.id)) {
      prev = { item: old.item, list: old.list, index: old.index, catId: old.catId };
    }
    var from = inFront() && old ? old.from : inFront() ? 'browse' : opts.from || I.screen || 'browse';
    var catId = opts.catId !== undefined ? String(opts.catId) : old && item.kind === 'live' && old.item.kind === 'live' ? old.catId : '';
    if (!list || !list.length) { list = [item]; index = 0; }
    var own = !!item.url;
    pl = {
      item: item,
      list: list,
      index: index > 0 ? index : 0,
      catId: catId,
      formats: item.kind === 'live' && !own ? I.liveFormats() : [''],
      fmt: 0,
      from: from,
      started: false,
      userPaused: false,
      resumed: false,
      resumeTo: item.kind === 'live' ? 0 : I.resumeAt[I.key(item)] || 0,
      pending: -1,
      loadAt: 0,
      pausedAt: 0,
      shift: null,
      hiddenAt: 0,
      failed: false,
      src: ''
    };
    cancelExtras();
    I.show('player');
    if (item.kind === 'live') {
      I.last.live = I.slim(item);
      I.store('iptv.last', I.last);
      I.addRecent(item);
    }
    applyAspect();
    load();
    if (item.kind === 'live') showBar('btns', btnIndex(opts.btn || 'list'));
    else showBar('bar', 0, 'play');
  };

  // Everything that belonged to the playback being replaced or closed.
  function cancelExtras() {
    cancelLive();
    seekCancel();
    nextCardReset();
    closeMenu();
    clearTimeout(startTimer);
    startTimer = null;
  }

  /* ---- loading ---- */

  function srcFor() {
    return I.urlFor(pl.item, pl.formats[pl.fmt] || undefined);
  }

  function load() {
    if (!pl) return;
    spinner(true);
    pl.failed = false;
    pl.src = srcFor();
    video.src = pl.src;
    pl.loadAt = now();
    video.load();
    playQuietly();
    startWatch();
    clearTimeout(startTimer);
    startTimer = null;
    if (isLive() && !pl.started) {
      var mine = pl;
      startTimer = setTimeout(function () {
        startTimer = null;
        if (pl === mine && !mine.started && inFront()) failedStart();
      }, START_MS);
    }
  }

  function failedStart() {
    if (pl.fmt + 1 < pl.formats.length) {
      pl.fmt++;
      I.toast(T().tryingOther);
      load();
      return;
    }
    shownFailure();
  }

  // After a failure the spinner stays away until the next load.
  function shownFailure() {
    pl.failed = true;
    spinner(false);
    I.toast(T().playFail, FAIL_TOAST_MS);
  }

  // The format or file ending, for the support log.
  function fmtName() {
    var f = pl.formats[pl.fmt];
    if (f) return f;
    if (pl.item.ext) return String(pl.item.ext);
    var m = /\.([A-Za-z0-9]+)$/.exec(String(pl.src).split('?')[0]);
    return m ? m[1].toLowerCase() : '?';
  }

  /* ---- events of the video element ---- */

  // Events of a source that has since been replaced are not this playback's.
  function ours() { return !!pl && !!pl.src && video.getAttribute('src') === pl.src; }

  function onPlaying() {
    if (!ours()) return;
    spinner(false);
    clearTimeout(startTimer);
    startTimer = null;
    if (pl.started) return;
    pl.started = true;
    log('play ' + pl.item.kind + ' ' + fmtName() + ' started in ' + (now() - pl.loadAt) + ' ms');
    if (isLive() && pl.formats.length > 1) {
      I.formatOk = pl.formats[pl.fmt];
      I.store('iptv.format3', I.formatOk);
    }
    if (!isLive() && pl.resumeTo > 0 && !pl.resumed) {
      pl.resumed = true;
      try { video.currentTime = pl.resumeTo; } catch (e) { /* refused: plays from the start */ }
      I.toast(T().resumed + I.dur(pl.resumeTo), RESUMED_TOAST_MS);
    }
  }

  function onError() {
    if (!pl || !video.getAttribute('src')) return;
    var err = video.error, code = err && err.code ? err.code : '?';
    if (pl.shift) {
      log('catch-up error ' + code);
      shiftFailed();
      return;
    }
    log('play error ' + code + ' ' + pl.item.kind + ' ' + fmtName() + ' after ' + (now() - pl.loadAt) + ' ms');
    clearTimeout(startTimer);
    startTimer = null;
    if (isLive() && !pl.started) { failedStart(); return; }
    shownFailure();
  }

  function onEnded() {
    if (!ours()) return;
    if (isLive()) {
      if (pl.shift) goLive();
      else load();
      return;
    }
    var d = duration();
    if (d) I.savePos(pl.item, d, d);
    if (!playNextAtEnd()) P.close();
  }

  function onWaiting() { if (pl && !pl.userPaused && !pl.failed) spinner(true); }
  function onCanPlay() { spinner(false); }

  // The bar follows the video: its play button shows the real state.
  function onPlayState() {
    if (pl && !isLive() && bar.shown) drawBar();
  }

  /* ---- stall watchdog ---- */

  function startWatch() {
    stopWatch();
    watch.pos = 0;
    watch.at = now();
    watchTimer = setInterval(watchdog, WATCH_MS);
  }
  function stopWatch() { clearInterval(watchTimer); watchTimer = null; }

  function watchdog() {
    var t = now();
    if (!pl || !inFront() || video.paused || pl.userPaused) { watch.at = t; return; }
    var pos = position();
    if (pos !== watch.pos) { watch.pos = pos; watch.at = t; return; }
    if (isLive() && pl.started && t - watch.at > STALL_MS) {
      watch.at = t;
      if (pl.shift) startShift(watchAt());
      else load();
    }
  }

  /* ---- pause and play ---- */

  function togglePause() {
    if (!pl) return;
    if (!pl.userPaused && !video.paused) {
      pl.userPaused = true;
      video.pause();
      if (isLive()) pl.pausedAt = now();
    } else {
      pl.userPaused = false;
      if (isLive() && pl.pausedAt && now() - pl.pausedAt > LONG_PAUSE_MS) {
        var at = watchAtPaused();
        pl.pausedAt = 0;
        resumeAfterLongPause(at);
      } else {
        pl.pausedAt = 0;
        playQuietly();
      }
    }
    if (bar.shown) drawBar();
  }

  // In catch-up the moment on screen when the pause began is the recording's
  // start plus the position where it stands still.
  function watchAtPaused() { return pl.shift ? pl.shift.at + position() * 1000 : pl.pausedAt; }

  /* ---- stopping and closing ---- */

  function stop() {
    stopWatch();
    clearTimeout(startTimer);
    startTimer = null;
    try { video.pause(); } catch (e) { /* nothing loaded */ }
    video.removeAttribute('src');
    video.load();
    spinner(false);
  }

  P.close = function () {
    if (!pl) return;
    savePosition();
    stop();
    closeZap();
    closeMenu();
    hideBar();
    hideOsd();
    cancelExtras();
    hiddenFilm = false;
    hiddenLive = false;
    var done = pl;
    pl = null;
    goBack(done);
  };

  // Back to the screen that opened the player.
  function goBack(done) {
    var D = I.details, B = I.browse;
    if (done.from === 'seriesPage' && D && D.seriesBack) { D.seriesBack(done.item); return; }
    if (done.from === 'movie' && D && D.movieBack) { D.movieBack(done.item); return; }
    if (B && B.back) { B.back(); return; }
    I.show(done.from === 'movie' || done.from === 'seriesPage' ? done.from : 'browse');
  }

  /* ---- info head, quick info panel ---- */

  function headItem() {
    if (isLive() && pl.pending >= 0 && pl.list[pl.pending]) return pl.list[pl.pending];
    return pl.item;
  }

  function headHtml(it) {
    var t = T(), h = '<div class="osd-head">';
    if (it.kind === 'live' && it.num) h += '<span class="osd-num">' + I.esc(it.num) + '</span>';
    if (it.kind === 'live' && it.icon) h += '<img class="osd-logo" alt="" src="' + I.esc(it.icon) + '">';
    // Each name keeps its own direction inside the line (a series named in
    // Arabic and English, an episode in Latin letters on an Arabic page).
    var name = I.esc(it.name);
    if (it.kind === 'episode') {
      name = (it.seriesName ? '<bdi>' + I.esc(it.seriesName) + '</bdi> · ' : '') +
        I.esc(t.s + it.season + ' ' + t.ep + it.num) + ' · <bdi>' + name + '</bdi>';
    }
    h += '<span class="osd-name" dir="auto">' + name + '</span>';
    if (it.kind === 'live' && I.isFav(it)) h += '<span class="osd-star">' + I.icon('star') + '</span>';
    if (it.kind === 'live' && String(it.id) === String(pl.item.id)) h += behindBadge();
    return h + '<span class="osd-clock">' + I.clock(now()) + '</span></div>';
  }

  function epgHtml(it) {
    var rows = I.epgCached(it.id);
    return '<div class="osd-epg" data-id="' + I.esc(it.id) + '">' + (rows ? I.epgHtml(rows) : '') + '</div>';
  }

  // Fills the guide block of the channel once its guide answers, if the
  // block is still on screen for that channel.
  function askEpg(box, it) {
    if (I.epgCached(it.id)) return;
    I.epg(it.id, function (rows) {
      var el = box.querySelector('.osd-epg');
      if (el && el.getAttribute('data-id') === String(it.id) && box.contains(el)) el.innerHTML = I.epgHtml(rows);
    });
  }

  // A logo that fails to load leaves no broken picture behind.
  function guardLogos(box) {
    var imgs = box.querySelectorAll('img.osd-logo');
    for (var i = 0; i < imgs.length; i++) {
      imgs[i].addEventListener('error', function () { this.hidden = true; });
    }
  }

  function showOsd() {
    if (!isLive()) return;
    if (bar.shown) { drawBar(); restartBarTimer(); return; }
    var box = $('osd'), it = headItem();
    box.innerHTML = headHtml(it) + epgHtml(it);
    guardLogos(box);
    box.hidden = false;
    askEpg(box, it);
    clearTimeout(osdTimer);
    osdTimer = setTimeout(hideOsd, OSD_MS);
  }

  function hideOsd() {
    clearTimeout(osdTimer);
    osdTimer = null;
    setHidden($('osd'), true);
  }

  /* ---- control bar ---- */

  function buttons() {
    var it = pl.item, t = T(), out = [];
    function add(id, icon, label, main, on) { out.push({ id: id, icon: icon, label: label, main: !!main, on: !!on }); }
    if (it.kind === 'live') {
      add('chdown', 'down', t.chDown, true);
      add('list', 'list', t.list);
      add('chup', 'up', t.chUp, true);
      if (it.archive > 0) {
        add('lrew', 'rew', t.lrew);
        add('lfwd', 'fwd', t.lfwd);
      }
      if (pl.shift) add('golive', 'tv', t.golive, true);
      if (prev && String(prev.item.id) !== String(it.id)) add('prev', 'history', t.prevCh);
      add('fav', 'star', t.fav, false, I.isFav(it));
    } else {
      var paused = video.paused || pl.userPaused;
      add('rew30', 'rew', t.rew30);
      add('rew10', 'rew', t.rew10);
      add('play', paused ? 'play' : 'pause', paused ? t.resumeBtn : t.pause, true);
      add('fwd10', 'fwd', t.fwd10);
      add('fwd30', 'fwd', t.fwd30);
      if (it.kind === 'episode' && nextTarget()) add('next', 'next', t.nextBtn);
    }
    add('audio', 'audio', t.audio);
    add('subs', 'subs', t.subs);
    add('aspect', 'aspect', t.aspect);
    if (it.kind !== 'live') add('restart', 'restart', t.restart);
    return out;
  }

  function btnIndex(id) {
    var list = buttons();
    for (var i = 0; i < list.length; i++) if (list[i].id === id) return i;
    return 0;
  }

  function progressHtml() {
    var focused = bar.shown && bar.zone === 'bar' ? ' focused' : '';
    return '<div class="c-prog"><span class="c-cur"></span><div class="c-bar' + focused + '">' +
      '<div class="c-fill"></div><div class="c-mark" hidden></div><div class="c-tip" hidden></div></div>' +
      '<span class="c-tot"></span></div>';
  }

  function drawBar() {
    if (!pl) return;
    var box = $('ctrl'), it = headItem(), t = T();
    bar.btns = buttons();
    if (bar.index >= bar.btns.length) bar.index = bar.btns.length - 1;
    if (bar.index < 0) bar.index = 0;
    var h = headHtml(it) + (it.kind === 'live' ? epgHtml(it) : progressHtml()) + '<div class="c-btns">';
    for (var i = 0; i < bar.btns.length; i++) {
      var b = bar.btns[i];
      var cls = 'cbtn' + (b.main ? ' main' : '') + (b.on ? ' on' : '') +
        (bar.zone === 'btns' && i === bar.index ? ' focused' : '');
      h += '<button type="button" class="' + cls + '" data-i="' + i + '"><span class="cico">' + I.icon(b.icon) +
        '</span><span class="clabel">' + I.esc(b.label) + '</span></button>';
    }
    var hint = it.kind !== 'live' ? t.hintsPlayer : it.archive > 0 ? t.hintsLiveRec : t.hintsLive;
    box.innerHTML = h + '</div><div class="c-hint">' + I.esc(hint) + '</div>';
    guardLogos(box);
    if (it.kind === 'live') askEpg(box, it);
    else drawProgress();
  }

  // The progress line of a film or episode, updated in place.
  function drawProgress() {
    var box = $('ctrl');
    var cur = box.querySelector('.c-cur'), tot = box.querySelector('.c-tot'), fill = box.querySelector('.c-fill');
    if (!cur) return;
    var pos = position(), d = duration();
    cur.textContent = I.dur(pos);
    tot.textContent = d ? '-' + I.dur(Math.max(0, d - pos)) + ' / ' + I.dur(d) : '';
    fill.style.width = (d ? Math.min(100, 100 * pos / d) : 0) + '%';
    drawPreview(box);
  }

  function showBar(zone, index, btnId) {
    if (!pl) return;
    hideOsd();
    bar.zone = isLive() ? 'btns' : zone || bar.zone;
    if (btnId) index = btnIndex(btnId);
    if (index !== undefined && index !== null) bar.index = index;
    bar.shown = true;
    drawBar();
    $('ctrl').hidden = false;
    restartBarTimer();
  }

  function hideBar() {
    clearTimeout(barTimer);
    barTimer = null;
    bar.shown = false;
    setHidden($('ctrl'), true);
  }

  function restartBarTimer() {
    clearTimeout(barTimer);
    barTimer = setTimeout(function () {
      barTimer = null;
      if (!bar.shown) return;
      if (menuOpen() || seekActive() || (pl && !isLive() && (pl.userPaused || video.paused))) restartBarTimer();
      else hideBar();
    }, BAR_MS);
  }

  function moveFocus(step) {
    var n = Math.max(0, Math.min(bar.btns.length - 1, bar.index + step));
    bar.index = n;
    drawBar();
    restartBarTimer();
  }

  function jump(sec) {
    var d = duration();
    if (!d) return;
    try { video.currentTime = Math.max(0, Math.min(d - 3, position() + sec)); } catch (e) { /* refused */ }
  }

  function restart() {
    I.forgetPos(pl.item);
    pl.resumeTo = 0;
    try { video.currentTime = 0; } catch (e) { /* refused */ }
  }

  // What each bar button does. Those of the live and seek sections call
  // into them.
  var ACTIONS = {
    chdown: function () { flip(-1, true); },
    list: function () { hideBar(); openZap(); },
    chup: function () { flip(1, true); },
    lrew: function () { liveSeek(-1, true); },
    lfwd: function () { liveSeek(1, true); },
    golive: function () { goLive(); },
    prev: function () { prevChannel(); },
    fav: function () { I.toggleFav(pl.item); redraw(); },
    rew30: function () { jump(-30); redraw(); },
    rew10: function () { jump(-10); redraw(); },
    play: function () { togglePause(); restartBarTimer(); },
    fwd10: function () { jump(10); redraw(); },
    fwd30: function () { jump(30); redraw(); },
    next: function () { playNext(); },
    audio: function () { openMenu('audio'); },
    subs: function () { openMenu('subs'); },
    aspect: function () { openMenu('aspect'); },
    restart: function () { restart(); redraw(); }
  };

  function redraw() {
    if (!pl || !bar.shown) return;
    drawBar();
    restartBarTimer();
  }

  function runButton(i) {
    var b = bar.btns[i];
    if (b && ACTIONS[b.id]) ACTIONS[b.id]();
  }

  /* ---- progress saving ---- */

  // Only a playback that has shown its picture (and made its resume jump)
  // and knows its duration may overwrite what was saved before.
  function savePosition() {
    if (!pl || isLive() || !pl.started || (pl.resumeTo > 0 && !pl.resumed)) return;
    var d = duration();
    if (!d) return;
    I.savePos(pl.item, position(), d);
    lastSave = now();
  }

  /* ---- every second ---- */

  P.tick = function () {
    if (!pl) return;
    var clocks = doc.querySelectorAll('#player .osd-clock'), c = I.clock(now());
    for (var i = 0; i < clocks.length; i++) clocks[i].textContent = c;
    if (isLive()) { tickLive(); return; }
    if (bar.shown) drawProgress();
    nextCardTick();
    if (!video.paused && now() - lastSave > SAVE_MS) savePosition();
  };

  /* ---- window hidden and shown ---- */

  P.visibility = function (hidden) {
    if (!pl) return;
    if (hidden) {
      cancelLive();
      hiddenFilm = !isLive() && !video.paused && !pl.userPaused;
      savePosition();
      if (isLive()) {
        pl.hiddenAt = pl.shift ? watchAt() : 0;
        hiddenLive = true;
        stop();
      } else {
        video.pause();
      }
      return;
    }
    if (hiddenLive && isLive()) {
      hiddenLive = false;
      pl.userPaused = false;
      pl.pausedAt = 0;
      var at = pl.hiddenAt;
      pl.hiddenAt = 0;
      restartChannel(at);
    } else if (hiddenFilm) {
      hiddenFilm = false;
      playQuietly();
    }
  };

  /* ---- a list for the playing channel ---- */

  P.adoptList = function (items, key) {
    if (!isLive() || pl.list.length !== 1 || !items || !items.length) return;
    var cat = String(key || '');
    var at = cat.indexOf(':');
    cat = at >= 0 ? cat.substring(at + 1) : cat;
    if (cat === '__recent' || cat === '__fav' || (pl.catId && pl.catId !== cat)) return;
    for (var i = 0; i < items.length; i++) {
      if (items[i] && items[i].kind === 'live' && String(items[i].id) === String(pl.item.id)) {
        pl.list = items;
        pl.index = i;
        pl.catId = cat;
        return;
      }
    }
  };

  /* ---- state for the page hook ---- */

  P.state = function () {
    if (!pl) return null;
    var b = bar.btns[bar.index];
    return {
      kind: pl.item.kind,
      id: pl.item.id,
      src: video.getAttribute('src') || '',
      paused: !!(video.paused || pl.userPaused),
      started: pl.started,
      time: position(),
      bar: bar.shown,
      zone: bar.zone,
      btn: bar.shown && b ? b.id : '',
      zap: zapOpen(),
      zapCat: zapCat(),
      menu: menuType(),
      pending: pl.pending,
      seek: seekTarget(),
      next: nextCardShown(),
      prev: prev ? prev.item.id : null,
      aspect: video.className,
      shift: pl.shift ? pl.shift.at : 0,
      lseek: liveSeekTarget()
    };
  };

  /* ---- keys ---- */

  function isDigit(c) { return c >= 48 && c <= 57; }

  P.key = function (e) {
    if (!pl) return;
    if (zapOpen()) { zapKey(e); return; }
    if (menuOpen()) { menuKey(e); return; }
    if (isLive() ? liveKey(e.keyCode) : filmKey(e.keyCode)) e.preventDefault();
  };

  // One row of the channel table per branch; true when the key was used.
  function liveKey(c) {
    var K = I.K;
    if (isDigit(c)) { digit(c - 48); return true; }
    if (c === K.UP || c === K.CHUP) { flip(1, false); return true; }
    if (c === K.DOWN || c === K.CHDOWN) { flip(-1, false); return true; }
    if (c === K.BLUE) { prevChannel(); return true; }
    var lr = c === K.LEFT || c === K.RIGHT;
    if (lr && liveSeekActive()) { liveSeek(c === K.RIGHT ? 1 : -1, false); return true; }
    if (bar.shown) {
      if (lr) { moveFocus(c === K.RIGHT ? 1 : -1); return true; }
      if (c === K.OK) { runButton(bar.index); return true; }
      if (c === K.BACK || c === K.ESC) { hideBar(); return true; }
    }
    if (lr && pl.item.archive > 0) { liveSeek(c === K.RIGHT ? 1 : -1, false); return true; }
    if (c === K.RW || c === K.FF) { liveSeek(c === K.FF ? 1 : -1, false); return true; }
    if (lr || c === K.OK) {
      showBar('btns', null, 'list');
      if (c === K.LEFT && !(pl.item.archive > 0)) I.toast(T().noArchive, NOARCHIVE_TOAST_MS);
      return true;
    }
    if (c === K.INFO || c === K.YELLOW) { showOsd(); return true; }
    if (c === K.RED) { I.toggleFav(pl.item); showOsd(); return true; }
    if (c === K.PLAY || c === K.PAUSE || c === K.PLAYPAUSE) { togglePause(); return true; }
    if (c === K.BACK || c === K.ESC || c === K.STOP) { P.close(); return true; }
    return false;
  }

  function filmKey(c) {
    var K = I.K;
    var card = nextCardShown() && !bar.shown;
    if (card && c === K.OK) { nextCardPlay(); return true; }
    if (card && (c === K.BACK || c === K.ESC)) { nextCardDismiss(); return true; }
    if (c === K.RW || c === K.FF) { seekPress(c === K.FF ? 1 : -1); return true; }
    if (c === K.PLAY || c === K.PAUSE || c === K.PLAYPAUSE) {
      togglePause();
      if (!bar.shown) showBar('bar', null, 'play');
      else redraw();
      return true;
    }
    if (c === K.STOP) { P.close(); return true; }
    if (c === K.GREEN) { restart(); redraw(); return true; }
    var lr = c === K.LEFT || c === K.RIGHT;
    if (bar.shown && bar.zone === 'bar') {
      if (lr) { seekPress(c === K.RIGHT ? 1 : -1); return true; }
      if (c === K.OK) {
        if (seekActive()) seekCommit(); else togglePause();
        restartBarTimer();
        return true;
      }
      if (c === K.DOWN) { seekCommit(); bar.zone = 'btns'; drawBar(); restartBarTimer(); return true; }
      if (c === K.UP) { seekCommit(); hideBar(); return true; }
      if (c === K.BACK || c === K.ESC) {
        if (seekActive()) { seekCancel(); drawProgress(); } else hideBar();
        return true;
      }
      return false;
    }
    if (bar.shown) {
      if (lr) { moveFocus(c === K.RIGHT ? 1 : -1); return true; }
      if (c === K.OK) { runButton(bar.index); return true; }
      if (c === K.UP) { bar.zone = 'bar'; drawBar(); restartBarTimer(); return true; }
      if (c === K.DOWN) { restartBarTimer(); return true; }
      if (c === K.BACK || c === K.ESC) { hideBar(); return true; }
      return false;
    }
    if (lr) { seekPress(c === K.RIGHT ? 1 : -1); return true; }
    if (c === K.OK || c === K.UP || c === K.INFO || c === K.YELLOW) { showBar('bar', null, 'play'); return true; }
    if (c === K.DOWN) { showBar('btns', null, 'play'); return true; }
    if (c === K.BACK || c === K.ESC) { P.close(); return true; }
    if (c === K.RED) { if (pl.item.kind === 'vod') I.toggleFav(pl.item); return true; }
    return false;
  }

  /* ---- pointer ---- */

  function cbtnOf(el) {
    while (el && el !== doc && !(el.className && String(el.className).indexOf('cbtn') >= 0)) el = el.parentNode;
    return el && el !== doc ? el : null;
  }

  function initPointer() {
    var ctrl = $('ctrl');
    ctrl.addEventListener('mouseover', function (e) {
      var b = cbtnOf(e.target);
      if (!b || !bar.shown || !I.hovering(e)) return;
      var i = Number(b.getAttribute('data-i'));
      restartBarTimer();
      if (bar.zone === 'btns' && bar.index === i) return;
      bar.zone = 'btns';
      bar.index = i;
      drawBar();
    });
    ctrl.addEventListener('click', function (e) {
      var b = cbtnOf(e.target);
      if (!b || !pl) return;
      bar.zone = 'btns';
      bar.index = Number(b.getAttribute('data-i'));
      drawBar();
      restartBarTimer();
      runButton(bar.index);
    });
    video.addEventListener('click', function () {
      if (!pl) return;
      if (isLive()) showOsd();
      else showBar('bar', null, 'play');
    });
  }

  /* ---- set-up ---- */

  P.init = function () {
    video = $('video');
    video.addEventListener('playing', onPlaying);
    video.addEventListener('error', onError);
    video.addEventListener('ended', onEnded);
    video.addEventListener('waiting', onWaiting);
    video.addEventListener('canplay', onCanPlay);
    video.addEventListener('pause', onPlayState);
    video.addEventListener('play', onPlayState);
    initPointer();
    initLive();
  };

  /* Hand-offs from the core, named for the live and seek sections:
   *   resumeAfterLongPause(at)  a channel paused for long plays on from the
   *                             broadcast moment at (ms) that was on screen;
   *   restartChannel(at)        the window is shown again after a channel
   *                             was stopped: at is the catch-up moment, or 0
   *                             for live. */

  function resumeAfterLongPause(at) {
    if (pl.item.archive > 0) startShift(at);
    else load();
  }

  function restartChannel(at) {
    if (at) startShift(at);
    else load();
  }

  /* ================================ seeking, menus, next-episode card */

  var STEPS = [10, 10, 10, 30, 30, 60, 60, 120, 300];  // seconds per press of a run
  var RUN_MS = 800;           // presses closer than this make one accelerating run
  var JUMP_MS = 1000;         // the jump follows the last press after this
  var END_GAP = 3;            // a seek stops this many seconds before the end
  var NEXT_WINDOW = 20;       // the next-episode card shows in the last seconds
  var CHOSEN_TOAST_MS = 1500;
  var ASPECTS = [['fit', 'arFit'], ['fill', 'arFill'], ['zoom', 'arZoom']];

  var seek = { active: false, target: 0, origin: 0, count: 0, last: 0, dir: 0 };
  var seekTimer = null;
  var menu = null;            // { type, opts: [{ label, sel, choose }], index }
  var card = { shown: false, dismissed: false, target: null };
  var extrasWired = false;

  // The picture size class of the video, from the settings.
  function aspectValue() {
    var a = I.settings && I.settings.aspect;
    return a === 'fill' || a === 'zoom' ? a : 'fit';
  }
  function applyAspect() { video.className = 'ar-' + aspectValue(); }

  // Where a seek may go: from 0 to shortly before the end; without a known
  // duration, to the end of what the video says it can seek to.
  function seekLimit(t) {
    var d = duration(), end = Infinity;
    if (d) end = Math.max(0, d - END_GAP);
    else if (video.seekable && video.seekable.length) end = video.seekable.end(video.seekable.length - 1);
    return Math.max(0, Math.min(end, t));
  }

  // A seek press: dir +1 forward, -1 back. The target moves from the last
  // target, each quick press further; the jump waits for the presses to stop.
  function seekPress(dir) {
    if (!pl || isLive() || !video.getAttribute('src')) return;
    var t = now();
    if (!seek.active) {
      seek.active = true;
      seek.target = seek.origin = position();
      seek.count = 0;
    } else if (t - seek.last > RUN_MS || dir !== seek.dir) {
      seek.count = 0;
    }
    seek.dir = dir;
    seek.last = t;
    seek.target = seekLimit(seek.target + dir * STEPS[Math.min(seek.count, STEPS.length - 1)]);
    seek.count++;
    if (!bar.shown || bar.zone !== 'bar') showBar('bar');
    else restartBarTimer();
    drawProgress();
    clearTimeout(seekTimer);
    seekTimer = setTimeout(seekCommit, JUMP_MS);
  }
  function seekActive() { return seek.active; }
  function seekTarget() { return seek.active ? seek.target : null; }
  function seekCommit() {
    clearTimeout(seekTimer);
    seekTimer = null;
    if (!seek.active) return;
    seek.active = false;
    if (pl && video.getAttribute('src')) {
      try { video.currentTime = seek.target; } catch (e) { /* refused */ }
    }
    if (bar.shown) {
      drawProgress();
      restartBarTimer();
    }
  }
  function seekCancel() {
    clearTimeout(seekTimer);
    seekTimer = null;
    seek.active = false;
  }
  // The seek marker and its tip on the progress line (box: the bar).
  function drawPreview(box) {
    var mark = box.querySelector('.c-mark'), tip = box.querySelector('.c-tip'), d = duration();
    if (!mark || !tip) return;
    if (!seek.active || !d) {
      mark.hidden = true;
      tip.hidden = true;
      return;
    }
    var at = Math.max(0, Math.min(100, 100 * seek.target / d)) + '%';
    var dist = Math.round(seek.target - seek.origin);
    mark.style.left = at;
    tip.style.left = at;
    tip.textContent = I.dur(seek.target) + '  (' + (dist < 0 ? '-' : '+') + I.dur(Math.abs(dist)) + ')';
    mark.hidden = false;
    tip.hidden = false;
  }

  /* ---- track menus ---- */

  function trim(s) { return s === undefined || s === null ? '' : String(s).replace(/^\s+|\s+$/g, ''); }

  // Menu labels of a track list: the track's label, else its language, else
  // word and number. A label that several tracks share (files often name
  // every audio track "SoundHandler") gives way to the language.
  function trackLabels(list, word) {
    var raw = [], seen = {}, out = [], i;
    for (i = 0; i < list.length; i++) {
      var l = trim(list[i].label), lang = trim(list[i].language);
      raw.push([l, lang]);
      seen[l] = (seen[l] || 0) + 1;
    }
    for (i = 0; i < raw.length; i++) {
      var label = raw[i][0] && !(seen[raw[i][0]] > 1 && raw[i][1]) ? raw[i][0] : raw[i][1];
      out.push(label || word + ' ' + (i + 1));
    }
    return out;
  }

  function listOf(tracks) {
    var out = [];
    if (!tracks) return out;
    try {
      for (var i = 0; i < tracks.length; i++) if (tracks[i]) out.push(tracks[i]);
    } catch (e) { return []; }
    return out;
  }

  // Audio: hls.js keeps the renditions of an HLS stream to itself; a file
  // played by the browser lists its tracks on the element.
  function audioOptions() {
    var opts = [], i;
    var hl = typeof I.hlsTracks === 'function' ? I.hlsTracks() : null;
    if (hl && hl.audio.length > 1) {
      var hlLabels = trackLabels(hl.audio, T().track);
      for (i = 0; i < hl.audio.length; i++) {
        opts.push({ label: hlLabels[i], sel: !!hl.audio[i].enabled, choose: hl.setAudio.bind(null, i) });
      }
      return opts;
    }
    var tracks = listOf(video.audioTracks);
    if (tracks.length < 2) return opts;
    var labels = trackLabels(tracks, T().track);
    for (i = 0; i < tracks.length; i++) {
      opts.push({ label: labels[i], sel: !!tracks[i].enabled, choose: enableAudio.bind(null, tracks, i) });
    }
    return opts;
  }
  function enableAudio(tracks, i) {
    tracks[i].enabled = true;
    for (var j = 0; j < tracks.length; j++) if (j !== i) tracks[j].enabled = false;
  }

  // Subtitles: the element's text tracks, where hls.js also puts the
  // subtitle playlists of a stream and follows the one showing.
  function subsOptions() {
    var tracks = [], all = listOf(video.textTracks), i;
    for (i = 0; i < all.length; i++) if (all[i].kind === 'subtitles' || all[i].kind === 'captions') tracks.push(all[i]);
    if (!tracks.length) return [];
    var labels = trackLabels(tracks, T().subs), none = true, opts = [];
    for (i = 0; i < tracks.length; i++) if (tracks[i].mode === 'showing') none = false;
    opts.push({ label: T().off, sel: none, choose: showSubs.bind(null, tracks, -1) });
    for (i = 0; i < tracks.length; i++) {
      opts.push({ label: labels[i], sel: tracks[i].mode === 'showing', choose: showSubs.bind(null, tracks, i) });
    }
    return opts;
  }
  function showSubs(tracks, i) {
    for (var j = 0; j < tracks.length; j++) if (j !== i) tracks[j].mode = 'disabled';
    if (i >= 0) tracks[i].mode = 'showing';
  }

  function aspectOptions() {
    var opts = [], cur = aspectValue();
    for (var i = 0; i < ASPECTS.length; i++) {
      opts.push({ label: T()[ASPECTS[i][1]], sel: ASPECTS[i][0] === cur, choose: setAspect.bind(null, ASPECTS[i][0]) });
    }
    return opts;
  }
  function setAspect(v) {
    I.settings.aspect = v;
    I.saveSettings();
    applyAspect();
  }

  function openMenu(type) {
    if (!pl) return;
    wireExtras();
    var opts = type === 'audio' ? audioOptions() : type === 'subs' ? subsOptions() : aspectOptions();
    if (!opts.length) { I.toast(T().noTracks); return; }
    var at = 0;
    for (var i = 0; i < opts.length; i++) if (opts[i].sel) at = i;
    menu = { type: type, opts: opts, index: at };
    drawMenu();
    setHidden($('menu'), false);
  }
  function drawMenu() {
    if (!menu) return;
    var h = '<div class="m-title">' + I.esc(T()[menu.type]) + '</div>';
    for (var i = 0; i < menu.opts.length; i++) {
      var o = menu.opts[i];
      h += '<div class="mopt' + (o.sel ? ' sel' : '') + (i === menu.index ? ' focused' : '') + '" data-o="' + i + '">' +
        '<span class="m-check">' + (o.sel ? '\u2713' : '') + '</span><span class="m-label" dir="auto">' +
        I.esc(o.label) + '</span></div>';
    }
    $('menu').innerHTML = h;
  }
  function chooseOption(i) {
    var o = menu && menu.opts[i];
    if (!o) return;
    try { o.choose(); } catch (e) { log('menu ' + menu.type + ': ' + (e && e.message ? e.message : e)); }
    closeMenu();
    I.toast(o.label, CHOSEN_TOAST_MS);
  }
  function menuOpen() { return !!menu; }
  function menuType() { return menu ? menu.type : null; }
  function menuKey(e) {
    var K = I.K, c = e.keyCode;
    if (c === K.UP || c === K.DOWN) {
      menu.index = Math.max(0, Math.min(menu.opts.length - 1, menu.index + (c === K.UP ? -1 : 1)));
      drawMenu();
    } else if (c === K.OK) {
      chooseOption(menu.index);
    } else if (c === K.BACK || c === K.ESC || c === K.LEFT || c === K.RIGHT) {
      closeMenu();
    } else {
      return;
    }
    e.preventDefault();
  }
  function closeMenu() {
    var was = !!menu;
    menu = null;
    setHidden($('menu'), true);
    if (was && bar.shown) restartBarTimer();
  }

  /* ---- next episode ---- */

  // The next episode after the playing one ({item, list, index}) or null.
  function nextTarget() {
    var D = I.details;
    if (!pl || pl.item.kind !== 'episode' || !D || typeof D.nextAfter !== 'function') return null;
    return D.nextAfter(pl.item) || null;
  }
  function playNext() {
    var n = nextTarget();
    if (n) P.play(n.item, n.list, n.index);
  }
  // At the natural end: true when the next episode started. After Back on
  // the card the episode ends the playback instead.
  function playNextAtEnd() {
    if (card.dismissed) return false;
    var n = nextTarget();
    if (!n) return false;
    P.play(n.item, n.list, n.index);
    return true;
  }
  function hideCard() {
    card.shown = false;
    card.target = null;
    setHidden($('nextCard'), true);
  }
  function nextCardTick() {
    var d = duration();
    if (!pl || pl.item.kind !== 'episode' || card.dismissed || !d) { hideCard(); return; }
    var left = d - position();
    var n = left <= NEXT_WINDOW && left > 0.5 ? nextTarget() : null;
    if (!n) { hideCard(); return; }
    wireExtras();
    var t = T(), ep = n.item;
    card.target = n;
    card.shown = true;
    $('nextCard').innerHTML = '<div class="n-label">' + I.esc(t.nextEpisode) + '</div>' +
      '<div class="n-name" dir="auto">' + I.esc(t.s + ep.season + ' ' + t.ep + ep.num + ' \u00B7 ' + ep.name) + '</div>' +
      '<div class="n-count">' + I.esc(I.fill(t.nextIn, { n: Math.ceil(left) })) + '</div>';
    setHidden($('nextCard'), false);
  }
  function nextCardShown() { return card.shown; }
  function nextCardPlay() {
    var n = card.target || nextTarget();
    hideCard();
    if (n) P.play(n.item, n.list, n.index);
  }
  function nextCardDismiss() {
    card.dismissed = true;
    hideCard();
  }
  function nextCardReset() {
    card.dismissed = false;
    hideCard();
  }

  // Clicks on the menu's options and on the card, connected on first use.
  function wireExtras() {
    if (extrasWired) return;
    extrasWired = true;
    $('menu').addEventListener('click', function (e) {
      var el = e.target;
      while (el && el !== this && !(el.getAttribute && el.getAttribute('data-o') !== null)) el = el.parentNode;
      if (!menu || !el || el === this) return;
      menu.index = Number(el.getAttribute('data-o'));
      drawMenu();
      chooseOption(menu.index);
    });
    $('nextCard').addEventListener('click', function () { if (pl && card.shown) nextCardPlay(); });
  }

  /* ============================================================ live TV */
  // Channel flipping, the previous channel, number entry, the channel list
  // over the picture, and catch-up through the provider's recordings. Every
  // delayed step checks, when it fires, that the playback (and the overlay
  // or category) it was made for is still the one on screen.

  var FLIP_MS = 550, NUM_MS = 1500, ZAP_CAT_MS = 300, ZAP_EPG_MS = 400, ZAP_ROW = 92;
  var LSEEK_RUN_MS = 900, LSEEK_MS = 1200, LIVE_EDGE_MS = 60000, MIN_MS = 60000, DAY_MS = 86400000;
  // Minutes a live-seek press moves, by its place in a run; the last repeats.
  var LSTEPS = [1, 1, 1, 5, 5, 10, 10, 30, 60];
  // The channel list's own categories and the texts that name them.
  var PSEUDO = { __here: 'list', __recent: 'recent', __fav: 'favChannels', __all: 'allChannels' };

  var flipTimer = null, flipBtn = '';
  var digits = '', numTimer = null;
  var zap = { open: false, cats: [], catIndex: 0, list: [], vlist: null, catTimer: null, epgTimer: null, seq: 0 };
  var lseek = { active: false, target: 0, count: 0, last: 0, dir: 0 }, lseekTimer = null;

  function sameItem(a, b) { return !!a && !!b && a.kind === b.kind && String(a.id) === String(b.id); }
  function wrap(i, n) { return ((i % n) + n) % n; }
  // Digits and delayed choices act only on a channel in front of a visible page.
  function channelInFront() { return isLive() && inFront() && !doc.hidden; }

  function initLive() {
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
    $('zapHead').addEventListener('click', function (e) {
      var a = e.target;
      while (a && a !== this && !(a.className && String(a.className).indexOf('z-arrow') >= 0)) a = a.parentNode;
      if (a && a !== this && zap.open) changeCat(a.getAttribute('data-d') === '1' ? 1 : -1);
    });
  }

  // Pending flip, number entry and a live seek being chosen, all dropped.
  function cancelLive() {
    clearTimeout(flipTimer);
    flipTimer = null;
    flipBtn = '';
    if (pl) pl.pending = -1;
    cancelNum();
    cancelLseek();
  }

  /* ---- flipping ---- */

  // Up and Down: step +1 next, -1 previous; fromBtn when a bar button asked.
  // Quick presses only move the pending channel; the one the viewer stops on
  // starts when the presses pause.
  function flip(step, fromBtn) {
    if (!isLive() || pl.list.length < 2) return;
    pl.pending = wrap((pl.pending >= 0 ? pl.pending : pl.index) + step, pl.list.length);
    I.epgTrim(6);
    if (fromBtn && bar.shown) {
      flipBtn = bar.btns[bar.index] ? bar.btns[bar.index].id : '';
      drawBar();
      restartBarTimer();
    } else {
      flipBtn = '';
      hideBar();
      showOsd();
    }
    clearTimeout(flipTimer);
    var mine = pl;
    flipTimer = setTimeout(function () {
      flipTimer = null;
      if (pl !== mine || mine.pending < 0) return;
      var i = mine.pending;
      mine.pending = -1;
      if (i === mine.index) return;
      var o = { catId: mine.catId };
      if (flipBtn) o.btn = flipBtn;
      P.play(mine.list[i], mine.list, i, o);
    }, FLIP_MS);
  }

  function prevChannel() {
    if (!prev || !isLive() || sameItem(prev.item, pl.item)) return;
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
    if (n <= 0 || I.cache['live:__all']) { noChannel(n); return; }
    var mine = pl;
    I.loadItems('live', '__all', function () {
      if (pl !== mine || !channelInFront()) return;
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
    var i = numIndex(pl.list, n);
    if (i >= 0) { P.play(pl.list[i], pl.list, i, { catId: pl.catId }); return true; }
    var all = I.cache['live:__all'];
    i = numIndex(all, n);
    if (i >= 0) { P.play(all[i], all, i, { catId: '__all' }); return true; }
    var every = I.cache['all:live'];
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

  function zapOpen() { return zap.open; }
  function zapCat() { return zap.open && zap.cats[zap.catIndex] ? zap.cats[zap.catIndex].id : ''; }

  function openZap() {
    if (!isLive()) return;
    hideOsd();
    hideBar();
    zap.open = true;
    zap.seq++;
    zap.cats = [{ id: '__here' }];
    zap.catIndex = 0;
    $('zap').hidden = false;
    drawZapHead();
    $('zapHint').textContent = T().zapHint;
    showZapList(pl.list, pl.index);
    zap.vlist.setActive(true);
    var mine = pl, seq = zap.seq;
    I.loadCats('live', function (err, cats) {
      if (!zap.open || zap.seq !== seq || pl !== mine) return;
      var out = [{ id: '__recent' }, { id: '__fav' }];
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
    var seq = ++zap.seq, c = zap.cats[zap.catIndex], mine = pl;
    if (c.id === '__here') { showZapList(mine.list, mine.index); return; }
    showZapList([], 0);
    function ask() {
      zap.catTimer = null;
      I.browse.listFor(c.id, function (list) {
        if (!zap.open || zap.seq !== seq || pl !== mine) return;
        var at = 0;
        for (var i = 0; i < list.length; i++) if (sameItem(list[i], mine.item)) { at = i; break; }
        showZapList(list, at);
      });
    }
    if (c.id === '__recent' || c.id === '__fav' || I.cache['live:' + c.id]) ask();
    else zap.catTimer = setTimeout(ask, ZAP_CAT_MS);
  }

  function zapPick(i) {
    var list = zap.list, it = list[i], c = zap.cats[zap.catIndex];
    closeZap();
    if (!it || !isLive() || (list === pl.list && sameItem(it, pl.item))) return;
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
      var v = zap.vlist, list = zap.list, end = Math.min(list.length, v.top + v.visibleRows() + 1);
      function redraw() { if (zap.open && zap.list === list) v.refresh(); }
      for (var i = v.top; i < end; i++) {
        if (list[i] && !I.epgCached(list[i].id)) I.epg(list[i].id, redraw);
      }
    }, ZAP_EPG_MS);
  }

  // A row is rebuilt only when its channel or what is on now changed.
  function renderZap(cell, i, focused) {
    var it = zap.list[i];
    if (!it) return;
    var nn = I.nowNext(I.epgCached(it.id));
    var title = nn.cur ? String(nn.cur.title) : '';
    var key = I.key(it) + '|' + title + '|' + (nn.cur ? nn.pct : '');
    if (cell.getAttribute('data-k') !== key) {
      cell.setAttribute('data-k', key);
      var name = String(it.name || '');
      var logo = it.icon ? '<img src="' + I.esc(it.icon) + '" alt="">' : '';
      cell.innerHTML = '<div class="r-num">' + (it.num > 0 ? I.esc(it.num) : '') + '</div>' +
        '<div class="r-logo">' + logo + '<span class="r-letter"' + (logo ? ' hidden' : '') + '>' +
        I.esc(name.charAt(0)) + '</span></div><div class="r-main"><div class="r-name" dir="auto">' + I.esc(name) +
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
    cell.className = 'vcell row' + (focused ? ' focused' : '') + (pl && sameItem(it, pl.item) ? ' playing' : '');
  }

  /* ---- live seek ---- */

  function liveSeekActive() { return lseek.active; }
  function liveSeekTarget() { return lseek.active ? lseek.target : 0; }

  // Choosing a moment to go back to: dir +1 later, -1 earlier. Each quick
  // press in one direction steps further (LSTEPS); the choice starts 1.2 s
  // after the last press.
  function liveSeek(dir, fromBtn) {
    if (!isLive()) return;
    var it = pl.item, t = now(), running = lseek.active;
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
    if ((fromBtn || running) && bar.shown) {
      drawBar();
      restartBarTimer();
    } else {
      showBar('btns', null, dir > 0 ? 'lfwd' : 'lrew');
    }
    clearTimeout(lseekTimer);
    var mine = pl;
    lseekTimer = setTimeout(function () {
      lseekTimer = null;
      if (pl !== mine || !lseek.active) return;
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
  function watchAt() { return pl && pl.shift ? pl.shift.at + position() * 1000 : now(); }

  /* ---- catch-up ---- */

  // A recording's start as the provider writes it: its own wall clock.
  function shiftText(start) {
    var d = new Date(start + I.serverOffset());
    return d.getUTCFullYear() + '-' + I.pad2(d.getUTCMonth() + 1) + '-' + I.pad2(d.getUTCDate()) + ':' +
      I.pad2(d.getUTCHours()) + '-' + I.pad2(d.getUTCMinutes());
  }

  // Catch-up from the broadcast moment at (ms), from the start of its minute,
  // asking for the minutes up to now and two more, within what is kept.
  function startShift(at) {
    if (!isLive()) return;
    var it = pl.item, start = Math.floor(at / MIN_MS) * MIN_MS;
    var len = Math.min(Math.ceil((now() - start) / MIN_MS) + 2, it.archive * 1440);
    var when = shiftText(start);
    pl.shift = { at: start };
    pl.userPaused = false;
    pl.pausedAt = 0;
    clearTimeout(startTimer);
    startTimer = null;
    spinner(true);
    pl.src = G.Xtream.timeshiftUrl(it.id, when, len);
    video.src = pl.src;
    pl.loadAt = now();
    video.load();
    playQuietly();
    startWatch();
    log('catch-up ' + it.id + ' from ' + when + ' (' + len + ' min)');
    if (bar.shown) drawBar();
  }

  function goLive() {
    if (!isLive()) return;
    cancelLseek();
    var was = !!pl.shift;
    pl.shift = null;
    if (was || !video.getAttribute('src')) load();
    if (bar.shown) { bar.index = btnIndex('list'); drawBar(); }
  }

  // An error while a recording plays: back to live with a word.
  function shiftFailed() {
    I.toast(T().archiveFail, FAIL_TOAST_MS);
    goLive();
  }

  // The badge of the head: the moment a live seek would go to, or how far
  // behind live a recording plays; empty when live.
  function badgeText() {
    var t = T(), mins;
    if (lseek.active) {
      mins = Math.max(0, Math.round((now() - lseek.target) / MIN_MS));
      return I.fill(t.backTo, { t: I.clock(lseek.target), d: mins ? '-' + mins + ' ' + t.min : t.golive });
    }
    if (!pl || !pl.shift) return '';
    var at = watchAt();
    mins = Math.max(0, Math.round((now() - at) / MIN_MS));
    return I.fill(t.behind, { n: mins }) + ' · ' + I.clock(at);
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
}(this));
