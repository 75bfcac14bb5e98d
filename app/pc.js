/* PC layer: what the television does for the application, done on a PC.
 * The service bridge relayed by the local host, the keyboard as the remote,
 * the 1920x1080 stage scaled to the window, and the signs of life. */
(function (g) {
  'use strict';
  var doc = g.document;
  var W = 1920, H = 1080;
  var PING_MS = 15000;

  /* ---------------- service bridge ---------------- */

  function ends(s, tail) {
    return s.length >= tail.length && s.substring(s.length - tail.length) === tail;
  }

  // Every answer goes out on a later turn, never inside call().
  function deliver(bridge, rec) {
    setTimeout(function () {
      var cb = bridge.onservicecallback;
      if (typeof cb === 'function') cb(JSON.stringify(rec));
    }, 0);
  }

  function errorText(err) {
    if (err && err.message) return String(err.message);
    return String(err);
  }

  function PalmServiceBridge() {
    this.onservicecallback = null;
    this.ctl = null;
  }

  PalmServiceBridge.prototype.call = function (uri, params) {
    var self = this, p = null;
    try { p = JSON.parse(params); } catch (e) { p = null; }
    if (!p || typeof p !== 'object') p = {};
    uri = uri === undefined || uri === null ? '' : String(uri);

    if (ends(uri, '/get') && typeof p.url === 'string' && p.url) {
      relay(self, p.url);
    } else if (ends(uri, '/log')) {
      var lines = Object.prototype.toString.call(p.lines) === '[object Array]' ? p.lines : [];
      try {
        g.fetch('/log', { method: 'POST', body: JSON.stringify(lines), cache: 'no-store' })
          .then(null, function () { /* the support log is best effort */ });
      } catch (e) { /* no fetch: nothing to do */ }
      deliver(self, { returnValue: true });
    } else {
      deliver(self, { returnValue: false, errorText: 'unsupported' });
    }
  };

  PalmServiceBridge.prototype.cancel = function () {
    try { if (this.ctl) this.ctl.abort(); } catch (e) { /* never throws */ }
  };

  function relay(self, url) {
    var ctl = null;
    try { ctl = typeof g.AbortController === 'function' ? new g.AbortController() : null; } catch (e) { ctl = null; }
    self.ctl = ctl;
    var opts = { method: 'GET', cache: 'no-store' };
    if (ctl) opts.signal = ctl.signal;
    var failed = function (err) { deliver(self, { returnValue: false, errorText: errorText(err) }); };
    try {
      g.fetch('/p?u=' + encodeURIComponent(url), opts).then(function (res) {
        return res.text().then(function (body) {
          deliver(self, { returnValue: true, status: res.status, body: body });
        });
      }).then(null, failed);
    } catch (e) {
      failed(e);
    }
  }

  g.PalmServiceBridge = PalmServiceBridge;

  /* ---------------- keyboard as the remote ---------------- */

  var KEYS = {
    179: 10252, // media play/pause
    178: 413,   // media stop
    176: 33,    // next track: channel up
    177: 34,    // previous track: channel down
    112: 403,   // F1 red
    113: 404,   // F2 green
    114: 405,   // F3 yellow
    115: 406    // F4 blue
  };
  var NAMED = {
    ChannelUp: 33,
    ChannelDown: 34,
    MediaPlayPause: 10252,
    MediaPlay: 415,
    MediaPause: 19,
    MediaStop: 413,
    MediaFastForward: 417,
    MediaRewind: 412,
    ColorF0Red: 403,
    ColorF1Green: 404,
    ColorF2Yellow: 405,
    ColorF3Blue: 406
  };
  var own = Object.prototype.hasOwnProperty;
  var sending = false;

  function sendKey(code) {
    var ev;
    try {
      ev = new g.KeyboardEvent('keydown', { bubbles: true, cancelable: true, keyCode: code, which: code });
    } catch (e) {
      ev = doc.createEvent('Event');
      ev.initEvent('keydown', true, true);
    }
    // Not every engine takes keyCode from the init dictionary.
    try {
      Object.defineProperty(ev, 'keyCode', { get: function () { return code; } });
      Object.defineProperty(ev, 'which', { get: function () { return code; } });
    } catch (e) { /* already right */ }
    sending = true;
    try { doc.dispatchEvent(ev); } finally { sending = false; }
  }

  function onKey(e) {
    if (sending) return;
    var ae = doc.activeElement;
    if (ae && (ae.tagName === 'INPUT' || ae.tagName === 'TEXTAREA')) return;
    var I = g.IPTV || {};
    var code = e.keyCode || e.which || 0;
    var to = own.call(KEYS, code) ? KEYS[code] : 0;
    if (!to && typeof e.key === 'string' && own.call(NAMED, e.key)) to = NAMED[e.key];
    if (code === 32 && I.screen === 'player') to = 10252;
    if (to) {
      e.preventDefault();
      e.stopPropagation();
      e.stopImmediatePropagation();
      sendKey(to);
      return;
    }
    var hook = g.IptvApp;
    if (I.screen === 'browse' && I.browse && I.browse.zone === 'kbd' && hook &&
        typeof e.key === 'string' && e.key.length === 1 &&
        !e.ctrlKey && !e.altKey && !e.metaKey && !(code >= 48 && code <= 57)) {
      e.preventDefault();
      e.stopPropagation();
      e.stopImmediatePropagation();
      var st = hook.state ? hook.state() : null;
      var cur = st && st.search ? String(st.search) : '';
      hook.search(cur + e.key);
    }
  }

  g.addEventListener('keydown', onKey, true);

  /* ---------------- namespace and layout numbers ---------------- */

  var I = g.IPTV = g.IPTV || {};
  function fixed(name, value) {
    Object.defineProperty(I, name, { value: value, writable: false, enumerable: true, configurable: true });
  }
  fixed('gridCols', 6);
  fixed('gridCellW', 218);
  fixed('wideCellW', 400);

  /* ---------------- stage scaling ---------------- */

  function fit() {
    var w = g.innerWidth, h = g.innerHeight;
    var z = Math.min(w / W, h / H);
    if (!z || !isFinite(z)) z = 1;
    var root = doc.documentElement;
    root.style.zoom = String(z);
    root.style.marginLeft = Math.max(0, Math.floor((w / z - W) / 2)) + 'px';
    root.style.marginTop = Math.max(0, Math.floor((h / z - H) / 2)) + 'px';
    try {
      var b = g.IPTV && g.IPTV.browse;
      if (b && typeof b.relayout === 'function') b.relayout();
    } catch (e) { /* a grid that cannot re-lay keeps its old shape */ }
  }

  g.addEventListener('resize', fit);
  fit();

  /* ---------------- window signals ---------------- */

  function ping() {
    try {
      g.fetch('/ping', { cache: 'no-store' }).then(null, function () { /* host gone or busy */ });
    } catch (e) { /* no fetch */ }
  }

  ping();
  setInterval(ping, PING_MS);
  doc.addEventListener('visibilitychange', function () {
    if (!doc.hidden) ping();
  });
  g.addEventListener('pagehide', function () {
    try { g.navigator.sendBeacon('/bye', ''); } catch (e) { /* farewell is best effort */ }
  });
})(this);
