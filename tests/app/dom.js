'use strict';
/*
 * Loads the real app/ scripts into a jsdom window, in the page's order.
 *
 *   const { open, pageScripts, closeAll } = require('./dom');
 *
 *   open(options) -> window
 *     options.html     'page' (default): app/index.html, whose own <script>
 *                      tags are not run; 'minimal': an empty body; or any
 *                      other text: that markup.
 *     options.scripts  names of app/ scripts to run, e.g. ['brand.js',
 *                      'core.js']; they run in the order in which the page
 *                      lists them, whatever order they are given in. 'page'
 *                      runs every app/ script that the page lists (the two
 *                      /lib/ player libraries are left out).
 *                      Default: ['brand.js', 'core.js'].
 *     options.storage  object of local storage values to put in place before
 *                      any script runs (values that are not strings are
 *                      stored as their JSON text); or 'throw' (every use of
 *                      local storage throws) or 'full' (every write throws
 *                      a quota error, reads work).
 *     options.before   function (window) called after the storage is set up
 *                      and before the scripts run (to stub fetch, sizes, or
 *                      to drop IPTV_BRAND, ...).
 *     options.url      the page address (default http://127.0.0.1:8899/).
 *   The window has two extras: window.errors, the uncaught errors raised by
 *   scripts (also those thrown while a script loads), and
 *   window.run(names...), which runs more app/ scripts later.
 *
 *   pageScripts() -> the src of every <script> of app/index.html, in order.
 *   closeAll()    closes every window opened so far (call it from
 *                 test.after).
 *   plain(v)      a copy of a value made in the window, with this realm's
 *                 Object and Array, for assert.deepStrictEqual.
 *   fakeClock(w)  replaces the window's timers and Date (call it from
 *                 options.before) with a clock that moves only when the test
 *                 calls clock.advance(ms); clock.now is the time in ms.
 *
 * Windows are independent: each has its own local storage.
 */
const fs = require('node:fs');
const path = require('node:path');
const { JSDOM, VirtualConsole } = require('jsdom');

const APP = path.join(__dirname, '..', '..', 'app');
const PAGE = fs.readFileSync(path.join(APP, 'index.html'), 'utf8');
const sources = new Map();
const opened = [];

function pageScripts() {
  const out = [];
  const re = /<script\b[^>]*\bsrc="([^"]+)"/g;
  let m;
  while ((m = re.exec(PAGE))) out.push(m[1]);
  return out;
}

function source(name) {
  if (!sources.has(name)) sources.set(name, fs.readFileSync(path.join(APP, name), 'utf8'));
  return sources.get(name);
}

function ordered(names) {
  const order = pageScripts();
  if (names === 'page') return order.filter((s) => !s.startsWith('/'));
  const rank = (n) => { const i = order.indexOf(n); return i < 0 ? order.length : i; };
  return names.slice().sort((a, b) => rank(a) - rank(b));
}

function setupStorage(w, storage) {
  if (storage === 'throw') {
    Object.defineProperty(w, 'localStorage', {
      configurable: true,
      get() { throw new w.DOMException('storage is disabled', 'SecurityError'); },
    });
    return;
  }
  if (storage === 'full') {
    const ls = w.localStorage;
    ls.clear();
    const proto = Object.getPrototypeOf(ls);
    Object.defineProperty(w, 'localStorage', {
      configurable: true,
      value: {
        getItem: (k) => proto.getItem.call(ls, k),
        removeItem: (k) => proto.removeItem.call(ls, k),
        setItem() { throw new w.DOMException('quota exceeded', 'QuotaExceededError'); },
        clear: () => proto.clear.call(ls),
        key: (i) => proto.key.call(ls, i),
        get length() { return ls.length; },
      },
    });
    return;
  }
  if (storage && typeof storage === 'object') {
    for (const [k, v] of Object.entries(storage)) {
      w.localStorage.setItem(k, typeof v === 'string' ? v : JSON.stringify(v));
    }
  }
}

function open(options) {
  const o = options || {};
  const html = !o.html || o.html === 'page' ? PAGE
    : o.html === 'minimal' ? '<!DOCTYPE html><html><head></head><body></body></html>' : o.html;
  const errors = [];
  const vc = new VirtualConsole();
  vc.on('jsdomError', (e) => errors.push(e));
  const dom = new JSDOM(html, {
    url: o.url || 'http://127.0.0.1:8899/',
    runScripts: 'outside-only',
    pretendToBeVisual: true,
    virtualConsole: vc,
  });
  const w = dom.window;
  opened.push(w);
  w.errors = errors;
  w.run = (...names) => {
    for (const n of ordered(names.length === 1 && names[0] === 'page' ? 'page' : names)) {
      try {
        w.eval(source(n) + '\n//# sourceURL=' + n);
      } catch (e) {
        errors.push(e);
      }
    }
    return w;
  };
  setupStorage(w, o.storage);
  if (o.before) o.before(w);
  const scripts = o.scripts || ['brand.js', 'core.js'];
  if (scripts === 'page') w.run('page');
  else w.run(...scripts);
  return w;
}

function closeAll() {
  while (opened.length) opened.pop().close();
}

function plain(v) {
  return v === undefined ? v : structuredClone(v);
}

function fakeClock(w) {
  const RealDate = w.Date;
  const clock = { now: 1700000000000, timers: [], seq: 0 };
  function add(fn, ms, every) {
    const id = ++clock.seq;
    clock.timers.push({ id, fn, at: clock.now + (ms || 0), every });
    return id;
  }
  w.setTimeout = (fn, ms) => add(fn, ms, 0);
  w.setInterval = (fn, ms) => add(fn, ms, ms || 1);
  w.clearTimeout = w.clearInterval = (id) => { clock.timers = clock.timers.filter((t) => t.id !== id); };
  function FakeDate(...a) { return a.length ? new RealDate(...a) : new RealDate(clock.now); }
  FakeDate.now = () => clock.now;
  FakeDate.UTC = RealDate.UTC;
  w.Date = FakeDate;
  clock.advance = (ms) => {
    const end = clock.now + ms;
    for (;;) {
      clock.timers.sort((a, b) => a.at - b.at || a.id - b.id);
      const t = clock.timers[0];
      if (!t || t.at > end) break;
      clock.now = t.at;
      if (t.every) t.at += t.every;
      else clock.timers.shift();
      t.fn();
    }
    clock.now = end;
  };
  return clock;
}

module.exports = { open, pageScripts, closeAll, plain, fakeClock, APP };
