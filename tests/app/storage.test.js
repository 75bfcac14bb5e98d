'use strict';
// Local storage, the scrambled sign-in, settings and the personal lists, on
// the real core.js in jsdom. Every window starts with its own storage.
const test = require('node:test');
const assert = require('node:assert');
const { open, closeAll, plain } = require('./dom');

test.after(closeAll);

const eq = (a, b, msg) => assert.deepStrictEqual(plain(a), plain(b), msg);
const stored = (w, k) => JSON.parse(w.localStorage.getItem(k));
const film = (id, extra) => Object.assign({ kind: 'vod', id, name: 'Film ' + id, icon: '', ext: 'mp4' }, extra);

test('load and store: defaults for missing, null and broken values', () => {
  const w = open({ storage: { a: '{"x":1}', n: 'null', bad: '{not json', num: '5' } });
  const I = w.IPTV;
  eq(I.load('a', 0), { x: 1 });
  assert.strictEqual(I.load('n', 'def'), 'def');
  assert.strictEqual(I.load('bad', 'def'), 'def');
  assert.strictEqual(I.load('missing', 'def'), 'def');
  assert.strictEqual(I.load('num', 0), 5);
  I.store('k', { v: [1, 'ب'] });
  assert.strictEqual(w.localStorage.getItem('k'), '{"v":[1,"ب"]}');
  I.store('cyclic', (() => { const o = {}; o.o = o; return o; })());
  assert.strictEqual(w.localStorage.getItem('cyclic'), null, 'a value without JSON text is not stored');
});

test('storage that throws or is full never breaks the page', () => {
  for (const mode of ['throw', 'full']) {
    const w = open({ storage: mode });
    const I = w.IPTV;
    assert.deepStrictEqual(w.errors, [], mode);
    assert.strictEqual(I.settings.lang, 'ar');
    assert.strictEqual(I.favs.length, 0);
    assert.strictEqual(I.load('x', 7), 7);
    I.store('x', 1);
    I.saveSettings();
    I.saveAccount({ server: 'http://s', username: 'u', password: 'p' });
    assert.strictEqual(I.loadAccount(), null);
    assert.strictEqual(I.toggleFav({ kind: 'live', id: 1, name: 'A' }), true);
    assert.strictEqual(I.isFav({ kind: 'live', id: 1 }), true, 'the copy in memory goes on');
    I.addRecent({ kind: 'live', id: 1 });
    I.savePos(film(1), 600, 5400);
    assert.strictEqual(I.resumeAt['vod:1'], 600);
    I.forgetPos(film(1));
    I.clearContinue();
    I.useAccountData('gother');
    assert.deepStrictEqual(w.errors, [], mode);
  }
});

test('scrambled sign-in: round trip with Arabic and other non-ASCII text', () => {
  const accounts = [
    { server: 'http://iptv.example:8080', username: 'user', password: 'pass' },
    { server: 'http://مثال.مصر', username: 'أحمد', password: 'كلمة سر ١٢٣' },
    { server: 'https://x', username: 'Zoë', password: 'pässwörd €😀 \u0000 "quoted" \\ /' },
    { server: '', username: '', password: '', m3u: 'http://p/get.php?type=m3u&x=ü' },
  ];
  const w = open();
  const I = w.IPTV;
  for (const acc of accounts) {
    I.saveAccount(acc);
    const raw = stored(w, 'iptv.account');
    eq(Object.keys(raw), ['v', 'd']);
    assert.strictEqual(raw.v, 2);
    assert.match(raw.d, /^[A-Za-z0-9+/]+={0,2}$/);
    assert.ok(!w.localStorage.getItem('iptv.account').includes(acc.password || 'never'), 'not in the clear');
    eq(I.loadAccount(), acc);
    // a fresh page reads it back the same way
    eq(open({ storage: { 'iptv.account': raw } }).IPTV.loadAccount(), acc);
  }
  // the scramble is the documented one: Base64 of the UTF-8 bytes XOR the salt
  I.saveAccount({ a: 'é' });
  const bytes = Buffer.from(stored(w, 'iptv.account').d, 'base64');
  const salt = Buffer.from(w.IPTV.BRAND.salt, 'latin1');
  assert.strictEqual(salt.length, 17);
  const clear = Buffer.from(bytes.map((b, i) => b ^ salt[i % 17]));
  assert.strictEqual(clear.toString('utf8'), '{"a":"é"}');
});

