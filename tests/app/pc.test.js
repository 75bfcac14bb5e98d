'use strict';
// PC layer in jsdom: the bridge's answers that need no host, the keyboard as
// the remote, and the stage scaling. The relay itself is exercised in
// Chromium through the real host (tests/e2e/signin.test.js).
const test = require('node:test');
const assert = require('node:assert');
const { open, closeAll } = require('./dom');

test.after(closeAll);

function page(opts) {
  opts = opts || {};
  return open({
    html: '<!doctype html><html><body><input id="in"></body></html>',
    scripts: ['pc.js'],
    url: 'http://127.0.0.1:9/',
    before: (w) => {
      const fetches = [];
      // the page's fetch: record, then fail like a host that has gone away
      w.fetch = (url, init) => { fetches.push([url, init]); return Promise.reject(new w.TypeError('Failed to fetch')); };
      w.fetches = fetches;
      w.intervals = [];
      const setIntervalReal = w.setInterval.bind(w);
      w.setInterval = (fn, ms) => { w.intervals.push([fn, ms]); return setIntervalReal(fn, ms); };
      Object.defineProperty(w, 'innerWidth', { value: opts.width || 1920, writable: true, configurable: true });
      Object.defineProperty(w, 'innerHeight', { value: opts.height || 1080, writable: true, configurable: true });
      if (opts.before) opts.before(w);
    },
  });
}

function answer(w, uri, params) {
  return new Promise((resolve) => {
    const b = new w.PalmServiceBridge();
    let sync = true;
    b.onservicecallback = (t) => resolve({ rec: JSON.parse(t), sync });
    b.call(uri, params);
    sync = false;
  });
}

test('bridge: unsupported requests, the support log and cancel without a request', async () => {
  const w = page();
  const rows = [
    ['luna://pc/get', '{}', { returnValue: false, errorText: 'unsupported' }],
    ['luna://pc/get', 'not json', { returnValue: false, errorText: 'unsupported' }],
    ['luna://pc/get', '{"url":""}', { returnValue: false, errorText: 'unsupported' }],
    ['luna://pc/put', '{"url":"http://x/"}', { returnValue: false, errorText: 'unsupported' }],
    [undefined, undefined, { returnValue: false, errorText: 'unsupported' }],
    ['luna://pc/log', '{"lines":["a","b"]}', { returnValue: true }],
    ['luna://pc/log', '{}', { returnValue: true }],
  ];
  for (const [uri, params, want] of rows) {
    const { rec, sync } = await answer(w, uri, params);
    assert.deepStrictEqual(rec, want, uri + ' ' + params);
    assert.strictEqual(sync, false, 'answered on a later turn');
  }
  const logs = w.fetches.filter(([u]) => u === '/log').map(([, i]) => [i.method, i.body]);
  assert.deepStrictEqual(logs, [['POST', '["a","b"]'], ['POST', '[]']]);

  const b = new w.PalmServiceBridge();
  assert.strictEqual(b.onservicecallback, null);
  assert.strictEqual(b.ctl, null);
  b.cancel();
  // an answer with no callback set is dropped quietly
  b.call('luna://pc/get', '{}');
  await new Promise((r) => setTimeout(r, 10));
});

test('bridge: callRecord answers with the record itself, on a later turn, and not as text', async () => {
  const w = page();
  const b = new w.PalmServiceBridge();
  const texts = [];
  b.onservicecallback = (t) => texts.push(t);
  let sync = true;
  const rec = await new Promise((resolve) => {
    b.callRecord('luna://pc/get', { url: '' }, resolve);
    sync = false;
  });
  assert.deepStrictEqual({ ...rec }, { returnValue: false, errorText: 'unsupported' });
  assert.strictEqual(sync, false);
  assert.deepStrictEqual(texts, []);
});

test('bridge: a relay that fails answers false with the browser message', async () => {
  const w = page();
  const { rec } = await answer(w, 'luna://pc/get', JSON.stringify({ url: 'http://p.example/a b?x=1&y=ä' }));
  assert.deepStrictEqual(rec, { returnValue: false, errorText: 'Failed to fetch' });
  const [url, init] = w.fetches.find(([u]) => u.indexOf('/p?') === 0);
  assert.strictEqual(url, '/p?u=' + encodeURIComponent('http://p.example/a b?x=1&y=ä'));
  assert.strictEqual(init.cache, 'no-store');
  assert.ok(init.signal, 'tied to an abort handle');
});

