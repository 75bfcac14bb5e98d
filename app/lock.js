/*
 * The parental lock (IPTV.lock): the PIN kept only as a salted PBKDF2 hash
 * in iptv.lock, global to the install; the wait after five wrong PINs,
 * kept across a reload; the opening that a right PIN gives for the rest of
 * the page's session; and the PIN dialog over the whole application (four
 * digit boxes, a pad for the pointer, the number keys). What is locked is
 * the data layer's to say (IPTV.catLocked, IPTV.itemLocked); this unit
 * says whether that counts now, and asks.
 */
(function (G) {
  'use strict';
  var I = G.IPTV = G.IPTV || {};
  var L = I.lock = I.lock || {};
  var doc = G.document;

  var KEY = 'iptv.lock';
  var ITER = 100000;         // PBKDF2 rounds: a fraction of a second on a PC
  var SALT = 16;             // bytes of salt
  var LEN = 4;               // digits of a PIN
  var TRIES = 5;             // wrong PINs in a row before the wait
  var WAIT_MS = 60000;
  var PAD = ['1', '2', '3', '4', '5', '6', '7', '8', '9', 'del', '0', 'ok', 'back'];
  var COLS = 3;

  var rec = null;            // the stored record, null without a PIN
  var opened = false;        // a right PIN was given in this session
  var box = null;            // the dialog while it is open
  var tick = null;

  function T() { return I.t(); }
  function $(id) { return I.$(id); }

  /* ---------------- the hash ---------------- */

  var b64 = I.b64, unb64 = I.unb64;

  // A PIN is digits only, so its bytes are its character codes.
  function bytesOf(pin) {
    var out = new G.Uint8Array(pin.length);
    for (var i = 0; i < pin.length; i++) out[i] = pin.charCodeAt(i) & 0xff;
    return out;
  }

  // The hash of a PIN with a salt (base64) in base64; a promise. Without
  // WebCrypto (a page not in a secure context) or with a damaged salt it
  // fails as a promise too, so that the dialog never waits for nothing.
  L.hash = function (pin, salt, iter) {
    try {
      var S = G.crypto.subtle;
      return S.importKey('raw', bytesOf(pin), { name: 'PBKDF2' }, false, ['deriveBits']).then(function (k) {
        return S.deriveBits({ name: 'PBKDF2', hash: 'SHA-256', salt: unb64(salt), iterations: iter }, k, 256);
      }).then(function (bits) { return b64(new G.Uint8Array(bits)); });
    } catch (e) {
      return G.Promise.reject(e);
    }
  };

  // A new record for a PIN, with a salt of its own; a promise.
  L.make = function (pin) {
    var salt;
    try { salt = b64(G.crypto.getRandomValues(new G.Uint8Array(SALT))); } catch (e) { return G.Promise.reject(e); }
    return L.hash(pin, salt, ITER).then(function (hash) { return { v: 1, salt: salt, iter: ITER, hash: hash }; });
  };

  // Whether pin is the record's; a promise of true or false.
  L.check = function (r, pin) {
    return L.hash(pin, r.salt, r.iter).then(function (h) { return h === r.hash; });
  };

  // A stored value as a record, or null: anything damaged counts as no PIN.
  L.parse = function (v) {
    if (!I.isObj(v) || v.v !== 1 || typeof v.salt !== 'string' || typeof v.hash !== 'string' || !v.salt || !v.hash) return null;
    if (typeof v.iter !== 'number' || !(v.iter >= 1000 && v.iter <= 10000000) || Math.floor(v.iter) !== v.iter) return null;
    try { G.atob(v.salt); G.atob(v.hash); } catch (e) { return null; }
    var r = { v: 1, salt: v.salt, iter: v.iter, hash: v.hash };
    if (typeof v.fails === 'number' && v.fails > 0 && v.fails < TRIES) r.fails = Math.floor(v.fails);
    if (typeof v.until === 'number' && isFinite(v.until)) r.until = v.until;
    return r;
  };

  /* ---------------- wrong PINs and the wait ---------------- */

  // The record after a wrong PIN at time t: the fifth in a row starts the
  // wait, and the count begins again after it.
  L.afterWrong = function (r, t) {
    var out = { v: r.v, salt: r.salt, iter: r.iter, hash: r.hash }, n = (r.fails > 0 ? r.fails : 0) + 1;
    if (n >= TRIES) out.until = t + WAIT_MS;
    else out.fails = n;
    return out;
  };

  // Whole seconds still to wait at time t, 0 when none. A clock set back
  // never makes the wait longer than one wait.
  L.waitLeft = function (r, t) {
    var left = r && typeof r.until === 'number' ? r.until - t : 0;
    if (!(left > 0)) return 0;
    return Math.ceil(Math.min(left, WAIT_MS) / 1000);
  };

  function save(r) {
    rec = r;
    if (r) I.store(KEY, r);
    else I.store(KEY, undefined);
  }

  /* ---------------- what the rest of the page asks ---------------- */

  L.load = function () { rec = L.parse(I.load(KEY, null)); };
  L.on = function () { return !!rec; };
  L.shown = function () { return !!box; };

  // Locked now: a PIN is set and was not given in this session.
  L.needsCat = function (tab, id) { return !!rec && !opened && I.catLocked(tab, id); };
  L.needs = function (tab, item) { return !!rec && !opened && I.itemLocked(tab, item); };
  // The mark: locked while a PIN is set, also once opened.
  L.markCat = function (tab, id) { return !!rec && I.catLocked(tab, id); };
  L.mark = function (tab, item) { return !!rec && I.itemLocked(tab, item); };
  L.markHtml = function () { return '<span class="lk-mark">' + I.icon('lock') + '</span>'; };

  // Runs done now when nothing is locked, else once the right PIN is given
  // (force: asked even when this session has it, for changes of locks).
  // Back gives up and runs nothing.
  L.ask = function (done, force) {
    if (!rec || (opened && !force)) { done(); return; }
    openBox(['old'], function () { opened = true; done(); });
  };

  // True when item is locked now and the dialog asks for it; again then
  // runs after the right PIN. Until the tab's categories have come, a
  // channel of an adult category without a flag of its own would pass: they
  // are asked for first, and the item judged once they are in (or by its own
  // flag, name and the picks should they fail).
  var judged = null;
  L.stops = function (tab, item, again) {
    if (item && item === judged) { judged = null; return false; }
    if (!rec || opened || !item) return false;
    if (!I.adultKnown(tab)) {
      I.loadCats(tab, function () {
        if (L.needs(tab, item)) { L.ask(again); return; }
        judged = item;
        again();
      });
      return true;
    }
    if (!L.needs(tab, item)) return false;
    L.ask(again);
    return true;
  };

  // A new PIN, typed twice; done() once it is kept.
  L.setUp = function (done) {
    openBox(['new', 'again'], function (pin) { keep(pin, done); });
  };

  // The current PIN, then a new one typed twice.
  L.change = function (done) {
    openBox(['old', 'new', 'again'], function (pin) { keep(pin, done); });
  };

  // The lock off, with the PIN.
  L.off = function (done) {
    openBox(['old'], function () {
      save(null);
      opened = false;
      I.diag('parental lock off');
      I.toast(T().lockOffSaid);
      if (done) done();
    });
  };

  function keep(pin, done) {
    box.busy = true;
    L.make(pin).then(function (r) {
      closeBox();
      save(r);
      // a changed lock asks again, also in this session
      opened = false;
      I.diag('parental lock set');
      I.toast(T().lockSaid);
      if (done) done();
    }, function () {
      closeBox();
      I.diag('ERROR parental lock: no hash');
      I.toast(T().lockFail);
    });
  }

  /* ---------------- the dialog ---------------- */

  // steps: 'old' (the PIN set), 'new', 'again'; done(pin) after the last.
  function openBox(steps, done) {
    closeBox();
    box = { steps: steps, step: 0, digits: '', first: '', done: done, focus: 0, msg: '', busy: false };
    $('pinBox').hidden = false;
    // the seconds of a wait count down on screen
    tick = G.setInterval(function () { if (box && rec && rec.until > I.now() - 2000) draw(); }, 1000);
    draw();
  }

  function closeBox() {
    box = null;
    G.clearInterval(tick);
    tick = null;
    var el = $('pinBox');
    if (el) el.hidden = true;
  }

  function waiting() { return box.steps[box.step] === 'old' && L.waitLeft(rec, I.now()) > 0; }

  var TITLES = { old: 'pinOld', 'new': 'pinNew', again: 'pinAgain' };

  function draw() {
    // a PIN being checked already counts as wrong: its wait shows only if it is
    var t = T(), step = box.steps[box.step], wait = step === 'old' && !box.busy ? L.waitLeft(rec, I.now()) : 0;
    // while it waits Cancel is the one key that does anything
    if (wait) box.focus = PAD.length - 1;
    $('pinTitle').textContent = box.steps.length === 1 ? t.pinEnter : t[TITLES[step]];
    var cells = $('pinDigits').children;
    for (var i = 0; i < cells.length; i++) {
      I.setClasses(cells[i], 'pin-d' + (i < box.digits.length ? ' full' : '') + (i === box.digits.length && !wait ? ' next' : ''));
    }
    var m = $('pinMsg');
    m.textContent = wait ? I.fill(t.pinWait, { n: wait }) : box.msg;
    I.setClasses(m, wait || box.msg ? 'on' : '');
    var keys = $('pinPad').children;
    for (var k = 0; k < keys.length; k++) {
      var id = PAD[k];
      keys[k].textContent = id === 'del' ? t.pinDel : id === 'ok' ? t.pinOk : id === 'back' ? t.cancel : id;
      I.setClasses(keys[k], 'pkey k-' + id + (k === box.focus ? ' focused' : '') + (wait && id !== 'back' ? ' off' : ''));
    }
    $('pinKeys').textContent = t.pinKeys;
  }

  function type(d) {
    if (box.busy) return;
    if (waiting()) { draw(); return; }
    if (box.digits.length >= LEN) return;
    box.digits += d;
    box.msg = '';
    if (box.digits.length === LEN) submit();
    else draw();
  }

  function submit() {
    var t = T(), step = box.steps[box.step], pin = box.digits, mine = box;
    if (box.busy || waiting()) return;
    if (pin.length !== LEN || !/^[0-9]+$/.test(pin)) {
      box.msg = t.pinShort;
      draw();
      return;
    }
    if (step === 'new') { box.first = pin; next(); return; }
    if (step === 'again') {
      if (pin !== box.first) {
        box.step = box.steps.indexOf('new');
        box.digits = box.first = '';
        box.msg = t.pinDiffer;
        draw();
        return;
      }
      box.done(pin);
      return;
    }
    box.busy = true;
    draw();
    // counted as wrong before the answer comes: neither Back nor a reload
    // meanwhile may be a way to try PINs without end
    var was = rec;
    save(L.afterWrong(was, I.now()));
    L.check(was, pin).then(function (right) {
      if (right) save({ v: was.v, salt: was.salt, iter: was.iter, hash: was.hash });
      if (box !== mine) return;
      box.busy = false;
      if (right) {
        next();
        return;
      }
      box.digits = '';
      box.msg = t.pinWrong;
      draw();
    }, function () {
      if (box !== mine) return;
      closeBox();
      I.diag('ERROR parental lock: no hash');
      I.toast(t.lockFail);
    });
  }

  function next() {
    box.digits = '';
    box.msg = '';
    if (box.step + 1 < box.steps.length) {
      box.step++;
      draw();
      return;
    }
    // the last step is always the PIN set ('again' finishes in submit)
    var done = box.done;
    closeBox();
    done('');
  }

  function press(id) {
    if (id === 'back') closeBox();
    else if (id === 'del') { if (!box.busy) { box.digits = box.digits.slice(0, -1); box.msg = ''; draw(); } }
    else if (id === 'ok') submit();
    else type(id);
  }

  // The pad is laid out as on a telephone in both languages, three keys a
  // row and Cancel under them: the arrows move as drawn.
  function move(dx, dy) {
    var last = PAD.length - 1, at = box.focus, rows = last / COLS;
    if (at === last) at = dy < 0 ? last - 2 : at;
    else if (dy > 0 && Math.floor(at / COLS) === rows - 1) at = last;
    else {
      var col = Math.max(0, Math.min(COLS - 1, at % COLS + dx)), row = Math.max(0, Math.floor(at / COLS) + dy);
      at = row * COLS + col;
    }
    box.focus = at;
    draw();
  }

  L.key = function (e) {
    var K = I.K, c = e.keyCode;
    if (e.preventDefault) e.preventDefault();
    if (!box) return;
    if (c >= 48 && c <= 57) type(String(c - 48));
    else if (c >= 96 && c <= 105) type(String(c - 96));
    else if (c === K.BACKSPACE) press('del');
    else if (c === K.OK) press(PAD[box.focus]);
    else if (c === K.BACK || c === K.ESC) closeBox();
    else if (c === K.LEFT || c === K.RIGHT) move(c === K.LEFT ? -1 : 1, 0);
    else if (c === K.UP || c === K.DOWN) move(0, c === K.UP ? -1 : 1);
  };

  function keyAt(node) {
    for (; node && node.nodeType === 1; node = node.parentNode) {
      var k = node.getAttribute('data-k');
      if (k !== null) return +k;
    }
    return -1;
  }

  L.init = function () {
    var el = $('pinBox'), pad = $('pinPad'), h = '';
    if (!el || !pad) return;
    for (var i = 0; i < PAD.length; i++) h += '<div data-k="' + i + '"></div>';
    pad.innerHTML = h;
    el.addEventListener('click', function (e) {
      if (!box) return;
      var k = keyAt(e.target);
      if (k >= 0) { box.focus = k; press(PAD[k]); } else if (e.target === el) closeBox();
    });
    el.addEventListener('mouseover', function (e) {
      var k = keyAt(e.target);
      if (box && k >= 0 && k !== box.focus && I.hovering(e)) { box.focus = k; draw(); }
    });
    el.addEventListener('contextmenu', function (e) { e.preventDefault(); });
  };

  L.load();
}(this));
