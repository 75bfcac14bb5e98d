/* The programme guide of the signed-in account (IPTV.guide): hands the
 * host the account's channels and guide addresses (/guide/load), follows
 * the load, and asks what is on for the channels on screen. The host names
 * the account in every answer; an answer for an account that is no longer
 * the one loaded is dropped, so nothing of another account ever shows. */
(function (G) {
  'use strict';
  var I = G.IPTV, X = G.Xtream;
  var PART = 150000;       // bytes of channels per request: the host reads 200 KB at most
  var POLL_MS = 1000, WAIT_MS = 20000, IDS = 100;
  // A page left open asks again this often: the host fetches the guides
  // anew once its stored one is 12 hours old.
  var REFRESH_MS = 12 * 3600000 + 60000;

  var acct = '', seq = 0, info = { state: 'idle' }, pollTimer = null, refreshTimer = null, listeners = [];
  var txt = I.txt;

  // The host keeps the guide under this name; it gives neither the address
  // nor the password away (two FNV-1a hashes of server, address and user).
  // The page keeps each account's own data under it too (accounts.js).
  function hash(s, h) {
    for (var i = 0; i < s.length; i++) {
      h ^= s.charCodeAt(i);
      h = (h + ((h << 1) + (h << 4) + (h << 7) + (h << 8) + (h << 24))) >>> 0;
    }
    return ('0000000' + h.toString(16)).slice(-8);
  }

  function nameOf(a) {
    if (!a || typeof a !== 'object') return '';
    var s = txt(a.m3u) + '|' + txt(a.server) + '|' + txt(a.username);
    return 'g' + hash(s, 2166136261) + hash(s, 84696351);
  }

  function accountName() { return nameOf(X.getAccount && X.getAccount()); }

  function call(method, path, body, cb) {
    var done = false;
    function finish(err, v) { if (!done) { done = true; cb(err, v); } }
    try {
      var x = new G.XMLHttpRequest();
      x.open(method, path, true);
      x.timeout = WAIT_MS;
      x.onload = function () {
        var v = null;
        try { v = JSON.parse(x.responseText); } catch (e) { v = null; }
        if (x.status === 200 && v && typeof v === 'object') finish(null, v);
        else finish('http ' + x.status);
      };
      x.onerror = x.onabort = function () { finish('network'); };
      x.ontimeout = function () { finish('timeout'); };
      if (body !== null) x.setRequestHeader('Content-Type', 'application/json');
      x.send(body);
    } catch (e) {
      finish('network');
    }
  }

  function q(v) { return encodeURIComponent(v); }

  function changed() {
    for (var i = 0; i < listeners.length; i++) {
      try { listeners[i](info); } catch (e) { I.diag('ERROR guide listener: ' + e.message); }
    }
  }

  function setInfo(v) {
    var was = usable();
    info = v;
    // what the provider's short guide said may now be known better
    if (usable() !== was && I.epgForget) I.epgForget();
    changed();
  }

  function usable() { return info.state === 'ready' || info.programmes > 0; }

  function sources() {
    var out = X.guideSources ? X.guideSources() : [], more = I.accounts ? I.accounts.guides() : [];
    for (var i = 0; more && more.length && i < more.length; i++) {
      var u = txt(more[i]).replace(/^\s+|\s+$/g, '');
      if (/^https?:\/\//i.test(u) && out.indexOf(u) < 0) out.push(u);
    }
    return out;
  }

  // UTF-8 length: the host counts bytes.
  function bytes(s) {
    var n = s.length;
    for (var i = 0; i < s.length; i++) {
      var c = s.charCodeAt(i);
      if (c > 0x7f) n += c > 0x7ff ? 2 : 1;
    }
    return n;
  }

  // The channels in requests of at most PART bytes, each but the last
  // marked "more".
  function bodies(head, list) {
    var groups = [], cur = [], size = 0, i;
    for (i = 0; i < list.length; i++) {
      var it = list[i];
      if (!it || it.kind !== 'live') continue;
      var row = JSON.stringify([String(it.id), txt(it.tvgId), txt(it.tvgName), txt(it.name), it.archive > 0 ? it.archive : 0,
        it.shift || 0]);
      var b = bytes(row) + 1;
      if (cur.length && size + b > PART) { groups.push(cur); cur = []; size = 0; }
      cur.push(row);
      size += b;
    }
    groups.push(cur);
    var out = [];
    for (i = 0; i < groups.length; i++) {
      out.push('{' + head + ',"channels":[' + groups[i].join(',') + '],"more":' + (i < groups.length - 1) + '}');
    }
    return out;
  }

  function answered(r) {
    if (!r || r.account !== acct) return;
    setInfo(r);
    clearTimeout(pollTimer);
    if (r.state === 'loading') { pollTimer = setTimeout(poll, POLL_MS); return; }
    var mine = seq;
    clearTimeout(refreshTimer);
    refreshTimer = setTimeout(function () { if (mine === seq) start(false, true); }, REFRESH_MS);
  }

  function poll() {
    var mine = seq;
    pollTimer = null;
    call('GET', '/guide/state?account=' + q(acct), null, function (err, r) {
      if (mine !== seq) return;
      if (err) pollTimer = setTimeout(poll, 3 * POLL_MS);
      else answered(r);
    });
  }

  function stop() {
    seq++;
    clearTimeout(pollTimer);
    clearTimeout(refreshTimer);
    pollTimer = refreshTimer = null;
    acct = '';
    info = { state: 'idle' };
  }

  // Loads the guide of the signed-in account once its channels are known;
  // reload fetches the guides even when the host holds a fresh one. quiet:
  // what is known stays on screen until the host answers.
  function start(reload, quiet) {
    var was = info;
    stop();
    var mine = seq;
    acct = accountName();
    if (!acct) return;
    if (quiet && was.account === acct) info = was;
    else setInfo({ account: acct, state: 'loading', bytes: 0, total: null, programmes: 0, error: '' });
    I.loadItems('live', '__all', function (err, list) {
      if (mine !== seq) return;
      var src = sources();
      if (!src.length) { setInfo({ account: acct, state: 'none', error: '' }); return; }
      var head = '"account":' + JSON.stringify(acct) + ',"sources":' + JSON.stringify(src) + ',"reload":' + !!reload;
      var parts = bodies(head, list || []);
      I.diag('guide: ' + parts.length + ' part(s), ' + src.length + ' address(es)');
      (function send(i) {
        call('POST', '/guide/load', parts[i], function (e, r) {
          if (mine !== seq) return;
          if (e) { setInfo({ account: acct, state: 'unavailable', error: e }); return; }
          if (i + 1 < parts.length) send(i + 1);
          else answered(r);
        });
      }(0));
    });
  }

  // Asks a question of the loaded guide; cb(answer) with null when it has
  // no answer for this account.
  function ask(path, cb) {
    var mine = seq, who = acct;
    if (!who) { cb(null); return; }
    call('GET', path + (path.indexOf('?') < 0 ? '?' : '&') + 'account=' + q(who), null, function (err, r) {
      if (mine !== seq || err || !r || r.account !== who) { cb(null); return; }
      cb(r);
    });
  }

  // The answers for many ids, asked IDS at a time, merged into one object.
  function many(ids, path, cb) {
    // keyed by the provider's ids: no inherited names
    var out = Object.create(null), left = 0, i;
    if (!ids.length) { cb(out); return; }
    for (i = 0; i < ids.length; i += IDS) left++;
    for (i = 0; i < ids.length; i += IDS) {
      var part = [];
      for (var j = i; j < ids.length && j < i + IDS; j++) part.push(q(String(ids[j])));
      ask(path + 'ids=' + part.join(','), function (r) {
        var ch = r && r.channels;
        if (ch && typeof ch === 'object') {
          for (var k in ch) if (Object.prototype.hasOwnProperty.call(ch, k)) out[k] = ch[k];
        }
        if (--left === 0) cb(out);
      });
    }
  }

  I.guide = {
    start: function (reload) { start(reload, false); },
    stop: stop,
    retry: function () { start(true); },
    state: function () { return info; },
    account: function () { return acct; },
    usable: usable,
    // ids -> { id: { now: P|null, next: P|null } } (times in seconds)
    now: function (ids, cb) { many(ids, '/guide/now?', cb); },
    // ids, from, to (seconds) -> { id: [P, ...] }
    window: function (ids, from, to, cb) {
      many(ids, '/guide/window?from=' + Math.floor(from) + '&to=' + Math.ceil(to) + '&', cb);
    },
    // one programme with its description and category, or null
    programme: function (key, id, cb) {
      ask('/guide/programme?channel=' + q(String(key)) + '&id=' + q(String(id)), function (r) {
        cb(r && r.programme && typeof r.programme === 'object' ? r.programme : null);
      });
    },
    onChange: function (fn) { listeners.push(fn); },
    _name: accountName,
    nameOf: nameOf
  };
}(this));
