/* The saved accounts (IPTV.accounts): Xtream panels and playlists, from a
 * link or from a file of the PC, each with lists of its own; which one is
 * in use; the move of an older version's one sign-in into the first
 * account; the playlist files, kept in the page's IndexedDB; and the lists
 * of the last accounts used, kept in memory so that a switch back is quick.
 * The list of accounts as drawn in Settings and in the chooser at start. */
(function (G) {
  'use strict';
  var I = G.IPTV, X = G.Xtream;
  var txt = I.txt, has = I.has, isObj = I.isObj;

  var KEY = 'iptv.accounts';
  var KEPT = 3;              // accounts whose lists stay in memory
  var FILES = 'tavrin-files';

  var A = I.accounts = {};

  /* ---------------- identity ---------------- */

  // The same server and user are the same account; its name is the one
  // the guide and the viewer's own arrangement are kept under.
  A.idOf = function (a) { return isObj(a) ? I.guide.nameOf(a) : ''; };

  function kindOf(a) { return a.file ? 'file' : a.m3u ? 'm3u' : 'xtream'; }

  // What the list shows of an account's server: scheme, host and port only
  // (an address may carry a user and password, a playlist's query a token).
  function where(a) {
    if (a.file) return txt(a.fileName);
    var m = /^([a-z]+:\/\/)(?:[^\/@?#]*@)?([^\/?#]*)/i.exec(txt(a.server));
    return m ? m[1] + m[2] : '';
  }

  /* ---------------- the store ---------------- */

  function read() {
    var v = I.load(KEY, null), out = { current: '', list: [] };
    if (!isObj(v) || !(v.list instanceof Array)) return out;
    for (var i = 0; i < v.list.length; i++) {
      var e = v.list[i];
      if (!isObj(e) || typeof e.id !== 'string' || typeof e.d !== 'string') continue;
      out.list.push({ id: e.id, name: txt(e.name), kind: txt(e.kind), server: txt(e.server), d: e.d });
    }
    out.current = typeof v.current === 'string' ? v.current : '';
    return out;
  }

  function write(st) { I.store(KEY, { v: 1, current: st.current, list: st.list }); }

  function find(st, id) {
    for (var i = 0; i < st.list.length; i++) if (st.list[i].id === id) return i;
    return -1;
  }

  A.list = function () { return read().list; };
  A.current = function () { return read().current; };
  A.has = function (id) { return find(read(), id) >= 0; };

  A.account = function (id) {
    var st = read(), i = find(st, id);
    return i < 0 ? null : I.unpackAccount(st.list[i].d);
  };

  // Keeps an account (a new one at the end, a known one in its place with
  // its name) and makes it the one in use. True when it is new.
  A.save = function (acc) {
    var st = read(), id = A.idOf(acc), i = find(st, id), d = I.packAccount(acc);
    if (!d) return false;
    var e = { id: id, name: i >= 0 ? st.list[i].name : '', kind: kindOf(acc), server: where(acc), d: d };
    if (i >= 0) st.list[i] = e;
    else st.list.push(e);
    st.current = id;
    write(st);
    return i < 0;
  };

  A.setCurrent = function (id) {
    var st = read();
    st.current = find(st, id) >= 0 ? id : '';
    write(st);
  };

  A.rename = function (id, name) {
    var st = read(), i = find(st, id);
    if (i < 0) return;
    st.list[i].name = txt(name).replace(/[\u0000-\u001f\u007f]+/g, ' ').replace(/^\s+|\s+$/g, '').substring(0, 60);
    write(st);
  };

  // The name shown: the viewer's, or the user, or where the lists come from.
  A.label = function (e) {
    if (e.name) return e.name;
    var a = I.unpackAccount(e.d) || {};
    return a.file ? txt(a.fileName) : a.m3u ? e.server.replace(/^[a-z]+:\/\//i, '') : txt(a.username);
  };

  // Forgets an account and everything kept for it, and nothing of any
  // other account.
  A.remove = function (id) {
    var st = read(), i = find(st, id);
    if (i < 0) return;
    var acc = I.unpackAccount(st.list[i].d);
    st.list.splice(i, 1);
    if (st.current === id) st.current = '';
    write(st);
    // every part kept for it, also those other parts of the page add
    try {
      var ls = G.localStorage, gone = [];
      for (var k = 0; k < ls.length; k++) if (ls.key(k).indexOf('iptv.a.' + id + '.') === 0) gone.push(ls.key(k));
      for (k = 0; k < gone.length; k++) ls.removeItem(gone[k]);
    } catch (e) { /* storage refused */ }
    var mine = I.load('iptv.mine', {});
    if (isObj(mine) && has(mine, id)) {
      delete mine[id];
      I.store('iptv.mine', mine);
    }
    var S = I.settings, changed = false;
    if (isObj(S.agents) && has(S.agents, id)) { delete S.agents[id]; changed = true; }
    if (isObj(S.guides) && has(S.guides, id)) { delete S.guides[id]; changed = true; }
    if (changed) I.saveSettings();
    delete memory[id];
    I.dropKeptLists(id);
    if (acc && acc.file) dropFile(acc.file);
  };

  /* ---------------- guide addresses of the account in use ---------------- */

  A.guides = function () {
    var all = I.settings.guides, id = A.idOf(X.getAccount());
    return isObj(all) && id && all[id] instanceof Array ? all[id] : [];
  };

  A.setGuides = function (list) {
    var S = I.settings, id = A.idOf(X.getAccount());
    if (!id) return;
    if (!isObj(S.guides)) S.guides = {};
    S.guides[id] = list;
    I.saveSettings();
  };

  /* ---------------- a profile of the version before accounts ---------------- */

  function moveLegacy(id) {
    var moved = false;
    for (var p = 0; p < I.DATA_PARTS.length; p++) {
      var k = 'iptv.' + I.DATA_PARTS[p], v = I.load(k, null);
      if (v === null) continue;
      moved = true;
      if (I.load('iptv.a.' + id + '.' + I.DATA_PARTS[p], null) === null) I.store('iptv.a.' + id + '.' + I.DATA_PARTS[p], v);
      try { G.localStorage.removeItem(k); } catch (e) { /* storage refused */ }
    }
    return moved;
  }

  // Lists that version left under the plain keys after signing out belong
  // to the first account signed in, as they did then: when it named no
  // account, or this one (accountId: its server or address, '|', its user).
  // True when there were some.
  A.adoptLegacy = function (acc, accountId) {
    var prev = I.load('iptv.accountId', '');
    if (read().list.length || (typeof prev === 'string' && prev && prev !== accountId)) return false;
    return moveLegacy(A.idOf(acc));
  };

  // Its one saved sign-in becomes the first account, and the lists it kept
  // under the plain keys become that account's.
  A.migrate = function () {
    if (I.load(KEY, null) !== null) return;
    var st = { current: '', list: [] }, old = I.loadAccount(), acc = null;
    if (isObj(old)) acc = X.parseAccount(old.m3u || old.server, old.username, old.password);
    if (acc) {
      var id = A.idOf(acc), d = I.packAccount(acc);
      if (d) moveLegacy(id);
      var S = I.settings;
      if (d && S.guideUrls instanceof Array) {
        S.guides = isObj(S.guides) ? S.guides : {};
        S.guides[id] = S.guideUrls;
        delete S.guideUrls;
        I.saveSettings();
      }
      if (d) {
        st.list.push({ id: id, name: '', kind: kindOf(acc), server: where(acc), d: d });
        st.current = id;
      }
    }
    write(st);
  };

  /* ---------------- lists kept in memory ---------------- */

  var memory = {}, used = [];

  A.keep = function (id, snap) {
    if (!id) return;
    memory[id] = snap;
    for (var i = used.length - 1; i >= 0; i--) if (used[i] === id) used.splice(i, 1);
    used.push(id);
    while (used.length > KEPT) delete memory[used.shift()];
  };
  A.kept = function (id) { return has(memory, id) ? memory[id] : null; };

  /* ---------------- playlist files ---------------- */

  // localStorage holds a few megabytes; a playlist file may hold tens.
  function db(cb) { I.openDb(FILES, 'files', cb); }

  function tx(mode, fn, done) {
    db(function (d) {
      if (!d) { done('storage'); return; }
      try {
        var t = d.transaction('files', mode), r = fn(t.objectStore('files'));
        t.oncomplete = function () { d.close(); done(null, r && r.result); };
        t.onerror = t.onabort = function () { d.close(); done('storage'); };
      } catch (e) {
        d.close();
        done('storage');
      }
    });
  }

  A.putFile = function (key, text, cb) { tx('readwrite', function (s) { return s.put(text, key); }, cb); };
  function dropFile(key) { tx('readwrite', function (s) { return s['delete'](key); }, function () {}); }

  I.fileText = function (key, cb) {
    tx('readonly', function (s) { return s.get(key); }, function (err, text) {
      cb(err || (typeof text === 'string' ? null : 'storage'), typeof text === 'string' ? text : null);
    });
  };

  // A file the viewer chose: its text, if it is a playlist at all.
  A.readFile = function (file, cb) {
    var r;
    try { r = new G.FileReader(); } catch (e) { cb('not-m3u'); return; }
    r.onload = function () {
      var text = typeof r.result === 'string' ? r.result : '';
      cb(text.indexOf('#EXTINF') < 0 ? 'not-m3u' : null, text);
    };
    r.onerror = function () { cb('not-m3u'); };
    r.readAsText(file);
  };

  /* ---------------- backup ---------------- */

  var FORMAT = 'tavrin-backup', VERSION = 1, ROUNDS = 200000;

  // A playlist link may carry the password in its query.
  function noPassword(a) {
    var out = I.extend({}, a);
    out.password = '';
    if (out.m3u) out.m3u = txt(out.m3u).replace(/([?&]password=)[^&#]*/ig, '$1');
    return out;
  }

  // Everything a backup holds, as one object: the accounts (a file's
  // playlist stays on its PC), each with its favourites and own arrangement
  // (hidden, ordered and locked), and the settings (the lock's PIN hash with them).
  A.backup = function (passwords) {
    var st = read(), mine = I.load('iptv.mine', {}), out = { format: FORMAT, version: VERSION, accounts: [] };
    for (var i = 0; i < st.list.length; i++) {
      var e = st.list[i], acc = I.unpackAccount(e.d);
      if (!acc || acc.file) continue;
      var rec = { name: e.name, account: passwords ? acc : noPassword(acc), favs: I.load('iptv.a.' + e.id + '.favs', []) };
      if (isObj(mine) && has(mine, e.id)) rec.mine = mine[e.id];
      out.accounts.push(rec);
    }
    out.settings = I.extend({}, I.settings);
    var lock = I.load('iptv.lock', null);
    if (lock !== null) out.lock = lock;
    return out;
  };

  var b64 = I.b64, unb64 = I.unb64;
  function utf8(s) {
    var b = unescape(encodeURIComponent(s)), out = new G.Uint8Array(b.length);
    for (var i = 0; i < b.length; i++) out[i] = b.charCodeAt(i);
    return out;
  }
  function fromUtf8(buf) {
    var bytes = new G.Uint8Array(buf), s = '';
    for (var i = 0; i < bytes.length; i++) s += String.fromCharCode(bytes[i]);
    return decodeURIComponent(escape(s));
  }

  // A key from the passphrase: PBKDF2 with the file's own salt.
  function keyOf(pass, salt) {
    var c = G.crypto.subtle;
    return c.importKey('raw', utf8(pass), 'PBKDF2', false, ['deriveKey']).then(function (base) {
      return c.deriveKey({ name: 'PBKDF2', salt: salt, iterations: ROUNDS, hash: 'SHA-256' }, base,
        { name: 'AES-GCM', length: 256 }, false, ['encrypt', 'decrypt']);
    });
  }

  // The backup file's text: plain JSON, or with a passphrase the whole of
  // it encrypted, so that not even a user name can be read.
  A.backupText = function (passwords, pass, cb) {
    var plain = JSON.stringify(A.backup(passwords));
    if (!passwords) { cb(null, plain); return; }
    var salt, iv;
    try {
      salt = G.crypto.getRandomValues(new G.Uint8Array(16));
      iv = G.crypto.getRandomValues(new G.Uint8Array(12));
      keyOf(pass, salt).then(function (key) {
        return G.crypto.subtle.encrypt({ name: 'AES-GCM', iv: iv }, key, utf8(plain));
      }).then(function (ct) {
        cb(null, JSON.stringify({ format: FORMAT, version: VERSION, salt: b64(salt), iv: b64(iv), data: b64(new G.Uint8Array(ct)) }));
      }, function () { cb('crypto'); });
    } catch (e) {
      cb('crypto');
    }
  };

  function checked(v, cb) {
    if (!isObj(v) || v.format !== FORMAT || typeof v.version !== 'number') { cb('damaged'); return null; }
    if (v.version > VERSION) { cb('newer'); return null; }
    return v;
  }

  // Reads a backup file's text: cb(err, backup) with err 'damaged',
  // 'newer', 'passphrase' (encrypted: ask for one and call again) or
  // 'wrong'. Nothing is changed here.
  // The text that says why a backup was refused.
  var BACKUP_ERRORS = { damaged: 'bkDamaged', newer: 'bkNewer', wrong: 'bkWrong', passphrase: 'bkNoPass' };
  A.backupError = function (err) { return I.t()[has(BACKUP_ERRORS, err) ? BACKUP_ERRORS[err] : 'bkDamaged']; };

  A.readBackup = function (text, pass, cb) {
    var v;
    try { v = JSON.parse(text); } catch (e) { cb('damaged'); return; }
    if (!checked(v, cb)) return;
    if (!has(v, 'data')) {
      if (!(v.accounts instanceof Array)) cb('damaged');
      else cb(null, v);
      return;
    }
    if (typeof v.data !== 'string' || typeof v.salt !== 'string' || typeof v.iv !== 'string') { cb('damaged'); return; }
    if (!pass) { cb('passphrase'); return; }
    var salt, iv, data;
    try {
      salt = unb64(v.salt);
      iv = unb64(v.iv);
      data = unb64(v.data);
    } catch (e) { cb('damaged'); return; }
    keyOf(pass, salt).then(function (key) {
      return G.crypto.subtle.decrypt({ name: 'AES-GCM', iv: iv }, key, data);
    }).then(function (buf) {
      var inner;
      try { inner = JSON.parse(fromUtf8(buf)); } catch (e) { cb('damaged'); return; }
      if (!checked(inner, cb)) return;
      if (!(inner.accounts instanceof Array)) cb('damaged');
      else cb(null, inner);
    }, function () { cb('wrong'); });
  };

  function mergeList(mineList, theirs) {
    var out = mineList instanceof Array ? mineList.slice() : [], seen = {};
    for (var i = 0; i < out.length; i++) if (isObj(out[i])) seen[I.key(out[i])] = true;
    for (var j = 0; theirs instanceof Array && j < theirs.length; j++) {
      if (isObj(theirs[j]) && !seen[I.key(theirs[j])]) out.push(theirs[j]);
    }
    return out;
  }

  // Puts a backup read by readBackup in place, account by account: the same
  // server and user are the same account, whose favourites are joined; what
  // this PC already has of an account stays. Returns the accounts taken.
  A.restore = function (b) {
    var st = read(), n = 0, mine = I.load('iptv.mine', {}), S = I.settings;
    if (!isObj(mine)) mine = {};
    for (var i = 0; i < b.accounts.length; i++) {
      var r = b.accounts[i], acc = isObj(r) && isObj(r.account) ? r.account : null;
      if (!acc || acc.file) continue;
      acc = acc.m3u ? { server: txt(acc.server), username: '', password: '', m3u: txt(acc.m3u) } :
        { server: txt(acc.server), username: txt(acc.username), password: txt(acc.password) };
      var id = A.idOf(acc), at = find(st, id), d = I.packAccount(acc);
      if (!d || !/^https?:\/\//i.test(acc.server)) continue;
      if (at < 0) st.list.push({ id: id, name: txt(r.name).substring(0, 60), kind: kindOf(acc), server: where(acc), d: d });
      else if (acc.password && !I.unpackAccount(st.list[at].d).password) st.list[at].d = d;
      var fk = 'iptv.a.' + id + '.favs';
      I.store(fk, mergeList(I.load(fk, []), r.favs));
      if (isObj(r.mine) && !has(mine, id)) mine[id] = r.mine;
      n++;
    }
    write(st);
    I.store('iptv.mine', mine);
    if (I.mineForget) I.mineForget();
    if (isObj(b.settings)) {
      for (var k in b.settings) {
        if (!has(b.settings, k)) continue;
        var v = b.settings[k];
        if ((k === 'agents' || k === 'guides' || k === 'sort') && isObj(v)) S[k] = I.extend(I.extend({}, v), isObj(S[k]) ? S[k] : {});
        else S[k] = v;
      }
      I.saveSettings();
    }
    if (has(b, 'lock') && I.load('iptv.lock', null) === null) I.store('iptv.lock', b.lock);
    if (I.dataOwner()) I.useAccountData(I.dataOwner());
    return n;
  };

  /* ---------------- the list as drawn ---------------- */

  var KINDS = { xtream: 'Xtream', m3u: 'M3U', file: 'M3U' };

  // One row per account (its name, kind and server, a mark on the one in
  // use) and "Add account" last. With actions, each account row has a
  // rename and a remove button; col is the focused part of row at.
  A.html = function (at, col, actions, active) {
    var T = I.t(), esc = I.esc, st = read(), h = '';
    for (var i = 0; i < st.list.length; i++) {
      var e = st.list[i], on = active && i === at, cur = e.id === st.current;
      h += '<div class="arow' + (cur ? ' current' : '') + '" data-acc="' + i + '">' +
        '<div class="acc-main' + (on && col === 0 ? ' focused' : '') + '" data-col="0">' +
        '<span class="acc-name">' + esc(A.label(e)) + '</span>' +
        (cur && actions ? '<span class="acc-mark">' + esc(T.accInUse) + '</span>' : '') +
        '<span class="acc-where"><span class="acc-kind">' + esc(e.kind === 'file' ? T.accFile : KINDS[e.kind] || '') +
        '</span> <span dir="ltr">' + esc(e.server) + '</span></span></div>' +
        (actions ? '<div class="acc-btn' + (on && col === 1 ? ' focused' : '') + '" data-col="1">' + esc(T.accRename) + '</div>' +
          '<div class="acc-btn' + (on && col === 2 ? ' focused' : '') + '" data-col="2">' + esc(T.accRemove) + '</div>' : '') +
        '</div>';
    }
    return h + '<div class="arow add" data-acc="' + st.list.length + '"><div class="acc-main' +
      (active && at === st.list.length ? ' focused' : '') + '" data-col="0">+ ' + esc(T.accAdd) + '</div></div>';
  };

  // The row and part of the list under a pointer: [row, col], or null.
  A.hit = function (node) {
    var col = 0;
    for (; node && node.nodeType === 1; node = node.parentNode) {
      var c = node.getAttribute('data-col'), r = node.getAttribute('data-acc');
      if (c !== null) col = +c;
      if (r !== null) return [+r, col];
    }
    return null;
  };

  A.migrate();
  if (A.current()) I.useAccountData(A.current());
}(this));
