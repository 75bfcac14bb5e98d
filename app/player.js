/*
 * Player screen (IPTV.player), its core: starts, watches, pauses and ends
 * playback of channels, films and episodes; the playback record, loading,
 * the start timer and format fall-back, errors, the one stall watchdog,
 * pause, stop and close, the spinner, the quick info panel, the control bar
 * and its progress line, saved positions, the hidden window and the pointer.
 *
 * Two scripts loaded right after this one add the rest, each with its own
 * state: player-menus.js (seeking, the track and picture menus, the
 * next-episode card and the keys of films) and player-live.js (live TV:
 * flipping, previous channel, number entry, the channel list, catch-up and
 * the keys of channels). They reach the core only through IPTV.player.core,
 * and hand it their side with core.attach; the core calls them only through
 * what they handed over.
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
  var VOL_MS = 2000;          // the volume mark after a change
  var VOL_STEP = 10;          // percent per key press or wheel step

  var video = null;
  var pl = null;              // the playback record, null when closed
  var menus = null, live = null;  // the sections' sides of the interface
  var bar = { shown: false, zone: 'btns', index: 0, btns: [] };
  var startTimer = null, watchTimer = null, osdTimer = null, barTimer = null;
  var watch = { pos: 0, at: 0 };
  var lastSave = 0;
  var hiddenFilm = false;     // the window was hidden while a film or episode played
  var hiddenLive = false;     // the window was hidden and a channel was stopped
  var vol = { level: 100, muted: false };  // kept across restarts as iptv.volume
  var volTimer = null;

  var now = I.now;
  function T() { return I.t(); }
  var $ = I.$;
  function isLive() { return !!pl && pl.item.kind === 'live'; }
  function inFront() { return I.screen === 'player'; }
  var setHidden = I.setHidden;
  // A converted film's time line is the film's, not the element's (pc.js).
  function duration() {
    var f = I.filmDuration ? I.filmDuration() : 0;
    var d = f || (video ? video.duration : NaN);
    return isFinite(d) && d > 0 ? d : 0;
  }
  function position() {
    var f = I.filmTime ? I.filmTime() : -1;
    return f >= 0 ? f : video ? video.currentTime || 0 : 0;
  }
  function seekTo(t) {
    try {
      if (!(I.filmSeek && I.filmSeek(t))) video.currentTime = t;
    } catch (e) { /* refused: plays on from where it is */ }
  }
  function log(line) { var X = G.Xtream; I.diag(X && X.hide ? X.hide(line) : line); }
  function playQuietly() {
    try {
      var p = video.play();
      if (p && typeof p.then === 'function') p.then(null, function () { /* refused: nothing to do */ });
    } catch (e) { /* refused */ }
  }
  function spinner(on) { setHidden($('spinner'), !on); }

  /* ---- starting an item ---- */

  P.play = function (item, list, index, opts) {
    if (!item) return;
    // a locked item plays once the PIN is given; Back leaves what plays
    if (I.lock && I.lock.stops(I.KIND_TAB[item.kind], item, function () { P.play(item, list, index, opts); })) return;
    opts = opts || {};
    var old = pl;
    if (old) savePosition();
    live.leaving(old, item);
    var from = inFront() && old ? old.from : inFront() ? 'browse' : opts.from || I.screen || 'browse';
    var catId = opts.catId !== undefined ? I.txt(opts.catId) : old && item.kind === 'live' && old.item.kind === 'live' ? old.catId : '';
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
      loadAt: 0,
      pausedAt: 0,
      failed: false,
      src: ''
    };
    cancelExtras();
    I.show('player');
    if (item.kind === 'live') {
      I.last.live = I.slim(item);
      I.saveLast();
      I.addRecent(item);
    }
    menus.applyAspect();
    if (!(item.kind === 'live' && opts.at > 0 && live.startAt(opts.at, opts.until))) load();
    if (item.kind === 'live') showBar('btns', btnIndex(opts.btn || 'list'));
    else showBar('bar', 0, 'play');
  };

  // Everything that belonged to the playback being replaced or closed
  // (closing: the channel list goes too).
  function cancelExtras(closing) {
    live.reset(closing);
    menus.reset(closing);
    clearTimeout(startTimer);
    startTimer = null;
  }

  /* ---- loading ---- */

  function srcFor() {
    return I.urlFor(pl.item, pl.formats[pl.fmt] || undefined);
  }

  // What the stream's server is sent besides the browser's own headers:
  // the playlist's headers for the stream, then the account's user agent
  // (Settings) should the stream name none (the host keeps the first of a
  // name).
  function ownHeaders(item) {
    var list = item.headers instanceof Array ? item.headers.slice() : [];
    var ua = I.accountAgent ? I.accountAgent() : '';
    if (ua) list.push(['User-Agent', ua]);
    return list;
  }

  // Plays the item's own address in the format being tried, or the given
  // one (a catch-up recording). A load plays: a pause before it is over.
  function load(src) {
    if (!pl) return;
    spinner(true);
    pl.failed = false;
    setHidden($('failBox'), true);
    setHidden($('extBox'), true);
    pl.userPaused = false;
    pl.pausedAt = 0;
    pl.src = src || srcFor();
    if (I.streamHeaders) I.streamHeaders(pl.src, ownHeaders(pl.item));
    video.src = pl.src;
    pl.loadAt = now();
    video.load();
    playQuietly();
    startWatch();
    clearTimeout(startTimer);
    startTimer = null;
    if (!src && isLive() && !pl.started) {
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

  // After a failure the spinner stays away until the next load, and what
  // failed, why and what the keys can do stay on screen: once the toast is
  // gone the picture would otherwise be black with nothing to go on.
  function shownFailure() {
    pl.failed = true;
    spinner(false);
    I.toast(T().playFail, FAIL_TOAST_MS);
    hideBar();
    hideOsd();
    var t = T(), box = $('failBox'), it = pl.item;
    box.innerHTML = '<div class="f-name" dir="auto">' + I.esc(it.name) + '</div><div class="f-why">' +
      I.esc(isLive() ? t.playFail : t.playFailVod) + '</div><div class="f-keys">' +
      I.esc(isLive() ? t.failLive : t.failVod) + '</div>';
    // With the format's card up, OK opens the external player instead.
    if (!$('extBox').hidden) box.querySelector('.f-keys').hidden = true;
    box.hidden = false;
  }

  // A format this browser cannot play, or this machine cannot convert in
  // time: named, with the button that opens the stream in an external
  // player (OK, or a click). False when nothing plays, so the caller says
  // it another way.
  P.formatTrouble = function (text) {
    if (!pl) return false;
    var t = T(), box = $('extBox');
    box.innerHTML = '<div class="x-why">' + I.esc(text) + '</div><button type="button" class="x-open focused">' +
      I.esc(t.openExternal) + '</button><div class="x-keys">' + I.esc(t.externalKeys) + '</div><div class="x-state"></div>';
    box.querySelector('.x-open').onclick = openExternal;
    box.hidden = false;
    // OK is the card's until another key brings the bar back, so a failure
    // card beside it must not offer OK for trying again.
    var failKeys = $('failBox').querySelector('.f-keys');
    if (failKeys) failKeys.hidden = true;
    hideBar();
    hideOsd();
    return true;
  };

  function openExternal() {
    var box = $('extBox'), mine = pl;
    if (!pl || box.hidden || typeof I.openExternal !== 'function') return;
    var state = box.querySelector('.x-state');
    state.textContent = '';
    I.openExternal(function (ok, word) {
      var t = T();
      if (pl !== mine) return;
      state.textContent = ok ? I.fill(t.externalOpened, { name: word }) : word === 'no player' ? t.externalNone :
        word === 'no program' ? t.externalMissing : t.externalFailed;
    });
  }

  // OK on a failure: the item again from its first format.
  function retry() {
    pl.fmt = 0;
    load();
  }

  // The format or file ending, for the support log.
  function fmtName() {
    var f = pl.formats[pl.fmt];
    if (f) return f;
    if (pl.item.ext) return I.txt(pl.item.ext);
    var m = /\.([A-Za-z0-9]+)$/.exec(pl.src.split('?')[0]);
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
    if (isLive() && pl.formats.length > 1) I.formatWorked(pl.formats[pl.fmt]);
    if (!isLive() && pl.resumeTo > 0 && !pl.resumed) {
      pl.resumed = true;
      seekTo(pl.resumeTo);
      I.toast(T().resumed + I.dur(pl.resumeTo), RESUMED_TOAST_MS);
    }
  }

  function onError() {
    if (!pl || !video.getAttribute('src')) return;
    var err = video.error, code = err && err.code ? err.code : '?';
    if (live.failed(code)) return;
    log('play error ' + code + ' ' + pl.item.kind + ' ' + fmtName() + ' after ' + (now() - pl.loadAt) + ' ms');
    clearTimeout(startTimer);
    startTimer = null;
    if (isLive() && !pl.started) { failedStart(); return; }
    shownFailure();
  }

  function onEnded() {
    if (!ours()) return;
    if (isLive()) {
      if (!live.ended()) load();
      return;
    }
    var d = duration();
    if (d) I.savePos(pl.item, d, d);
    if (!menus.ended()) P.close();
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
      if (!live.stalled()) load();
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
        var since = pl.pausedAt;
        pl.pausedAt = 0;
        if (!live.resumeFrom(since)) load();
      } else {
        pl.pausedAt = 0;
        playQuietly();
      }
    }
    // A channel shows (or stops showing) that it is paused.
    if (isLive()) showOsd();
    else if (bar.shown) drawBar();
  }

  /* ---- stopping and closing ---- */

  function stop() {
    stopWatch();
    clearTimeout(startTimer);
    startTimer = null;
    try { video.pause(); } catch (e) { /* nothing loaded */ }
    video.removeAttribute('src');
    video.load();
    spinner(false);
    setHidden($('failBox'), true);
    setHidden($('extBox'), true);
  }

  P.close = function () {
    if (!pl) return;
    savePosition();
    stop();
    hideBar();
    hideOsd();
    cancelExtras(true);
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

  // The item the head names: a channel being flipped to before the playing one.
  function headItem() { return (isLive() && live.pendingItem()) || pl.item; }

  function headHtml(it) {
    var t = T(), h = '<div class="osd-head">';
    if (it.kind === 'live' && it.num) h += '<span class="osd-num">' + I.esc(it.num) + '</span>';
    if (it.kind === 'live' && it.icon) h += '<img class="osd-logo" alt="" src="' + I.esc(it.icon) + '">';
    // Each name keeps its own direction inside the line (a series named in
    // Arabic and English, an episode in Latin letters on an Arabic page).
    var name = I.esc(it.name);
    if (it.kind === 'episode') {
      name = (it.seriesName ? '<bdi>' + I.esc(it.seriesName) + '</bdi> · ' : '') +
        I.esc(t.s + I.txt(it.season) + ' ' + t.ep + I.txt(it.num)) + ' · <bdi>' + name + '</bdi>';
    }
    h += '<span class="osd-name" dir="auto">' + name + '</span>';
    if (it.kind === 'live' && I.isFav(it)) h += '<span class="osd-star">' + I.icon('star') + '</span>';
    if (I.key(it) === I.key(pl.item)) {
      if (it.kind === 'live') h += live.badge();
      // A channel or film the host converts says so.
      var mark = typeof I.mediaMark === 'function' ? I.mediaMark() : '';
      if (mark) h += '<span class="osd-converted">' + I.esc(mark) + '</span>';
    }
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
      if (el && el.getAttribute('data-id') === I.txt(it.id) && box.contains(el)) el.innerHTML = I.epgHtml(rows);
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
    osdTimer = setTimeout(osdLater, OSD_MS);
  }

  // The host has said what the playing stream carries (a converted
  // stream's mark): an info panel on screen shows it at once.
  P.mediaNoted = function () {
    var box = $('osd');
    if (box && !box.hidden && !bar.shown) showOsd();
  };

  // The panel of a paused channel stays: it tells how far behind live it is.
  function osdLater() {
    if (isLive() && pl.userPaused) osdTimer = setTimeout(osdLater, OSD_MS);
    else hideOsd();
  }

  function hideOsd() {
    clearTimeout(osdTimer);
    osdTimer = null;
    setHidden($('osd'), true);
  }

  /* ---- control bar ---- */

  // The buttons of the bar, each with what it does (run): the sections add
  // their own.
  function buttons() {
    var it = pl.item, t = T(), out = [];
    function add(id, icon, label, run, main, on) {
      out.push({ id: id, icon: icon, label: label, run: run, main: !!main, on: !!on });
    }
    if (it.kind === 'live') {
      live.buttons(add);
      add('fav', 'star', t.fav, function () { I.toggleFav(pl.item); redraw(); }, false, I.isFav(it));
    } else {
      var paused = video.paused || pl.userPaused;
      add('rew30', 'rew', t.rew30, function () { jump(-30); redraw(); });
      add('rew10', 'rew', t.rew10, function () { jump(-10); redraw(); });
      add('play', paused ? 'play' : 'pause', paused ? t.resumeBtn : t.pause,
        function () { togglePause(); restartBarTimer(); }, true);
      add('fwd10', 'fwd', t.fwd10, function () { jump(10); redraw(); });
      add('fwd30', 'fwd', t.fwd30, function () { jump(30); redraw(); });
    }
    menus.buttons(add);
    if (it.kind !== 'live') add('restart', 'restart', t.restart, function () { restart(); redraw(); });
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
    cur.textContent = I.posText(pos, d);
    tot.textContent = d ? '-' + I.dur(Math.max(0, d - pos)) : '';
    fill.style.width = (d ? Math.min(100, 100 * pos / d) : 0) + '%';
    menus.drawPreview(box);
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
    // the subtitles rise above the bar while it shows (style.css)
    I.setClass($('player'), 'bar-on', true);
    restartBarTimer();
  }

  function hideBar() {
    clearTimeout(barTimer);
    barTimer = null;
    bar.shown = false;
    setHidden($('ctrl'), true);
    I.setClass($('player'), 'bar-on', false);
  }

  function restartBarTimer() {
    clearTimeout(barTimer);
    barTimer = setTimeout(function () {
      barTimer = null;
      if (!bar.shown) return;
      if (menus.busy() || (pl && !isLive() && (pl.userPaused || video.paused))) restartBarTimer();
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
    seekTo(Math.max(0, Math.min(d - 3, position() + sec)));
  }

  function restart() {
    I.forgetPos(pl.item);
    pl.resumeTo = 0;
    seekTo(0);
  }

  function redraw() {
    if (!pl || !bar.shown) return;
    drawBar();
    restartBarTimer();
  }

  function runButton(i) {
    var b = bar.btns[i];
    if (b) b.run();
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
    if (isLive()) { live.tick(); return; }
    if (bar.shown) drawProgress();
    menus.tick();
    if (!video.paused && now() - lastSave > SAVE_MS) savePosition();
  };

  /* ---- window hidden and shown ---- */

  P.visibility = function (hidden) {
    if (!pl) return;
    if (hidden) {
      live.hide();
      hiddenFilm = !isLive() && !video.paused && !pl.userPaused;
      savePosition();
      if (isLive()) {
        hiddenLive = true;
        stop();
      } else {
        video.pause();
      }
      return;
    }
    if (hiddenLive && isLive()) {
      hiddenLive = false;
      if (!live.show()) load();
    } else if (hiddenFilm) {
      hiddenFilm = false;
      playQuietly();
    }
  };

  /* ---- a list for the playing channel ---- */

  P.adoptList = function (items, key) {
    if (!isLive() || pl.list.length !== 1 || !items || !items.length) return;
    var cat = I.txt(key);
    var at = cat.indexOf(':');
    cat = at >= 0 ? cat.substring(at + 1) : cat;
    if (cat === '__recent' || cat === '__fav' || (pl.catId && pl.catId !== cat)) return;
    for (var i = 0; i < items.length; i++) {
      if (items[i] && I.key(items[i]) === I.key(pl.item)) {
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
    return I.extend(I.extend({
      kind: pl.item.kind,
      id: pl.item.id,
      src: video.getAttribute('src') || '',
      paused: !!(video.paused || pl.userPaused),
      started: pl.started,
      failed: pl.failed,
      time: position(),
      bar: bar.shown,
      zone: bar.zone,
      btn: bar.shown && b ? b.id : '',
      volume: vol.level,
      muted: vol.muted
    }, menus.state()), live.state());
  };

  /* ---- volume ---- */

  // The stored volume, a whole number of steps from 0 to 100, and the mute.
  function readVolume() {
    var v = I.load('iptv.volume', null);
    if (v && typeof v === 'object') {
      var n = Number(v.level);
      if (isFinite(n)) vol.level = Math.max(0, Math.min(100, Math.round(n / VOL_STEP) * VOL_STEP));
      vol.muted = v.muted === true;
    }
  }

  function applyVolume() {
    video.volume = vol.level / 100;
    video.muted = vol.muted;
  }

  function showVolume() {
    var box = $('volMark');
    box.innerHTML = I.icon(vol.muted || !vol.level ? 'mute' : 'audio') +
      '<span class="vol-text">' + I.esc(vol.muted ? T().muted : vol.level + '%') + '</span>';
    box.hidden = false;
    clearTimeout(volTimer);
    volTimer = setTimeout(function () { setHidden(box, true); }, VOL_MS);
  }

  // Steps the volume up (1) or down (-1), or toggles the mute (0). A step
  // while muted unmutes, so the change is heard.
  function changeVolume(dir) {
    if (dir) {
      vol.level = Math.max(0, Math.min(100, vol.level + dir * VOL_STEP));
      vol.muted = false;
    } else {
      vol.muted = !vol.muted;
    }
    applyVolume();
    I.store('iptv.volume', { level: vol.level, muted: vol.muted });
    showVolume();
  }

  // The volume keys of a PC keyboard: M, + and - (the main row's = and +
  // key and the numeric keypad's), and the media keys where the browser
  // delivers them. By name first; the key codes for engines without names.
  var VOL_NAMES = { m: 0, M: 0, AudioVolumeMute: 0, '+': 1, '=': 1, AudioVolumeUp: 1, '-': -1, AudioVolumeDown: -1 };
  var VOL_CODES = { 77: 0, 173: 0, 107: 1, 187: 1, 175: 1, 109: -1, 189: -1, 174: -1 };
  function volumeDir(e) {
    if (e.ctrlKey || e.altKey || e.metaKey) return null;
    if (typeof e.key === 'string' && e.key && e.key !== 'Unidentified') {
      return hasKey(VOL_NAMES, e.key) ? VOL_NAMES[e.key] : null;
    }
    return hasKey(VOL_CODES, e.keyCode) ? VOL_CODES[e.keyCode] : null;
  }
  function hasKey(o, k) { return Object.prototype.hasOwnProperty.call(o, k); }

  // The wheel over the picture steps the volume; elsewhere (the channel
  // list, a menu) it stays the arrows.
  P.wheel = function (e) {
    if (!pl || e.target !== video) return false;
    changeVolume(e.deltaY < 0 ? 1 : -1);
    return true;
  };

  /* ---- keys ---- */

  // An open overlay (the channel list, a menu) takes every key; then the
  // key table of channels or of films.
  P.key = function (e) {
    if (!pl) return;
    var dir = volumeDir(e);
    if (dir !== null) { changeVolume(dir); e.preventDefault(); return; }
    if (live.overlayKey(e) || menus.overlayKey(e)) return;
    if (!$('extBox').hidden && !bar.shown && e.keyCode === I.K.OK) { openExternal(); e.preventDefault(); return; }
    if (pl.failed && !bar.shown && e.keyCode === I.K.OK) { retry(); e.preventDefault(); return; }
    if (isLive() ? live.key(e.keyCode) : menus.key(e.keyCode)) e.preventDefault();
  };

  // The keys of the bar's buttons, shared by both tables: Left and Right move
  // the focus, OK runs the button, Back hides the bar.
  function barKey(c) {
    var K = I.K;
    if (c === K.LEFT || c === K.RIGHT) { moveFocus(c === K.RIGHT ? 1 : -1); return true; }
    if (c === K.OK) { runButton(bar.index); return true; }
    if (c === K.BACK || c === K.ESC) { hideBar(); return true; }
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
    readVolume();
    applyVolume();
    video.addEventListener('playing', onPlaying);
    video.addEventListener('error', onError);
    video.addEventListener('ended', onEnded);
    video.addEventListener('waiting', onWaiting);
    video.addEventListener('canplay', onCanPlay);
    video.addEventListener('pause', onPlayState);
    video.addEventListener('play', onPlayState);
    initPointer();
    live.init();
  };

  /* ---- the interface of the sections ---- */

  /* What the sections may use. attach(name, side) takes a section's side:
   *   menus: applyAspect(), reset(closing), busy(), ended(), tick(), buttons(add),
   *          drawPreview(box), overlayKey(e), key(code), state()
   *   live:  init(), leaving(old, item), reset(closing), pendingItem(), badge(),
   *          failed(code), ended(), stalled(), resumeFrom(pausedAt), hide(),
   *          show(), tick(), startAt(at, until), buttons(add), overlayKey(e),
   *          key(code), state()
   * The questions (ended, failed, stalled, resumeFrom, show) answer true when
   * the section took care of it. */
  P.core = {
    attach: function (name, side) {
      if (name === 'menus') menus = side;
      else if (name === 'live') live = side;
    },
    current: function () { return pl; },
    video: function () { return video; },
    isLive: isLive,
    inFront: inFront,
    position: position,
    duration: duration,
    seekTo: seekTo,
    load: load,
    log: log,
    togglePause: togglePause,
    restart: restart,
    barShown: function () { return bar.shown; },
    barZone: function () { return bar.zone; },
    setZone: function (zone) { bar.zone = zone; drawBar(); restartBarTimer(); },
    focusedButton: function () { var b = bar.btns[bar.index]; return b ? b.id : ''; },
    focusButton: function (id) { bar.index = btnIndex(id); },
    barKey: barKey,
    showBar: showBar,
    hideBar: hideBar,
    drawBar: drawBar,
    redraw: redraw,
    restartBarTimer: restartBarTimer,
    drawProgress: drawProgress,
    showOsd: showOsd,
    hideOsd: hideOsd
  };
}(this));