test('saved sign-in: older plain records, broken values and unsavable accounts', () => {
  const plainRec = { server: 'http://old', username: 'u', password: 'p' };
  const rows = [
    [undefined, null],
    [plainRec, plainRec],
    [{ v: 1, server: 'http://old' }, { v: 1, server: 'http://old' }],
    [{ v: 2, d: '' }, null],
    [{ v: 2 }, null],
    [{ v: 2, d: 5 }, null],
    [{ v: 2, d: '***not base64***' }, null],
    [{ v: 2, d: Buffer.from('plain text, not scrambled').toString('base64') }, null],
    ['{not json', null],
    ['"a text"', null],
    ['42', null],
    ['[1,2]', null],
  ];
  for (const [value, want] of rows) {
    const storage = value === undefined ? {} : { 'iptv.account': value };
    const I = open({ storage }).IPTV;
    eq(I.loadAccount(), want, JSON.stringify(value));
  }
  const w = open({ storage: { 'iptv.account': plainRec } });
  // a lone surrogate travels as a JSON escape and comes back unchanged
  const odd = { server: 'http://s', username: 'u', password: 'a\ud800b' };
  w.IPTV.saveAccount(odd);
  eq(w.IPTV.loadAccount(), odd);
  w.IPTV.saveAccount(plainRec);
  // what has no JSON text is not stored, and the saved sign-in stays
  const cyclic = { server: 'x' };
  cyclic.self = cyclic;
  for (const v of [undefined, cyclic, () => 1]) w.IPTV.saveAccount(v);
  eq(w.IPTV.loadAccount(), plainRec);
  // an older plain record is stored scrambled after the next sign-in
  w.localStorage.setItem('iptv.account', JSON.stringify(plainRec));
  w.IPTV.saveAccount(w.IPTV.loadAccount());
  assert.strictEqual(stored(w, 'iptv.account').v, 2);
  eq(w.IPTV.loadAccount(), plainRec);
});

test('settings at start: defaults, stored fields and corrections', () => {
  const defaults = { lang: 'ar', liveFormat: 'auto', hideAdult: true, autoplay: false, aspect: 'fit', startTab: 'home', sort: {} };
  const rows = [
    [undefined, defaults],
    ['not json', defaults],
    ['[1]', defaults],
    ['7', defaults],
    [{}, defaults],
    [{ lang: 'en', startTab: 'live', hideAdult: false, sort: { movies: 'az' }, extra: 1 },
      Object.assign({}, defaults, { lang: 'en', startTab: 'live', hideAdult: false, sort: { movies: 'az' }, extra: 1 })],
    [{ startTab: 'movies' }, defaults],
    [{ startTab: null, sort: 'az' }, defaults],
    [{ sort: null }, defaults],
    [{ sort: [1] }, defaults],
    [{ aspect: 'stretch', liveFormat: 'rtmp' }, Object.assign({}, defaults, { aspect: 'stretch', liveFormat: 'rtmp' })],
  ];
  for (const [value, want] of rows) {
    const I = open({ storage: value === undefined ? {} : { 'iptv.settings': value } }).IPTV;
    eq(I.settings, want, JSON.stringify(value));
  }
  const w = open({ storage: { 'iptv.settings': { lang: 'en', extra: 1 } } });
  w.IPTV.settings.autoplay = true;
  w.IPTV.saveSettings();
  eq(stored(w, 'iptv.settings'), Object.assign({}, defaults, { lang: 'en', extra: 1, autoplay: true }),
    'unknown fields are kept and stored again');
  const en = open({ scripts: ['core.js'], before(win) { win.eval('window.IPTV_BRAND = { lang: "en" }'); } }).IPTV;
  assert.strictEqual(en.settings.lang, 'en', 'first start in the brand language');
});

