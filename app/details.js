/*
 * Film and series pages (IPTV.details): what a film or a series is before it
 * plays, the resume and continue buttons, the season strip and the episode
 * list with progress and watched marks. Builds the episode items and tells
 * the player which episode comes next.
 */
(function (G) {
  'use strict';
  var I = G.IPTV || (G.IPTV = {});
  var X = G.Xtream;
  var D = I.details = I.details || {};
  var own = Object.prototype.hasOwnProperty;

  var CAST_CHARS = 160;
  var EP_ROW = 84;
  var SCROLL_PAD = 24;

  var isObj = I.isObj, txt = I.txt, num = I.num;
  function el(id) { return I.$(id); }
  var setText = I.setText;
  function rtl() { return !!(I.rtl && I.rtl()); }
  // Left and Right as steps in reading order: on an Arabic page Left is next.
  function readingStep(code) {
    var fwd = code === I.K.RIGHT;
    return fwd !== rtl() ? 1 : -1;
  }
  function used(e) { if (e && e.preventDefault) e.preventDefault(); }

  // "★ 7.5" for a rating that is a non-zero number, else "".
  function stars(v) {
    var n = num(v);
    return isFinite(n) && n !== 0 ? '\u2605 ' + txt(v).replace(/^\s+|\s+$/g, '') : '';
  }
  function joinParts(parts) {
    var out = [];
    for (var i = 0; i < parts.length; i++) if (parts[i]) out.push(parts[i]);
    return out.join(' \u00B7 ');
  }
  // A container extension goes into the stream's path: letters and digits only.
  function extOf(v) {
    var s = txt(v).replace(/^\s+|\s+$/g, '');
    return /^[A-Za-z0-9]{1,8}$/.test(s) ? s : '';
  }
  // The first picture address of a value that may be a list or one address.
  function firstPic(v) {
    if (v instanceof Array) v = v.length ? v[0] : '';
    return I.img(txt(v));
  }

  // Draws a picture filling its box, or nothing; a picture that fails to
  // load is hidden.
  function picture(box, url) {
    if (!box) return;
    url = I.img(url);
    if (box.getAttribute('data-src') === url) return;
    box.setAttribute('data-src', url);
    box.innerHTML = '';
    if (!url) return;
    var img = G.document.createElement('img');
    img.alt = '';
    img.onerror = function () { img.style.visibility = 'hidden'; };
    img.src = url;
    box.appendChild(img);
  }

  // Draws a row of buttons into the box; answers the focus clamped to them.
  function drawButtons(id, btns, focus, showFocus) {
    focus = Math.max(0, Math.min(btns.length - 1, focus));
    var box = el(id);
    if (box) box.innerHTML = buttonsHtml(btns, focus, showFocus);
    return focus;
  }

  function buttonsHtml(btns, focus, showFocus) {
    var h = '';
    for (var i = 0; i < btns.length; i++) {
      var b = btns[i];
      h += '<button type="button" class="dbtn' + (b.main ? ' main' : '') +
        (showFocus && i === focus ? ' focused' : '') + '" data-b="' + i + '">' +
        I.icon(b.icon) + '<span dir="auto">' + I.esc(b.label) + '</span></button>';
    }
    return h;
  }

  // The index carried by the nearest element with the attribute, inside box.
  function indexIn(box, node, attr) {
    while (node && node !== box) {
      if (node.getAttribute && node.getAttribute(attr) !== null) return +node.getAttribute(attr);
      node = node.parentNode;
    }
    return -1;
  }

  function leaveTo() {
    if (I.browse && typeof I.browse.back === 'function') I.browse.back();
    else I.show('browse');
  }

  function playItem(item, list, index, from) {
    if (I.player && typeof I.player.play === 'function') I.player.play(item, list, index, { from: from });
  }

  /* ------------------------------------------------------------- film page */

  var film = null;          // { item, info }
  var filmAsk = 0;          // answers of an earlier opening are dropped
  var mBtns = [], mFocus = 0;

  function movieButtons() {
    var T = I.t(), k = I.key(film.item), out = [];
    var pos = own.call(I.resumeAt, k) ? num(I.resumeAt[k]) : NaN;
    if (pos > 0) {
      out.push({ id: 'resume', icon: 'play', main: true, label: T.resume + I.dur(pos) });
      out.push({ id: 'start', icon: 'restart', label: T.fromStart });
    } else {
      out.push({ id: 'play', icon: 'play', main: true, label: T.play });
    }
    out.push({ id: 'fav', icon: 'star', label: I.isFav(film.item) ? T.inFav : T.addFav });
    return out;
  }

  function drawMovieButtons() {
    if (!film) return;
    mBtns = movieButtons();
    mFocus = drawButtons('mBtns', mBtns, mFocus, true);
  }

  function drawCast(info) {
    var T = I.t(), h = '';
    var cast = txt(info.cast) || txt(info.actors);
    if (cast) h += '<div><b>' + I.esc(T.cast) + ':</b> ' + I.esc(cast.slice(0, CAST_CHARS)) + '</div>';
    var dir = txt(info.director);
    if (dir) h += '<div><b>' + I.esc(T.director) + ':</b> ' + I.esc(dir) + '</div>';
    var box = el('mCast');
    if (box) box.innerHTML = h;
  }

  function drawMovieInfo() {
    var info = film.info, item = film.item;
    var year = (txt(info.releasedate) || txt(info.release_date) || txt(info.year)).slice(0, 4);
    setText('mMeta', joinParts([year, txt(info.genre), I.span(info.duration), stars(info.rating) || stars(item.rating)]));
    setText('mPlot', txt(info.plot) || txt(info.description));
    drawCast(info);
    picture(el('mBack'), firstPic(info.backdrop_path) || I.img(txt(info.movie_image)) || item.icon);
    if (I.img(txt(info.movie_image))) picture(el('mPoster'), txt(info.movie_image));
  }

  D.openMovie = function (item) {
    if (!item) return;
    var ask = ++filmAsk;
    film = { item: I.extend({}, item), info: null };
    I.show('movie');
    setText('mTitle', item.name);
    setText('mMeta', stars(item.rating));
    setText('mPlot', I.t().loading);
    var cast = el('mCast');
    if (cast) cast.innerHTML = '';
    picture(el('mPoster'), item.icon);
    picture(el('mBack'), item.icon);
    mFocus = 0;
    drawMovieButtons();
    X.api('get_vod_info', { vod_id: item.id }, function (err, reply) {
      if (!film || ask !== filmAsk) return;
      var r = isObj(reply) && !err ? reply : {};
      var data = isObj(r.movie_data) ? r.movie_data : {};
      film.info = isObj(r.info) ? r.info : {};
      var ext = extOf(data.container_extension);
      if (ext) film.item.ext = ext;
      drawMovieInfo();
    });
  };

  function movieAction(b) {
    if (!film || !b) return;
    if (b.id === 'fav') {
      I.toggleFav(film.item);
      drawMovieButtons();
      return;
    }
    if (b.id === 'start') I.forgetPos(film.item);
    playItem(film.item, [film.item], 0, 'movie');
  }

  D.movieKey = function (e) {
    var K = I.K, code = e.keyCode;
    if (!film) {
      if (code === K.BACK || code === K.ESC) { used(e); leaveTo(); }
      return;
    }
    if (code === K.LEFT || code === K.RIGHT) {
      used(e);
      var to = mFocus + readingStep(code);
      if (to >= 0 && to < mBtns.length) { mFocus = to; drawMovieButtons(); }
    } else if (code === K.OK) {
      used(e);
      movieAction(mBtns[mFocus]);
    } else if (code === K.RED) {
      used(e);
      I.toggleFav(film.item);
      drawMovieButtons();
    } else if (code === K.BACK || code === K.ESC) {
      used(e);
      film = null;
      filmAsk++;
      leaveTo();
    }
  };

  D.movieBack = function () {
    I.show('movie');
    drawMovieButtons();
  };

  /* ----------------------------------------------------------- series page */

  var ser = null;           // { item, seasons: [keys], eps: {key: [episodes]}, info }
  var serAsk = 0;
  var season = 0;           // index of the season shown
  var shown = [];           // its episodes
  var zone = 'btns';
  var sBtns = [], sFocus = 0;
  var epList = null;

  function storedSeason(id) { return txt(I.load('iptv.season.' + txt(id), '')); }
  function storedEpisode(id) { return txt(I.load('iptv.lastep.' + txt(id), '')); }

  function indexById(list, id) {
    var want = txt(id);
    for (var i = 0; i < (list ? list.length : 0); i++) if (txt(list[i].id) === want) return i;
    return -1;
  }

  function episodeItem(row, key, series) {
    var info = isObj(row.info) ? row.info : {};
    var n = num(row.episode_num);
    return {
      kind: 'episode',
      id: row.id,
      name: I.clip(row.title) || I.t().episode + ' ' + txt(row.episode_num),
      num: isFinite(n) ? n : 0,
      season: key,
      ext: extOf(row.container_extension) || 'mp4',
      icon: I.img(txt(info.movie_image)),
      duration: txt(info.duration),
      seriesId: series.id,
      seriesName: series.name,
      seriesIcon: series.icon
    };
  }

  // Seasons keyed by number (an object), or a list of per-season lists whose
  // key is the season of their first episode, else their place. Rows that are
  // not episodes, and seasons left without any, are skipped.
  function readEpisodes(episodes, series) {
    var groups = [], i, k;
    if (episodes instanceof Array) {
      for (i = 0; i < episodes.length; i++) {
        var rows = episodes[i] instanceof Array ? episodes[i] : (isObj(episodes[i]) ? X.list(episodes[i]) : []);
        var first = null;
        for (var j = 0; j < rows.length && !first; j++) if (isObj(rows[j])) first = rows[j];
        k = first && txt(first.season) !== '' ? txt(first.season) : String(i + 1);
        groups.push([k, rows]);
      }
    } else if (isObj(episodes)) {
      for (k in episodes) {
        if (own.call(episodes, k)) {
          var v = episodes[k];
          groups.push([k, v instanceof Array ? v : (isObj(v) ? X.list(v) : [])]);
        }
      }
    }
    var byKey = {}, keys = [];
    for (i = 0; i < groups.length; i++) {
      k = groups[i][0];
      var list = groups[i][1], out = byKey[k] || [];
      for (var r = 0; r < list.length; r++) {
        var row = list[r];
        if (!isObj(row) || row.id === undefined || row.id === null || txt(row.id) === '') continue;
        var ep = episodeItem(row, k, series);
        ep.order = out.length;
        out.push(ep);
      }
      if (out.length && !byKey[k]) { byKey[k] = out; keys.push(k); }
    }
    for (k in byKey) {
      if (own.call(byKey, k)) {
        byKey[k].sort(function (a, b) { return a.num - b.num || a.order - b.order; });
        for (i = 0; i < byKey[k].length; i++) delete byKey[k][i].order;
      }
    }
    // Numbers in numeric order (1, 2, 10), then keys that are not numbers.
    var places = {};
    for (i = 0; i < keys.length; i++) places[keys[i]] = i;
    keys.sort(function (a, b) {
      var x = num(a), y = num(b), nx = isFinite(x), ny = isFinite(y);
      if (nx && ny && x !== y) return x - y;
      if (nx !== ny) return nx ? -1 : 1;
      return places[a] - places[b];
    });
    return { seasons: keys, eps: byKey };
  }

  function findEpisode(id) {
    if (!ser) return null;
    for (var s = 0; s < ser.seasons.length; s++) {
      var list = ser.eps[ser.seasons[s]], i = indexById(list, id);
      if (i >= 0) return list[i];
    }
    return null;
  }

  // What the continue button plays: the episode of this series most recently
  // left unfinished, else the first one not yet watched, else the very first.
  function continueTarget() {
    if (!ser || !ser.seasons.length) return null;
    var sid = txt(ser.item.id), i, s;
    for (i = 0; i < I.cont.length; i++) {
      var c = I.cont[i];
      if (c && c.kind === 'episode' && txt(c.seriesId) === sid) {
        var ep = findEpisode(c.id);
        if (ep) return { ep: ep, resume: true };
      }
    }
    for (s = 0; s < ser.seasons.length; s++) {
      var list = ser.eps[ser.seasons[s]];
      for (i = 0; i < list.length; i++) if (!I.watched[I.key(list[i])]) return { ep: list[i], resume: false };
    }
    return { ep: ser.eps[ser.seasons[0]][0], resume: false };
  }

  function seriesButtons() {
    var T = I.t(), out = [], c = continueTarget();
    if (c) {
      out.push({
        id: 'cont', icon: 'play', main: true, ep: c.ep,
        label: (c.resume ? T.continueEp : T.watch + ' ') + T.season + ' ' + c.ep.season +
          ' \u00B7 ' + T.episode + ' ' + c.ep.num
      });
    }
    out.push({ id: 'fav', icon: 'star', label: I.isFav(ser.item) ? T.inFav : T.addFav });
    return out;
  }

  function drawSeriesButtons() {
    if (!ser) return;
    sBtns = seriesButtons();
    sFocus = drawButtons('sBtns', sBtns, sFocus, zone === 'btns');
  }

  function drawSeasons() {
    var box = el('sSeasons');
    if (!box || !ser) return;
    var T = I.t(), h = '';
    for (var i = 0; i < ser.seasons.length; i++) {
      h += '<span class="season' + (i === season ? ' current' : '') +
        (i === season && zone === 'seasons' ? ' focused' : '') + '" data-s="' + i + '">' +
        I.esc(T.season + ' ' + ser.seasons[i]) + '</span>';
    }
    box.innerHTML = h;
    var tab = box.childNodes[season];
    if (!tab || !tab.getBoundingClientRect) return;
    // Rectangles are in window pixels (the stage is zoomed), scrolling in stage pixels.
    var outer = box.getBoundingClientRect(), r = tab.getBoundingClientRect();
    var z = box.offsetWidth ? outer.width / box.offsetWidth : 1;
    if (!(z > 0)) z = 1;
    if (r.right > outer.right) box.scrollLeft += (r.right - outer.right) / z + SCROLL_PAD;
    else if (r.left < outer.left) box.scrollLeft -= (outer.left - r.left) / z + SCROLL_PAD;
  }

  // A series the provider answered for without any episode says so, and
  // its hints leave out the keys that would play one.
  function emptySeries() { return !!ser && ser.loaded && !ser.seasons.length; }

  function drawEpTitle() {
    var T = I.t();
    setText('sHints', emptySeries() ? T.hintsSeriesEmpty : T.hintsSeries);
    if (!ser) { setText('epTitle', T.episodes); return; }
    if (emptySeries()) { setText('epTitle', T.noEpisodes); return; }
    setText('epTitle', ser.seasons.length > 1 ? T.episodes + ' \u00B7 ' + T.season + ' ' + ser.seasons[season] : T.episodes);
  }

  function renderEpisode(cell, i, focused) {
    var ep = shown[i];
    if (!ep) { cell.innerHTML = ''; return; }
    var pct = I.progressOf(ep), seen = !!I.watched[I.key(ep)];
    cell.className = 'vcell row ep' + (focused ? ' focused' : '') + (seen ? ' seen' : '');
    var ck = txt(ep.id) + '|' + pct + '|' + (seen ? 1 : 0);
    if (cell.getAttribute('data-ck') === ck) return;
    cell.setAttribute('data-ck', ck);
    cell.innerHTML = '<div class="r-num">' + I.esc(ep.num) + '</div>' +
      '<div class="r-main"><div class="r-name" dir="auto">' + I.esc(ep.name) + '</div>' +
      (pct ? '<div class="r-prog"><i style="width:' + pct + '%"></i></div>' : '') + '</div>' +
      (ep.duration ? '<div class="r-dur">' + I.esc(I.span(ep.duration)) + '</div>' : '') +
      '<div class="r-check">\u2713</div>';
  }

  function showSeason(focusId) {
    if (!ser) return;
    drawSeasons();
    drawEpTitle();
    shown = ser.seasons.length ? ser.eps[ser.seasons[season]] || [] : [];
    var at = focusId !== undefined && focusId !== null ? indexById(shown, focusId) : -1;
    if (at < 0) at = indexById(shown, storedEpisode(ser.item.id));
    if (epList) {
      epList.setCount(shown.length, at < 0 ? 0 : at);
      epList.setActive(zone === 'eps');
    }
  }

  function setZone(z) {
    zone = z;
    drawSeriesButtons();
    drawSeasons();
    if (epList) epList.setActive(zone === 'eps');
  }

  function stepSeason(d) {
    if (!ser || !ser.seasons.length) return;
    var n = ser.seasons.length;
    season = ((season + d) % n + n) % n;
    I.store('iptv.season.' + txt(ser.item.id), ser.seasons[season]);
    showSeason(storedEpisode(ser.item.id));
  }

  function playEpisode(ep) {
    if (!ser || !ep) return;
    var list = ser.eps[txt(ep.season)], at = indexById(list, ep.id);
    if (at < 0) { list = [ep]; at = 0; }
    I.store('iptv.lastep.' + txt(ser.item.id), ep.id);
    playItem(ep, list, at, 'seriesPage');
  }

  D.openSeries = function (item, episodeId) {
    if (!item) return;
    var ask = ++serAsk;
    ser = { item: item, seasons: [], eps: {}, info: {} };
    I.show('seriesPage');
    setText('sTitle', item.name);
    setText('sPlot', I.t().loading);
    setText('sMeta', '');
    picture(el('sCover'), item.icon);
    picture(el('sBack'), item.icon);
    season = 0;
    shown = [];
    zone = 'btns';
    sFocus = 0;
    var strip = el('sSeasons');
    if (strip) { strip.innerHTML = ''; strip.scrollLeft = 0; }
    drawEpTitle();
    if (epList) { epList.setCount(0); epList.setActive(false); }
    drawSeriesButtons();
    X.api('get_series_info', { series_id: item.id }, function (err, reply) {
      if (!ser || ask !== serAsk) return;
      if (err || !isObj(reply)) { setText('sPlot', I.t().loadFail); return; }
      var info = isObj(reply.info) ? reply.info : {};
      ser.info = info;
      setText('sPlot', txt(info.plot) || txt(info.description));
      var year = (txt(info.releaseDate) || txt(info.releasedate)).slice(0, 4);
      setText('sMeta', joinParts([year, txt(info.genre), stars(info.rating)]));
      picture(el('sBack'), firstPic(info.backdrop_path) || I.img(txt(info.cover)) || item.icon);
      if (I.img(txt(info.cover))) picture(el('sCover'), txt(info.cover));
      var got = readEpisodes(reply.episodes, item);
      ser.seasons = got.seasons;
      ser.eps = got.eps;
      ser.loaded = true;
      var target = episodeId !== undefined && episodeId !== null ? findEpisode(episodeId) : null;
      var at = target ? ser.seasons.indexOf(txt(target.season)) : -1;
      if (at < 0) at = ser.seasons.indexOf(storedSeason(item.id));
      season = at < 0 ? 0 : at;
      showSeason(target ? target.id : null);
      drawSeriesButtons();
      if (target) playEpisode(target);
    });
  };

  function seriesAction(b) {
    if (!ser || !b) return;
    if (b.id === 'fav') {
      I.toggleFav(ser.item);
      drawSeriesButtons();
    } else if (b.id === 'cont') {
      playEpisode(b.ep);
    }
  }

  function seriesFav() {
    I.toggleFav(ser.item);
    drawSeriesButtons();
  }

  D.seriesKey = function (e) {
    var K = I.K, code = e.keyCode;
    if (!ser) {
      if (code === K.BACK || code === K.ESC) { used(e); leaveTo(); }
      return;
    }
    var hasEps = shown.length > 0;
    if (zone === 'btns') {
      if (code === K.LEFT || code === K.RIGHT) {
        used(e);
        var to = sFocus + readingStep(code);
        if (to >= 0 && to < sBtns.length) { sFocus = to; drawSeriesButtons(); }
      } else if (code === K.DOWN) {
        used(e);
        // Without seasons there is nothing below to focus.
        if (ser.seasons.length) setZone('seasons');
      } else if (code === K.OK) {
        used(e);
        seriesAction(sBtns[sFocus]);
      } else if (code === K.RED) {
        used(e);
        seriesFav();
      } else if (code === K.BACK || code === K.ESC) {
        used(e);
        ser = null;
        serAsk++;
        leaveTo();
      }
    } else if (zone === 'seasons') {
      if (code === K.LEFT || code === K.RIGHT) { used(e); stepSeason(readingStep(code)); }
      else if (code === K.UP) { used(e); setZone('btns'); }
      else if (code === K.DOWN || code === K.OK) { used(e); if (hasEps) setZone('eps'); }
      else if (code === K.BACK || code === K.ESC) { used(e); setZone('btns'); }
      else if (code === K.RED) { used(e); seriesFav(); }
    } else {
      if (code === K.UP) {
        used(e);
        if (!epList || !epList.move(0, -1)) setZone(ser.seasons.length ? 'seasons' : 'btns');
      } else if (code === K.DOWN) {
        used(e);
        if (epList) epList.move(0, 1);
      } else if (code === K.LEFT || code === K.RIGHT) {
        used(e);
        stepSeason(readingStep(code));
      } else if (code === K.CHUP || code === K.CHDOWN) {
        used(e);
        if (epList) epList.page(code === K.CHUP ? -1 : 1);
      } else if (code === K.OK) {
        used(e);
        if (epList) playEpisode(shown[epList.index]);
      } else if (code === K.RED) {
        used(e);
        seriesFav();
      } else if (code === K.BACK || code === K.ESC) {
        used(e);
        setZone('btns');
      }
    }
  };

  D.seriesBack = function (ep) {
    I.show('seriesPage');
    if (!ser) return;
    if (ep && txt(ep.seriesId) === txt(ser.item.id)) {
      // The player may have moved on through the season: remember where.
      I.store('iptv.lastep.' + txt(ser.item.id), ep.id);
      var at = ser.seasons.indexOf(txt(ep.season));
      if (at >= 0 && at !== season) {
        season = at;
        I.store('iptv.season.' + txt(ser.item.id), ser.seasons[season]);
        showSeason(ep.id);
      } else if (epList && at === season) {
        var i = indexById(shown, ep.id);
        if (i >= 0) epList.focus(i);
      }
    }
    drawSeriesButtons();
    if (epList) epList.refresh();
  };

  D.nextAfter = function (ep) {
    if (!ser || !ep || txt(ep.seriesId) !== txt(ser.item.id)) return null;
    var key = txt(ep.season), list = ser.eps[key], at = indexById(list, ep.id);
    if (at < 0) return null;
    if (at + 1 < list.length) return { item: list[at + 1], list: list, index: at + 1 };
    var s = ser.seasons.indexOf(key);
    var next = s >= 0 && s + 1 < ser.seasons.length ? ser.eps[ser.seasons[s + 1]] : null;
    return next && next.length ? { item: next[0], list: next, index: 0 } : null;
  };

  D.applyLang = function () {
    var T = I.t();
    drawEpTitle();
    if (ser) { drawSeriesButtons(); drawSeasons(); }
    if (film) {
      drawMovieButtons();
      if (film.info) drawCast(film.info);
    }
  };

  // For the page hook and tests: what the details pages hold.
  D.state = function () {
    return {
      film: film ? txt(film.item.id) : '',
      series: ser ? txt(ser.item.id) : '',
      seasons: ser ? ser.seasons.slice() : [],
      season: ser && ser.seasons.length ? ser.seasons[season] : '',
      zone: zone,
      ep: epList && shown[epList.index] ? txt(shown[epList.index].id) : '',
      btns: (I.screen === 'movie' ? mBtns : sBtns).map(function (b) { return b.id; }),
      btn: I.screen === 'movie' ? (mBtns[mFocus] || {}).id || '' : (sBtns[sFocus] || {}).id || ''
    };
  };

  /* ---------------------------------------------------------------- pointer */

  function pointer() {
    var mb = el('mBtns'), sb = el('sBtns'), strip = el('sSeasons');
    if (mb) {
      mb.addEventListener('mouseover', function (e) {
        var i = indexIn(mb, e.target, 'data-b');
        if (i < 0 || i === mFocus || !I.hovering(e)) return;
        mFocus = i;
        drawMovieButtons();
      });
      mb.addEventListener('click', function (e) {
        var i = indexIn(mb, e.target, 'data-b');
        if (i < 0 || !film) return;
        mFocus = i;
        drawMovieButtons();
        movieAction(mBtns[i]);
      });
    }
    if (sb) {
      sb.addEventListener('click', function (e) {
        var i = indexIn(sb, e.target, 'data-b');
        if (i < 0 || !ser) return;
        sFocus = i;
        setZone('btns');
        seriesAction(sBtns[i]);
      });
    }
    if (strip) {
      strip.addEventListener('click', function (e) {
        var i = indexIn(strip, e.target, 'data-s');
        if (i < 0 || !ser || i >= ser.seasons.length) return;
        season = i;
        I.store('iptv.season.' + txt(ser.item.id), ser.seasons[season]);
        showSeason(storedEpisode(ser.item.id));
      });
    }
  }

  D.init = function () {
    var box = el('sEpisodes');
    if (box && typeof G.VList === 'function') {
      epList = new G.VList(box, {
        cols: 1,
        rowH: EP_ROW,
        render: renderEpisode,
        onActivate: function (i) { playEpisode(shown[i]); },
        rtl: rtl
      });
    }
    pointer();
    D.applyLang();
  };
}(this));
