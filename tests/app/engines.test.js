'use strict';
// The playback engines of the PC layer in jsdom, with stand-ins for the two
// player libraries (recording what they are asked) and a clock the test
// moves: which engine plays which address, what the element reports, the
// look at addresses whose ending tells nothing, and the reconnect rules.
const test = require('node:test');
const assert = require('node:assert');
const { open, closeAll, fakeClock } = require('./dom');

test.after(closeAll);

function fakeLibraries(w) {
  const made = [];
  function Hls(cfg) { this.cfg = cfg; this.on = (ev, fn) => { this.onError = fn; }; this.kind = 'hls'; made.push(this); }
  Hls.isSupported = () => true;
  Hls.Events = { ERROR: 'hlsError' };
  Hls.ErrorTypes = { MEDIA_ERROR: 'mediaError', NETWORK_ERROR: 'networkError' };
  Hls.prototype.attachMedia = function (m) { this.media = m; m.src = 'blob:http://127.0.0.1/fake'; };
  Hls.prototype.loadSource = function (u) { this.url = u; };
  Hls.prototype.recoverMediaError = function () { this.recovered = (this.recovered || 0) + 1; };
  // Like the library: lets go of the element on the way out.
  Hls.prototype.destroy = function () {
    this.destroyed = (this.destroyed || 0) + 1;
    this.media.removeAttribute('src');
    this.media.load();
  };
  Hls.prototype.fail = function (type, details) { this.onError('hlsError', { fatal: true, type, details }); };
  w.Hls = Hls;
  w.mpegts = {
    Events: { ERROR: 'error', LOADING_COMPLETE: 'loading_complete' },
    getFeatureList: () => ({ mseLivePlayback: true }),
    createPlayer(source, cfg) {
      const p = {
        kind: 'ts', source, cfg, handlers: {},
        on(ev, fn) { this.handlers[ev] = fn; },
        attachMediaElement(m) { this.media = m; m.src = 'blob:http://127.0.0.1/fake'; },
        load() { this.loaded = true; },
        unload() {},
        detachMediaElement() { this.media.src = ''; this.media.removeAttribute('src'); },
        destroy() { this.destroyed = (this.destroyed || 0) + 1; },
        fail(type, detail, info) { this.handlers.error(type, detail, info || { code: -1 }); },
      };
      made.push(p);
      return p;
    },
  };
  return made;
}

function page(fetchAnswer) {
  let clock = null;
  let made = null;
  const w = open({
    html: '<!doctype html><html><body><section id="player"><video id="video"></video></section></body></html>',
    scripts: ['brand.js', 'pc.js', 'core.js'],
    before: (win) => {
      clock = fakeClock(win);
      made = fakeLibraries(win);
      const proto = win.HTMLMediaElement.prototype;
      win.nativeLoads = 0;
      proto.load = function () { win.nativeLoads++; };
      proto.play = function () { this.playCalls = (this.playCalls || 0) + 1; return undefined; };
      proto.pause = function () {};
      win.fetches = [];
      win.fetch = (url, init) => {
        win.fetches.push(url);
        return Promise.resolve(fetchAnswer ? fetchAnswer(url, init) : { status: 200, headers: { get: () => 'video/mp4' } });
      };
    },
  });
  const v = w.document.getElementById('video');
  // The element's playing state, set by the test.
  const media = { paused: false, time: 0, ahead: 0 };
  Object.defineProperty(v, 'paused', { get: () => media.paused });
  Object.defineProperty(v, 'currentTime', { get: () => media.time, set: (x) => { media.time = x; } });
  Object.defineProperty(v, 'buffered', {
    get: () => ({ length: media.ahead ? 1 : 0, start: () => 0, end: () => media.time + media.ahead }),
  });
  v.errors = 0;
  v.addEventListener('error', () => { v.errors++; });
  const fire = (name) => v.dispatchEvent(new w.Event(name));
  const lines = () => Array.from(w.IPTV.diagLines).filter((l) => / pc: /.test(l)).map((l) => l.replace(/^\S+ pc: /, ''));
  return { w, v, clock, made, media, fire, lines };
}

const enc = encodeURIComponent;