test('lists at start: unreadable or wrong-typed values give empty lists', () => {
  const I = open({
    storage: {
      'iptv.favs': '{oops', 'iptv.recent': { a: 1 }, 'iptv.resume': [1, 2], 'iptv.continue': 'x',
      'iptv.watched': 'null', 'iptv.last': [1],
    },
  }).IPTV;
  eq([I.favs, I.recent, I.resumeAt, I.cont, I.watched, I.last], [[], [], {}, [], {}, {}]);
  const J = open({ storage: { 'iptv.favs': [null, 5, 'x', { kind: 'live', id: 1 }] } }).IPTV;
  eq(J.favs, [{ kind: 'live', id: 1 }], 'entries that are not records are dropped');
  assert.strictEqual(J.isFav({ kind: 'live', id: '1' }), true);
});

test('favourites: toggling, kinds, toasts and the 500 bound', () => {
  const w = open();
  const I = w.IPTV;
  const toast = w.document.getElementById('toast');
  const ch = I.liveItem({ stream_id: 7, name: 'Ch 7', num: 7 });
  assert.strictEqual(I.isFav(ch), false);
  assert.strictEqual(I.isFav(null), false);
  assert.strictEqual(I.toggleFav(ch), true);
  assert.strictEqual(toast.textContent, I.TEXT.ar.favAdded);
  assert.strictEqual(I.isFav({ kind: 'live', id: '7' }), true);
  eq(stored(w, 'iptv.favs'), [I.slim(ch)]);
  assert.strictEqual(I.toggleFav(ch), true);
  assert.strictEqual(toast.textContent, I.TEXT.ar.favRemoved);
  eq(stored(w, 'iptv.favs'), []);

  toast.textContent = '';
  for (const bad of [null, undefined, {}, { kind: 'episode', id: 1 }, { kind: 'x', id: 1 }, 'live:1']) {
    assert.strictEqual(I.toggleFav(bad), false, JSON.stringify(bad));
  }
  assert.strictEqual(toast.textContent, '', 'a refused item shows no toast');
  assert.strictEqual(I.favs.length, 0);

  const many = [];
  for (let i = 0; i < 505; i++) many.push({ kind: 'vod', id: i });
  const J = open({ storage: { 'iptv.favs': many } }).IPTV;
  J.toggleFav({ kind: 'series', id: 'new' });
  assert.strictEqual(J.favs.length, 500);
  assert.strictEqual(J.favs[0].id, 'new');
  assert.strictEqual(J.favs[499].id, 498);
});

test('recent channels: newest first, no duplicates, 30 at most', () => {
  const w = open();
  const I = w.IPTV;
  const list = I.recent;
  for (let i = 1; i <= 31; i++) I.addRecent(I.liveItem({ stream_id: i }));
  assert.strictEqual(I.recent, list, 'the same array, changed in place');
  assert.strictEqual(I.recent.length, 30);
  eq([I.recent[0].id, I.recent[29].id], [31, 2], 'the oldest went');
  I.addRecent(I.liveItem({ stream_id: '10' }));
  assert.strictEqual(I.recent.length, 30);
  eq(I.recent.slice(0, 2).map((x) => x.id), ['10', 31], 'moved to the front');
  assert.strictEqual(I.recent.filter((x) => I.key(x) === 'live:10').length, 1);
  eq(stored(w, 'iptv.recent'), I.recent);
});

