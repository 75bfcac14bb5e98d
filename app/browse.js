/*
 * Browse screen (IPTV.browse): tabs, zones, the header and hints line, the
 * categories column, channel rows with the live tab's details panel, poster
 * grids, favourites and sort keys, opening items, the choice sheet and the
 * key dispatcher. The home dashboard, the search and the settings live in
 * panes of their own further down (one small object each), which the
 * dispatcher drives through show, hide, zone, key and back.
 */
(function (G) {
  'use strict';
  var I = G.IPTV = G.IPTV || {};
  var B = I.browse = I.browse || {};
  var doc = G.document;

  var CAT_DELAY = 300;     // a category opens once the focus rests on it
  var GUIDE_DELAY = 450;   // the focused channel's guide is asked for after this
  var GUIDE_KEEP = 2;      // queued guide requests kept when a new one is asked
  var CAT_H = 72, ROW_H = 96, POSTER_H = 390;
  var TAB_ICON = { live: 'tv', movies: 'film', series: 'series', favorites: 'star', search: 'search', settings: 'gear' };
  var SORTS = ['default', 'new', 'az'];
  var SORT_TEXT = { 'default': 'sortDefault', 'new': 'sortNew', az: 'sortAz' };

  var catW = null, itemW = null, itemGrid = false;
  var cats = [];           // categories shown: {id, name} or {id, tkey} for our own
  var catsAll = [];        // the provider's categories of the tab, hidden ones too
  var items = [];          // items shown, in the order shown
  var raw = [];            // the same list in the provider's order
  var listKey = '';
  var catTimer = null, guideTimer = null, guideId = null;
  var tabToken = 0;        // answers for an earlier selection of a tab are dropped
  var sheet = null;

  B.tab = 'home';
  B.zone = 'home';

  /* ------------------------------------------------------------ helpers */

  function $(id) { return doc.getElementById(id); }
  function T() { return I.t(); }
  function esc(v) { return I.esc(v); }
  var txt = I.txt, num = I.num, now = I.now;

  var setClass = I.setClasses;
  function setHidden(id, hidden) { I.setHidden($(id), hidden); }

  function msg(text) {
    var el = $('contentMsg');
    if (!el) return;
    if (el.textContent !== (text || '')) el.textContent = text || '';
    I.setHidden(el, !text);
  }

  function gridCols() { return I.gridCols > 0 ? I.gridCols : 6; }
  function gridCellW() { return I.gridCellW > 0 ? I.gridCellW : 218; }

  var firstLetter = I.initial;

  // A picture with a fall-back: when it fails, the first letter of the name
  // takes its place (data-l), or it is simply hidden (posters keep their
  // placeholder under it).
  function pic(src, letterClass, letter) {
    return '<img src="' + esc(src) + '" alt=""' +
      (letterClass ? ' data-lc="' + letterClass + '" data-l="' + esc(letter) + '"' : '') + '>';
  }

  function onPicError(e) {
    var img = e.target;
    if (!img || img.tagName !== 'IMG') return;
    var lc = img.getAttribute('data-lc');
    if (lc && img.parentNode) {
      var s = doc.createElement('span');
      s.className = lc;
      s.textContent = img.getAttribute('data-l') || '';
      img.parentNode.replaceChild(s, img);
    } else {
      img.hidden = true;
    }
  }

  function bar(pct) { return '<i style="width:' + Math.max(0, Math.min(100, pct)) + '%"></i>'; }

  function guard(what, fn) {
    try { return fn(); } catch (e) { I.diag('ERROR ' + what + ': ' + (e && e.message ? e.message : e)); }
    return undefined;
  }

  function isGridKey(tab, key) {
    return tab === 'movies' || tab === 'series' || key === 'favorites:vod' || key === 'favorites:series';
  }

  function sortMode(tab) {
    var s = I.settings && I.settings.sort, m = s && s[tab];
    return m === 'new' || m === 'az' ? m : 'default';
  }

  function currentCat() { return cats.length ? cats[catW.index] || null : null; }

  function catName(c) { return c.tkey ? T()[c.tkey] : c.name; }

  function entryZone(tab) {
    return tab === 'home' ? 'home' : tab === 'search' ? 'kbd' : tab === 'settings' ? 'settings' : 'cats';
  }

  /* ------------------------------------------------------- tabs, zones */

  function selectTab(tab) {
    clearTimeout(catTimer);
    catTimer = null;
    cancelGuide();
    var old = B.tab;
    if (PANES[old] && PANES[old].hide) PANES[old].hide();
    tabToken++;
    B.tab = tab;
    setClass($('browse'), 'tab-' + tab);
    var side = $('side');
    if (side) { side.innerHTML = ''; side.hidden = tab !== 'live'; }
    msg('');
    setHidden('homePane', true);
    setHidden('searchPane', true);
    setHidden('settingsPane', true);
    setHidden('kbd', true);
    var listed = tab === 'live' || tab === 'movies' || tab === 'series' || tab === 'favorites';
    setHidden('cats', !listed);
    setHidden('items', !listed);
    drawHeader();
    if (PANES[tab]) PANES[tab].show();
    else loadCats();
  }

  function setZone(z) {
    B.zone = z;
    if (catW.active !== (z === 'cats')) catW.setActive(z === 'cats');
    if (itemW.active !== (z === 'items')) itemW.setActive(z === 'items');
    home.zone(z);
    search.zone(z);
    settings.zone(z);
    drawHints();
  }

  function goHome() {
    selectTab('home');
    setZone('home');
  }

  // Opens a tab in its entry zone (the dashboard's tiles use it).
  function openTab(tab) {
    selectTab(tab);
    setZone(entryZone(tab));
  }

  /* ------------------------------------------------------ header, hints */

  function drawHeader() {
    var title = $('title'), t = T(), h;
    if (B.tab === 'home') {
      var ui = I.info && I.info.user_info, acc = G.Xtream && G.Xtream.getAccount ? G.Xtream.getAccount() : null;
      var user = txt(acc && acc.username) || txt(ui && ui.username);
      var exp = num(ui && ui.exp_date);
      h = I.icon('user') + '<span dir="ltr">' + esc(user) + '</span> · ' + esc(t.subUntil) + ' ' +
        esc(exp > 0 && isFinite(exp) ? I.dateText(exp * 1000) : t.never);
    } else {
      h = I.icon(TAB_ICON[B.tab] || 'list') + esc(B.tab === 'live' ? t.liveTv : t[B.tab]);
    }
    if (title) title.innerHTML = h;
    var d = $('date');
    if (d) d.textContent = I.dateText(now());
    drawHints();
  }

  function drawHints() {
    var t = T(), s, tab = B.tab;
    if (tab === 'home') s = home.hint();
    else if (tab === 'search') s = t.hintsSearch;
    else if (tab === 'settings') s = t.hintsSettings;
    else if (B.zone === 'cats' && tab !== 'favorites') s = t.hintsCats;
    else if (tab === 'live') s = t.hintsLiveList;
    else if (isGridKey(tab, listKey)) s = t.hintsGrid + t[SORT_TEXT[tab === 'favorites' ? 'default' : sortMode(tab)]];
    else s = t.hintsBrowse;
    var el = $('hints');
    if (el && el.textContent !== s) el.textContent = s;
  }

  /* --------------------------------------------------------- categories */

  function loadCats() {
    var tab = B.tab, t = T();
    if (tab === 'favorites') {
      setCats([{ id: 'live', tkey: 'favLive' }, { id: 'vod', tkey: 'favVod' }, { id: 'series', tkey: 'favSeries' }]);
      return;
    }
    cats = [];
    catsAll = [];
    catW.setCount(0);
    showItems([], '');
    msg(t.loading);
    var mine = tabToken;
    I.loadCats(tab, function (err, list) {
      if (mine !== tabToken) return;
      list = list || [];
      if (err && !list.length) { msg(T().loadFail); return; }
      catsAll = list;
      setCats(arranged(tab));
    });
  }

  // The tab's categories as the viewer arranged them, with our own around.
  function arranged(tab) {
    var list = I.arrangeCats(tab, catsAll);
    if (tab !== 'live') return list;
    return [{ id: '__recent', tkey: 'recent' }, { id: '__fav', tkey: 'favChannels' }]
      .concat(list, [{ id: '__all', tkey: 'allChannels' }]);
  }

  function setCats(list) {
    var tab = B.tab, remembered = I.last ? I.last['cat_' + tab] : undefined, at = -1;
    cats = list;
    if (remembered !== undefined && remembered !== null) {
      for (var i = 0; i < list.length; i++) if (list[i].id === String(remembered)) at = i;
      // a list of another account, or a personal one that has been emptied
      // (a change of account empties them), would open on nothing
      var mine = at >= 0 ? personal(tab, list[at].id) : null;
      if (tab === 'live' && (at < 0 || (mine && !mine.length))) at = -1;
      else if (at < 0) at = 0;
    }
    if (at < 0 && tab === 'live') {
      at = liveRecent().length ? 0 : list.length >= 3 ? 2 : list.length - 1;
    }
    catW.setCount(list.length, Math.max(0, at));
    openCat(false);
    if (B.zone === 'cats' || B.zone === 'items') setZone(B.zone);
    else drawHeader();
  }

  function liveOnly(list) {
    var out = [];
    for (var i = 0; i < list.length; i++) if (list[i] && list[i].kind === 'live') out.push(list[i]);
    return out;
  }
  function liveRecent() { return liveOnly(I.recent || []); }

  // The items of the categories that come from the personal lists, or null.
  function personal(tab, id) {
    if (tab === 'favorites') {
      var out = [], favs = I.favs || [];
      for (var i = 0; i < favs.length; i++) if (favs[i] && favs[i].kind === id) out.push(favs[i]);
      return out;
    }
    if (tab === 'live' && id === '__recent') return liveRecent();
    if (tab === 'live' && id === '__fav') return liveOnly(I.favs || []);
    return null;
  }

  function openCat(keep) {
    clearTimeout(catTimer);
    catTimer = null;
    var tab = B.tab, c = currentCat();
    if (!c) { showItems([], ''); return; }
    I.last['cat_' + tab] = c.id;
    I.saveLast();
    var key = tab + ':' + c.id;
    var pos = keep && key === listKey ? itemW.index : undefined;
    var mine = personal(tab, c.id);
    if (mine) { showItems(mine, key, pos); return; }
    showItems([], key);
    if (I.lock.needsCat(tab, c.id)) { msg(T().lockedCat); return; }
    msg(T().loading);
    I.loadItems(tab, c.id, function (err, list) {
      if (B.tab !== tab || listKey !== key) return;
      list = list || [];
      if (err && !list.length) { msg(T().loadFail); return; }
      showItems(list, key, pos);
    });
  }

  // A locked category opens on OK or a click once the PIN is given. False
  // when the current category needs none.
  function askCat() {
    var tab = B.tab, c = currentCat();
    if (!c || c.tkey || !I.lock.needsCat(tab, c.id)) return false;
    // the list of the category before stays no longer in sight
    if (listKey !== tab + ':' + c.id) openCat(false);
    I.lock.ask(function () { if (B.tab === tab && currentCat() === c) openCat(false); });
    return true;
  }

  // After every move in the column: lists at hand open at once, others once
  // the focus has rested, so holding Down fetches only where it stops.
  function openSoon() {
    clearTimeout(catTimer);
    catTimer = null;
    var c = currentCat();
    if (!c) return;
    var key = B.tab + ':' + c.id;
    if (personal(B.tab, c.id) || I.cached(key) || I.lock.needsCat(B.tab, c.id)) { openCat(false); return; }
    showItems([], key);
    msg(T().loading);
    catTimer = setTimeout(function () { catTimer = null; openCat(false); }, CAT_DELAY);
  }

  function renderCat(cell, i, focused) {
    var c = cats[i];
    if (!c) return;
    // the mark's own words in the key: a change of language draws it again
    var name = catName(c), hid = !c.tkey && I.catHidden(B.tab, c.id), lk = !c.tkey && I.lock.markCat(B.tab, c.id);
    var ck = B.tab + '|' + i + '|' + name + '|' + (hid ? T().hiddenMark : '') + '|' + lk;
    if (cell.ck !== ck) {
      cell.ck = ck;
      cell.innerHTML = '<span class="c-name" dir="auto">' + esc(name) + '</span>' + (lk ? I.lock.markHtml() : '') + (hid ? hiddenMark() : '');
    }
    setClass(cell, 'vcell cat' + (focused ? ' focused' : '') + (i === catW.index ? ' current' : '') + (hid ? ' hid' : '') + (lk ? ' lk' : ''));
  }

  function hiddenMark() { return '<span class="hid-mark">' + esc(T().hiddenMark) + '</span>'; }

  /* -------------------------------------------------------------- items */

  function makeItems(grid) {
    var el = $('items');
    if (itemW) el.removeChild(itemW.inner);
    el.className = '';
    itemGrid = grid;
    itemW = new G.VList(el, {
      cols: grid ? gridCols() : 1,
      cellW: grid ? gridCellW() : 0,
      rowH: grid ? POSTER_H : ROW_H,
      render: grid ? renderPoster : renderRow,
      onActivate: function (i) {
        itemW.focus(i);
        if (B.zone !== 'items') setZone('items');
        B.openItem(items[i], i, items);
      },
      onHover: function (i) {
        if (B.zone !== 'items') setZone('items');
        itemW.focus(i);
      },
      onFocus: itemFocused,
      rtl: I.rtl
    });
    el.className = 'vlist ' + (grid ? 'grid' : 'rows');
  }

  function showItems(list, key, pos) {
    var tab = B.tab, grid = isGridKey(tab, key);
    if (tab === 'live' || key === 'favorites:live') list = I.arrangeItems('live', list);
    raw = list;
    items = tab === 'movies' || tab === 'series' ? I.sortList(list, sortMode(tab)) : list;
    listKey = key;
    if (!itemW || itemGrid !== grid || (grid && itemW.cols !== gridCols())) makeItems(grid);
    msg(items.length ? '' : key ? T().empty : '');
    var at = 0;
    if (pos !== undefined) at = Math.max(0, Math.min(pos, items.length - 1));
    else if (tab === 'live' && I.last && I.last.live) {
      var id = I.last.live.id;
      for (var i = items.length - 1; i >= 0; i--) if (items[i].id === id) { at = i; break; }
    }
    if (I.player && I.player.adoptList) guard('adoptList', function () { I.player.adoptList(items, key); });
    if (tab === 'live' && !items.length) {
      cancelGuide();
      var side = $('side');
      if (side) side.innerHTML = '';
    }
    itemW.active = B.zone === 'items';
    itemW.setCount(items.length, at);
    guideVisible();
    // an emptied list (the last favourite removed) must not keep the focus
    if (!items.length && B.zone === 'items') setZone('cats');
    else drawHints();
  }

  function playingId() {
    var l = I.last && I.last.live;
    return l && l.kind === 'live' ? l.id : undefined;
  }

  function renderRow(cell, i, focused) {
    var it = items[i];
    if (!it) return;
    var rows = it.kind === 'live' ? I.epgCached(it.id) : null;
    var nn = rows ? I.nowNext(rows) : null, now = nn && nn.cur ? nn.cur.title : '', pct = nn && nn.cur ? nn.pct : 0;
    var fav = I.isFav(it), hid = I.chanHidden(it), lk = I.lock.mark(I.KIND_TAB[it.kind], it);
    var ck = listKey + '|' + I.key(it) + '|' + fav + '|' + now + '|' + pct + '|' + (hid ? T().hiddenMark : '') + '|' + lk;
    if (cell.ck !== ck) {
      cell.ck = ck;
      var letter = firstLetter(it.name);
      cell.innerHTML = '<div class="r-num">' + (it.num ? esc(it.num) : '') + '</div>' +
        '<div class="r-logo">' + (it.icon ? pic(it.icon, 'r-letter', letter) : '<span class="r-letter">' + esc(letter) + '</span>') + '</div>' +
        '<div class="r-main"><div class="r-name" dir="auto">' + esc(it.name) + (lk ? I.lock.markHtml() : '') + (hid ? hiddenMark() : '') + '</div>' +
        (now ? '<div class="r-now" dir="auto">' + esc(now) + '</div><div class="r-prog">' + bar(pct) + '</div>' : '') + '</div>' +
        (fav ? '<div class="r-star">' + I.icon('star') + '</div>' : '');
    }
    var playing = it.kind === 'live' && it.id === playingId() && playingId() !== undefined;
    setClass(cell, 'vcell row' + (focused ? ' focused' : '') + (playing ? ' playing' : '') + (hid ? ' hid' : ''));
  }

  function renderPoster(cell, i, focused) {
    var it = items[i];
    if (!it) return;
    var fav = I.isFav(it), pct = I.progressOf(it), lk = I.lock.mark(I.KIND_TAB[it.kind], it);
    var ck = listKey + '|' + I.key(it) + '|' + fav + '|' + pct + '|' + lk;
    if (cell.ck !== ck) {
      cell.ck = ck;
      fillPoster(cell, it, fav, pct, lk);
    }
    setClass(cell, 'vcell cell' + (focused ? ' focused' : ''));
  }

  /* A card's parts are made once per cell and then filled: a search fills
   * three rows of cards on every pause in typing, and markup parsed anew
   * costs its parsing, new elements and their style for every card. The
   * parts that a card may lack (rating, star, lock, progress) are kept
   * aside and put back in their place, so the card holds the same elements
   * as one drawn from markup. A picture whose address did not change is
   * kept, so it is not asked for again; a new address gets a new element,
   * so the old picture never shows under the new name. */
  function part(tag, cls, html) {
    var e = doc.createElement(tag);
    if (cls) e.className = cls;
    if (html) e.innerHTML = html;
    return e;
  }

  // Only what changes: every write restyles or lays out the element again.
  function setWords(e, s) { if (e.textContent !== s) e.textContent = s; }

  // The children of e made exactly kids, in their order.
  function setKids(e, kids) {
    for (var i = 0; i < kids.length; i++) {
      if (e.childNodes[i] !== kids[i]) e.insertBefore(kids[i], e.childNodes[i] || null);
    }
    while (e.childNodes.length > kids.length) e.removeChild(e.lastChild);
  }

  // Pictures recently shown on cards, by address: a picture stays loaded
  // while its element lives, so a card that shows it again (the viewer took
  // a letter back, or typed it again) neither asks for it nor decodes it
  // anew. An element still in the page is not taken from its card (one in
  // a card that left the page is free: such cards are dropped), and one
  // whose picture failed is not used again: its address is asked for anew,
  // as a card drawn from markup would.
  var PICS_KEPT = 200, picsKept = {}, picsOrder = [];

  function newPic(src) {
    var img = I.has(picsKept, src) ? picsKept[src] : null;
    if (img && !doc.documentElement.contains(img) && !(img.complete && !img.naturalWidth)) return img;
    img = doc.createElement('img');
    img.setAttribute('src', src);
    img.setAttribute('alt', '');
    if (!I.has(picsKept, src)) {
      picsOrder.push(src);
      if (picsOrder.length > PICS_KEPT) delete picsKept[picsOrder.shift()];
    }
    picsKept[src] = img;
    return img;
  }

  // The picture of a card, kept while its address stays and it is still in
  // place (a tile's failed picture was replaced by the letter).
  function cardPic(parts, src, letterClass, letter) {
    var img = parts.img;
    if (!img || parts.src !== src || img.parentNode !== parts.pic) {
      img = parts.img = newPic(src);
      parts.src = src;
    }
    if (letterClass) {
      if (img.getAttribute('data-lc') !== letterClass) img.setAttribute('data-lc', letterClass);
      if (img.getAttribute('data-l') !== letter) img.setAttribute('data-l', letter);
    } else if (img.hasAttribute('data-lc')) {
      img.removeAttribute('data-lc');
      img.removeAttribute('data-l');
    }
    return img;
  }

  function lockPart(parts) { return parts.lock || (parts.lock = part('span', '', I.lock.markHtml()).firstChild); }

  // The poster card of the grids and of the search results.
  function fillPoster(cell, it, fav, pct, lk) {
    var p = cell.parts;
    if (!p || p.kind !== 'poster') {
      p = cell.parts = { kind: 'poster', pic: part('div', 'p-pic'), ph: part('div', 'p-ph'), name: part('div', 'p-name') };
      p.ph.setAttribute('dir', 'auto');
      p.name.setAttribute('dir', 'auto');
    }
    var name = txt(it.name), rating = txt(it.rating), r = parseFloat(rating), kids = [p.ph];
    setWords(p.ph, name.slice(0, 40));
    setWords(p.name, name);
    if (it.icon) kids.push(cardPic(p, txt(it.icon)));
    if (r && isFinite(r)) {
      if (!p.rate) {
        p.rate = part('div', 'p-rate', I.icon('star'));
        p.rateText = p.rate.appendChild(doc.createTextNode(''));
      }
      if (p.rateText.data !== rating.slice(0, 3)) p.rateText.data = rating.slice(0, 3);
      kids.push(p.rate);
    }
    if (fav) kids.push(p.star || (p.star = part('div', 'p-star', I.icon('star'))));
    if (lk) kids.push(lockPart(p));
    if (pct > 0) {
      if (!p.prog) p.prog = part('div', 'p-prog', bar(pct));
      else if (p.pct !== pct) p.prog.innerHTML = bar(pct);
      p.pct = pct;
      kids.push(p.prog);
    }
    setKids(p.pic, kids);
    setKids(cell, [p.pic, p.name]);
  }

  // A channel tile of the search results and the dashboard; now: the
  // programme on air, or nothing.
  function tileCell(cell, it, focused, now) {
    var lk = I.lock.mark(I.KIND_TAB[it.kind], it), ck = I.key(it) + '|' + (now || '') + '|' + lk;
    if (cell.ck !== ck) {
      cell.ck = ck;
      var p = cell.parts, letter = firstLetter(it.name);
      if (!p || p.kind !== 'tile') {
        p = cell.parts = { kind: 'tile', pic: part('div', 't-pic'), letter: part('span', 't-letter'), num: part('span', 't-num'),
          name: part('div', 't-name'), now: part('div', 't-now') };
        p.name.setAttribute('dir', 'auto');
        p.now.setAttribute('dir', 'auto');
      }
      var kids = [];
      if (it.icon) kids.push(cardPic(p, txt(it.icon), 't-letter', letter));
      else {
        setWords(p.letter, letter);
        kids.push(p.letter);
      }
      if (num(it.num)) {
        setWords(p.num, txt(it.num));
        kids.push(p.num);
      }
      if (lk) kids.push(lockPart(p));
      setKids(p.pic, kids);
      setWords(p.name, txt(it.name));
      kids = [p.pic, p.name];
      if (now) {
        setWords(p.now, now);
        kids.push(p.now);
      }
      setKids(cell, kids);
    }
    setClass(cell, focused ? 'hcell focused' : 'hcell');
  }

  // A poster card of a row.
  function posterCell(cell, it, focused) {
    var fav = I.isFav(it), pct = I.progressOf(it), lk = I.lock.mark(I.KIND_TAB[it.kind], it);
    var ck = I.key(it) + '|' + fav + '|' + pct + '|' + lk;
    if (cell.ck !== ck) {
      cell.ck = ck;
      fillPoster(cell, it, fav, pct, lk);
    }
    setClass(cell, focused ? 'hcell focused' : 'hcell');
  }

  /* ------------------------------------------------- live details panel */

  function cancelGuide() {
    clearTimeout(guideTimer);
    guideTimer = null;
    guideId = null;
  }

  function itemFocused(i) {
    clearTimeout(guideTimer);
    guideTimer = null;
    if (B.tab !== 'live') return;
    var it = items[i], side = $('side');
    if (!it || it.kind !== 'live') {
      guideId = null;
      if (side) side.innerHTML = '';
      return;
    }
    guideId = it.id;
    guideVisible();
    var rows = I.epgCached(it.id);
    drawSide(it, rows);
    if (rows) return;
    guideTimer = setTimeout(function () {
      guideTimer = null;
      I.epgTrim(GUIDE_KEEP);
      I.epg(it.id, function (got) {
        var cur = items[itemW.index];
        if (guideId !== it.id || I.screen !== 'browse' || B.tab !== 'live' || !cur || cur.id !== it.id) return;
        drawSide(it, got || []);
        itemW.refresh();
      });
    }, GUIDE_DELAY);
  }

  // The channel rows on screen get what is on from the loaded guide at once.
  function guideVisible() {
    if (B.tab !== 'live' || !itemW || itemGrid) return;
    var ids = [], end = Math.min(items.length, itemW.top + itemW.visibleRows() + 1), list = items;
    for (var i = itemW.top; i < end; i++) if (list[i] && list[i].kind === 'live') ids.push(list[i].id);
    I.epgMany(ids, function () {
      if (items !== list || B.tab !== 'live' || I.screen !== 'browse') return;
      itemW.refresh();
      var cur = items[itemW.index];
      if (cur && cur.id === guideId) drawSide(cur, I.epgCached(cur.id));
    });
  }

  // rows: the guide rows, or null while the guide has not answered.
  function drawSide(it, rows) {
    var side = $('side'), t = T();
    if (!side) return;
    var letter = firstLetter(it.name), h = '<div class="sd-logo">' +
      (it.icon ? pic(it.icon, 'sd-letter', letter) : '<span class="sd-letter">' + esc(letter) + '</span>') + '</div>' +
      '<div class="sd-name">' + (it.num ? '<span class="sd-num">' + esc(it.num) + '</span>' : '') +
      '<span dir="auto">' + esc(it.name) + '</span></div>';
    var nn = I.nowNext(rows);
    if (nn.cur) {
      h += '<div class="sd-block"><div class="sd-label">' + esc(t.now) + ' · <span class="epg-time">' +
        esc(I.clock(nn.cur.start) + ' - ' + I.clock(nn.cur.stop)) + '</span></div>' +
        '<div class="sd-title" dir="auto">' + esc(nn.cur.title) + '</div>' +
        '<div class="sd-prog">' + bar(nn.pct) + '</div>' +
        (nn.cur.description ? '<div class="sd-desc" dir="auto">' + esc(nn.cur.description) + '</div>' : '') + '</div>';
    }
    if (nn.nxt) {
      h += '<div class="sd-block"><div class="sd-label">' + esc(t.next) + ' · <span class="epg-time">' +
        esc(I.clock(nn.nxt.start)) + '</span></div><div class="sd-title" dir="auto">' + esc(nn.nxt.title) + '</div></div>';
    }
    if (rows && !nn.cur && !nn.nxt) h += '<div class="sd-empty">' + esc(t.noEpg) + '</div>';
    h += '<div class="sd-hint">' + I.icon('play') + esc(t.chInfo) + '</div>';
    side.innerHTML = h;
  }

  /* ------------------------------------------------------ opening items */

  B.openItem = function (item, index, list) {
    cancelGuide();
    if (!item) return;
    if (I.lock.stops(I.KIND_TAB[item.kind], item, function () { B.openItem(item, index, list); })) return;
    var D = I.details, P = I.player;
    if (item.kind === 'series' || item.kind === 'vod' || item.kind === 'episode') {
      var fn = item.kind === 'vod' ? 'openMovie' : 'openSeries';
      if (!D || typeof D[fn] !== 'function') { I.diag('open ' + I.key(item) + ': no details page yet'); return; }
      if (item.kind === 'episode') {
        D.openSeries({ kind: 'series', id: item.seriesId, name: item.seriesName, icon: item.seriesIcon || item.icon }, item.id);
      } else {
        D[fn](item);
      }
      return;
    }
    if (!P || typeof P.play !== 'function') { I.diag('play ' + I.key(item) + ': no player yet'); return; }
    var c = B.tab === 'live' ? currentCat() : null;
    P.play(item, list && list.length ? list : [item], index > 0 ? index : 0, { from: 'browse', catId: c ? c.id : '' });
  };

  function favKey() {
    var it = items[itemW.index];
    if (!I.toggleFav(it)) return;
    if (B.tab === 'favorites') openCat(true);
    else itemW.refresh();
  }

  function sortKey() {
    var tab = B.tab;
    if (tab !== 'movies' && tab !== 'series') return;
    var next = SORTS[(SORTS.indexOf(sortMode(tab)) + 1) % SORTS.length];
    if (!I.settings.sort || typeof I.settings.sort !== 'object') I.settings.sort = {};
    I.settings.sort[tab] = next;
    I.saveSettings();
    showItems(I.cached(listKey) || raw, listKey);
    I.toast(T().sort + ': ' + T()[SORT_TEXT[next]]);
  }

  /* ---------------------------------------------------- the viewer's own */

  // Hide and move for a category of the catalogue; our own are fixed.
  function catOptions(i) {
    var tab = B.tab, c = cats[i];
    if (sheet || !c || c.tkey || tab === 'favorites') return;
    if (catW.index !== i) { catW.focus(i); openSoon(); }
    if (B.zone !== 'cats') setZone('cats');
    var t = T(), hid = I.catHidden(tab, c.id), opts = [
      { label: hid ? t.optShow : t.optHide, icon: hid ? 'list' : 'close', run: function () {
        I.setCatHidden(tab, c.id, !hid);
        if (!hid && !I.settings.showHidden) I.toast(T().hiddenSaid, 3000);
        catsChanged(tab, c.id);
      } },
      { label: t.optUp, icon: 'up', run: function () { if (I.moveCat(tab, catsAll, c.id, -1)) catsChanged(tab, c.id); } },
      { label: t.optDown, icon: 'down', run: function () { if (I.moveCat(tab, catsAll, c.id, 1)) catsChanged(tab, c.id); } }
    ];
    // adult categories are locked by their name, not by a choice
    if (I.lock.on() && !I.adultCat(tab, c.id)) {
      opts.push(lockOption(I.catPicked(tab, c.id), function (on) {
        I.setCatPicked(tab, c.id, on);
        catsChanged(tab, c.id);
        // the open list goes out of sight at once
        if (B.tab === tab && currentCat() && currentCat().id === c.id) openCat(true);
      }));
    }
    opts.push({ label: t.cancel });
    openSheet(c.name, '', opts, 0);
  }

  // Lock, or Unlock with the PIN asked even in an opened session: set(on)
  // keeps the choice.
  function lockOption(locked, set) {
    var t = T();
    return { label: locked ? t.optUnlock : t.optLock, icon: 'lock', run: function () {
      if (locked) I.lock.ask(function () { set(false); }, true);
      else set(true);
    } };
  }

  // The column drawn again with the focus on the category that changed, or
  // where it stood when it went out of sight.
  function catsChanged(tab, id) {
    if (B.tab !== tab) return;
    var was = catW.index, list = arranged(tab), at = Math.min(was, list.length - 1);
    for (var i = 0; i < list.length; i++) if (list[i].id === id) at = i;
    var c = currentCat(), moved = !c || list[at] !== c;
    cats = list;
    catW.setCount(list.length, Math.max(0, at));
    if (moved) openSoon();
  }

  // Hide for a channel; move for a favourite, in the order of its list.
  function itemOptions(i) {
    var it = items[i], c = currentCat(), tab = B.tab;
    if (sheet || !it) return;
    var favList = tab === 'favorites' || (tab === 'live' && c && c.id === '__fav');
    if (it.kind !== 'live' && !favList) return;
    itemW.focus(i);
    if (B.zone !== 'items') setZone('items');
    var t = T(), opts = [];
    if (it.kind === 'live') {
      var hid = I.chanHidden(it);
      opts.push({ label: hid ? t.optShow : t.optHide, icon: hid ? 'list' : 'close', run: function () {
        I.setChanHidden(it, !hid);
        if (!hid && !I.settings.showHidden) I.toast(T().hiddenSaid, 3000);
        itemsChanged(it);
      } });
    }
    if (favList) {
      opts.push({ label: t.optUp, icon: 'up', run: function () { if (I.moveFav(it, -1)) itemsChanged(it); } },
        { label: t.optDown, icon: 'down', run: function () { if (I.moveFav(it, 1)) itemsChanged(it); } });
    }
    if (it.kind === 'live' && I.lock.on() && !I.adultItem('live', it)) {
      opts.push(lockOption(I.chanPicked(it), function (on) {
        I.setChanPicked(it, on);
        itemsChanged(it);
      }));
    }
    opts.push({ label: t.cancel });
    openSheet(it.name, '', opts, 0);
  }

  // The list drawn again, the focus on the item if it is still shown.
  function itemsChanged(it) {
    var c = currentCat(), list = (c && personal(B.tab, c.id)) || I.cached(listKey);
    // a list at hand is drawn again in place, the focus staying in it
    if (list) showItems(list, listKey, itemW.index);
    else openCat(true);
    var k = I.key(it);
    for (var i = 0; i < items.length; i++) if (I.key(items[i]) === k) { itemW.focus(i); break; }
  }

  /* -------------------------------------------------------------- keys */

  function catsKey(k) {
    var K = I.K;
    switch (k.code) {
      case K.UP: case K.DOWN:
        if (catW.move(0, k.code === K.UP ? -1 : 1)) openSoon();
        return true;
      case K.CHUP: case K.CHDOWN:
        var before = catW.index;
        catW.page(k.code === K.CHUP ? -1 : 1);
        if (catW.index !== before) openSoon();
        return true;
      case K.OK:
        if (!askCat() && items.length) setZone('items');
        return true;
      case K.YELLOW: catOptions(catW.index); return true;
      case K.BACK: case K.ESC:
        goHome();
        return true;
    }
    if (k.step > 0) { if (items.length) setZone('items'); return true; }
    return k.step < 0;
  }

  function itemsKey(k) {
    var K = I.K;
    if (k.step) {
      if (!itemW.move(k.step, 0) && k.step < 0) setZone('cats');
      return true;
    }
    switch (k.code) {
      case K.UP: case K.DOWN: itemW.move(0, k.code === K.UP ? -1 : 1); return true;
      case K.CHUP: case K.CHDOWN: itemW.page(k.code === K.CHUP ? -1 : 1); return true;
      case K.OK: if (items.length) B.openItem(items[itemW.index], itemW.index, items); return true;
      case K.RED: if (items.length) favKey(); return true;
      case K.YELLOW:
        if (B.tab === 'live' || B.tab === 'favorites') { if (items.length) itemOptions(itemW.index); } else sortKey();
        return true;
      case K.BACK: case K.ESC: setZone('cats'); return true;
    }
    return false;
  }

  B.key = function (e) {
    var K = I.K, code = e.keyCode;
    if (sheet) {
      if (sheetKey(code)) e.preventDefault();
      return;
    }
    // Left and Right become reading order here, once: on an Arabic page
    // Left means next.
    var step = code === K.LEFT || code === K.RIGHT ? ((code === K.RIGHT) !== I.rtl() ? 1 : -1) : 0;
    var k = { code: code, step: step, event: e }, z = B.zone, done;
    if (z === 'cats') done = catsKey(k);
    else if (z === 'items') done = itemsKey(k);
    else if (z === 'home') done = home.key(k);
    else if (z === 'kbd' || z === 'sres') done = search.key(k);
    else if (z === 'settings') done = settings.key(k);
    if (done) e.preventDefault();
  };

  /* ------------------------------------------------------- choice sheet */

  // A small box of choices over the whole application. options: {label,
  // icon, danger, run}; index: the option highlighted first. Only one exists.
  function openSheet(title, sub, options, index) {
    closeSheet();
    var el = doc.createElement('div');
    el.id = 'sheet';
    var h = '<div class="sheet-card"><div class="sheet-title" dir="auto">' + esc(title) + '</div>' +
      (sub ? '<div class="sheet-sub" dir="auto">' + esc(sub) + '</div>' : '') + '<div class="sheet-opts">';
    for (var i = 0; i < options.length; i++) {
      var o = options[i];
      h += '<div class="sopt' + (o.danger ? ' danger' : '') + '" data-i="' + i + '"><span class="s-ico">' +
        (o.icon ? I.icon(o.icon) : '') + '</span><span class="s-label" dir="auto">' + esc(o.label) + '</span></div>';
    }
    el.innerHTML = h + '</div></div>';
    sheet = { el: el, options: options, index: Math.max(0, Math.min(index || 0, options.length - 1)), x: null, y: null, free: false };
    el.addEventListener('click', sheetClick);
    el.addEventListener('mousemove', sheetMove);
    el.addEventListener('contextmenu', function (e) { e.preventDefault(); });
    $('app').appendChild(el);
    drawSheet();
  }

  function closeSheet() {
    if (!sheet) return;
    var el = sheet.el;
    sheet = null;
    if (el.parentNode) el.parentNode.removeChild(el);
  }

  function drawSheet() {
    var opts = sheet.el.getElementsByClassName('sopt');
    for (var i = 0; i < opts.length; i++) {
      var on = i === sheet.index, c = opts[i].className, has2 = / focused$/.test(c);
      if (on !== has2) opts[i].className = on ? c + ' focused' : c.replace(/ focused$/, '');
    }
  }

  function runOption(i) {
    var o = sheet && sheet.options[i];
    closeSheet();
    if (o && typeof o.run === 'function') o.run();
  }

  function optionAt(node) {
    for (; node && node !== sheet.el; node = node.parentNode) {
      if (node.nodeType === 1 && node.getAttribute('data-i') !== null) return +node.getAttribute('data-i');
    }
    return -1;
  }

  function sheetClick(e) {
    if (!sheet) return;
    var i = optionAt(e.target);
    if (i >= 0) runOption(i);
    else if (e.target === sheet.el) closeSheet();
  }

  // The sheet may open under a resting pointer: the highlight follows the
  // pointer only once it has moved 6 px from where the sheet first saw it.
  function sheetMove(e) {
    if (!sheet) return;
    if (!sheet.free) {
      if (sheet.x === null) { sheet.x = e.screenX; sheet.y = e.screenY; return; }
      if (Math.abs(e.screenX - sheet.x) + Math.abs(e.screenY - sheet.y) < 6) return;
      sheet.free = true;
    }
    var i = optionAt(e.target);
    if (i >= 0 && i !== sheet.index) { sheet.index = i; drawSheet(); }
  }

  function sheetKey(code) {
    var K = I.K;
    if (code === K.UP || code === K.DOWN) {
      var i = sheet.index + (code === K.UP ? -1 : 1);
      if (i >= 0 && i < sheet.options.length) { sheet.index = i; drawSheet(); }
      return true;
    }
    if (code === K.OK) { runOption(sheet.index); return true; }
    if (code === K.BACK || code === K.ESC) { closeSheet(); return true; }
    return false;
  }

  /* ==================================================================
   * Home dashboard: big tiles for the catalogue, small ones for the rest,
   * and the Continue watching row made from what was left unfinished.
   * ================================================================== */

  var home = (function () {
    var NEW_MAX = 30;    // cards of a row of recent additions
    var NEW_WAIT = 1200; // ms on the dashboard before the whole lists are asked for
    var wholeAsked = {};
    var newTimer = null;
    var rows = [];       // tile rows, each a list of {id, icon, label, sub}
    var r = 0, c = 0;    // the focus; r >= rows.length is a row of cards
    var tileCol = 0;     // the column last held on the tile rows
    var cont = null;     // the Continue watching row widget
    // The rows of cards below the tiles, in this order; a row without cards
    // is not shown. Each gets its widget (w) in init.
    var LANES = [
      { id: 'cont', el: 'contRow', title: 'continueRow' },
      { id: 'fav', el: 'favRow', title: 'favRow', cellW: 280 },
      { id: 'newvod', el: 'newVodRow', title: 'newMovies', cellW: 218, tab: 'movies' },
      { id: 'newseries', el: 'newSeriesRow', title: 'newSeries', cellW: 218, tab: 'series' }
    ];
    var shown = [];      // the lanes with cards, in order
    var nowAsked = {};   // channels whose programme was asked for

    function tiles() {
      var t = T(), X = G.Xtream, ch = I.last && I.last.live;
      var big = [{ id: 'live', icon: 'tv', label: t.liveTv }, { id: 'movies', icon: 'film', label: t.movies }];
      if (!(X && X.isM3U && X.isM3U())) big.push({ id: 'series', icon: 'series', label: t.series });
      var small = [{ id: 'favorites', icon: 'star', label: t.favorites }, { id: 'search', icon: 'search', label: t.search }];
      if (ch) small.push({ id: 'lastch', icon: 'history', label: t.lastCh, sub: ch.name });
      small.push({ id: 'settings', icon: 'gear', label: t.settings }, { id: 'guide', icon: 'grid', label: t.tvGuide });
      return [big, small];
    }

    function lane() { return r >= rows.length ? shown[r - rows.length] || null : null; }
    function cards() { return cont ? cont.items.length : 0; }
    function onCont() { var l = lane(); return !!l && l.id === 'cont'; }

    // Series, season and episode, or how far a film got.
    function subText(e) {
      var t = T();
      if (e.kind === 'episode') {
        return (e.seriesName ? txt(e.seriesName) + ' · ' : '') + t.s + txt(e.season) + ' ' + t.ep + txt(e.num);
      }
      return I.posText(e.pos, e.dur);
    }

    // The same, with the series name keeping its own direction.
    function subHtml(e) {
      // a position reads from left to right in both languages
      if (e.kind !== 'episode') return '<span dir="ltr">' + esc(subText(e)) + '</span>';
      if (!e.seriesName) return esc(subText(e));
      var t = T();
      return '<span dir="auto">' + esc(e.seriesName) + '</span> · ' + esc(t.s + txt(e.season) + ' ' + t.ep + txt(e.num));
    }

    function renderCard(cell, e, focused) {
      var lk = I.lock.mark(I.KIND_TAB[e.kind], e), ck = I.key(e) + '|' + e.pos + '|' + lk;
      if (cell.ck !== ck) {
        cell.ck = ck;
        var src = I.img(e.kind === 'episode' ? e.seriesIcon || e.icon : e.icon), d = +e.dur;
        cell.innerHTML = '<div class="w-pic">' + (src ? pic(src) : '') + '<div class="w-shade"></div>' +
          '<div class="w-play">' + I.icon('play') + '</div>' + (lk ? I.lock.markHtml() : '') + '<div class="w-name" dir="auto">' + esc(e.name) + '</div>' +
          '<div class="w-sub">' + subHtml(e) + '</div>' +
          '<div class="w-prog">' + bar(d > 0 ? Math.round(100 * (+e.pos || 0) / d) : 0) + '</div>' +
          '<button type="button" class="wmore" aria-label="' + esc(T().contRemove) + '">' + I.icon('more') + '</button></div>';
      }
      setClass(cell, focused ? 'hcell focused' : 'hcell');
    }

    // What is on a channel now, from the programme guide: the title, or ''
    // while the guide has not answered or has nothing. A card asks once it
    // is drawn; the answer draws the row again.
    function nowOn(ch, redraw) {
      var id = txt(ch.id);
      if (!id || !I.epg) return '';
      var got = I.epgCached(id);
      if (got) { var nn = I.nowNext(got); return nn.cur ? txt(nn.cur.title) : ''; }
      if (!I.has(nowAsked, id)) {
        nowAsked[id] = 1;
        I.epg(id, function (list) {
          delete nowAsked[id];
          if (list && list.length) redraw();
        });
      }
      return '';
    }

    function renderFav(cell, ch, focused) {
      tileCell(cell, ch, focused, nowOn(ch, function () { LANES[1].w.draw(); }));
    }

    // A tab's whole list, as the tab loaded it or as search gathered it:
    // the same download on large providers, so it is not made twice.
    function whole(tab) {
      return I.cached(tab + ':__all') || I.cached('all:' + (tab === 'movies' ? 'vod' : tab));
    }

    // Films or series of the whole catalogue, newest first by the
    // provider's date; none for a list without dates (a playlist).
    function newest(l) {
      var list = whole(l.tab);
      if (!list) {
        askWhole();
        return [];
      }
      var out = [], sorted = I.sortList(list, 'new');
      for (var i = 0; i < sorted.length && out.length < NEW_MAX; i++) {
        if (!(sorted[i].added > 0)) break;
        if (!I.hidden(l.tab, sorted[i])) out.push(sorted[i]);
      }
      return out;
    }

    // The whole film and series lists are large on some providers: they are
    // downloaded once the viewer stays on the dashboard a moment, so that a
    // viewer on the way to Live TV does not wait behind them. Lists kept on
    // this PC are read at once (a record at a time, which never holds a
    // key long): the search after a restart then finds them in memory. An
    // answer that failed is asked again on the next visit.
    function askWhole() {
      var i, late = false;
      for (i = 2; i < LANES.length; i++) {
        if (whole(LANES[i].tab)) continue;
        if (I.wholeKept(LANES[i].tab)) readWhole(LANES[i].tab);
        else late = true;
      }
      if (!late || newTimer) return;
      newTimer = setTimeout(function () {
        newTimer = null;
        if (B.tab !== 'home') return;
        for (var j = 2; j < LANES.length; j++) if (!whole(LANES[j].tab)) loadWhole(LANES[j].tab);
      }, NEW_WAIT);
    }

    // a kept list from the first idle moment, once the dashboard has drawn
    function readWhole(tab) {
      if (wholeAsked[tab]) return;
      wholeAsked[tab] = true;
      I.whenIdle(function () {
        wholeAsked[tab] = false;
        loadWhole(tab);
      });
    }

    // one asking per tab at a time, however often the lanes are filled
    function loadWhole(tab) {
      if (wholeAsked[tab]) return;
      wholeAsked[tab] = true;
      I.loadItems(tab, '__all', function (err) {
        wholeAsked[tab] = false;
        if (!err && I.cached(tab + ':__all') && B.tab === 'home') fillLanes();
      });
    }

    function laneItems(l) {
      if (l.id === 'cont') return (I.cont || []).slice();
      if (l.id === 'fav') {
        var out = [], f = I.favs || [];
        for (var i = 0; i < f.length; i++) if (f[i].kind === 'live') out.push(f[i]);
        return out;
      }
      return newest(l);
    }

    function build() {
      var h = '', i, j, dash = $('dash'), was = lane();
      rows = tiles();
      for (i = 0; i < rows.length; i++) {
        h += '<div class="dash-row">';
        for (j = 0; j < rows[i].length; j++) {
          var tl = rows[i][j];
          h += '<div class="dtile ' + (i ? 'small' : 'big t-' + tl.id) + '" data-id="' + tl.id + '" data-r="' + i +
            '" data-c="' + j + '"><div class="dico">' + I.icon(tl.icon) + '</div><div class="dlabel">' + esc(tl.label) + '</div>' +
            (tl.sub !== undefined ? '<div class="dsub" dir="auto">' + esc(tl.sub) + '</div>' : '') + '</div>';
        }
        h += '</div>';
      }
      dash.innerHTML = h;
      fillLanes(was);
    }

    // The rows of cards alone: a list that arrives later leaves the tiles
    // in place (a click on one may be under way).
    function fillLanes(was) {
      var i, j, t = T();
      if (was === undefined) was = lane();
      shown = [];
      for (i = 0; i < LANES.length; i++) {
        var l = LANES[i], list = laneItems(l), wrap = $(l.el);
        wrap.firstChild.textContent = t[l.title];
        // a row that keeps its cards keeps its place in them; one drawn in
        // the other language's direction is laid out again
        var same = l.w.items.length === list.length && l.rtl === I.rtl();
        for (j = 0; same && j < list.length; j++) same = I.key(list[j]) === I.key(l.w.items[j]);
        if (!same) l.w.setItems(list, l.w.index);
        l.rtl = I.rtl();
        setHidden(l.el, !list.length);
        if (list.length) shown.push(l);
      }
      setClass($('dash'), shown.length ? '' : 'tall');
      if (was) {
        i = shown.indexOf(was);
        r = i >= 0 ? rows.length + i : shown.length ? Math.min(r, rows.length + shown.length - 1) : 0;
        if (!shown.length) c = 0;
      }
      if (r >= rows.length + shown.length) { r = 0; c = 0; }
      if (!lane()) c = Math.max(0, Math.min(c, rows[r].length - 1));
      draw();
    }

    // The focused row of cards in view, the tiles at the top otherwise. A
    // row that does not fit below comes up to the top, so that no tile or
    // card shows cut in half above it.
    function scroll() {
      var pane = $('homePane'), l = lane(), y = 0;
      if (l) {
        var el = $(l.el);
        y = pane.scrollTop;
        if (el.offsetTop + el.offsetHeight > y + pane.clientHeight || el.offsetTop < y) y = el.offsetTop;
      }
      if (pane.scrollTop !== y) pane.scrollTop = y;
    }

    function draw() {
      var on = B.tab === 'home' && B.zone === 'home', els = $('dash').getElementsByClassName('dtile'), cur = lane();
      for (var i = 0; i < els.length; i++) {
        var f = on && !cur && +els[i].getAttribute('data-r') === r && +els[i].getAttribute('data-c') === c;
        var cls = els[i].className.replace(/ focused$/, '');
        setClass(els[i], f ? cls + ' focused' : cls);
      }
      for (var j = 0; j < LANES.length; j++) {
        var act = on && cur === LANES[j];
        if (LANES[j].w.active !== act) LANES[j].w.setActive(act);
      }
      if (B.tab === 'home') scroll();
      drawHints();
    }

    // From a row of m tiles to one of n the column keeps its proportion
    // (halves rounded up).
    function scaleCol(col, m, n) {
      return m > 1 ? Math.floor((2 * col * (n - 1) + (m - 1)) / (2 * (m - 1))) : 0;
    }

    function vert(dy) {
      var to = r + dy, last = rows.length + shown.length - 1;
      if (to < 0 || to > last) return;
      if (to >= rows.length) {
        if (r < rows.length) tileCol = c;
      } else if (lane()) c = Math.min(tileCol, rows[to].length - 1);
      else c = scaleCol(c, rows[r].length, rows[to].length);
      r = to;
      draw();
    }

    function focusTile(row, col) {
      r = row;
      c = col;
      if (B.zone !== 'home') setZone('home');
      else draw();
    }

    function focusCard(l, i) {
      var at = shown.indexOf(l);
      if (at < 0) return;
      if (!lane()) tileCol = c;
      r = rows.length + at;
      l.w.focus(i);
      if (B.zone !== 'home') setZone('home');
      else draw();
    }

    function open() {
      var l = lane();
      if (l) {
        var e = l.w.current(), P = I.player;
        if (!e) return;
        // a film resumes at once; an episode goes through its series page
        if (l.id === 'cont' && e.kind === 'vod' && P && typeof P.play === 'function') P.play(e, [e], 0, { from: 'browse' });
        else if (l.id === 'fav') B.openItem(e, l.w.index, l.w.items);
        else B.openItem(e, 0, [e]);
        return;
      }
      var tl = rows[r][c];
      if (tl.id === 'lastch') B.playLast();
      else if (tl.id === 'guide') I.guideGrid.open(null);
      else openTab(tl.id);
    }

    // After a card went away: the same place in the row, else the tiles.
    function rebuild(index) {
      if (B.tab !== 'home') return;
      build();
      if (cards()) {
        r = rows.length + shown.indexOf(LANES[0]);
        cont.focus(Math.min(index, cards() - 1));
      } else {
        r = rows.length - 1;
        c = 0;
      }
      draw();
    }

    function options(i) {
      if (sheet || !cont.items[i]) return;
      focusCard(LANES[0], i);
      var t = T(), e = cont.items[i];
      openSheet(e.name, subText(e), [
        { label: t.contResume, icon: 'play', run: open },
        { label: t.contRemove, icon: 'close', run: function () {
          I.forgetPos(e);
          rebuild(i);
          I.toast(T().contRemoved, 2500);
        } },
        { label: t.contClear, icon: 'trash', danger: true, run: function () {
          var t2 = T();
          openSheet(I.fill(t2.contClearAsk, { n: (I.cont || []).length }), '', [
            { label: t2.contClearYes, icon: 'trash', danger: true, run: function () {
              I.clearContinue();
              rebuild(0);
              I.toast(T().contCleared, 2500);
            } },
            { label: t2.cancel }
          ], 1);
        } },
        { label: t.cancel }
      ], 0);
    }

    function tileOf(node) {
      for (; node && node.nodeType === 1; node = node.parentNode) {
        if (node.getAttribute('data-id')) return node;
      }
      return null;
    }

    function makeLane(l, render) {
      var wrap = $(l.el);
      l.w = new G.HRow(wrap.lastChild, {
        cellW: l.cellW || (I.wideCellW > 0 ? I.wideCellW : 400),
        max: l.id === 'cont' ? 30 : 120,
        render: render,
        rtl: I.rtl,
        onActivate: function (i, e) {
          var n = e && e.target;
          for (; l.id === 'cont' && n && n !== wrap; n = n.parentNode) if (n.className === 'wmore') { options(i); return; }
          focusCard(l, i);
          open();
        },
        onHover: function (i) { focusCard(l, i); }
      });
    }

    function init() {
      var dash = $('dash'), wrap = $('contRow');
      makeLane(LANES[0], renderCard);
      makeLane(LANES[1], renderFav);
      makeLane(LANES[2], posterCell);
      makeLane(LANES[3], posterCell);
      cont = LANES[0].w;
      dash.addEventListener('click', function (e) {
        var tile = tileOf(e.target);
        if (!tile) return;
        focusTile(+tile.getAttribute('data-r'), +tile.getAttribute('data-c'));
        open();
      });
      dash.addEventListener('mouseover', function (e) {
        var tile = tileOf(e.target);
        if (!tile || B.zone !== 'home' || !I.hovering(e)) return;
        focusTile(+tile.getAttribute('data-r'), +tile.getAttribute('data-c'));
      });
      // a right click is the options; the browser's own menu stays away
      wrap.addEventListener('contextmenu', function (e) {
        e.preventDefault();
        var i = cont.indexOf(e.target);
        if (i >= 0) options(i);
      });
    }

    return {
      init: init,
      show: function () { setHidden('homePane', false); build(); },
      hide: function () {},
      back: build,
      zone: function () { if (B.tab === 'home') draw(); },
      hint: function () { return B.zone === 'home' && onCont() ? T().hintsCont : T().hintsDash; },
      key: function (k) {
        var K = I.K, l = lane();
        if (k.step) {
          if (l) l.w.move(k.step);
          else if (c + k.step >= 0 && c + k.step < rows[r].length) { c += k.step; draw(); }
          return true;
        }
        switch (k.code) {
          case K.UP: case K.DOWN: vert(k.code === K.UP ? -1 : 1); return true;
          case K.OK: open(); return true;
          case K.YELLOW: if (onCont()) options(cont.index); return true;
          case K.BACK: case K.ESC: if (I.app && I.app.exitApp) I.app.exitApp(); return true;
        }
        return false;
      },
      count: function () { return $('dash').getElementsByClassName('dtile').length; },
      rows: function () {
        var out = [];
        for (var i = 0; i < rows.length; i++) for (var j = 0; j < rows[i].length; j++) out.push(rows[i][j].id);
        for (var k = 0; k < shown.length; k++) out.push(shown[k].id + ':' + shown[k].w.items.length);
        return out;
      },
      dash: function () {
        if (B.zone !== 'home') return '';
        var l = lane();
        return l ? l.id : rows[r] && rows[r][c] ? rows[r][c].id : '';
      }
    };
  }());

  /* ==================================================================
   * Search: the on-screen keyboard and three rows of results (channels,
   * films, series), names that begin with the text first.
   * ================================================================== */

  var search = (function () {
    var WAIT = 350;      // ms after the last change of the text
    var MAX = 120;       // cards per result row
    var ROWS = [
      { id: 'live', name: 'live', cellW: 280 },
      { id: 'vod', name: 'movies', cellW: 218 },
      { id: 'series', name: 'series', cellW: 218 }
    ];
    var kb = null, rows = [], at = -1, timer = null, asks = 0, failSaid = false, scrolled = false;

    function renderTile(cell, it, focused) { tileCell(cell, it, focused, ''); }
    var renderCard = posterCell;

    function make() {
      kb = new G.Keyboard($('kbd'), {
        layout: I.rtl() ? 'ar' : 'en',
        labels: function () { var t = T(); return { space: t.space, clear: t.clear }; },
        onChange: function () {
          clearTimeout(timer);
          timer = setTimeout(function () { timer = null; run(false); }, WAIT);
        }
      });
      $('kbd').addEventListener('click', function () { if (B.zone !== 'kbd') setZone('kbd'); });
      for (var i = 0; i < ROWS.length; i++) {
        (function (d, n) {
          var el = $('sr-' + d.id);
          var row = { id: d.id, name: d.name, el: el, title: el.firstChild, w: null };
          row.w = new G.HRow(el.lastChild, {
            cellW: d.cellW,
            max: MAX,
            render: d.id === 'live' ? renderTile : renderCard,
            reuse: true,
            rtl: I.rtl,
            onActivate: function (j) { focusCard(n, j); open(); },
            onHover: function (j) { focusCard(n, j); }
          });
          rows.push(row);
        }(ROWS[i], i));
      }
    }

    function visible() {
      var out = [];
      for (var i = 0; i < rows.length; i++) if (!rows[i].el.hidden) out.push(i);
      return out;
    }

    function hideRows() {
      for (var i = 0; i < rows.length; i++) {
        if (rows[i].w.items.length) rows[i].w.setItems([]);
        rows[i].el.hidden = true;
      }
      at = -1;
    }

    // Gathers the all-lists; only the latest caller runs the search again,
    // however many keys asked meanwhile. A gathering that left a list out
    // is said once, until one brings everything.
    function gather(keep) {
      var mine = ++asks;
      I.loadAll(function () {
        if (mine !== asks) return;
        var miss = !I.cached('all:live') || !I.cached('all:vod') || !I.cached('all:series');
        if (miss && I.searchReady && !failSaid) { failSaid = true; I.toast(T().loadFail); }
        if (!miss) failSaid = false;
        if (B.tab === 'search') run(keep);
      });
    }

    function run(keep) {
      if (B.tab !== 'search' || !kb) return;
      var t = T(), was = null, i;
      if (keep && B.zone === 'sres' && rows[at]) was = { id: rows[at].id, i: rows[at].w.index };
      if (!I.norm(kb.text)) {
        hideRows();
        msg(t.searchHint);
        settle();
        return;
      }
      if (!I.searchReady) {
        // results of a list generation that is gone (another account,
        // adult content hidden since) do not stay under the message
        hideRows();
        msg(t.searchLoading);
        settle();
        gather(false);
        return;
      }
      if (I.allStale()) gather(true);
      var res = I.search(kb.text, MAX), any = false;
      for (i = 0; i < rows.length; i++) {
        var row = rows[i], list = res[row.id] || [];
        if (row.el.hidden !== !list.length) row.el.hidden = !list.length;
        row.w.setItems(list, 0);
        setWords(row.title, t[row.name] + ' (' + list.length + (res.more && res.more[row.id] ? '+' : '') + ')');
        if (list.length) any = true;
      }
      msg(any ? '' : t.noResults);
      var vis = visible();
      at = vis.length ? vis[0] : -1;
      for (i = 0; was && i < vis.length; i++) {
        if (rows[vis[i]].id === was.id) { at = vis[i]; rows[at].w.focus(was.i); }
      }
      settle();
    }

    // Never a zone without anything in it.
    function settle() { setZone(B.zone === 'sres' && at < 0 ? 'kbd' : B.zone); }

    function focusCard(n, j) {
      at = n;
      rows[n].w.focus(j);
      setZone('sres');
    }

    function open() {
      var row = rows[at], it = row && row.w.current();
      if (it) B.openItem(it, row.w.index, row.w.items);
    }

    // The three rows are taller than the pane: it follows the focused row.
    function scroll() {
      var pane = $('searchPane'), row = B.zone === 'sres' ? rows[at] : null;
      if (!row) {
        if (scrolled) { pane.scrollTop = 0; scrolled = false; }
        return;
      }
      var top = row.el.offsetTop, bottom = top + row.el.offsetHeight, h = pane.clientHeight, y = pane.scrollTop;
      if (bottom > y + h) y = bottom - h;
      if (top < y) y = top;
      pane.scrollTop = y;
      scrolled = y > 0;
    }

    function kbdKey(k) {
      var K = I.K, code = k.code;
      var dir = code === K.LEFT ? 'left' : code === K.RIGHT ? 'right' : code === K.UP ? 'up' : code === K.DOWN ? 'down' : '';
      if (dir) {
        // past the keyboard's edge towards the results (next in reading order)
        if (!kb.key(dir) && k.step > 0) {
          var vis = visible();
          if (vis.length) { at = vis[0]; setZone('sres'); }
        }
        return true;
      }
      if (code === K.OK) kb.press();
      else if (code >= 48 && code <= 57) kb.type(String(code - 48));
      else if (code === K.BACKSPACE) kb.setText(kb.text.slice(0, -1));
      else if (code === K.BACK || code === K.ESC) goHome();
      else return false;
      return true;
    }

    function resKey(k) {
      var K = I.K, row = rows[at];
      if (!row) { setZone('kbd'); return true; }
      if (k.step) {
        if (!row.w.move(k.step) && k.step < 0) setZone('kbd');
        return true;
      }
      switch (k.code) {
        case K.UP: case K.DOWN:
          var vis = visible(), p = vis.indexOf(at) + (k.code === K.UP ? -1 : 1);
          if (p >= 0 && p < vis.length) { at = vis[p]; setZone('sres'); }
          return true;
        case K.OK: open(); return true;
        case K.RED: if (I.toggleFav(row.w.current())) row.w.draw(); return true;
        case K.BACK: case K.ESC: setZone('kbd'); return true;
      }
      return false;
    }

    return {
      init: function () {},
      show: function () {
        setHidden('kbd', false);
        setHidden('searchPane', false);
        if (!kb) make();
        var t = T();
        for (var i = 0; i < rows.length; i++) rows[i].title.textContent = t[rows[i].name];
        // typing a few letters with a remote takes seconds: the lists are
        // on their way meanwhile
        if (!I.searchReady && I.allStale()) gather(false);
        run(false);
      },
      hide: function () {
        clearTimeout(timer);
        timer = null;
      },
      back: function () {
        for (var i = 0; i < rows.length; i++) rows[i].w.draw();
      },
      zone: function (z) {
        if (B.tab !== 'search' || !kb) return;
        kb.setActive(z === 'kbd');
        for (var i = 0; i < rows.length; i++) {
          var on = z === 'sres' && i === at;
          if (rows[i].w.active !== on) rows[i].w.setActive(on);
        }
        scroll();
      },
      applyLang: function () { if (kb) kb.setLayout(I.rtl() ? 'ar' : 'en'); },
      key: function (k) { return B.zone === 'kbd' ? kbdKey(k) : resKey(k); },
      setText: function (s) { if (kb) kb.setText(s); },
      text: function () { return kb ? kb.text : ''; },
      count: function () {
        var n = 0;
        for (var i = 0; i < rows.length; i++) if (!rows[i].el.hidden) n += rows[i].w.items.length;
        return n;
      }
    };
  }());

  /* ==================================================================
   * Settings: the account, the choices and the actions (the parental lock
   * among them), and the support information in place of them until a key
   * is pressed.
   * ================================================================== */

  var settings = (function () {
    var ROWS = ['lang', 'format', 'hideAdult', 'showHidden', 'autoplay', 'startTab', 'clockSet', 'refresh', 'diag', 'guideUrls', 'userAgent', 'externalPlayer', 'lock', 'accounts', 'backup'];
    var CHOICES = 7;     // the first rows carry a value
    var FORMATS = ['auto', 'm3u8', 'ts'];
    // editing: what the text box is open for ('', 'guide', 'agent', 'player', 'name')
    var at = 0, diagOpen = false, editing = '';
    // the Accounts list: open, the focused row and part (0 the account,
    // 1 rename, 2 remove)
    var accOpen = false, accAt = 0, accCol = 0;

    function value(id) {
      var S = I.settings, t = T();
      if (id === 'lang') return I.rtl() ? '\u0627\u0644\u0639\u0631\u0628\u064a\u0629' : 'English';
      if (id === 'format') return S.liveFormat === 'm3u8' ? 'HLS (m3u8)' : S.liveFormat === 'ts' ? 'TS' : t.auto;
      if (id === 'hideAdult' || id === 'showHidden' || id === 'autoplay') return S[id] ? t.yes : t.no;
      if (id === 'startTab') return S.startTab === 'live' ? t.live : t.home;
      if (id === 'clockSet') return S.clock === '12' ? t.clock12 : t.clock24;
      if (id === 'lock') return I.lock.on() ? t.lockOn : t.lockOff;
      return null;
    }

    function line(label, v, ltr) {
      return '<div class="acct-line"><b>' + esc(label) + ':</b> ' + (ltr ? '<span dir="ltr">' + esc(v) + '</span>' : esc(v)) + '</div>';
    }

    // The provider's status words in the interface's language; a word this
    // app does not know stays as sent.
    var STATUS = { active: 'stActive', banned: 'stBanned', disabled: 'stDisabled', expired: 'stExpired', trial: 'stTrial' };
    function statusText(v) {
      var s = txt(v), k = s.toLowerCase();
      return I.has(STATUS, k) ? T()[STATUS[k]] : s;
    }

    function account() {
      var t = T(), X = G.Xtream, ui = (I.info && I.info.user_info) || {}, acc = X && X.getAccount ? X.getAccount() : null;
      var exp = num(ui.exp_date), act = txt(ui.active_cons), max = txt(ui.max_connections);
      // an address may carry a user and password before the host: never shown
      var server = acc && acc.server ? txt(acc.server).replace(/^([a-z]+:\/\/)[^\/@]*@/i, '$1') : '';
      // a playlist has no account status, end date or connection count
      var m3u = !!(X && X.isM3U && X.isM3U());
      return '<div class="acct">' + (m3u ? '' : line(t.user, txt(ui.username), true) + line(t.status, statusText(ui.status)) +
        line(t.expires, exp > 0 && isFinite(exp) ? I.dateText(exp * 1000) : t.never) +
        line(t.connections, (act || '0') + ' / ' + (max || '?'), true)) +
        '<div class="acct-line" dir="ltr">' + esc(server + ' · ' + t.version + ' ' + I.VERSION) + '</div></div>';
    }

    function diagView() {
      var t = T(), X = G.Xtream, sc = G.screen, lines = I.diagLines || [], out = [], i;
      out.push('IPTV ' + I.VERSION + ' | ' + G.navigator.userAgent);
      out.push('screen ' + (sc && sc.width ? sc.width + 'x' + sc.height : '?') + ' | window ' + G.innerWidth + 'x' + G.innerHeight +
        ' | ' + t.mode + ': ' + (X && X.usingService && X.usingService() ? 'tv-service' : 'direct') +
        ' | live format ' + (I.formatOk || I.settings.liveFormat));
      // newest first, so that the newest are never cut off
      for (i = lines.length - 1; i >= 0 && i >= lines.length - 40; i--) out.push(X && X.hide ? X.hide(lines[i]) : lines[i]);
      return '<div class="diag-title">' + esc(t.diagTitle) + '</div><div class="diag-box">' + esc(out.join('\n')) +
        '</div><div class="diag-hint">' + esc(t.diagHint) + '</div>';
    }

    function accView() {
      accAt = Math.min(accAt, I.accounts.list().length);
      return '<div class="diag-title">' + esc(T().accounts) + '</div><div class="acc-list">' +
        I.accounts.html(accAt, accCol, true, B.zone === 'settings') + '</div><div class="diag-hint">' + esc(T().accKeys) + '</div>';
    }

    function draw() {
      var pane = $('settingsPane');
      if (diagOpen) { pane.innerHTML = diagView(); pane.scrollTop = 0; return; }
      if (accOpen) { pane.innerHTML = accView(); reveal(pane); return; }
      var t = T(), on = B.zone === 'settings', h = account();
      at = Math.max(0, Math.min(at, ROWS.length - 1));
      for (var i = 0; i < ROWS.length; i++) {
        var v = value(ROWS[i]);
        h += '<div class="srow' + (on && i === at ? ' focused' : '') + (i >= CHOICES ? ' action' : '') + '" data-row="' + i + '">' +
          '<span class="slabel">' + esc(t[ROWS[i]]) + '</span>' +
          // an action's state has no arrows: Left and Right do not step it
          (v === null ? '' : '<span class="svalue">' + esc(i < CHOICES ? '\u2039 ' + v + ' \u203a' : v) + '</span>') + '</div>';
      }
      pane.innerHTML = h;
      reveal(pane);
    }

    // With more rows than the pane holds (many accounts, more settings),
    // the pane scrolls to keep the focused row in view.
    function reveal(pane) {
      var row = pane.getElementsByClassName('focused')[0], pad = 10;
      if (!row) return;
      var top = row.offsetTop, bottom = top + row.offsetHeight;
      if (bottom + pad > pane.scrollTop + pane.clientHeight) pane.scrollTop = bottom + pad - pane.clientHeight;
      else if (top - pad < pane.scrollTop) pane.scrollTop = Math.max(0, top - pad);
    }

    function change(step) {
      var S = I.settings, id = ROWS[at];
      if (id === 'lang') {
        // what is shown decides: a stored language without texts shows Arabic
        S.lang = I.rtl() ? 'en' : 'ar';
        I.saveSettings();
        if (I.app && I.app.applyLang) I.app.applyLang();
        I.forgetCats();
        openTab('settings');
        return;
      }
      if (id === 'accounts') { openAccounts(); return; }
      if (id === 'backup') { backupSheet(false); return; }
      if (id === 'guideUrls') { edit(); return; }
      if (id === 'userAgent') { editAgent(); return; }
      if (id === 'externalPlayer') { editPlayer(); return; }
      if (id === 'lock') { lockMenu(); return; }
      if (id === 'diag') {
        diagOpen = true;
        if (I.diagFlush) I.diagFlush();
        draw();
        return;
      }
      if (id === 'format') {
        var f = FORMATS.indexOf(S.liveFormat);
        S.liveFormat = FORMATS[((f < 0 ? 0 : f) + step + FORMATS.length) % FORMATS.length];
      } else if (id === 'hideAdult') {
        S.hideAdult = !S.hideAdult;
        I.resetData();
      } else if (id === 'showHidden') {
        // what is hidden may be what the lock keeps out of sight
        if (!S.showHidden && I.lock.on()) {
          I.lock.ask(function () {
            S.showHidden = true;
            I.saveSettings();
            if (B.tab === 'settings') draw();
          });
          return;
        }
        S.showHidden = !S.showHidden;
      } else if (id === 'autoplay') {
        S.autoplay = !S.autoplay;
      } else if (id === 'startTab') {
        S.startTab = S.startTab === 'live' ? 'home' : 'live';
      } else if (id === 'clockSet') {
        S.clock = S.clock === '12' ? '24' : '12';
        if (I.app && I.app.tick) I.app.tick();
      } else if (id === 'refresh') {
        I.refreshData();
        I.guide.start(true);
        I.toast(T().refreshed);
      }
      I.saveSettings();
      draw();
    }

    // A PIN set, or changed or the lock turned off with the PIN.
    function lockMenu() {
      var t = T();
      function again() { if (B.tab === 'settings') draw(); }
      if (!I.lock.on()) { I.lock.setUp(again); return; }
      openSheet(t.lock, '', [
        { label: t.lockChange, icon: 'lock', run: function () { I.lock.change(again); } },
        { label: t.lockTurnOff, icon: 'close', danger: true, run: function () { I.lock.off(again); } },
        { label: t.cancel }
      ], 0);
    }

    // The viewer's own guide addresses, typed on the keyboard, separated by
    // commas or blanks; the guide loads again with them.
    function edit() {
      var list = I.accounts.guides(), box = $('guideBox'), f = $('fGuide');
      editing = 'guide';
      $('guideCap').textContent = T().guideUrlsHint;
      $('guideKeys').textContent = T().guideUrlsKeys;
      f.value = list.join(', ');
      box.hidden = false;
      f.focus();
    }

    // The account's own User-Agent, in the same box: the streams of this
    // account are asked with it (a playlist's own for a stream comes first).
    function editAgent() {
      var f = $('fGuide');
      editing = 'agent';
      $('guideCap').textContent = T().userAgentHint;
      $('guideKeys').textContent = T().guideUrlsKeys;
      f.value = I.accountAgent();
      setHidden('guideBox', false);
      f.focus();
    }

    // The external player's program, for the whole install, in the same box.
    function editPlayer() {
      var f = $('fGuide');
      editing = 'player';
      $('guideCap').textContent = T().externalPlayerHint;
      $('guideKeys').textContent = T().guideUrlsKeys;
      f.value = typeof I.settings.externalPlayer === 'string' ? I.settings.externalPlayer : '';
      setHidden('guideBox', false);
      f.focus();
    }

    // An account's name, in the same box.
    function editName() {
      var e = I.accounts.list()[accAt], f = $('fGuide');
      if (!e) return;
      editing = 'name';
      $('guideCap').textContent = T().accNameHint;
      $('guideKeys').textContent = T().guideUrlsKeys;
      f.value = I.accounts.label(e);
      setHidden('guideBox', false);
      f.focus();
    }

    function endEdit(save) {
      var what = editing;
      editing = '';
      var f = $('fGuide');
      setHidden('guideBox', true);
      f.blur();
      I.setClass(f, 'secret', false);
      if (what === 'agent') {
        if (save) setAgent(f.value);
      } else if (what === 'player') {
        if (save) {
          I.settings.externalPlayer = txt(f.value).replace(/[\u0000-\u001f\u007f]+/g, '').replace(/^\s+|\s+$/g, '').substring(0, 1024);
          I.saveSettings();
          I.toast(T().externalPlayer + ': ' + (I.settings.externalPlayer || T().externalAuto));
        }
      } else if (what === 'passOut') {
        if (save && f.value) exportBackup(true, f.value);
      } else if (what === 'passIn') {
        var text = backupText;
        backupText = '';
        if (save) restore(text, f.value);
      } else if (what === 'name') {
        var e = I.accounts.list()[accAt];
        if (save && e) I.accounts.rename(e.id, f.value);
      } else if (save) {
        var parts = txt(f.value).split(/[\s,]+/), out = [];
        for (var i = 0; i < parts.length && out.length < 10; i++) {
          if (/^https?:\/\/\S+$/i.test(parts[i]) && out.indexOf(parts[i]) < 0) out.push(I.clip(parts[i]));
        }
        I.accounts.setGuides(out);
        I.guide.start(true);
        I.toast(T().guideUrlsSaved + ' ' + out.length);
      }
      draw();
    }

    /* ---- backup ---- */

    var backupText = '';   // the file being imported, while its passphrase is asked

    // Export, Include passwords (off at first), Import.
    function backupSheet(passwords, index) {
      var t = T();
      openSheet(t.backup, '', [
        { label: t.bkExport, icon: 'down', run: function () { if (passwords) askPass('passOut'); else exportBackup(false, ''); } },
        { label: t.bkPasswords + ': ' + (passwords ? t.yes : t.no), icon: 'user', run: function () { backupSheet(!passwords, 1); } },
        { label: t.bkImport, icon: 'up', run: function () { $('fBackup').click(); } },
        { label: t.cancel, icon: 'close' }
      ], index || 0);
    }

    function askPass(what) {
      var f = $('fGuide');
      editing = what;
      $('guideCap').textContent = what === 'passOut' ? T().bkPassHint : T().bkPassAsk;
      $('guideKeys').textContent = T().guideUrlsKeys;
      f.value = '';
      I.setClass(f, 'secret', true);
      setHidden('guideBox', false);
      f.focus();
    }

    function exportBackup(passwords, pass) {
      I.accounts.backupText(passwords, pass, function (err, text) {
        if (err) { I.toast(T().bkDamaged); return; }
        var d = new Date(), a = doc.createElement('a'), url;
        try { url = G.URL.createObjectURL(new G.Blob([text], { type: 'application/json' })); } catch (e) { return; }
        a.href = url;
        a.download = 'tavrin-backup-' + d.getFullYear() + '-' + I.pad2(d.getMonth() + 1) + '-' + I.pad2(d.getDate()) + '.json';
        doc.body.appendChild(a);
        a.click();
        doc.body.removeChild(a);
        setTimeout(function () { G.URL.revokeObjectURL(url); }, 60000);
        I.toast(T().bkSaved);
      });
    }

    function restore(text, pass) {
      I.accounts.readBackup(text, pass, function (err, b) {
        if (err === 'passphrase' && !pass && pass !== '') { backupText = text; askPass('passIn'); return; }
        if (err) { I.toast(I.accounts.backupError(err), 6000); return; }
        var n = I.accounts.restore(b);
        if (I.app && I.app.applyLang) I.app.applyLang();
        I.toast(I.fill(T().bkDone, { n: n }), 4000);
        if (B.tab === 'settings') draw();
      });
    }

    function importFile() {
      var f = $('fBackup'), file = f.files && f.files[0], r;
      f.value = '';
      if (!file) return;
      try { r = new G.FileReader(); } catch (e) { return; }
      r.onload = function () { restore(typeof r.result === 'string' ? r.result : '', null); };
      r.onerror = function () { I.toast(T().bkDamaged, 6000); };
      r.readAsText(file);
    }

    /* ---- the Accounts list ---- */

    function openAccounts() {
      var list = I.accounts.list(), cur = I.accounts.current();
      accOpen = true;
      $('settingsPane').scrollTop = 0;
      accAt = list.length;
      accCol = 0;
      for (var i = 0; i < list.length; i++) if (list[i].id === cur) accAt = i;
      draw();
    }

    function accRun() {
      var list = I.accounts.list(), e = list[accAt], app = I.app;
      if (!e) { app.addAccount(); return; }
      if (accCol === 1) { editName(); return; }
      if (accCol === 0) { accOpen = false; app.useAccount(e.id); return; }
      openSheet(I.fill(T().accRemoveAsk, { name: I.accounts.label(e) }), T().accRemoveSub, [
        { label: T().accRemove, icon: 'trash', danger: true, run: function () {
          app.removeAccount(e.id);
          if (B.tab === 'settings' && I.screen === 'browse' && accOpen) draw();
        } },
        { label: T().cancel, icon: 'close' }
      ], 1);
    }

    function accKey(k) {
      var K = I.K, n = I.accounts.list().length;
      if (k.code === K.UP || k.code === K.DOWN) {
        accAt = Math.max(0, Math.min(n, accAt + (k.code === K.UP ? -1 : 1)));
        if (accAt === n) accCol = 0;
      } else if (k.step) {
        if (accAt < n) accCol = Math.max(0, Math.min(2, accCol + k.step));
      } else if (k.code === K.OK) {
        accRun();
        return true;
      } else if (k.code === K.BACK || k.code === K.ESC) {
        accOpen = false;
        $('settingsPane').scrollTop = 0;
      } else {
        return false;
      }
      draw();
      return true;
    }

    function rowOf(node) {
      for (; node && node.nodeType === 1; node = node.parentNode) {
        var v = node.getAttribute('data-row');
        if (v !== null) return +v;
      }
      return -1;
    }

    function init() {
      var pane = $('settingsPane');
      $('fBackup').addEventListener('change', importFile);
      pane.addEventListener('mouseover', function (e) {
        if (accOpen) {
          var a = I.accounts.hit(e.target);
          if (!a || (a[0] === accAt && a[1] === accCol && B.zone === 'settings') || !I.hovering(e)) return;
          accAt = a[0];
          accCol = a[1];
          if (B.zone !== 'settings') setZone('settings');
          else draw();
          return;
        }
        var i = rowOf(e.target);
        if (i < 0 || diagOpen || (i === at && B.zone === 'settings') || !I.hovering(e)) return;
        at = i;
        if (B.zone !== 'settings') setZone('settings');
        else draw();
      });
      pane.addEventListener('click', function (e) {
        if (diagOpen) { diagOpen = false; draw(); return; }
        if (accOpen) {
          var a = I.accounts.hit(e.target);
          if (!a) return;
          accAt = a[0];
          accCol = a[1];
          if (B.zone !== 'settings') setZone('settings');
          accRun();
          return;
        }
        var i = rowOf(e.target);
        if (i < 0) return;
        at = i;
        if (B.zone !== 'settings') setZone('settings');
        change(1);
      });
    }

    return {
      init: init,
      show: function () { diagOpen = accOpen = false; setHidden('settingsPane', false); $('settingsPane').scrollTop = 0; draw(); },
      hide: function () { diagOpen = accOpen = false; if (editing) endEdit(false); },
      openAccounts: openAccounts,
      zone: function () { if (B.tab === 'settings') draw(); },
      key: function (k) {
        var K = I.K, code = k.code;
        if (editing) {
          // everything else is typing
          if (code === K.OK) endEdit(true);
          else if (code === K.BACK || code === K.ESC) endEdit(false);
          else return false;
          return true;
        }
        if (diagOpen) { diagOpen = false; draw(); return true; }
        if (accOpen) return accKey(k);
        switch (code) {
          case K.UP: case K.DOWN:
            var to = at + (code === K.UP ? -1 : 1);
            if (to >= 0 && to < ROWS.length) { at = to; draw(); }
            return true;
          // a value steps the same way in both languages
          case K.LEFT: case K.RIGHT: if (at < CHOICES) change(code === K.LEFT ? -1 : 1); return true;
          case K.OK: change(1); return true;
          case K.BACK: case K.ESC: goHome(); return true;
        }
        return false;
      }
    };
  }());

  /* The User-Agent an account's streams are asked with, kept per account
   * under the guide's name for it (a hash: no address or user name). */
  function agentKey() { return I.guide && I.guide._name ? I.guide._name() : ''; }

  I.accountAgent = function () {
    var all = I.settings && I.settings.agents, k = agentKey();
    return all && typeof all === 'object' && k && typeof all[k] === 'string' ? all[k] : '';
  };

  function setAgent(v) {
    var k = agentKey(), S = I.settings;
    // one line of visible text: anything else could not be sent as a header
    v = txt(v).replace(/[\u0000-\u001f\u007f]+/g, ' ').replace(/^\s+|\s+$/g, '').substring(0, 512);
    if (!k) return;
    if (!S.agents || typeof S.agents !== 'object') S.agents = {};
    if (v) S.agents[k] = v;
    else delete S.agents[k];
    I.saveSettings();
    I.toast(v ? T().userAgentSaved + ' ' + v : T().userAgentCleared);
  }

  var PANES = { home: home, search: search, settings: settings };

  /* -------------------------------------------------------- the screen */

  B.init = function () {
    catW = new G.VList($('cats'), {
      rowH: CAT_H,
      render: renderCat,
      onActivate: function (i) {
        catW.focus(i);
        if (B.zone !== 'cats') setZone('cats');
        if (!askCat()) openCat(false);
      },
      onHover: function (i) {
        catW.focus(i);
        if (B.zone !== 'cats') setZone('cats');
      },
      rtl: I.rtl
    });
    makeItems(false);
    $('browse').addEventListener('error', onPicError, true);
    // a right click is the options; the browser's own menu stays away
    $('cats').addEventListener('contextmenu', function (e) {
      e.preventDefault();
      var i = catW.indexOf(e.target);
      if (i >= 0) catOptions(i);
    });
    $('items').addEventListener('contextmenu', function (e) {
      e.preventDefault();
      var i = itemW.indexOf(e.target);
      if (i >= 0 && (B.tab === 'live' || B.tab === 'favorites')) itemOptions(i);
    });
    // a guide that has just loaded fills the channel rows on screen
    I.guide.onChange(function () {
      if (I.guide.usable() && I.screen === 'browse' && B.tab === 'live' && items.length) itemFocused(itemW.index);
    });
    home.init();
    search.init();
    settings.init();
  };

  B.start = function () {
    I.show('browse');
    var tab = I.settings && I.settings.startTab === 'live' ? 'live' : 'home';
    openTab(tab);
  };

  B.back = function () {
    I.show('browse');
    var tab = B.tab, c = currentCat();
    if (tab === 'home') home.back();
    else if (tab === 'search') search.back();
    else if (tab === 'favorites' || (tab === 'live' && c && (c.id === '__recent' || c.id === '__fav'))) openCat(true);
    else if (PANES[tab]) drawHints();
    else {
      itemW.refresh();
      if (items.length) itemFocused(itemW.index);
    }
    drawHeader();
  };

  B.applyLang = function () {
    search.applyLang();
    drawHeader();
    if (catW) catW.refresh();
    if (itemW) itemW.refresh();
    if (B.tab === 'live' && items.length) itemFocused(itemW.index);
  };

  B.listFor = function (catId, cb) {
    var mine = personal('live', catId);
    if (mine) { cb(I.arrangeItems('live', mine)); return; }
    I.loadItems('live', catId, function (err, list) { cb(I.arrangeItems('live', list || [])); });
  };

  // The grid follows the platform's column count when the window changes.
  B.relayout = function () {
    if (!itemW || !itemGrid || itemW.cols === gridCols()) return;
    var at = itemW.index;
    makeItems(true);
    itemW.active = B.zone === 'items';
    itemW.setCount(items.length, at);
  };

  B.playLast = function () {
    var ch = I.last && I.last.live, P = I.player;
    if (!ch) return;
    var cat = ch.cat ? String(ch.cat) : '__all';
    if (!P || typeof P.play !== 'function') { I.diag('play ' + I.key(ch) + ': no player yet'); return; }
    P.play(ch, [ch], 0, { from: 'browse', catId: cat });
    I.loadItems('live', cat, function (err, list) {
      if (!err && P.adoptList) P.adoptList(I.arrangeItems('live', list), 'live:' + cat);
    });
  };

  B.setSearch = function (s) { search.setText(s); };

  // The Accounts list in Settings, where a failed switch leads back to.
  B.openAccounts = function () {
    if (I.screen !== 'browse') return;
    openTab('settings');
    settings.openAccounts();
  };

  B.count = function () {
    if (B.tab === 'home') return home.count();
    if (B.tab === 'search') return search.count();
    return items.length;
  };

  B.state = function () {
    return {
      tab: B.tab,
      zone: B.zone,
      items: B.count(),
      homeRows: B.tab === 'home' ? home.rows() : [],
      dash: B.tab === 'home' ? home.dash() : '',
      search: search.text(),
      sheet: sheet ? { index: sheet.index, n: sheet.options.length } : null
    };
  };
}(this));