test('each address plays with its engine; the element reports the provider address', () => {
  const rows = [
    // address, engine, what it is handed, live
    ['http://p/live/u/p/1.ts', 'ts', `http://127.0.0.1:8899/p?u=${enc('http://p/live/u/p/1.ts')}`, true],
    ['http://p/live/u/p/1.TS?token=a.m3u8', 'ts', `http://127.0.0.1:8899/p?u=${enc('http://p/live/u/p/1.TS?token=a.m3u8')}`, true],
    ['http://p/timeshift/u/p/60/2024-05-01:21-14/1.ts', 'ts', `http://127.0.0.1:8899/p?u=${enc('http://p/timeshift/u/p/60/2024-05-01:21-14/1.ts')}`, false],
    ['http://p/live/u/p/1.m3u8', 'hls', `/hls?u=${enc('http://p/live/u/p/1.m3u8')}`, true],
    ['http://p/movie/u/p/5.mkv', 'native', `/p?u=${enc('http://p/movie/u/p/5.mkv')}`, false],
    ['http://p/series/u/p/9.mp4?x=1', 'native', `/p?u=${enc('http://p/series/u/p/9.mp4?x=1')}`, false],
  ];
  for (const [address, engine, handed, live] of rows) {
    const { w, v, made } = page();
    v.src = address;
    const loads = w.nativeLoads;
    v.load();
    if (engine === 'native') {
      assert.strictEqual(made.length, 0, address);
      assert.strictEqual(v.getAttribute('src') === address && w.HTMLMediaElement.prototype.getAttribute.call(v, 'src'), handed);
      assert.strictEqual(w.nativeLoads, loads + 1, 'the browser loads its own source');
    } else {
      assert.strictEqual(made.length, 1, address);
      const p = made[0];
      assert.strictEqual(p.kind, engine, address);
      assert.strictEqual(engine === 'hls' ? p.url : p.source.url, handed);
      if (engine === 'ts') assert.deepStrictEqual([p.source.isLive, p.cfg.liveBufferLatencyChasing], [live, live]);
      assert.strictEqual(w.nativeLoads, loads, 'load() leaves an attached library alone');
    }
    assert.deepStrictEqual([v.src, v.getAttribute('src')], [address, address]);
  }
});

test('an address whose ending tells nothing is asked what it carries, once', async () => {
  const bytes = (first) => {
    const b = new Uint8Array(752);
    b.set(first);
    return b;
  };
  const ts = bytes([]);
  for (let o = 5; o < 752; o += 188) ts[o] = 0x47;      // a stream that starts inside a packet
  const bom = bytes([0xEF, 0xBB, 0xBF, 0x0D, 0x0A, ...Buffer.from('#EXTM3U\n')]);
  const rows = [
    // address, answer status, content type, first bytes, engine
    ['http://h:8001/play/s25', 200, 'application/vnd.apple.mpegurl', null, 'hls'],
    ['http://h:229', 200, 'video/mp2t', null, 'ts'],
    ['http://h/stream?id=7', 200, 'application/octet-stream', ts, 'ts'],
    ['http://h/get.php?s=1', 200, 'text/plain', bom, 'hls'],
    ['http://h/watch/9', 200, 'video/x-matroska', null, 'native'],
    ['http://h/page', 200, 'text/html', bytes(Buffer.from('<html>')), 'native'],
    ['http://h/gone/1', 404, 'text/plain', null, 'error'],
  ];
  for (const [address, status, type, body, engine] of rows) {
    let cancelled = 0;
    const { w, v, made, lines } = page(() => ({
      status,
      headers: { get: (n) => (n.toLowerCase() === 'content-type' ? type : null) },
      body: body && {
        getReader: () => {
          let sent = false;
          return { read: () => Promise.resolve(sent ? { done: true } : (sent = true, { done: false, value: body })) };
        },
      },
    }));
    w.AbortController = function () { this.signal = {}; this.abort = () => { cancelled++; }; };
    v.src = address;
    for (let i = 0; i < 10; i++) await new Promise((r) => setImmediate(r));
    // The page's own words to the host (a film's look at what it carries among them).
    w.fetches = w.fetches.filter((u) => u !== '/ping' && u !== '/decoders' && !u.startsWith('/film/probe'));
    assert.strictEqual(w.fetches[0], `/p?u=${enc(address)}`, address);
    const got = v.errors ? 'error' : made.length ? made[0].kind : 'native';
    assert.strictEqual(got, engine, `${address}: ${lines().join(' | ')}`);
    assert.ok(cancelled >= 1, 'the look lets go of the answer');
    if (engine !== 'error') {
      v.src = address;        // the player's reload: known by now
      assert.strictEqual(w.fetches.length, 1, 'asked once per address');
    }
  }
});