test('savePos: watched, resume, continue watching and what is ignored', () => {
  const w = open();
  const I = w.IPTV;
  const f = film(1);
  const cases = [
    // [position, total, resume after, continue entry pos after, watched after]
    [600, 5400, 600, 600, false],
    [30, 5400, 600, null, false],
    [31, 5400, 31, 31, false],
    [5309.9, 5400, 5309, 5309, false],
    [5310, 5400, undefined, null, true],
  ];
  for (const [pos, total, resume, contPos, watched] of cases) {
    I.savePos(f, pos, total);
    assert.strictEqual(I.resumeAt['vod:1'], resume, 'resume at ' + pos);
    const entry = I.cont.find((e) => I.key(e) === 'vod:1');
    assert.strictEqual(entry ? entry.pos : null, contPos, 'continue at ' + pos);
    assert.strictEqual(I.watched['vod:1'] === 1, watched, 'watched at ' + pos);
    eq(stored(w, 'iptv.resume'), I.resumeAt);
    eq(stored(w, 'iptv.continue'), I.cont);
  }
  eq(stored(w, 'iptv.watched'), { 'vod:1': 1 });

  // an episode keeps its series fields; a film does not get them
  const ep = { kind: 'episode', id: 'e5', name: 'Five', icon: 'http://i', ext: 'mkv', num: 5, season: '2',
    seriesId: 9, seriesName: 'Show', seriesIcon: 'http://s', duration: '00:42:00' };
  const before = Date.now();
  I.savePos(ep, 125.7, 2520.4);
  const e = I.cont[0];
  eq(Object.keys(e).sort(), ['dur', 'ext', 'icon', 'id', 'kind', 'name', 'num', 'pos', 'season', 'seriesIcon', 'seriesId', 'seriesName', 't']);
  eq([e.pos, e.dur, e.season, e.num, e.seriesId], [125, 2520, '2', 5, 9]);
  assert.ok(e.t >= before && e.t <= Date.now());
  I.savePos(film(2), 100, 5400);
  eq(Object.keys(I.cont[0]).sort(), ['dur', 'ext', 'icon', 'id', 'kind', 'name', 'pos', 't']);
  eq(I.cont.map((x) => x.id), [2, 'e5'], 'most recently saved first');

  // ignored: live channels, other kinds, no or endless duration, no item
  const snapshot = JSON.stringify([I.resumeAt, I.cont, I.watched]);
  I.savePos({ kind: 'live', id: 1 }, 100, 5400);
  I.savePos({ kind: 'series', id: 1 }, 100, 5400);
  for (const total of [0, undefined, null, NaN, Infinity, -5, 'x']) I.savePos(film(3), 100, total);
  I.savePos(null, 100, 5400);
  I.savePos(undefined);
  assert.strictEqual(JSON.stringify([I.resumeAt, I.cont, I.watched]), snapshot);
});

test('bounds: continue watching 30, resume positions 300 and watched 3000, oldest inserted first', () => {
  const resume = {};
  for (let i = 0; i < 300; i++) resume['vod:' + i] = 100;
  const watched = {};
  for (let i = 0; i < 3000; i++) watched['vod:w' + i] = 1;
  const w = open({ storage: { 'iptv.resume': resume, 'iptv.watched': watched } });
  const I = w.IPTV;

  I.savePos(film(0), 200, 5400);
  assert.strictEqual(Object.keys(I.resumeAt).length, 300, 'a new value for a known key adds nothing');
  assert.strictEqual(Object.keys(I.resumeAt)[0], 'vod:0', 'and does not move it');
  assert.strictEqual(I.resumeAt['vod:0'], 200);
  I.savePos(film('new'), 200, 5400);
  const keys = Object.keys(I.resumeAt);
  assert.strictEqual(keys.length, 300);
  eq([keys[0], keys[299]], ['vod:1', 'vod:new'], 'the first inserted went');
  eq(Object.keys(stored(w, 'iptv.resume')), keys, 'stored in insertion order');

  I.savePos(film('w0'), 5400, 5400);
  assert.strictEqual(Object.keys(I.watched).length, 3000, 'marking a known key again adds nothing');
  I.savePos(film('seen'), 5400, 5400);
  const wk = Object.keys(I.watched);
  eq([wk.length, wk[0], wk[2999]], [3000, 'vod:w1', 'vod:seen']);

  for (let i = 0; i < 35; i++) I.savePos(film('c' + i), 100, 5400);
  assert.strictEqual(I.cont.length, 30);
  eq([I.cont[0].id, I.cont[29].id], ['c34', 'c5']);
  eq(stored(w, 'iptv.continue').length, 30);
});

