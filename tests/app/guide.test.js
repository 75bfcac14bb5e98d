'use strict';
// The app's side of the programme guide against a stand-in for the host's
// /guide routes: the channel list in parts the host takes, an account name
// that gives nothing away, and answers of another account dropped.
const test = require('node:test');
const assert = require('node:assert');
const { open, closeAll, fakeClock } = require('./dom');

test.after(closeAll);

// A window whose requests to /guide/... are answered by `answer(method, url, body)`.
function page(answer, whole, startMs) {
  let clock = null;
  const w = open({
    html: whole ? 'page' : 'minimal', scripts: whole ? 'page' : ['brand.js', 'core.js', 'xtream.js', 'data.js', 'guide.js'],
    before: (win) => {
      clock = fakeClock(win);
      if (startMs) clock.now = startMs;
      win.sent = [];
      win.XMLHttpRequest = function () {};
      win.XMLHttpRequest.prototype.open = function (method, url) { this.method = method; this.url = url; };
      win.XMLHttpRequest.prototype.setRequestHeader = function () {};
      win.XMLHttpRequest.prototype.send = function (body) {
        win.sent.push({ method: this.method, url: this.url, body });
        const reply = answer(this.method, this.url, body);
        win.setTimeout(() => {
          if (!reply) { this.onerror(); return; }
          this.status = 200;
          this.responseText = JSON.stringify(reply);
          this.onload();
        }, 1);
      };
    },
  });
  w.clock = clock;
  return w;
}

function channels(n) {
  const out = [];
  // long Arabic names: three bytes a letter where JavaScript counts one
  for (let i = 0; i < n; i++) {
    out.push({ kind: 'live', id: i + 1, name: 'قناة الأخبار والرياضة والأفلام ' + i, tvgId: 'c' + i, tvgName: 'قناة ' + i, archive: i % 3, shift: i % 2 ? 1.5 : 0 });
  }
  return out;
}

test('the channels reach /guide/load in parts under 200 KB, each but the last with "more"', () => {
  const w = page((method, url, body) => (url === '/guide/load' ? { account: JSON.parse(body).account, state: 'loading' } : null));
  const X = w.Xtream, I = w.IPTV;
  X.setAccount({ server: 'http://tv.example:8080', username: 'someone', password: 'secret-pass' });
  const list = channels(6000);
  I.cache['live:__all'] = list;
  I.guide.start(true);
  for (let i = 0; i < 20; i++) w.clock.advance(5);
  const loads = w.sent.filter((r) => r.url === '/guide/load');
  assert.ok(loads.length >= 3, `${loads.length} parts`);
  const seen = [];
  loads.forEach((r, i) => {
    assert.ok(Buffer.byteLength(r.body) <= 200000, `part ${i}: ${Buffer.byteLength(r.body)} bytes`);
    const b = JSON.parse(r.body);
    assert.strictEqual(b.more, i < loads.length - 1);
    assert.strictEqual(b.reload, true);
    assert.deepStrictEqual(b.sources, ['http://tv.example:8080/xmltv.php?username=someone&password=secret-pass']);
    for (const c of b.channels) seen.push(c);
  });
  assert.strictEqual(seen.length, list.length);
  assert.deepStrictEqual(seen[1], ['2', 'c1', 'قناة 1', 'قناة الأخبار والرياضة والأفلام 1', 1, 1.5]);
  const name = JSON.parse(loads[0].body).account;
  assert.match(name, /^g[0-9a-f]{16}$/);
  // another user of the same server is another account
  X.setAccount({ server: 'http://tv.example:8080', username: 'other', password: 'secret-pass' });
  assert.notStrictEqual(I.guide._name(), name);
});

test('answers for another account are dropped: nothing of it shows', () => {
  let reply = (method, url, body) => (url === '/guide/load' ? { account: JSON.parse(body).account, state: 'ready', programmes: 5 } : null);
  const w = page((m, u, b) => reply(m, u, b));
  const X = w.Xtream, I = w.IPTV;
  X.setAccount({ server: 'http://a.example', username: 'a', password: 'p' });
  I.cache['live:__all'] = channels(3);
  I.guide.start(false);
  w.clock.advance(5);
  assert.strictEqual(I.guide.state().state, 'ready');
  // the host still answers for the first account after the second signed in
  const first = I.guide.account();
  reply = (method, url) => (url.startsWith('/guide/now') ? { account: first, state: 'ready', channels: { 1: { now: { id: 1, start: 1, stop: 9e9, title: 'Old' }, next: null } } }
    : url === '/guide/load' ? { account: first, state: 'ready', programmes: 5 } : null);
  X.setAccount({ server: 'http://b.example', username: 'b', password: 'p' });
  I.resetData();
  I.cache['live:__all'] = channels(3);
  I.guide.start(false);
  w.clock.advance(5);
  assert.notStrictEqual(I.guide.account(), first);
  assert.notStrictEqual(I.guide.state().state, 'ready');
  let got = 'none';
  I.guide.now([1], (ch) => { got = ch; });
  w.clock.advance(5);
  assert.deepStrictEqual(Object.keys(got), []);
});

