/* Entry code: the sign-in screen and flow, the exit question, key routing,
 * the wheel, visibility, the clock, forwarding of the support log to the
 * host, the brand, and the start sequence. Last script of the page. */
(function (g) {
  'use strict';
  var I = g.IPTV = g.IPTV || {};
  var X = g.Xtream;
  var doc = g.document;

  var LOG_KEEP = 150;     // pending support-log lines kept for the host
  var LOG_DELAY = 3000;   // batch interval of the forwarding
  var WHEEL_GAP = 150;    // one wheel step per this many ms at most
  var BRIDGES_KEPT = 4;

  // sign-in state: the account of the attempt in flight, if any
  var focus = 0, attempt = 0, busy = false, busyId = '';
  // where Back on the sign-in screen leads: '' (the exit question),
  // 'accounts' (account backId and its Accounts list) or 'chooser'
  var backTo = '', backId = '';
  // the chooser at start
  var chosen = 0;
  // exit question
  var exitOpen = false, exitFocus = 1;
  // support-log forwarding
  var pending = [], logTimer = null, armed = false, bridges = [];
  var lastWheel = 0;

  var app = I.app = I.app || {};
  if (I.info === undefined) I.info = null;

  var now = I.now, setText = I.setText, setClass = I.setClass;
  function el(id) { return doc.getElementById(id); }
  function hide(line) { return X && X.hide ? X.hide(line) : String(line); }
  function log(line) { I.diag(hide(line)); }
  function message(err) { return err && err.message ? err.message : String(err); }

  function inputs() { return [el('fServer'), el('fUser'), el('fPass')]; }
  // Below the sign-in button (position 3): the playlist file (4) and a
  // backup to restore (5), each a button that opens a file chooser.
  var FILE_BUTTONS = ['fFileBtn', 'fRestoreBtn'], LAST = 5;
  var A = I.accounts;

  // The box that shows the focus of a sign-in position: the field's label,
  // or the button's box.
  function loginBoxes() {
    var ins = inputs(), out = [];
    for (var i = 0; i < ins.length; i++) out.push(ins[i] ? ins[i].parentNode : null);
    var b = el('fLogin'), f = el('fFileBtn'), r = el('fRestoreBtn');
    out.push(b ? b.parentNode : null, f ? f.parentNode : null, r ? r.parentNode : null);
    return out;
  }

  /* ---------------- sign-in screen ---------------- */

  // The message line; a sign-in in flight is shown as work, not as an error.
  function setMessage(msg, working) {
    setText('loginMsg', msg);
    setClass(el('loginMsg'), 'working', !!working);
  }

  function drawLogin(msg) {
    var T = I.t();
    setText('loginTitle', T.loginTitle);
    setText('lServer', T.server);
    setText('lUser', T.username);
    setText('lPass', T.password);
    setText('fLogin', T.login);
    setText('fFileBtn', T.fileBtn);
    setText('fRestoreBtn', T.restoreBtn);
    setText('lRestorePass', T.bkPassAsk);
    setText('loginHint', T.loginHint);
    if (msg !== undefined) setMessage(msg, busy);
    var boxes = loginBoxes();
    for (var i = 0; i < boxes.length; i++) setClass(boxes[i], 'focused', i === focus);
  }

  // blank: a new account is to be added, nothing is filled in
  function openLogin(msg, blank) {
    I.show('login');
    if (restoring) endRestorePass();
    var a = null;
    try { a = blank ? null : I.loadAccount(); } catch (e) { a = null; }
    var ins = inputs();
    if (a && typeof a === 'object' && !a.file) {
      var vals = [a.m3u || a.server, a.username, a.password];
      for (var i = 0; i < 3; i++) {
        if (ins[i] && !ins[i].value && vals[i]) ins[i].value = String(vals[i]);
      }
    }
    focus = ins[0] && ins[0].value ? 3 : 0;
    drawLogin(msg);
  }

  function errorText(err) {
    var T = I.t();
    err = String(err);
    if (err === 'auth') return T.errAuth;
    if (err === 'not-m3u') return T.errM3u;
    if (err === 'storage') return T.errFile;
    if (err === 'status:Expired') return T.errExpired;
    if (err === 'status:Banned' || err === 'status:Disabled') return T.errBanned;
    if (err.indexOf('status:') === 0) return T.errStatus + err.substring(7);
    return T.errNet;
  }

  function submit() {
    var ins = inputs();
    var a = X.parseAccount(ins[0].value, ins[1].value, ins[2].value);
    if (a) {
      ins[0].value = a.m3u || a.server;
      ins[1].value = a.username;
      ins[2].value = a.password;
    }
    if (a && sameAsSaved(a)) return;
    signIn(a, false);
  }

  // Adding an account that is already saved (same server and user) is
  // switching to it.
  function sameAsSaved(a) {
    var id = A.idOf(a);
    if (!backTo || !A.has(id)) return false;
    I.toast(I.t().accSame);
    app.useAccount(id);
    return true;
  }

  // A playlist file of the PC: a new account whose lists are read from the
  // page's own copy of the file. Nothing is kept of a file that is not a
  // playlist.
  function addFile(file) {
    if (!file) return;
    cancelSignIn();
    setMessage(I.t().loggingIn, true);
    A.readFile(file, function (err, text) {
      if (err) { setMessage(errorText(err)); return; }
      var name = String(file.name || 'playlist.m3u');
      var key = 'file:' + name + ':' + (file.size || text.length);
      var acc = { server: '', username: '', password: '', m3u: key, file: key, fileName: name };
      if (sameAsSaved(acc)) return;
      A.putFile(key, text, function (err2) {
        if (err2) { setMessage(errorText('storage')); return; }
        signIn(acc, true);
      });
    });
  }

  function accountId(a) { return (a.m3u || a.server) + '|' + a.username; }

  // Drops the sign-in in flight: its answer, whenever it comes, is ignored.
  function cancelSignIn() {
    attempt++;
    busy = false;
    busyId = '';
  }

  function signIn(acc, quiet) {
    if (!acc) { cancelSignIn(); openLogin(I.t().errFields); return; }
    // A second OK on the same account is the same sign-in; another account
    // (a corrected address, say) replaces the one in flight, so a server
    // that never answers does not hold the screen.
    var id = accountId(acc) + '|' + acc.password;
    if (busy && id === busyId) return;
    busy = true;
    busyId = id;
    var mine = ++attempt, t0 = now();
    leaveAccount(A.idOf(acc));
    X.setAccount(acc);
    nameServer(acc);
    // Quiet, the screen already says it is signing in.
    if (!quiet) setMessage(I.t().loggingIn, true);
    else setClass(el('loginMsg'), 'working', true);
    X.login(function (err, reply) {
      if (mine !== attempt) return;
      busy = false;
      busyId = '';
      if (err) {
        if (I.screen === 'login' || !I.info) openLogin(errorText(err));
        return;
      }
      I.info = reply;
      if (A.adoptLegacy(acc, accountId(acc))) I.useAccountData(A.idOf(acc));
      I.store('iptv.accountId', accountId(acc));
      A.save(acc);
      I.saveAccount(acc);
      backTo = '';
      log('signed in in ' + (now() - t0) + ' ms' + (X.usingService() ? ' (tv service)' : ' (direct)'));
      enter(acc, true);
    });
  }

  function nameServer(acc) {
    if (typeof I.nameServer === 'function' && !acc.file) I.nameServer(acc.m3u || acc.server);
  }

  // The first screen of the account just signed in or switched to.
  function enter(acc, autoplay) {
    guard('start', function () { startBrowse(acc); });
    guard('guide', function () { I.guide.start(false); });
    if (autoplay && I.settings && I.settings.autoplay && I.last && I.last.live && I.browse && I.browse.playLast) {
      guard('autoplay', function () { I.browse.playLast(); });
    }
  }

  // Another account is about to take the place of the one in use: the
  // lists of the one in use are kept aside in memory, and every list of
  // the page becomes the next one's.
  function leaveAccount(next) {
    var cur = I.dataOwner();
    if (next === cur) return;
    if (I.info && cur) {
      A.keep(cur, { data: I.dataSnapshot(), info: I.info, playlist: X.playlist() });
    }
    I.info = null;
    I.guide.stop();
    if (I.guideGrid) I.guideGrid.close();
    I.resetData();
    I.adultCats = {};
    I.useAccountData(next);
  }

  /* ---------------- several accounts ---------------- */

  // Switches to a saved account: at once with the lists kept in memory
  // (the server is asked again behind them, and a server that does not
  // answer is only said), else through a sign-in whose failure leads back
  // to the Accounts list.
  app.useAccount = function (id) {
    var acc = A.account(id);
    if (!acc) return;
    cancelSignIn();
    var prev = I.info ? I.dataOwner() : '';
    if (prev === id) {
      A.setCurrent(id);
      backTo = '';
      if (I.browse && I.browse.start) I.browse.start();
      return;
    }
    var kept = A.kept(id);
    if (!kept) {
      if (prev) { backTo = 'accounts'; backId = prev; } else if (A.list().length > 1) backTo = 'chooser';
      else backTo = '';
      var ins = inputs();
      ins[0].value = acc.file ? '' : acc.m3u || acc.server;
      ins[1].value = acc.username || '';
      ins[2].value = acc.password || '';
      openLogin(I.t().loggingIn);
      signIn(acc, true);
      return;
    }
    leaveAccount(id);
    X.setAccount(acc);
    X.adoptPlaylist(kept.playlist);
    I.dataRestore(kept.data);
    I.info = kept.info;
    nameServer(acc);
    A.setCurrent(id);
    I.saveAccount(acc);
    backTo = '';
    enter(acc, false);
    var mine = attempt;
    X.login(function (err, reply) {
      if (mine !== attempt || I.dataOwner() !== id) return;
      // a playlist that could not be read again stays as it was
      if (!X.playlist()) X.adoptPlaylist(kept.playlist);
      if (err) {
        log('switch: the server did not answer (' + err + '), the kept lists stay');
        I.toast(I.t().accOffline, 6000);
        return;
      }
      I.info = reply;
    });
  };

  // The sign-in screen for one more account; Back returns.
  app.addAccount = function () {
    cancelSignIn();
    backId = I.info ? I.dataOwner() : '';
    backTo = backId ? 'accounts' : A.list().length ? 'chooser' : '';
    var ins = inputs();
    for (var i = 0; i < ins.length; i++) ins[i].value = '';
    openLogin('', true);
    focus = 0;
    drawLogin();
  };

  // Removes a saved account and all that was kept for it; the account in
  // use gives its place to another, or to the sign-in screen.
  app.removeAccount = function (id) {
    var inUse = id === I.dataOwner();
    A.remove(id);
    I.toast(I.t().accRemoved);
    if (!inUse) return;
    cancelSignIn();
    I.info = null;
    I.guide.stop();
    if (I.guideGrid) I.guideGrid.close();
    I.resetData();
    I.useAccountData('');
    try { g.localStorage.removeItem('iptv.account'); } catch (e) { /* storage refused */ }
    var rest = A.list();
    if (rest.length) { app.useAccount(rest[0].id); return; }
    backTo = '';
    var ins = inputs();
    for (var i = 0; i < ins.length; i++) ins[i].value = '';
    openLogin('', true);
  };

  function goBack() {
    var to = backTo;
    backTo = '';
    if (to === 'chooser') { openChooser(); return; }
    app.useAccount(backId);
    if (I.browse && I.browse.openAccounts) I.browse.openAccounts();
  }

  /* ---------------- the chooser at start ---------------- */

  function drawChooser() {
    var T = I.t();
    setText('chooserTitle', T.accChoose);
    el('chooserList').innerHTML = A.html(chosen, 0, false, true);
  }

  function openChooser() {
    I.show('chooser');
    var list = A.list(), cur = A.current();
    chosen = 0;
    for (var i = 0; i < list.length; i++) if (list[i].id === cur) chosen = i;
    drawChooser();
  }

  function choose(i) {
    var list = A.list();
    if (i < list.length) app.useAccount(list[i].id);
    else app.addAccount();
  }

  function chooserKey(e) {
    var K = I.K, code = e.keyCode, n = A.list().length + 1;
    if (code === K.UP || code === K.DOWN) {
      e.preventDefault();
      chosen = Math.max(0, Math.min(n - 1, chosen + (code === K.UP ? -1 : 1)));
      drawChooser();
    } else if (code === K.OK) {
      e.preventDefault();
      choose(chosen);
    } else if (code === K.BACK || code === K.ESC) {
      e.preventDefault();
      app.exitApp();
    }
  }

  // Until the browse screen is built, a signed-in page shows who is signed
  // in and waits in the browse section.
  function startBrowse(acc) {
    if (I.browse && typeof I.browse.start === 'function') { I.browse.start(); return; }
    I.show('browse');
    var T = I.t();
    setText('title', T.user + ': ' + (acc.username || (I.info && I.info.user_info && I.info.user_info.username) || ''));
    setText('contentMsg', T.empty);
    var m = el('contentMsg');
    if (m) m.hidden = false;
    setText('hints', T.hintsDash);
  }

  function loginKey(e) {
    var K = I.K, code = e.keyCode, ins = inputs();
    if (doc.activeElement === el('fRestorePass')) {
      if (code === K.OK) { e.preventDefault(); restoreText(restoring, el('fRestorePass').value); }
      else if (code === K.BACK || code === K.ESC) { e.preventDefault(); endRestorePass(); drawLogin(''); }
      return;
    }
    // The two file buttons hold the page's real focus while they have the
    // sign-in's: OK is then the button's own click, the viewer's gesture
    // that the browser asks for before it opens the PC's file chooser.
    var fileAt = FILE_BUTTONS.indexOf(doc.activeElement ? doc.activeElement.id : '');
    if (fileAt >= 0) {
      if (code === K.OK) return;
      if (code === K.UP || code === K.DOWN) { focus = 4 + fileAt; doc.activeElement.blur(); }
    }
    var typing = -1;
    for (var i = 0; i < 3; i++) if (ins[i] && doc.activeElement === ins[i]) typing = i;
    if (typing >= 0) {
      if (code !== K.UP && code !== K.DOWN && code !== K.OK && code !== K.BACK) return;
      e.preventDefault();
      ins[typing].blur();
      focus = typing;
      if (code === K.UP) focus = Math.max(0, focus - 1);
      else if (code !== K.BACK) focus = Math.min(LAST, focus + 1);
      drawLogin();
      return;
    }
    if (code === K.UP || code === K.DOWN) {
      e.preventDefault();
      focus = code === K.UP ? Math.max(0, focus - 1) : Math.min(LAST, focus + 1);
      drawLogin();
      if (focus > 3) el(FILE_BUTTONS[focus - 4]).focus();
    } else if (code === K.OK) {
      e.preventDefault();
      if (focus === 3) { submit(); return; }
      if (focus > 3) { el(FILE_BUTTONS[focus - 4]).click(); return; }
      drawLogin();
      if (ins[focus]) ins[focus].focus();
    } else if (code === K.BACK || code === K.ESC) {
      // Back first stops a sign-in in flight; the next Back asks to leave.
      if (busy) {
        e.preventDefault();
        cancelSignIn();
        drawLogin('');
      } else if (backTo) {
        e.preventDefault();
        goBack();
      } else {
        app.exitApp();
      }
    }
  }

  /* ---------------- a backup restored at the sign-in ---------------- */

  // A clean profile gets its accounts back from a backup file without
  // signing in first; an encrypted file asks its passphrase in a field of
  // the same card.
  var restoring = '';

  function endRestorePass() {
    restoring = '';
    var f = el('fRestorePass');
    f.value = '';
    f.blur();
    el('restorePassBox').hidden = true;
  }

  function restoreText(text, pass) {
    A.readBackup(text, pass, function (err, b) {
      if (err === 'passphrase' && pass === null) {
        restoring = text;
        el('restorePassBox').hidden = false;
        el('fRestorePass').focus();
        drawLogin('');
        return;
      }
      if (err) { drawLogin(A.backupError(err)); if (err === 'wrong') el('fRestorePass').select(); return; }
      endRestorePass();
      var n = A.restore(b), list = A.list();
      if (app.applyLang) app.applyLang();
      I.toast(I.fill(I.t().bkDone, { n: n }), 4000);
      if (list.length > 1) openChooser();
      else if (list.length === 1) app.useAccount(list[0].id);
      else drawLogin('');
    });
  }

  function restoreFile(file) {
    if (!file) return;
    var r;
    try { r = new g.FileReader(); } catch (e) { return; }
    r.onload = function () { restoreText(typeof r.result === 'string' ? r.result : '', null); };
    r.onerror = function () { drawLogin(A.backupError('damaged')); };
    r.readAsText(file);
  }

  /* ---------------- sign out ---------------- */

  // Signs out of the account in use and keeps it saved.
  app.logout = function () {
    try { g.localStorage.removeItem('iptv.account'); } catch (e) { /* storage refused */ }
    A.setCurrent('');
    backTo = '';
    cancelSignIn();
    I.info = null;
    I.guide.stop();
    if (I.guideGrid) I.guideGrid.close();
    I.resetData();
    var p = el('fPass');
    if (p) p.value = '';
    openLogin('');
  };

  /* ---------------- exit question ---------------- */

  function drawExit() {
    var T = I.t();
    setText('exitTitle', T.exitAsk);
    setText('exitYes', T.exitYes);
    setText('exitNo', T.exitNo);
    setClass(el('exitYes'), 'focused', exitFocus === 0);
    setClass(el('exitNo'), 'focused', exitFocus === 1);
  }

  function closeExit() {
    exitOpen = false;
    var b = el('exitBox');
    if (b) b.hidden = true;
  }

  function leave() {
    closeExit();
    try { g.close(); } catch (e) { /* the browser keeps the window */ }
  }

  app.exitApp = function () {
    if (exitOpen) { leave(); return; }
    exitOpen = true;
    exitFocus = 1;
    drawExit();
    var b = el('exitBox');
    if (b) b.hidden = false;
  };

  function exitKey(e) {
    var K = I.K, code = e.keyCode;
    e.preventDefault();
    if (code === K.BACK || code === K.ESC) leave();
    else if (code === K.LEFT || code === K.RIGHT) { exitFocus = 1 - exitFocus; drawExit(); }
    else if (code === K.OK) { if (exitFocus === 0) leave(); else closeExit(); }
  }

  /* ---------------- language ---------------- */

  app.applyLang = function () {
    var lang = I.settings && I.settings.lang ? String(I.settings.lang) : 'ar';
    var root = el('app');
    if (root) {
      root.setAttribute('dir', I.rtl() ? 'rtl' : 'ltr');
      root.setAttribute('lang', lang);
    }
    if (I.details && I.details.applyLang) guard('lang', function () { I.details.applyLang(); });
    if (I.browse && I.browse.applyLang) guard('lang', function () { I.browse.applyLang(); });
    if (I.screen === 'login') drawLogin();
    if (I.screen === 'chooser') drawChooser();
  };

  /* ---------------- keys, wheel, visibility, clock ---------------- */

  function guard(what, fn) {
    try { fn(); } catch (err) { log('ERROR ' + what + ': ' + message(err)); }
  }

  function placeholderKey(e) {
    var K = I.K;
    if (e.keyCode === K.BACK || e.keyCode === K.ESC) { e.preventDefault(); app.exitApp(); }
  }

  function route(e) {
    if (exitOpen) { exitKey(e); return; }
    // the PIN dialog stands over every screen and takes every key
    if (I.lock && I.lock.shown()) { I.lock.key(e); return; }
    var s = I.screen;
    try {
      if (I.guideGrid && I.guideGrid.isOpen()) I.guideGrid.key(e);
      else if (s === 'login') loginKey(e);
      else if (s === 'chooser') chooserKey(e);
      else if (s === 'browse') {
        if (I.browse && I.browse.key) I.browse.key(e);
        else placeholderKey(e);
      } else if (s === 'movie') I.details.movieKey(e);
      else if (s === 'seriesPage') I.details.seriesKey(e);
      else if (s === 'player') I.player.key(e);
    } catch (err) {
      log('ERROR key ' + e.keyCode + ' on ' + s + ': ' + message(err));
    }
  }

  function onWheel(e) {
    var dy = e.deltaY;
    if (!dy) return;
    var t = now();
    if (t - lastWheel < WHEEL_GAP) return;
    lastWheel = t;
    e.preventDefault();
    if (I.screen === 'player' && !exitOpen && !(I.lock && I.lock.shown()) && I.player.wheel(e)) return;
    var code = dy > 0 ? I.K.DOWN : I.K.UP;
    route({
      type: 'keydown', keyCode: code, which: code, key: dy > 0 ? 'ArrowDown' : 'ArrowUp',
      target: e.target, defaultPrevented: false,
      preventDefault: function () {}, stopPropagation: function () {}, stopImmediatePropagation: function () {}
    });
  }

  function tick() {
    setText('clock', I.clock(now()));
    if (I.player && I.player.tick) guard('tick', function () { I.player.tick(); });
  }
  // A change of the clock's setting shows at once.
  app.tick = tick;

  /* ---------------- support-log forwarding ---------------- */

  function service() { return I.BRAND && I.BRAND.service ? String(I.BRAND.service) : ''; }

  function sink(line) {
    pending.push(line);
    if (pending.length > LOG_KEEP) pending.splice(0, pending.length - LOG_KEEP);
    if (!armed && (/ERROR|error|failed|tv service/.test(line) || (X && X.usingService()))) arm();
    if (armed && !logTimer) logTimer = setTimeout(flush, LOG_DELAY);
  }

  // From now on the host sees everything, starting with the whole log so far
  // (lines written before forwarding was installed included).
  function arm() {
    armed = true;
    pending = I.diagLines.slice(-LOG_KEEP);
  }

  function flush() {
    logTimer = null;
    if (!pending.length || typeof g.PalmServiceBridge !== 'function') { pending = []; return; }
    var lines = [];
    // the host masks too; nothing of the account should leave the page
    for (var i = 0; i < pending.length; i++) lines.push(hide(pending[i]));
    pending = [];
    try {
      var b = new g.PalmServiceBridge();
      bridges.push(b);
      if (bridges.length > BRIDGES_KEPT) bridges.shift();
      b.onservicecallback = function () {};
      b.call('luna://' + service() + '/log', JSON.stringify({ lines: lines }));
    } catch (e) { /* forwarding is best effort */ }
  }

  I.diagFlush = function () {
    if (!armed) arm();
    clearTimeout(logTimer);
    flush();
  };

  /* ---------------- brand ---------------- */

  function drawBrand() {
    var B = I.BRAND || {}, mark = B.mark ? String(B.mark) : 'play';
    doc.title = B.name;
    var marks = doc.getElementsByClassName('brand-mark');
    for (var i = 0; i < marks.length; i++) {
      marks[i].innerHTML = mark === 'tavrin' ? I.icon('tavrin') : '\u25B6';
      marks[i].className = 'brand-mark mark-' + mark;
    }
    var names = doc.getElementsByClassName('brand-name');
    for (var j = 0; j < names.length; j++) names[j].textContent = B.name;
  }

  /* ---------------- page hook ---------------- */

  g.IptvApp = {
    state: function () {
      var s = { screen: I.screen, tab: '', zone: '', items: 0, homeRows: [], dash: '', search: '', player: null };
      if (I.browse && I.browse.state) {
        try { I.extend(s, I.browse.state()); } catch (e) { /* partial state */ }
      }
      try { s.player = I.player && I.player.state ? I.player.state() : null; } catch (e) { s.player = null; }
      try { s.guide = I.guideGrid.state(); } catch (e) { s.guide = null; }
      return s;
    },
    search: function (text) {
      if (I.browse && I.browse.setSearch) I.browse.setSearch(String(text));
    }
  };

  /* ---------------- start ---------------- */

  function start() {
    drawBrand();
    I.diagSink = sink;
    var sc = g.screen;
    I.diag('--- IPTV ' + I.VERSION + ' started | ' + g.navigator.userAgent + ' | screen ' +
      (sc && sc.width ? sc.width + 'x' + sc.height : '?') + ' | window ' + g.innerWidth + 'x' + g.innerHeight);

    var parts = ['lock', 'browse', 'details', 'player'];
    for (var i = 0; i < parts.length; i++) {
      var p = I[parts[i]];
      if (p && typeof p.init === 'function') guard('init ' + parts[i], function () { p.init(); });
    }

    var ins = inputs();
    for (var k = 0; k < ins.length; k++) {
      (function (idx) {
        if (ins[idx]) ins[idx].addEventListener('focus', function () { focus = idx; drawLogin(); });
      })(k);
    }
    el('fLogin').addEventListener('click', function () { focus = 3; drawLogin(); submit(); });
    el('fFile').addEventListener('change', function () {
      var f = el('fFile'), file = f.files && f.files[0];
      f.value = '';
      addFile(file);
    });
    el('fFileBtn').addEventListener('click', function () { el('fFile').click(); });
    el('fRestore').addEventListener('change', function () {
      var f = el('fRestore'), file = f.files && f.files[0];
      f.value = '';
      restoreFile(file);
    });
    el('fRestoreBtn').addEventListener('click', function () { el('fRestore').click(); });
    for (var fb = 0; fb < FILE_BUTTONS.length; fb++) {
      (function (at) {
        el(FILE_BUTTONS[at]).addEventListener('focus', function () { focus = 4 + at; drawLogin(); });
      })(fb);
    }
    el('chooserList').addEventListener('click', function (e) {
      var at = A.hit(e.target);
      if (at) choose(at[0]);
    });
    el('chooserList').addEventListener('mouseover', function (e) {
      var at = A.hit(e.target);
      if (at && at[0] !== chosen && I.hovering(e)) { chosen = at[0]; drawChooser(); }
    });
    el('exitYes').addEventListener('click', leave);
    el('exitNo').addEventListener('click', closeExit);
    doc.addEventListener('keydown', route);
    doc.addEventListener('wheel', onWheel, { passive: false });
    doc.addEventListener('visibilitychange', function () {
      if (I.player && I.player.visibility) guard('visibility', function () { I.player.visibility(!!doc.hidden); });
    });

    setInterval(tick, 1000);
    setText('date', I.dateText(now()));
    setText('clock', I.clock(now()));

    app.applyLang();

    // Several accounts: the viewer chooses; one: it signs in as before.
    var list = A.list(), cur = A.current(), acc = null;
    if (list.length > 1) { openChooser(); return; }
    if (list.length === 1 && list[0].id === cur) acc = A.account(cur);
    if (acc && !acc.file) acc = X.parseAccount(acc.m3u || acc.server, acc.username, acc.password);
    if (acc) {
      openLogin(I.t().loggingIn);
      signIn(acc, true);
    } else {
      openLogin('');
    }
  }

  if (doc.readyState === 'loading') doc.addEventListener('DOMContentLoaded', start);
  else start();
})(this);
