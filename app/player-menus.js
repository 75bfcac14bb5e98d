/*
 * Player section for films and episodes (IPTV.player): accelerating seek and
 * its preview on the progress line, the audio, subtitle and picture menus,
 * the next-episode card and button, and the key table of films. Loaded right
 * after player.js; reaches the player only through IPTV.player.core and
 * hands the core its side with core.attach('menus', ...).
 */
(function (G) {
  'use strict';
  var I = G.IPTV || (G.IPTV = {});
  var P = I.player;
  var C = P.core;

  var STEPS = [10, 10, 10, 30, 30, 60, 60, 120, 300];  // seconds per press of a run
  var RUN_MS = 800;           // presses closer than this make one accelerating run
  var JUMP_MS = 1000;         // the jump follows the last press after this
  var END_GAP = 3;            // a seek stops this many seconds before the end
  var NEXT_WINDOW = 20;       // the next-episode card shows in the last seconds
  var CHOSEN_TOAST_MS = 1500;
  var ASPECTS = [['fit', 'arFit'], ['fill', 'arFill'], ['zoom', 'arZoom']];
  var SLEEP_MINUTES = [15, 30, 60, 90];
  var SLEEP_WARN_MS = 60000;  // the warning shows this long before the end

  var seek = { active: false, target: 0, origin: 0, count: 0, last: 0, dir: 0 };
  var seekTimer = null;
  var menu = null;            // { type, opts: [{ label, sel, choose }], index }
  var card = { shown: false, dismissed: false, target: null };
  var extrasWired = false;
  // The sleep timer outlives a change of channel or episode; closing the
  // player ends it. choice: 0 (off), minutes, or 'end' of the programme.
  var sleep = { choice: 0, at: 0, timer: null, warned: false };

  var now = I.now;
  function T() { return I.t(); }
  function $(id) { return I.$(id); }
  var setHidden = I.setHidden;
  function hasSrc() { return !!C.current() && !!C.video().getAttribute('src'); }

  /* ---- picture size ---- */

  // The picture size class of the video, from the settings.
  function aspectValue() {
    var a = I.settings && I.settings.aspect;
    return a === 'fill' || a === 'zoom' ? a : 'fit';
  }
  function applyAspect() { C.video().className = 'ar-' + aspectValue(); }

  /* ---- seeking ---- */

  // Where a seek may go: from 0 to shortly before the end; without a known
  // duration, to the end of what the video says it can seek to.
  function seekLimit(t) {
    var d = C.duration(), end = Infinity, video = C.video();
    if (d) end = Math.max(0, d - END_GAP);
    else if (video.seekable && video.seekable.length) end = video.seekable.end(video.seekable.length - 1);
    return Math.max(0, Math.min(end, t));
  }

  // A seek press: dir +1 forward, -1 back. The target moves from the last
  // target, each quick press further; the jump waits for the presses to stop.
  function seekPress(dir) {
    if (C.isLive() || !hasSrc()) return;
    var t = now();
    if (!seek.active) {
      seek.active = true;
      seek.target = seek.origin = C.position();
      seek.count = 0;
    } else if (t - seek.last > RUN_MS || dir !== seek.dir) {
      seek.count = 0;
    }
    seek.dir = dir;
    seek.last = t;
    seek.target = seekLimit(seek.target + dir * STEPS[Math.min(seek.count, STEPS.length - 1)]);
    seek.count++;
    if (!C.barShown() || C.barZone() !== 'bar') C.showBar('bar');
    else C.restartBarTimer();
    C.drawProgress();
    clearTimeout(seekTimer);
    seekTimer = setTimeout(seekCommit, JUMP_MS);
  }
  function seekCommit() {
    clearTimeout(seekTimer);
    seekTimer = null;
    if (!seek.active) return;
    seek.active = false;
    if (hasSrc()) {
      C.seekTo(seek.target);
    }
    if (C.barShown()) {
      C.drawProgress();
      C.restartBarTimer();
    }
  }
  function seekCancel() {
    clearTimeout(seekTimer);
    seekTimer = null;
    seek.active = false;
  }
  // The seek marker and its tip on the progress line (box: the bar).
  function drawPreview(box) {
    var mark = box.querySelector('.c-mark'), tip = box.querySelector('.c-tip'), d = C.duration();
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

  function trim(s) { return I.txt(s).replace(/^\s+|\s+$/g, ''); }

  // Menu labels of a track list: the track's label, else its language, else
  // word and number. A label that several tracks share (files often name
  // every audio track "SoundHandler") gives way to the language. A label or
  // language that only names a language ("eng", "English", "العربية") reads
  // as that language's name in the interface's language.
  function trackLabels(list, word) {
    var raw = [], seen = {}, out = [], i;
    for (i = 0; i < list.length; i++) {
      var l = trim(list[i].label), lang = trim(list[i].language);
      raw.push([l, lang]);
      seen[l] = (seen[l] || 0) + 1;
    }
    for (i = 0; i < raw.length; i++) {
      var label = raw[i][0] && !(seen[raw[i][0]] > 1 && raw[i][1]) ? raw[i][0] : raw[i][1];
      out.push(I.langName(label) || label || word + ' ' + (i + 1));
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

  // Audio: hls.js keeps the renditions of an HLS stream to itself, and a
  // converted film its tracks (pc.js); a file played by the browser lists
  // its tracks on the element.
  function audioOptions() {
    var opts = [], i;
    var hl = typeof I.engineTracks === 'function' ? I.engineTracks() : null;
    if (hl && hl.audio.length > 1) {
      var hlLabels = trackLabels(hl.audio, T().track);
      for (i = 0; i < hl.audio.length; i++) {
        opts.push({ label: hlLabels[i], sel: !!hl.audio[i].enabled, choose: hl.setAudio.bind(null, i) });
      }
      return opts;
    }
    var tracks = listOf(C.video().audioTracks);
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
    var tracks = [], all = listOf(C.video().textTracks), i;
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

  /* ---- sleep timer ---- */

  // When the programme on the playing channel ends (ms), or 0 when the
  // guide does not know.
  function programmeEnd() {
    var pl = C.current();
    if (!pl || pl.item.kind !== 'live' || !I.epgCached) return 0;
    var cur = I.nowNext(I.epgCached(pl.item.id)).cur;
    return cur && cur.stop > now() ? cur.stop : 0;
  }

  function sleepOptions() {
    var t = T(), opts = [{ label: t.off, sel: !sleep.choice, choose: setSleep.bind(null, 0) }];
    for (var i = 0; i < SLEEP_MINUTES.length; i++) {
      var m = SLEEP_MINUTES[i];
      opts.push({ label: I.count(m, 'min'), sel: sleep.choice === m, choose: setSleep.bind(null, m) });
    }
    if (programmeEnd()) opts.push({ label: t.sleepEnd, sel: sleep.choice === 'end', choose: setSleep.bind(null, 'end') });
    return opts;
  }

  function setSleep(choice) {
    clearTimeout(sleep.timer);
    sleep.timer = null;
    sleep.warned = false;
    setHidden($('sleepBox'), true);
    sleep.choice = choice;
    sleep.at = choice === 'end' ? programmeEnd() : choice > 0 ? now() + choice * 60000 : 0;
    if (!sleep.at) sleep.choice = 0;
    sleepCheck();
  }

  // Wakes at the warning and at the end, wherever the time stands now.
  function sleepCheck() {
    clearTimeout(sleep.timer);
    sleep.timer = null;
    if (!sleep.at) return;
    var left = sleep.at - now();
    if (left <= 0) {
      setSleep(0);
      if (C.current()) P.close();
      return;
    }
    if (left <= SLEEP_WARN_MS && !sleep.warned) {
      sleep.warned = true;
      wireExtras();
      $('sleepBox').textContent = T().sleepSoon;
      setHidden($('sleepBox'), false);
    }
    sleep.timer = setTimeout(sleepCheck, left > SLEEP_WARN_MS ? left - SLEEP_WARN_MS : left);
  }

  function keepWatching() {
    setSleep(0);
    I.toast(T().sleepKept, CHOSEN_TOAST_MS);
  }

  function openMenu(type) {
    if (!C.current()) return;
    wireExtras();
    var opts = type === 'audio' ? audioOptions() : type === 'subs' ? subsOptions() :
      type === 'sleep' ? sleepOptions() : aspectOptions();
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
    try { o.choose(); } catch (e) { C.log('menu ' + menu.type + ': ' + (e && e.message ? e.message : e)); }
    closeMenu();
    I.toast(o.label, CHOSEN_TOAST_MS);
  }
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
    if (was && C.barShown()) C.restartBarTimer();
  }

  /* ---- next episode ---- */

  // The next episode after the playing one ({item, list, index}) or null.
  function nextTarget() {
    var D = I.details, pl = C.current();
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
    var d = C.duration(), pl = C.current();
    if (!pl || pl.item.kind !== 'episode' || card.dismissed || !d) { hideCard(); return; }
    var left = d - C.position();
    var n = left <= NEXT_WINDOW && left > 0.5 ? nextTarget() : null;
    if (!n) { hideCard(); return; }
    wireExtras();
    var t = T(), ep = n.item;
    card.target = n;
    card.shown = true;
    $('nextCard').innerHTML = '<div class="n-label">' + I.esc(t.nextEpisode) + '</div>' +
      '<div class="n-name" dir="auto">' + I.esc(t.s + I.txt(ep.season) + ' ' + t.ep + I.txt(ep.num) + ' \u00B7 ' + I.txt(ep.name)) + '</div>' +
      '<div class="n-count">' + I.esc(I.fill(t.nextIn, { n: Math.ceil(left) })) + '</div>';
    setHidden($('nextCard'), false);
  }
  function nextCardPlay() {
    var n = card.target || nextTarget();
    hideCard();
    if (n) P.play(n.item, n.list, n.index);
  }
  function nextCardDismiss() {
    card.dismissed = true;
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
    $('nextCard').addEventListener('click', function () { if (C.current() && card.shown) nextCardPlay(); });
    $('sleepBox').addEventListener('click', function () { if (sleep.warned) keepWatching(); });
  }

  /* ---- keys of films and episodes ---- */

  // One row per branch; true when the key was used.
  function filmKey(c) {
    var K = I.K, shown = C.barShown();
    var onCard = card.shown && !shown;
    if (onCard && c === K.OK) { nextCardPlay(); return true; }
    if (onCard && (c === K.BACK || c === K.ESC)) { nextCardDismiss(); return true; }
    if (c === K.RW || c === K.FF) { seekPress(c === K.FF ? 1 : -1); return true; }
    if (c === K.PLAY || c === K.PAUSE || c === K.PLAYPAUSE) {
      C.togglePause();
      if (!C.barShown()) C.showBar('bar', null, 'play');
      else C.redraw();
      return true;
    }
    if (c === K.STOP) { P.close(); return true; }
    if (c === K.GREEN) { C.restart(); C.redraw(); return true; }
    var lr = c === K.LEFT || c === K.RIGHT;
    if (shown && C.barZone() === 'bar') {
      if (lr) { seekPress(c === K.RIGHT ? 1 : -1); return true; }
      if (c === K.OK) {
        if (seek.active) seekCommit(); else C.togglePause();
        C.restartBarTimer();
        return true;
      }
      if (c === K.DOWN) { seekCommit(); C.setZone('btns'); return true; }
      if (c === K.UP) { seekCommit(); C.hideBar(); return true; }
      if (c === K.BACK || c === K.ESC) {
        if (seek.active) { seekCancel(); C.drawProgress(); } else C.hideBar();
        return true;
      }
      return false;
    }
    if (shown) {
      if (C.barKey(c)) return true;
      if (c === K.UP) { C.setZone('bar'); return true; }
      if (c === K.DOWN) { C.restartBarTimer(); return true; }
      return false;
    }
    if (lr) { seekPress(c === K.RIGHT ? 1 : -1); return true; }
    if (c === K.OK || c === K.UP || c === K.INFO || c === K.YELLOW) { C.showBar('bar', null, 'play'); return true; }
    if (c === K.DOWN) { C.showBar('btns', null, 'play'); return true; }
    if (c === K.BACK || c === K.ESC) { P.close(); return true; }
    if (c === K.RED) { if (C.current().item.kind === 'vod') I.toggleFav(C.current().item); return true; }
    return false;
  }

  /* ---- this section's side of the interface ---- */

  C.attach('menus', {
    applyAspect: applyAspect,
    // a playback replaced or closed
    reset: function (closing) {
      seekCancel();
      card.dismissed = false;
      hideCard();
      closeMenu();
      if (closing) setSleep(0);
    },
    // the bar stays while a menu is open or a seek is being chosen
    busy: function () { return !!menu || seek.active; },
    ended: playNextAtEnd,
    tick: nextCardTick,
    buttons: function (add) {
      var t = T(), pl = C.current();
      if (pl.item.kind === 'episode' && nextTarget()) add('next', 'next', t.nextBtn, playNext);
      add('audio', 'audio', t.audio, function () { openMenu('audio'); });
      add('subs', 'subs', t.subs, function () { openMenu('subs'); });
      add('aspect', 'aspect', t.aspect, function () { openMenu('aspect'); });
      add('sleep', 'moon', t.sleep, function () { openMenu('sleep'); }, false, !!sleep.at);
    },
    drawPreview: drawPreview,
    overlayKey: function (e) {
      // in the sleep timer's last minute OK keeps watching
      if (sleep.warned && !menu && e.keyCode === I.K.OK) {
        keepWatching();
        e.preventDefault();
        return true;
      }
      if (!menu) return false;
      menuKey(e);
      return true;
    },
    key: filmKey,
    state: function () {
      return {
        menu: menu ? menu.type : null,
        seek: seek.active ? seek.target : null,
        next: card.shown,
        aspect: C.video().className,
        sleep: sleep.at ? { choice: sleep.choice, at: sleep.at, warned: sleep.warned } : null
      };
    }
  });
}(this));