test('a page left open asks for the guide again after 12 hours, keeping what it shows meanwhile', () => {
  const w = page((method, url, body) => (url === '/guide/load' ? { account: JSON.parse(body).account, state: 'ready', programmes: 5 } : null));
  const X = w.Xtream, I = w.IPTV;
  X.setAccount({ server: 'http://a.example', username: 'a', password: 'p' });
  I.cache['live:__all'] = channels(3);
  I.guide.start(false);
  w.clock.advance(5);
  const loads = () => w.sent.filter((r) => r.url === '/guide/load').map((r) => JSON.parse(r.body).reload);
  assert.deepStrictEqual(loads(), [false]);
  const states = [];
  I.guide.onChange((st) => states.push(st.state));
  w.clock.advance(11 * 3600000);
  assert.deepStrictEqual(loads(), [false]);
  w.clock.advance(3600000 + 60000);
  w.clock.advance(5);
  assert.deepStrictEqual(loads(), [false, false]);
  assert.deepStrictEqual(states, ['ready'], 'never back to loading');
});

test('the grid holds the programme before the view: earlier at the start of a guide chunk finds it', () => {
  // hourly programmes for whatever span is asked
  const w = page((method, url, body) => {
    if (url === '/guide/load') return { account: JSON.parse(body).account, state: 'ready', programmes: 99 };
    const m = /^\/guide\/window\?from=(\d+)&to=(\d+)&ids=([^&]*)&account=(\w+)/.exec(url);
    if (!m) return null;
    const list = [];
    for (let t = Math.floor(+m[1] / 3600) * 3600; t < +m[2]; t += 3600) list.push({ id: t, start: t, stop: t + 3600, title: 'P' + t });
    return { account: m[4], state: 'ready', channels: { [m[3]]: list } };
  }, true, Date.UTC(2026, 0, 2, 0, 5));  // five minutes into a day (UTC): the view starts on a six-hour boundary
  const I = w.IPTV;
  w.Xtream.setAccount({ server: 'http://a.example', username: 'a', password: 'p' });
  const ch = { kind: 'live', id: 7, name: 'Seven', archive: 1 };
  I.cache['live:__all'] = [ch];
  I.guide.start(false);
  w.clock.advance(5);
  I.guideGrid.open({ list: [ch], index: 0, catId: '__all' });
  w.clock.advance(5);
  const midnight = Date.UTC(2026, 0, 2);
  assert.strictEqual(I.guideGrid.state().start, midnight);
  // Arabic, the default language: time runs right to left, Right is earlier
  I.guideGrid.key({ keyCode: I.K.RIGHT, preventDefault() {} });
  const s = I.guideGrid.state();
  assert.deepStrictEqual([s.start, s.gap, s.title], [midnight - 3600000, false, 'P' + (midnight / 1000 - 3600)]);

  // OK on a past programme older than the recordings, of a channel without
  // recordings, and on one to come
  const T = I.t(), toast = () => w.document.getElementById('toast').textContent;
  ch.archive = 0.01;
  I.guideGrid.key({ keyCode: I.K.OK, preventDefault() {} });
  assert.strictEqual(toast(), T.tooOld);
  ch.archive = 0;
  I.guideGrid.key({ keyCode: I.K.OK, preventDefault() {} });
  assert.strictEqual(toast(), T.noRecording);
  for (let i = 0; i < 3; i++) I.guideGrid.key({ keyCode: I.K.LEFT, preventDefault() {} });
  assert.strictEqual(I.guideGrid.state().start, midnight + 2 * 3600000);
  I.guideGrid.key({ keyCode: I.K.OK, preventDefault() {} });
  assert.strictEqual(toast(), I.fill(T.startsAt, { d: T.today + ' ' + I.dateText(midnight + 2 * 3600000), t: I.clock(midnight + 2 * 3600000) }));
  assert.strictEqual(I.guideGrid.isOpen(), true);
});