test('keys: media and colour keys become remote keys; text fields and typing', () => {
  const w = page();
  const I = w.IPTV;
  const seen = [];
  w.document.addEventListener('keydown', (e) => seen.push(e.keyCode));
  const searches = [];
  let searchText = 'ab';
  w.IptvApp = { state: () => ({ search: searchText }), search: (t) => { searches.push(t); searchText = t; } };
  I.browse = { zone: 'cats' };
  const press = (keyCode, key, extra) => {
    const e = new w.KeyboardEvent('keydown', Object.assign({ keyCode, key, bubbles: true, cancelable: true }, extra || {}));
    w.document.body.dispatchEvent(e);
    return e.defaultPrevented;
  };
  const rows = [
    // screen, zone, keyCode, key, arrives as
    ['browse', 'cats', 114, 'F3', 405],
    ['browse', 'cats', 112, 'F1', 403],
    ['browse', 'cats', 179, 'MediaPlayPause', 10252],
    ['browse', 'cats', 176, 'MediaTrackNext', 33],
    ['browse', 'cats', 0, 'MediaPlay', 415],
    ['browse', 'cats', 0, 'ColorF3Blue', 406],
    ['browse', 'cats', 0, 'toString', 0],
    ['player', 'cats', 32, ' ', 10252],
    ['browse', 'cats', 32, ' ', 32],
    ['login', 'cats', 13, 'Enter', 13],
    ['browse', 'kbd', 50, '2', 50],
    ['browse', 'kbd', 37, 'ArrowLeft', 37],
  ];
  for (const [screen, zone, code, key, want] of rows) {
    I.screen = screen; I.browse.zone = zone; seen.length = 0;
    press(code, key);
    assert.deepStrictEqual(seen, [want], [screen, zone, code, key].join(' '));
  }
  // typing on the search keyboard goes to the search text, not to the screens
  I.screen = 'browse'; I.browse.zone = 'kbd'; seen.length = 0;
  assert.strictEqual(press(32, ' '), true);
  assert.strictEqual(press(0, 'ع'), true);
  press(67, 'c', { ctrlKey: true });
  assert.deepStrictEqual(searches, ['ab ', 'ab ع']);
  assert.deepStrictEqual(seen, [67]);
  // a focused text field gets every key unchanged
  w.document.getElementById('in').focus();
  seen.length = 0;
  const e = new w.KeyboardEvent('keydown', { keyCode: 114, key: 'F3', bubbles: true, cancelable: true });
  w.document.getElementById('in').dispatchEvent(e);
  assert.deepStrictEqual(seen, [114]);
  assert.strictEqual(e.defaultPrevented, false);
});

test('layout numbers are fixed on the namespace and survive a later script', () => {
  const w = page();
  w.eval('"use strict"; var I = window.IPTV = window.IPTV || {}; I.other = 1;');
  const I = w.IPTV;
  assert.deepStrictEqual([I.gridCols, I.gridCellW, I.wideCellW, I.other], [6, 218, 400, 1]);
  assert.throws(() => w.eval('"use strict"; IPTV.gridCols = 3;'));
  w.Object.defineProperty(I, 'gridCols', { value: 4 });
  assert.strictEqual(I.gridCols, 4);
});

test('fit scales and centres the stage on every resize', () => {
  const w = page({ width: 1280, height: 720 });
  const root = w.document.documentElement;
  let relayouts = 0;
  w.IPTV.browse = { relayout: () => { relayouts++; throw new Error('ignored'); } };
  const rows = [
    [1280, 720, 2 / 3, 0, 0], [1920, 1200, 1, 0, 60], [2560, 1080, 1, 320, 0], [3840, 2160, 2, 0, 0],
    [1000, 1000, 1000 / 1920, 0, Math.floor((1000 / (1000 / 1920) - 1080) / 2)], [0, 0, 1, 0, 0],
  ];
  for (const [width, height, z, left, top] of rows) {
    w.innerWidth = width; w.innerHeight = height;
    w.dispatchEvent(new w.Event('resize'));
    assert.ok(Math.abs(Number(root.style.zoom) - z) < 1e-9, width + 'x' + height + ' zoom ' + root.style.zoom);
    assert.deepStrictEqual([root.style.marginLeft, root.style.marginTop], [left + 'px', top + 'px'], width + 'x' + height);
  }
  assert.strictEqual(relayouts, rows.length);
});

test('signs of life: a ping at load and when shown again, a farewell on pagehide', () => {
  const w = page();
  const beacons = [];
  w.navigator.sendBeacon = (u, b) => { beacons.push([u, b]); return true; };
  const pings = () => w.fetches.filter(([u]) => u === '/ping').length;
  assert.strictEqual(pings(), 1);
  assert.strictEqual(w.fetches[0][1].cache, 'no-store');
  w.document.dispatchEvent(new w.Event('visibilitychange'));
  assert.strictEqual(pings(), 2);
  // a ping every 15 s keeps the host's idle rule away while the window is open
  const timer = w.intervals.find(([, ms]) => ms === 15000);
  assert.ok(timer, 'a 15 s timer');
  timer[0]();
  assert.strictEqual(pings(), 3);
  w.dispatchEvent(new w.Event('pagehide'));
  assert.deepStrictEqual(beacons, [['/bye', '']]);
});

test('decoders: the page adds aac51 only where AAC plays and six speakers or more hear it', () => {
  const H264 = 'video/mp4; codecs="avc1.42E01E"', AAC = 'audio/mp4; codecs="mp4a.40.2"';
  const cases = [
    // [types the browser plays, the output's channels (null: no AudioContext, 'throws'), body posted]
    [[H264, AAC], 6, 'h264,aac,aac51'],
    [[H264, AAC], 8, 'h264,aac,aac51'],
    [[H264, AAC], 2, 'h264,aac'],
    [[H264], 8, 'h264'],
    [[H264, AAC], null, 'h264,aac'],
    [[H264, AAC], 'throws', 'h264,aac'],
  ];
  for (const [types, channels, body] of cases) {
    let closed = 0;
    const w = page({
      before: (win) => {
        win.MediaSource = { isTypeSupported: (t) => types.includes(t) };
        if (channels === null) return;
        win.AudioContext = function () {
          if (channels === 'throws') throw new win.Error('no audio device');
          this.destination = { maxChannelCount: channels };
        };
        win.AudioContext.prototype.close = () => { closed++; return win.Promise.resolve(); };
      },
    });
    const posted = w.fetches.filter(([u]) => u === '/decoders');
    assert.deepStrictEqual(posted.map(([, init]) => init.body), [body], `${types.length} types, ${channels} channels`);
    assert.strictEqual(closed, typeof channels === 'number' && types.includes(AAC) ? 1 : 0, 'the context asked is closed');
  }
});
