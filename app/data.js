/* Data layer: per-tab categories and lists shared through waiting lists,
 * adult hiding, the viewer's own arrangement and locks, the searchable all-lists, the programme-guide queue and the
 * stream addresses. Everything lives in memory until a reset; a tab's whole
 * list is also kept on this PC (IndexedDB) for the next start. */
(function (g) {
  'use strict';
  var I = g.IPTV = g.IPTV || {};
  var X = g.Xtream;

  var TABS = {
    live: { cats: 'get_live_categories', items: 'get_live_streams', conv: 'liveItem' },
    movies: { cats: 'get_vod_categories', items: 'get_vod_streams', conv: 'vodItem' },
    series: { cats: 'get_series_categories', items: 'get_series', conv: 'seriesItem' }
  };
  var KINDS = ['live', 'vod', 'series'];
  var KIND_TAB = { live: 'live', vod: 'movies', series: 'series' };
  var TAB_KIND = { live: 'live', movies: 'vod', series: 'series' };
  var MAX = 4;               // guide requests at once
  var TTL = 5 * 60000;       // guide rows stay fresh this long
  var ALL_RETRY = 30000;     // a failing gathering is asked again at most this often
  var BIG = 5000;            // a category this large is cut from the whole list at hand

  var gen = 0;
  var catWait = {}, itemWait = {}, allWait = null, allTried = 0, wholeWait = {};
  var epgStore = {}, epgQueue = [], epgFlight = {}, epgRunning = 0;

  I.KIND_TAB = KIND_TAB;
  I.info = I.info || null;
  I.catsByTab = {};
  I.cache = {};
  I.adultCats = {};
  I.searchReady = false;
  I.formatOk = '';
  try {
    var f = I.load ? I.load('iptv.format3', '') : '';
    I.formatOk = f === 'ts' || f === 'm3u8' ? f : '';
  } catch (e) { I.formatOk = ''; }

  var has = I.has;
  var text = I.txt, clip = I.clip, now = I.now;
  function log(line) { if (I.diag) I.diag(X && X.hide ? X.hide(line) : line); }
  function via() { return X && X.usingService && X.usingService() ? ' (tv service)' : ''; }
  function hideOn() { return !!(I.settings && I.settings.hideAdult); }
  function looksAdult(s) { return !!(I.ADULT && I.ADULT.test(text(s))); }

  // One waiting caller failing must neither stop the others nor disappear:
  // its error is rethrown on a later turn for the page's error handler.
  function each(list, args) {
    for (var i = 0; i < list.length; i++) {
      try { list[i].apply(null, args); } catch (e) { rethrow(e); }
    }
  }
  function rethrow(e) { setTimeout(function () { throw e; }, 0); }

  function convert(tab, data) {
    var rows = X.list(data), make = I[TABS[tab].conv], out = [];
    for (var i = 0; i < rows.length; i++) {
      var r = rows[i];
      if (!r || typeof r !== 'object') continue;
      var it;
      try { it = make(r); } catch (e) { continue; }
      if (!it || it.id === undefined || it.id === null || it.id === '') continue;
      // the list reader is where a provider's texts get their sane length
      it.name = clip(it.name);
      it.cat = clip(it.cat);
      out.push(it);
    }
    return out;
  }

  var adultRead = {};      // tabs whose categories were read for adult names

  function markAdult(tab, data) {
    var rows = X.list(data);
    adultRead[tab] = true;
    for (var i = 0; i < rows.length; i++) {
      var r = rows[i];
      if (r && typeof r === 'object' && looksAdult(r.category_name)) I.adultCats[tab + ':' + clip(r.category_id)] = true;
    }
  }

  // Adult by the provider's flag, its category's name or its own name.
  function adultItem(tab, item) {
    return !!item && !!(item.adult || I.adultCats[tab + ':' + text(item.cat)] || looksAdult(item.name));
  }

  function adultHidden(tab, item) { return hideOn() && adultItem(tab, item); }
  I.adultItem = adultItem;

  // Out of sight: adult content while that is hidden, and what the viewer
  // hid while the hidden are not shown.
  I.hidden = function (tab, item) { return hiddenBy(showHiddenOn() ? null : mineNow(), tab, item); };

  // The same with the account's record m looked up beforehand (null while
  // the hidden are shown): its key is a hash of the account, and a search
  // asks about hundreds of items per keystroke.
  function hiddenBy(m, tab, item) {
    if (adultHidden(tab, item)) return true;
    return !!m && !!item && mineHiddenIn(m, tab, item);
  }

  /* ---------------- the viewer's own arrangement ----------------
   * Hidden categories per tab, hidden channels, the order of the
   * categories per tab and the categories and channels the viewer locked,
   * kept per account under the guide's name for it (a hash: no address or
   * user name in the key). */

  var MINE_KEY = 'iptv.mine';
  var MINE_TABS = ['live', 'movies', 'series'];
  var mineFor = null, mine = null;
  var arranged = {};       // per tab: the last arrangement made, while it holds

  function showHiddenOn() { return !!(I.settings && I.settings.showHidden); }
  function accountKey() { return I.guide && I.guide._name ? I.guide._name() : ''; }

  // A stored list of ids as a lookup; anything else than a list of texts
  // and numbers (an older or damaged value) counts as none.
  function idSet(v) {
    var out = {};
    if (!(v instanceof Array)) return out;
    for (var i = 0; i < v.length; i++) {
      if (typeof v[i] === 'string' || typeof v[i] === 'number') out['#' + v[i]] = true;
    }
    return out;
  }
  function idList(v) {
    var out = [];
    if (!(v instanceof Array)) return out;
    for (var i = 0; i < v.length; i++) if (typeof v[i] === 'string' || typeof v[i] === 'number') out.push(String(v[i]));
    return out;
  }
  function setIds(set) {
    var out = [];
    for (var k in set) if (has(set, k)) out.push(k.substring(1));
    return out;
  }

  function isRec(v) { return !!v && typeof v === 'object' && !(v instanceof Array); }

  // Per tab, a lookup of the ids stored under the tab's name.
  function tabSets(v) {
    var out = {};
    for (var i = 0; i < MINE_TABS.length; i++) out[MINE_TABS[i]] = idSet(isRec(v) ? v[MINE_TABS[i]] : null);
    return out;
  }
  function tabLists(sets) {
    var out = {};
    for (var i = 0; i < MINE_TABS.length; i++) out[MINE_TABS[i]] = setIds(sets[MINE_TABS[i]]);
    return out;
  }

  // The record of one account as read from storage, made safe. A record
  // from before the locks has none.
  I.mineParse = function (rec) {
    var ok = isRec(rec), lk = ok && isRec(rec.locked) ? rec.locked : {};
    var order = ok && isRec(rec.order) ? rec.order : {};
    var m = { cats: tabSets(ok ? rec.cats : null), order: {}, chans: idSet(ok ? rec.chans : null),
      locked: { cats: tabSets(lk.cats), chans: idSet(lk.chans) } };
    for (var i = 0; i < MINE_TABS.length; i++) m.order[MINE_TABS[i]] = idList(order[MINE_TABS[i]]);
    return m;
  };

  function mineNow() {
    var k = accountKey();
    if (mine && mineFor === k) return mine;
    var all = I.load ? I.load(MINE_KEY, {}) : {};
    mineFor = k;
    arranged = {};
    mine = I.mineParse(all && typeof all === 'object' && has(all, k) ? all[k] : null);
    return mine;
  }

  // Read again from storage on next use: a backup's import wrote it.
  I.mineForget = function () { mine = null; mineFor = null; arranged = {}; };

  function mineSave() {
    arranged = {};
    var m = mineNow(), k = mineFor, all = I.load(MINE_KEY, {});
    if (!isRec(all)) all = {};
    all[k] = { cats: tabLists(m.cats), order: m.order, chans: setIds(m.chans),
      locked: { cats: tabLists(m.locked.cats), chans: setIds(m.locked.chans) } };
    I.store(MINE_KEY, all);
  }

  function catHiddenIn(m, tab, id) { return has(m.cats, tab) && m.cats[tab]['#' + id] === true; }
  function chanHiddenIn(m, item) { return !!item && item.kind === 'live' && m.chans['#' + item.id] === true; }
  function mineHiddenIn(m, tab, item) {
    return chanHiddenIn(m, item) || (item.cat !== undefined && catHiddenIn(m, tab, text(item.cat)));
  }

  I.catHidden = function (tab, id) { return catHiddenIn(mineNow(), tab, id); };
  I.chanHidden = function (item) { return chanHiddenIn(mineNow(), item); };

  // Hidden by the viewer: the item itself or its category.
  I.mineHidden = function (tab, item) { return mineHiddenIn(mineNow(), tab, item); };

  I.setCatHidden = function (tab, id, on) {
    var m = mineNow();
    if (!has(m.cats, tab)) return;
    if (on) m.cats[tab]['#' + id] = true;
    else delete m.cats[tab]['#' + id];
    mineSave();
  };

  I.setChanHidden = function (item, on) {
    if (!item || item.kind !== 'live') return;
    var m = mineNow();
    if (on) m.chans['#' + item.id] = true;
    else delete m.chans['#' + item.id];
    mineSave();
  };

  /* What the parental lock covers: adult categories and items by the same
   * rule as adult hiding (also while they are listed), and what the viewer
   * locked. Whether a lock is set and opened is the lock's own business. */

  I.catPicked = function (tab, id) {
    var m = mineNow();
    return has(m.locked.cats, tab) && m.locked.cats[tab]['#' + id] === true;
  };
  I.chanPicked = function (item) { return !!item && item.kind === 'live' && mineNow().locked.chans['#' + item.id] === true; };
  I.adultCat = function (tab, id) { return I.adultCats[tab + ':' + id] === true; };
  // Whether the adult categories of a tab are known yet (a tab that has no
  // categories of the provider's has none to know).
  I.adultKnown = function (tab) { return !has(TABS, tab) || adultRead[tab] === true; };

  I.catLocked = function (tab, id) { return I.adultCat(tab, id) || I.catPicked(tab, id); };

  I.itemLocked = function (tab, item) {
    if (!item) return false;
    return adultItem(tab, item) || I.chanPicked(item) || (item.cat !== undefined && I.catPicked(tab, text(item.cat)));
  };

  I.setCatPicked = function (tab, id, on) {
    var m = mineNow();
    if (!has(m.locked.cats, tab)) return;
    if (on) m.locked.cats[tab]['#' + id] = true;
    else delete m.locked.cats[tab]['#' + id];
    mineSave();
  };

  I.setChanPicked = function (item, on) {
    if (!item || item.kind !== 'live') return;
    var m = mineNow();
    if (on) m.locked.chans['#' + item.id] = true;
    else delete m.locked.chans['#' + item.id];
    mineSave();
  };

  // A list in the viewer's order: the ordered ids first as ordered (ids
  // the provider no longer sends are passed over), the rest after them in
  // the provider's order. Hidden entries go unless show is set. idOf reads
  // an entry's id.
  I.arrange = function (list, hidden, order, show, idOf) {
    var at = {}, i, id, placed = [], rest = [];
    for (i = 0; i < order.length; i++) if (!has(at, '#' + order[i])) at['#' + order[i]] = i;
    for (i = 0; i < list.length; i++) {
      id = '#' + idOf(list[i]);
      if (!show && hidden[id] === true) continue;
      if (has(at, id)) placed.push({ k: at[id], it: list[i] });
      else rest.push(list[i]);
    }
    placed.sort(function (a, b) { return a.k - b.k; });
    var out = [];
    for (i = 0; i < placed.length; i++) out.push(placed[i].it);
    return out.concat(rest);
  };

  function catId(c) { return c.id; }

  // A tab's categories as the viewer arranged them. The provider's list is
  // kept until the next fetch, so the same arrangement serves every visit
  // to the tab until the viewer changes it.
  I.arrangeCats = function (tab, list) {
    var m = mineNow(), show = showHiddenOn(), a = has(arranged, tab) ? arranged[tab] : null;
    if (!has(m.cats, tab) || !list) return list;
    if (a && a.list === list && a.show === show && a.n === list.length) return a.out;
    var out = I.arrange(list, m.cats[tab], m.order[tab], show, catId);
    arranged[tab] = { list: list, show: show, n: list.length, out: out };
    return out;
  };

  // A stored set of ids ('#' + id) as a lookup by the id itself, with no
  // prototype; null when it is empty.
  function bareSet(set) {
    var out = null;
    for (var k in set) {
      if (!has(set, k)) continue;
      if (!out) out = Object.create(null);
      out[k.substring(1)] = true;
    }
    return out;
  }

  // A channel list without what the viewer hid (unless shown). The
  // account's record is looked up once, not per channel (its key is a hash
  // of the account), a list with nothing hidden is not passed over at all,
  // and the ids are looked up as they are: a text made per channel and
  // missing from the set cost microseconds each, seconds over 200 000.
  I.arrangeItems = function (tab, list) {
    if (!list || showHiddenOn() || tab !== 'live') return list;
    var m = mineNow(), chans = bareSet(m.chans), cats = bareSet(m.cats[tab]), out = [];
    if (!chans && !cats) return list;
    for (var i = 0; i < list.length; i++) {
      var it = list[i];
      if (chans && it.kind === 'live' && chans[it.id] === true) continue;
      if (cats && it.cat !== undefined && cats[text(it.cat)] === true) continue;
      out.push(it);
    }
    return out.length === list.length ? list : out;
  };

  // Moves a category one place (dir -1 or 1) among those shown; the new
  // order of all of the tab's categories is kept. False when it cannot move.
  I.moveCat = function (tab, all, id, dir) {
    var m = mineNow();
    if (!has(m.cats, tab)) return false;
    var full = I.arrange(all, {}, m.order[tab], true, catId), show = showHiddenOn(), from = -1, i;
    for (i = 0; i < full.length; i++) if (full[i].id === id) from = i;
    if (from < 0) return false;
    // the neighbour is the next one the viewer can see
    for (i = from + dir; i >= 0 && i < full.length; i += dir) if (show || m.cats[tab]['#' + full[i].id] !== true) break;
    if (i < 0 || i >= full.length) return false;
    var c = full.splice(from, 1)[0];
    full.splice(i, 0, c);
    m.order[tab] = [];
    for (i = 0; i < full.length; i++) m.order[tab].push(full[i].id);
    mineSave();
    return true;
  };

  I.resetData = function () {
    gen++;
    if (X && X.refresh) X.refresh();
    I.catsByTab = {};
    I.cache = {};
    I.searchReady = false;
    allTried = 0;
    epgStore = {};
    epgFlight = {};
    epgQueue = [];
    epgRunning = 0;
    catWait = {};
    itemWait = {};
    wholeWait = {};
    allWait = null;
  };

  // The viewer asked for fresh lists: what this PC keeps of the account's
  // whole lists goes too.
  I.refreshData = function () {
    dropKept(accountKey());
    I.resetData();
  };

  // The lists at hand, to be kept aside while another account is in use;
  // dataRestore puts them back (after a reset: nothing of the account in
  // between survives, and its answers still on the way are dropped).
  I.dataSnapshot = function () {
    return { cats: I.catsByTab, cache: I.cache, adult: I.adultCats, search: I.searchReady };
  };
  I.dataRestore = function (snap) {
    I.resetData();
    I.catsByTab = snap.cats;
    I.cache = snap.cache;
    I.adultCats = snap.adult;
    I.searchReady = snap.search;
  };

  // The categories are asked for again on their next use; the lists stay.
  I.forgetCats = function () { I.catsByTab = {}; };

  I.loadCats = function (tab, cb) {
    if (has(I.catsByTab, tab)) { cb(null, I.catsByTab[tab]); return; }
    if (has(catWait, tab)) { catWait[tab].push(cb); return; }
    var wait = catWait[tab] = [cb], myGen = gen, t0 = now();
    X.api(TABS[tab].cats, {}, function (err, data) {
      log('cats ' + tab + ' ' + (err || 'ok') + ' ' + (now() - t0) + ' ms' + via());
      if (catWait[tab] === wait) delete catWait[tab];
      var out = null;
      if (!err) {
        try {
          if (typeof data === 'string') throw new Error('text reply');
          markAdult(tab, data);
          var rows = X.list(data);
          out = [];
          for (var i = 0; i < rows.length; i++) {
            var r = rows[i];
            if (!r || typeof r !== 'object') continue;
            var c = { id: clip(r.category_id), name: clip(r.category_name) };
            if (hideOn() && I.adultCats[tab + ':' + c.id]) continue;
            out.push(c);
          }
          if (myGen === gen) I.catsByTab[tab] = out;
        } catch (e) {
          err = 'data';
          out = null;
        }
      }
      each(wait, [err || null, out || (has(I.catsByTab, tab) ? I.catsByTab[tab] : [])]);
    });
  };

  // A list already at hand ('live:12', 'all:live'), also a large category
  // in the whole list at hand, or null; never asks.
  I.cached = function (key) {
    if (has(I.cache, key)) return I.cache[key];
    var at = key.indexOf(':'), tab = key.substring(0, at), cat = key.substring(at + 1);
    if (!has(TABS, tab) || cat === '__all') return null;
    var cut = cutCat(tab, cat);
    if (cut) I.cache[key] = cut;
    return cut;
  };

  // The live format that showed a picture is tried first from now on.
  I.formatWorked = function (fmt) {
    if (fmt !== 'ts' && fmt !== 'm3u8') return;
    I.formatOk = fmt;
    if (I.store) I.store('iptv.format3', fmt);
  };

  /* ---------------- whole lists ----------------
   * A tab's whole list, unfiltered and with each name's search form, is
   * the search's all-list ('all:live') and the source of the tab's list
   * without adult content ('live:__all'). Some providers answer it with
   * tens of MiB (200 000 channels), a download of seconds: it is asked for
   * once however many screens want it, kept on this PC for the next start,
   * and a large category is cut out of it instead of being downloaded as
   * well. */

  var KEPT_DB = 'tavrin-lists';
  var KEPT_AGE = 12 * 3600000;   // as old as the guide the host keeps
  var CHUNK = 1000;              // entries per stored record: writing one stops the page briefly

  // What this PC keeps of each account's lists, per tab: when it was saved,
  // in how many records, and its large categories. It sits in localStorage
  // beside the viewer's own arrangement, so that clearing the page's storage
  // forgets the lists as well.
  var KEPT_KEY = 'iptv.lists';
  function keptAll() {
    var v = I.load ? I.load(KEPT_KEY, {}) : {};
    return isRec(v) ? v : {};
  }
  function keptOf(acct) {
    var all = keptAll(), v = acct && has(all, acct) ? all[acct] : null;
    return isRec(v) ? v : {};
  }
  function keptTab(acct, tab) {
    var all = keptOf(acct), k = has(all, tab) ? all[tab] : null;
    if (!isRec(k) || typeof k.t !== 'number' || typeof k.n !== 'number' || !(k.big instanceof Array)) return null;
    if (k.n < 0 || k.n > 100000 || k.n % 1 !== 0) return null;
    return now() - k.t < KEPT_AGE && k.t <= now() ? k : null;
  }
  // rec null: the tab's list is no longer kept; tab null: none of the account's.
  function setKept(acct, tab, rec) {
    var all = keptAll(), mine = keptOf(acct);
    if (tab === null) mine = null;
    else if (rec) mine[tab] = rec;
    else delete mine[tab];
    if (mine) all[acct] = mine;
    else delete all[acct];
    try { I.store(KEPT_KEY, all); } catch (e) { /* storage refused */ }
  }

  function keptDb(cb) { I.openDb(KEPT_DB, 'lists', cb); }

  function keptRange(acct, tab) { return g.IDBKeyRange.bound([acct, tab, 0], [acct, tab, Infinity]); }

  // The records of one tab, oldest first, as one list; null when any is
  // missing or damaged. Each record is asked for on its own, all at once in
  // one transaction: their answers come as separate events, so reading the
  // copy of a record (a few ms for 1 000 entries) is all a key or a frame
  // waits behind, where one answer of 200 000 channels held the page for a
  // second.
  function readKept(acct, tab, rec, cb) {
    keptDb(function (d) {
      if (!d) { cb(null); return; }
      var parts = [], left = rec.n, failed = false;
      function fail() {
        if (failed) return;
        failed = true;
        d.close();
        cb(null);
      }
      function got(i, part) {
        if (failed) return;
        if (!(part instanceof Array)) { fail(); return; }
        parts[i] = part;
        if (--left > 0) return;
        d.close();
        cb(parts.length === 1 ? parts[0] : [].concat.apply([], parts));
      }
      try {
        var s = d.transaction('lists', 'readonly').objectStore('lists');
        for (var i = 0; i < rec.n; i++) {
          (function (q, j) {
            q.onsuccess = function () { got(j, q.result); };
            q.onerror = fail;
          }(s.get([acct, tab, i]), i));
        }
        if (!rec.n) got(0, []);
      } catch (e) {
        fail();
      }
    });
  }

  // Runs fn in the page's next idle moment, or after wait ms (5 s unless
  // told) however busy the page is; fn(null) where the page cannot tell
  // its idle moments.
  function whenIdle(fn, wait) {
    if (typeof g.requestIdleCallback === 'function') g.requestIdleCallback(fn, { timeout: wait || 5000 });
    else setTimeout(function () { fn(null); }, 50);
  }

  I.whenIdle = whenIdle;

  // Writes a whole list in turns of at most SLICE ms (one record at least):
  // writing copies every entry on the page's thread, about a second for
  // 200 000 channels, so a key waits behind one turn at most. A turn runs in
  // an idle moment, or within SLICE_WAIT ms on a page that is never idle (a
  // viewer holding a key): the list must be in before a reload needs it.
  // Each turn is a transaction of its own, started without waiting for the
  // one before; they complete in the order they began, so the record of
  // what is kept, written when the last one completes, names a complete
  // list, and a reload before then finds nothing kept and downloads. A
  // reset meanwhile (another account, fresh lists) drops the rest.
  var SLICE = 8, SLICE_WAIT = 30;

  function saveKept(acct, tab, list) {
    if (!acct || !g.indexedDB) return;
    var myGen = gen, n = Math.ceil(list.length / CHUNK), big = bigCats(list), broken = false;
    setKept(acct, tab, null);
    keptDb(function (d) {
      if (!d) return;
      function stop() {
        if (broken) return;
        broken = true;
        d.close();
      }
      function step(i) {
        whenIdle(function (idle) {
          if (broken) return;
          if (myGen !== gen) { stop(); return; }
          var until = now() + (idle && !idle.didTimeout ? Math.min(SLICE, idle.timeRemaining()) : SLICE), j = i;
          try {
            var t = d.transaction('lists', 'readwrite'), s = t.objectStore('lists');
            if (i === 0) s['delete'](keptRange(acct, tab));
            do {
              if (j < n) s.put(list.slice(j * CHUNK, (j + 1) * CHUNK), [acct, tab, j]);
              j++;
            } while (j < n && now() < until);
            t.onerror = t.onabort = stop;
            if (j < n) { step(j); return; }
            t.oncomplete = function () {
              if (broken) return;
              d.close();
              if (myGen === gen) setKept(acct, tab, { t: now(), n: n, big: big });
            };
          } catch (e) {
            stop();
          }
        }, SLICE_WAIT);
      }
      step(0);
    });
  }

  function dropKept(acct) {
    if (!acct) return;
    setKept(acct, null, null);
    if (!g.indexedDB) return;
    keptDb(function (d) {
      if (!d) return;
      try {
        var t = d.transaction('lists', 'readwrite');
        t.objectStore('lists')['delete'](g.IDBKeyRange.bound([acct], [acct, []]));
        t.oncomplete = t.onerror = t.onabort = function () { d.close(); };
      } catch (e) { d.close(); }
    });
  }
  I.dropKeptLists = dropKept;

  // A list's entries per category ('#' + id), made once per list.
  function byCat(list) {
    if (has(list, '_byCat')) return list._byCat;
    var by = {};
    for (var i = 0; i < list.length; i++) {
      var k = '#' + text(list[i].cat);
      if (has(by, k)) by[k].push(list[i]);
      else by[k] = [list[i]];
    }
    try {
      Object.defineProperty(list, '_byCat', { value: by, enumerable: false, configurable: true, writable: true });
    } catch (e) { /* a frozen list groups again next time */ }
    return by;
  }

  function bigCats(list) {
    var by = byCat(list), out = [];
    for (var k in by) if (has(by, k) && by[k].length >= BIG) out.push(k.substring(1));
    return out;
  }

  // A tab's whole list as read: cb(err, list). From memory, from this PC
  // while it is young enough, else from the provider (and then kept).
  function wholeList(tab, cb) {
    var key = 'all:' + TAB_KIND[tab];
    if (has(I.cache, key)) { cb(null, I.cache[key]); return; }
    if (has(wholeWait, tab)) { wholeWait[tab].push(cb); return; }
    var wait = wholeWait[tab] = [cb], myGen = gen, acct = X.isM3U() ? '' : accountKey();
    var rec = acct && g.indexedDB ? keptTab(acct, tab) : null, t0 = now();
    function done(err, list) {
      if (wholeWait[tab] === wait) delete wholeWait[tab];
      if (!err && myGen === gen) I.cache[key] = list;
      each(wait, [err, list]);
    }
    function ask() {
      X.api(TABS[tab].items, {}, function (err, data) {
        var t1 = now(), list = null;
        if (err) {
          log('list ' + tab + ':__all failed: ' + err + ' after ' + (t1 - t0) + ' ms' + via());
        } else {
          try {
            list = convert(tab, data);
            for (var i = 0; i < list.length; i++) list[i].n = I.norm(list[i].name);
            log('list ' + tab + ':__all ' + list.length + ' items, ' + (t1 - t0) + ' ms download + ' + (now() - t1) + ' ms' + via());
          } catch (e) {
            err = 'data';
            list = null;
          }
        }
        done(err || null, list);
        if (list && acct && myGen === gen) setTimeout(function () { saveKept(acct, tab, list); }, 0);
      });
    }
    if (!rec) { ask(); return; }
    readKept(acct, tab, rec, function (list) {
      if (!list) { ask(); return; }
      log('list ' + tab + ':__all ' + list.length + ' items kept on this PC, ' + (now() - t0) + ' ms');
      done(null, list);
    });
  }

  // Whether a tab's whole list is kept on this PC, young enough to be read
  // instead of downloaded: reading it costs no provider and never holds
  // the page long, so a screen need not wait before asking for it.
  I.wholeKept = function (tab) {
    var acct = X.isM3U() ? '' : accountKey();
    return !!(acct && g.indexedDB && has(TAB_KIND, tab) && keptTab(acct, tab));
  };

  // A large category out of the whole list at hand, or null.
  function cutCat(tab, catId) {
    var own = has(I.cache, tab + ':__all'), list = own ? I.cache[tab + ':__all'] : I.cached('all:' + TAB_KIND[tab]);
    if (!list) return null;
    var part = byCat(list)['#' + catId];
    if (!part || part.length < BIG) return null;
    if (own) return part.slice();
    var out = [];
    for (var i = 0; i < part.length; i++) if (!adultHidden(tab, part[i])) out.push(part[i]);
    return out;
  }

  // Whether the whole list that is on its way had this category among its
  // large ones when it was kept: then it is waited for, not downloaded twice.
  function bigOnTheWay(tab, catId) {
    if (!has(wholeWait, tab)) return false;
    var rec = keptOf(accountKey())[tab];
    return isRec(rec) && rec.big instanceof Array && rec.big.indexOf(String(catId)) >= 0;
  }

  I.loadItems = function (tab, catId, cb) {
    var key = tab + ':' + catId;
    if (has(I.cache, key)) { cb(null, I.cache[key]); return; }
    if (has(itemWait, key)) { itemWait[key].push(cb); return; }
    var myGen = gen, t0 = now(), wait, settled = false;
    function finish(err, out) {
      if (settled) return;
      settled = true;
      if (itemWait[key] === wait) delete itemWait[key];
      if (!err && myGen === gen) I.cache[key] = out;
      each(wait, [err || null, out || (has(I.cache, key) ? I.cache[key] : [])]);
    }
    if (catId === '__all') {
      wait = itemWait[key] = [cb];
      wholeList(tab, function (err, all) {
        var out = null;
        if (!err) {
          try {
            out = [];
            for (var i = 0; i < all.length; i++) if (!adultHidden(tab, all[i])) out.push(all[i]);
            if (out.length === all.length) out = all;
          } catch (e) {
            err = 'data';
            out = null;
          }
        }
        finish(err, out);
      });
      return;
    }
    var cut = cutCat(tab, catId);
    if (cut) {
      if (myGen === gen) I.cache[key] = cut;
      log('list ' + key + ' ' + cut.length + ' items, cut from the whole list in ' + (now() - t0) + ' ms');
      cb(null, cut);
      return;
    }
    wait = itemWait[key] = [cb];
    if (bigOnTheWay(tab, catId)) {
      // asked again once it is in: cut from it, or asked for alone
      wholeList(tab, function () {
        if (itemWait[key] === wait) delete itemWait[key];
        for (var i = 0; i < wait.length; i++) I.loadItems(tab, catId, wait[i]);
      });
      return;
    }
    // The whole list on its way since the start often comes first: a large
    // category is cut from it then, and the provider's answer is let go.
    if (has(wholeWait, tab)) {
      wholeList(tab, function () {
        var cut = settled ? null : cutCat(tab, catId);
        if (!cut) return;
        log('list ' + key + ' ' + cut.length + ' items, cut from the whole list after ' + (now() - t0) + ' ms');
        finish(null, cut);
      });
    }
    X.api(TABS[tab].items, { category_id: catId }, function (err, data) {
      if (settled) return;
      var t1 = now(), out = null;
      if (err) {
        log('list ' + key + ' failed: ' + err + ' after ' + (t1 - t0) + ' ms' + via());
      } else {
        try {
          var all = convert(tab, data);
          out = [];
          for (var i = 0; i < all.length; i++) if (!adultHidden(tab, all[i])) out.push(all[i]);
          log('list ' + key + ' ' + out.length + ' items, ' + (t1 - t0) + ' ms download + ' + (now() - t1) + ' ms' + via());
        } catch (e) {
          err = 'data';
          out = null;
        }
      }
      finish(err, out);
    });
  };

  function allComplete() {
    return has(I.cache, 'all:live') && has(I.cache, 'all:vod') && has(I.cache, 'all:series');
  }

  I.loadAll = function (cb) {
    if (allComplete()) { I.searchReady = true; cb(); return; }
    if (allWait) { allWait.push(cb); return; }
    var wait = allWait = [cb], myGen = gen, parts = 6;
    allTried = now();
    function part() {
      if (--parts > 0) return;
      if (allWait === wait) allWait = null;
      if (myGen === gen) { I.searchReady = true; allTried = now(); }
      each(wait, []);
    }
    function cats(tab) {
      X.api(TABS[tab].cats, {}, function (err, data) {
        if (!err) { try { markAdult(tab, data); } catch (e) { /* marks are a bonus */ } }
        part();
      });
    }
    cats('live'); cats('movies'); cats('series');
    for (var k = 0; k < KINDS.length; k++) wholeList(KIND_TAB[KINDS[k]], part);
  };

  I.allStale = function () {
    return !allWait && !allComplete() && now() - allTried > ALL_RETRY;
  };

  // A list's search forms joined by '\n', which a search form never holds
  // (white space is one blank there), with where each entry starts: one
  // indexOf over the joined text passes the entries without a match at the
  // engine's speed instead of one call per entry. Made once per list.
  function joined(list) {
    if (has(list, '_joined') && list._joined.at.length === list.length) return list._joined;
    var parts = [], at = [], pos = 0;
    for (var i = 0; i < list.length; i++) {
      var it = list[i], n = it.n === undefined ? I.norm(it.name) : String(it.n);
      parts.push(n);
      at.push(pos);
      pos += n.length + 1;
    }
    var j = { text: parts.join('\n'), at: at };
    try {
      Object.defineProperty(list, '_joined', { value: j, enumerable: false, configurable: true, writable: true });
    } catch (e) { /* a frozen list joins again next time */ }
    return j;
  }

  // The entry whose text holds position p of the joined text.
  function entryAt(at, p) {
    var lo = 0, hi = at.length - 1;
    while (lo < hi) {
      var mid = (lo + hi + 1) >> 1;
      if (at[mid] <= p) lo = mid;
      else hi = mid - 1;
    }
    return lo;
  }

  I.search = function (q, limit) {
    var res = { live: [], vod: [], series: [] };
    var nq = I.norm(q);
    if (!nq || nq.indexOf('\n') >= 0) return res;
    var max = limit || 200;
    // which lists the limit cut: one match past it is enough to know
    res.more = { live: false, vod: false, series: false };
    var m = showHiddenOn() ? null : mineNow();
    for (var k = 0; k < KINDS.length; k++) {
      var kind = KINDS[k], tab = KIND_TAB[kind];
      var list = has(I.cache, 'all:' + kind) ? I.cache['all:' + kind] : [];
      var starts = [], inner = [], found = 0;
      var j = joined(list), at = j.at, from = 0, p;
      // the first match in each entry, entries in the list's order
      while ((p = j.text.indexOf(nq, from)) >= 0) {
        var i = entryAt(at, p), it = list[i];
        from = i + 1 < at.length ? at[i + 1] : j.text.length;
        if (hiddenBy(m, tab, it)) continue;
        if (found === max) { res.more[kind] = true; break; }
        found++;
        (p === at[i] ? starts : inner).push(it);
      }
      res[kind] = starts.concat(inner);
    }
    return res;
  };

  I.sortList = function (list, mode) {
    if ((mode !== 'new' && mode !== 'az') || !list) return list;
    var prop = '_sorted_' + mode;
    if (has(list, prop)) return list[prop];
    var keyed = [];
    for (var i = 0; i < list.length; i++) {
      var it = list[i], k;
      if (mode === 'new') k = -(Number(it.added) || 0);
      else k = it.n !== undefined ? String(it.n) : I.norm(it.name);
      keyed.push({ k: k, i: i, it: it });
    }
    // the index breaks ties, so equal keys keep their order on every engine
    keyed.sort(function (a, b) { return a.k < b.k ? -1 : a.k > b.k ? 1 : a.i - b.i; });
    var copy = [];
    for (var j = 0; j < keyed.length; j++) copy.push(keyed[j].it);
    try {
      Object.defineProperty(list, prop, { value: copy, enumerable: false, configurable: true, writable: true });
    } catch (e) { /* a frozen list still gets its copy */ }
    return copy;
  };

  /* ---------------- programme guide ---------------- */

  I.epgCached = function (id) {
    var e = epgStore['#' + id];
    return e && now() - e.t < TTL ? e.rows : null;
  };

  function answer(id, rows) {
    var k = '#' + id, cbs = epgFlight[k];
    delete epgFlight[k];
    if (cbs) each(cbs, [rows]);
  }

  function pump() {
    while (epgRunning < MAX && epgQueue.length) {
      var id = epgQueue.pop();
      var fresh = I.epgCached(id);
      if (fresh) { answer(id, fresh); continue; }
      epgRunning++;
      ask(id);
    }
  }

  // A guide answer belongs to the account that asked: one that comes after a
  // reset (another account, or fresh lists) is dropped whole, so it neither
  // reaches the new account's waiting screens nor takes one of its places.
  function ask(id) {
    var myGen = gen;
    function done(err, rows) {
      if (myGen !== gen) return;
      epgRunning--;
      if (!err) epgStore['#' + id] = { rows: rows, t: now() };
      answer(id, err ? [] : rows);
      pump();
    }
    if (!guideOn()) { X.shortEpg(id, done); return; }
    // the loaded guide first; the panel's short guide for a channel it lacks
    I.guide.now([id], function (ch) {
      if (myGen !== gen) return;
      var rows = guideRows(ch[String(id)]);
      if (rows.length || X.isM3U()) done(null, rows);
      else X.shortEpg(id, done);
    });
  }

  function guideOn() { return !!(I.guide && I.guide.usable()); }

  // The guide's now and next as the rows of the short guide (ms).
  function guideRows(e) {
    var out = [], list = e && typeof e === 'object' ? [e.now, e.next] : [];
    for (var i = 0; i < list.length; i++) {
      var p = list[i];
      if (!p || typeof p !== 'object' || !(p.stop > p.start)) continue;
      out.push({ id: p.id, title: clip(p.title), description: '', start: p.start * 1000, stop: p.stop * 1000 });
    }
    return out;
  }

  // What the loaded guide knows is asked afresh.
  I.epgForget = function () { epgStore = {}; };

  // The now and next of many channels at once from the loaded guide (the
  // rows on screen); cb() once they are in. Without a loaded guide it does
  // nothing: the short guide is asked one focused channel at a time.
  I.epgMany = function (ids, cb) {
    if (!guideOn()) return;
    var want = [], myGen = gen;
    for (var i = 0; i < ids.length; i++) if (!I.epgCached(ids[i]) && !has(epgFlight, '#' + ids[i])) want.push(ids[i]);
    if (!want.length) { cb(); return; }
    I.guide.now(want, function (ch) {
      if (myGen !== gen) return;
      var t = now();
      for (var j = 0; j < want.length; j++) {
        var rows = guideRows(ch[String(want[j])]);
        // a panel channel the guide lacks is left to the short guide
        if (rows.length || X.isM3U()) epgStore['#' + want[j]] = { rows: rows, t: t };
      }
      cb();
    });
  };

  I.epg = function (id, cb) {
    var fresh = I.epgCached(id);
    if (fresh) { cb(fresh); return; }
    var k = '#' + id;
    if (has(epgFlight, k)) { epgFlight[k].push(cb); return; }
    epgFlight[k] = [cb];
    epgQueue.push(id);
    pump();
  };

  I.epgTrim = function (keep) {
    if (epgQueue.length <= keep) return;
    var dropped = epgQueue.splice(0, epgQueue.length - keep);
    for (var i = 0; i < dropped.length; i++) delete epgFlight['#' + dropped[i]];
  };

  I.nowNext = function (rows) {
    var t = now(), cur = null, nxt = null;
    if (rows) {
      for (var i = 0; i < rows.length; i++) {
        var r = rows[i];
        if (r.start <= t && r.stop > t) cur = r;
        if (r.start > t && (!nxt || r.start < nxt.start)) nxt = r;
      }
    }
    var pct = cur ? Math.round(100 * (t - cur.start) / (cur.stop - cur.start)) : 0;
    return { cur: cur, nxt: nxt, pct: pct };
  };

  I.epgHtml = function (rows) {
    var nn = I.nowNext(rows), T = I.t(), h = '';
    if (!nn.cur && !nn.nxt) return '';
    if (nn.cur) {
      h += '<div class="epg-row"><span class="epg-label">' + I.esc(T.now) + '</span>' +
        '<span class="epg-time">' + I.esc(I.clock(nn.cur.start) + ' - ' + I.clock(nn.cur.stop)) + '</span>' +
        '<span class="epg-title" dir="auto">' + I.esc(nn.cur.title) + '</span></div>' +
        '<div class="epg-bar"><div style="width:' + nn.pct + '%"></div></div>';
    }
    if (nn.nxt) {
      h += '<div class="epg-row next"><span class="epg-label">' + I.esc(T.next) + '</span>' +
        '<span class="epg-time">' + I.esc(I.clock(nn.nxt.start)) + '</span>' +
        '<span class="epg-title" dir="auto">' + I.esc(nn.nxt.title) + '</span></div>';
    }
    return h;
  };

  /* ---------------- streams ---------------- */

  function moveFront(list, v) {
    var at = list.indexOf(v);
    if (at > 0) { list.splice(at, 1); list.unshift(v); }
  }

  I.liveFormats = function () {
    var ui = I.info && I.info.user_info, allowed = ui && ui.allowed_output_formats, out = [];
    if (Object.prototype.toString.call(allowed) === '[object Array]') {
      for (var i = 0; i < allowed.length; i++) {
        var f = allowed[i];
        if ((f === 'm3u8' || f === 'ts') && out.indexOf(f) < 0) out.push(f);
      }
    }
    if (!out.length) out = ['ts', 'm3u8'];
    moveFront(out, 'ts');
    var pick = I.settings && I.settings.liveFormat;
    if (pick === 'ts' || pick === 'm3u8') return [pick];
    if (I.formatOk) moveFront(out, I.formatOk);
    return out;
  };

  I.urlFor = function (item, fmt) {
    if (item.url) return item.url;
    if (item.kind === 'live') return X.liveUrl(item.id, fmt);
    if (item.kind === 'vod') return X.vodUrl(item.id, item.ext);
    return X.episodeUrl(item.id, item.ext);
  };
})(this);