test('forgetPos, clearContinue and progressOf', () => {
  const w = open({ storage: { 'iptv.resume': { 'vod:old': 50 } } });
  const I = w.IPTV;
  I.savePos(film(1), 2700, 5400);
  I.savePos(film(2), 60, 120);
  I.savePos(film(3), 100, 5400);
  const rows = [[film(1), 50], [film(2), 0], [film(3), 2], [film(4), 0], [null, 0]];
  for (const [item, want] of rows) assert.strictEqual(I.progressOf(item), want, JSON.stringify(item));
  assert.strictEqual(I.progressOf({ kind: 'vod', id: '1' }), 50, 'by key');
  const J = open({ storage: { 'iptv.continue': [
    { kind: 'vod', id: 1, pos: 900, dur: 600 }, { kind: 'vod', id: 2, pos: 5, dur: 0 },
    { kind: 'vod', id: 3, pos: 'x', dur: 100 }, { kind: 'vod', id: 4, pos: -5, dur: 100 },
  ] } }).IPTV;
  eq([1, 2, 3, 4].map((id) => J.progressOf({ kind: 'vod', id })), [100, 0, 0, 0]);

  I.forgetPos(film(1));
  assert.strictEqual(I.resumeAt['vod:1'], undefined);
  eq(I.cont.map((x) => x.id), [3]);
  eq(stored(w, 'iptv.continue').map((x) => x.id), [3]);
  I.savePos(film(5), 300, 5400);
  I.clearContinue();
  eq([I.cont, stored(w, 'iptv.continue')], [[], []]);
  eq(I.resumeAt, { 'vod:old': 50 }, 'positions without an entry stay');
  eq(stored(w, 'iptv.resume'), { 'vod:old': 50 });
});

test('another account\'s lists swap in place; the previous account keeps its own stored', () => {
  const w = open({
    storage: {
      'iptv.settings': { lang: 'en' },
      'iptv.last': { cat_live: '12', cat_movies: '3', live: { kind: 'live', id: 1 } },
      'iptv.favs': [{ kind: 'live', id: 1 }], 'iptv.recent': [{ kind: 'live', id: 1 }],
      'iptv.resume': { 'vod:1': 100 }, 'iptv.continue': [{ kind: 'vod', id: 1, pos: 100, dur: 200 }],
      'iptv.watched': { 'vod:2': 1 }, 'iptv.format3': '"ts"', 'iptv.season.9': '"2"',
    },
  });
  const I = w.IPTV;
  const refs = [I.favs, I.recent, I.cont, I.resumeAt, I.watched, I.last];
  const before = JSON.parse(JSON.stringify(refs));
  w.localStorage.setItem('iptv.a.gb.favs', JSON.stringify([{ kind: 'vod', id: 7 }]));
  I.useAccountData('gb');
  eq([I.favs, I.recent, I.cont, I.resumeAt, I.watched, I.last], [[{ kind: 'vod', id: 7 }], [], [], {}, {}, {}]);
  refs.forEach((r, i) => assert.strictEqual(r, [I.favs, I.recent, I.cont, I.resumeAt, I.watched, I.last][i]));
  I.toggleFav({ kind: 'live', id: 3, name: 'c' });
  eq(stored(w, 'iptv.a.gb.favs').map((f) => f.id), [3, 7]);
  for (const [k, want] of [['iptv.favs', before[0]], ['iptv.recent', before[1]], ['iptv.continue', before[2]], ['iptv.resume', before[3]],
    ['iptv.watched', before[4]], ['iptv.last', before[5]], ['iptv.settings', { lang: 'en' }],
    ['iptv.format3', 'ts'], ['iptv.season.9', '2']]) {
    eq(stored(w, k), want, k);
  }
});