test('live reconnects: waits, the buffer, giving up after six, forgiving, paused, freezes', () => {
  const live = 'http://p/live/u/p/1.ts';
  const started = (env) => {
    env.v.src = live;
    env.fire('playing');
    return env.made[env.made.length - 1];
  };

  // The connection breaks with 12 s buffered: what arrived plays on, and
  // the reconnect comes 1.5 s before it runs out.
  let env = page();
  env.media.ahead = 12;
  started(env).fail('NetworkError', 'UnrecoverableEarlyEof');
  env.clock.advance(10499);
  assert.strictEqual(env.made.length, 1);
  env.clock.advance(1);
  assert.strictEqual(env.made.length, 2);
  assert.ok(env.made[0].destroyed === 1 && !env.made[1].destroyed);

  // Six reconnects after the first picture, then one error for the player.
  env = page();
  started(env);
  for (let i = 1; i <= 6; i++) {
    env.made[env.made.length - 1].fail('NetworkError', 'Exception');
    env.clock.advance(8000);
    assert.strictEqual(env.made.length, i + 1);
  }
  env.made[env.made.length - 1].fail('NetworkError', 'Exception');
  env.clock.advance(1000);
  assert.deepStrictEqual([env.made.length, env.v.errors], [7, 1], env.lines().join(' | '));
  assert.deepStrictEqual(env.lines().slice(-2), ['ts NetworkError Exception: reconnecting (6)', 'ts NetworkError Exception']);

  // More than 20 s of smooth playback starts the count again; the same
  // address set again keeps it, another address resets it.
  env = page();
  started(env).fail('NetworkError', 'Exception');
  env.clock.advance(300);
  for (let s = 0; s < 23; s++) { env.media.time += 1; env.clock.advance(1000); }
  env.made[env.made.length - 1].fail('NetworkError', 'Exception');
  assert.match(env.lines().pop(), /reconnecting \(1\)$/);
  env.clock.advance(300);
  env.v.src = live;
  env.made[env.made.length - 1].fail('NetworkError', 'Exception');
  assert.match(env.lines().pop(), /reconnecting \(2\)$/, 'the player reloading the same address keeps the count');
  env.v.src = 'http://p/live/u/p/2.ts';
  env.made[env.made.length - 1].fail('NetworkError', 'Exception');
  assert.match(env.lines().pop(), /reconnecting \(1\)$/);

  // Paused by the viewer: the reconnect waits for play.
  env = page();
  started(env);
  env.media.paused = true;
  env.made[0].fail('NetworkError', 'UnrecoverableEarlyEof');
  env.clock.advance(30000);
  assert.strictEqual(env.made.length, 1);
  assert.strictEqual(env.lines().pop(), 'ts NetworkError UnrecoverableEarlyEof: reconnecting on play');
  env.media.paused = false;
  env.fire('play');
  assert.strictEqual(env.made.length, 2);

  // A picture standing still for more than 8 s is reconnected.
  env = page();
  started(env);
  env.clock.advance(9000);          // the first look notes the position, the next ones see it stand
  assert.strictEqual(env.lines().pop(), 'play ts');
  env.clock.advance(2000);
  assert.strictEqual(env.lines().pop(), 'stalled: reconnecting (1)');
});

test('giving up at once: 404, recordings and films; the first media error is recovered', () => {
  const rows = [
    ['http://p/live/u/p/1.ts', (p) => p.fail('NetworkError', 'HttpStatusCodeInvalid', { code: 404 }), 'ts NetworkError 404'],
    ['http://p/timeshift/u/p/60/2024-05-01:21-14/1.ts', (p) => p.fail('NetworkError', 'Exception'), 'ts NetworkError Exception'],
    ['http://p/movie/u/p/5.m3u8', (p) => p.fail('networkError', 'fragLoadError'), 'hls networkError fragLoadError'],
    ['http://p/live/u/p/1.m3u8', (p) => { p.fail('mediaError', 'bufferStalledError'); p.fail('mediaError', 'bufferStalledError'); },
      'hls mediaError bufferStalledError: reconnecting (1)'],
  ];
  for (const [address, fail, line] of rows) {
    const { v, made, lines } = page();
    v.src = address;
    fail(made[0]);
    assert.strictEqual(lines().pop(), line, address);
    assert.strictEqual(v.errors, /reconnecting/.test(line) ? 0 : 1, address);
    if (made[0].kind === 'hls' && /live/.test(address)) assert.strictEqual(made[0].recovered, 1);
  }
});

test('removing src stops the engine once, and events of a replaced engine are ignored', () => {
  const { v, made, lines } = page();
  v.src = 'http://p/live/u/p/1.m3u8';
  const first = made[0];
  v.src = 'http://p/live/u/p/2.m3u8';
  first.fail('networkError', 'manifestLoadError');
  assert.ok(!lines().some((l) => /reconnecting/.test(l)), 'a replaced player is not heard');
  v.removeAttribute('src');
  assert.deepStrictEqual([first.destroyed, made[1].destroyed], [1, 1]);
  assert.strictEqual(v.getAttribute('src'), null);
  assert.strictEqual(v.src, '');
});
