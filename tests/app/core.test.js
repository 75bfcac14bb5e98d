'use strict';
// The foundation's helpers, support log, item builders and icons, loaded from
// the real app/ scripts into jsdom.
const test = require('node:test');
const assert = require('node:assert');
const { open, closeAll, plain } = require('./dom');

const eq = (a, b, msg) => assert.deepStrictEqual(plain(a), plain(b), msg);

test.after(closeAll);

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

test('namespace: taken over when it exists, brand settings with fall-backs', () => {
  const w = open({
    scripts: ['core.js'],
    before(win) { win.eval('window.IPTV = { gridCols: 6, mine: 1 }'); },
  });
  const I = w.IPTV;
  assert.strictEqual(I.mine, 1, 'the earlier object was kept');
  assert.strictEqual(I.gridCols, 6);
  assert.strictEqual(I.VERSION, '3.0.0');
  eq(
    [I.BRAND.name, I.BRAND.service, I.BRAND.lang, I.BRAND.mark, I.BRAND.store],
    ['IPTV', '', 'ar', 'play', false], 'no brand file: the general brand');
  assert.strictEqual(I.settings.lang, 'ar');

  const b = open().IPTV.BRAND;
  eq([b.name, b.service, b.lang, b.mark, b.store],
    ['Tavrin IPTV', 'pc', 'ar', 'tavrin', false]);

  const e = open({
    scripts: ['core.js'],
    before(win) { win.eval('window.IPTV_BRAND = { name: "X", lang: "" }'); },
  }).IPTV;
  eq([e.BRAND.name, e.BRAND.lang, e.BRAND.mark, e.settings.lang], ['X', 'ar', 'play', 'ar']);
  eq(w.errors, []);
});

test('the reader of provider values: text and number of every JSON type, never a throw', () => {
  const I = open().IPTV;
  const hostile = { toString: 0, valueOf: 0 };
  const rows = [
    // value, text, number (NaN: no number)
    ['Sports', 'Sports', NaN],
    ['', '', NaN],
    ['  ', '  ', NaN],
    [' 12 ', ' 12 ', 12],
    ['7.5', '7.5', 7.5],
    ['1e999', '1e999', NaN],
    [0, '0', 0],
    [-3.5, '-3.5', -3.5],
    [NaN, '', NaN],
    [Infinity, '', NaN],
    [true, '', NaN],
    [false, '', NaN],
    [null, '', NaN],
    [undefined, '', NaN],
    [{}, '', NaN],
    [{ a: 1 }, '', NaN],
    [hostile, '', NaN],
    [{ toString() { throw new Error('x'); } }, '', NaN],
    [[], '', NaN],
    [['7'], '', NaN],
  ];
  for (const [v, text, num] of rows) {
    const what = typeof v === 'object' && v ? JSON.stringify(v) : String(v);
    assert.strictEqual(I.txt(v), text, 'text of ' + what);
    assert.ok(Object.is(I.num(v), num), 'number of ' + what + ': ' + I.num(v));
    assert.strictEqual(I.esc(v), text.replace(/&/g, '&amp;'), 'escaped ' + what);
  }
  // a name, group or title is cut where no screen could show more, never
  // inside a character of two halves
  const long = '\u0645'.repeat(300);
  const rows2 = [['short', 'short'], [long, long], ['x'.repeat(I.TEXT_MAX + 5), 'x'.repeat(I.TEXT_MAX)],
    ['x'.repeat(I.TEXT_MAX - 1) + '\uD83D\uDE00', 'x'.repeat(I.TEXT_MAX - 1)], [hostile, '']];
  for (const [v, want] of rows2) assert.strictEqual(I.clip(v), want, v.length);
});

test('esc, pad2, extend, fill', () => {
  const I = open().IPTV;
  const esc = [
    [undefined, ''], [null, ''], [0, '0'], [false, ''],
    ['<b a="1">Tom & Jerry\'s</b>', '&lt;b a=&quot;1&quot;&gt;Tom &amp; Jerry\'s&lt;/b&gt;'],
    ['&lt;', '&amp;lt;'],
    [{ toString() { throw new Error('hostile'); } }, ''],
  ];
  for (const [v, want] of esc) assert.strictEqual(I.esc(v), want, String(want));

  // escaped text stays text in content and in a double-quoted attribute
  const doc = open({ html: 'minimal' }).document;
  const evil = '"><img src=x onerror=alert(1)>&amp;';
  const box = doc.createElement('div');
  box.innerHTML = '<span title="' + I.esc(evil) + '">' + I.esc(evil) + '</span>';
  assert.strictEqual(box.querySelectorAll('img').length, 0);
  assert.strictEqual(box.firstChild.getAttribute('title'), evil);
  assert.strictEqual(box.firstChild.textContent, evil);

  eq([0, 9, 10, 59].map(I.pad2), ['00', '09', '10', '59']);

  const target = { a: 1, b: 2 };
  const proto = { inherited: 1 };
  const src = Object.create(proto);
  src.b = 3; src.c = 4;
  assert.strictEqual(I.extend(target, src), target);
  eq(target, { a: 1, b: 3, c: 4 });
  eq(I.extend({ a: 1 }), { a: 1 });

  const fills = [
    ['in {n} s · OK to play now', { n: 7 }, 'in 7 s · OK to play now'],
    ['To {t} ({d})', { t: '21:30', d: 'Live' }, 'To 21:30 (Live)'],
    ['{a}{a} {b} {c_1}', { a: 'x', c_1: 0 }, 'xx {b} 0'],
    ['{n}', { n: undefined }, '{n}'],
    ['{constructor} {toString}', {}, '{constructor} {toString}'],
    ['{ n } {n-1}', { n: 1 }, '{ n } {n-1}'],
    ['{n}', undefined, '{n}'],
  ];
  for (const [text, params, want] of fills) assert.strictEqual(I.fill(text, params), want, text);
});

test('time texts: clock, dateText, dur', () => {
  const I = open().IPTV;
  const at = (y, mo, d, h, mi) => new Date(y, mo - 1, d, h, mi).getTime();
  const clocks = [[at(2025, 3, 5, 9, 5), '09:05'], [at(2025, 3, 5, 0, 0), '00:00'], [at(2025, 3, 5, 23, 59), '23:59']];
  for (const [t, want] of clocks) assert.strictEqual(I.clock(t), want);
  const dates = [[at(2025, 3, 5, 12, 0), '5/3/2025'], [at(2024, 12, 31, 23, 0), '31/12/2024'], [at(2001, 1, 1, 0, 0), '1/1/2001']];
  for (const [t, want] of dates) assert.strictEqual(I.dateText(t), want);
  assert.match(I.clock(), /^\d\d:\d\d$/, 'no time: now');

  const durs = [
    [0, '0:00'], [59.9, '0:59'], [75, '1:15'], [3599, '59:59'], [3600, '1:00:00'],
    [3725, '1:02:05'], [36000, '10:00:00'], [-5, '0:00'], [undefined, '0:00'], [null, '0:00'],
    [NaN, '0:00'], [Infinity, '0:00'], ['90', '1:30'], ['abc', '0:00'], [{}, '0:00'],
  ];
  for (const [s, want] of durs) assert.strictEqual(I.dur(s), want, String(s));
});

test('norm: letter case, Arabic letter forms, marks and blanks', () => {
  const I = open().IPTV;
  const rows = [
    ['  أحمد   الكبير  ', 'احمد الكبير'],
    ['Sports HD', 'sports hd'],
    ['\tSPORTS\n\n hd ', 'sports hd'],
    ['إسلام آمنة ٱلقناة', 'اسلام امنه القناه'],
    ['مُحَمَّدٌ', 'محمد'],
    ['كـــرة', 'كره'],
    ['هٰذا', 'هذا'],
    ['مصطفى', 'مصطفي'],
    ['مؤمن', 'مومن'],
    ['شاطئ', 'شاطي'],
    [undefined, ''], [null, ''], [42, '42'],
  ];
  for (const [v, want] of rows) assert.strictEqual(I.norm(v), want, String(v));
  assert.strictEqual(I.norm('القاهرة'), I.norm('القاهره'), 'written variants meet');
});

test('img keeps only web addresses', () => {
  const I = open().IPTV;
  const rows = [
    ['http://a/b.png', 'http://a/b.png'], ['HTTPS://A/B.PNG', 'HTTPS://A/B.PNG'], ['hTtP://x', 'hTtP://x'],
    ['//cdn/x.png', ''], ['/img/x.png', ''], ['x.png', ''], ['ftp://a/b', ''], ['javascript:alert(1)', ''],
    ['data:image/png;base64,AA', ''], [' http://a', ''], ['', ''], [null, ''], [undefined, ''], [5, ''], [{}, ''],
  ];
  for (const [v, want] of rows) assert.strictEqual(I.img(v), want, String(v));
});

test('serverOffset from the sign-in answer', () => {
  const I = open().IPTV;
  const ts = Date.UTC(2024, 4, 1, 20, 59, 10) / 1000;
  const rows = [
    [{ time_now: '2024-05-01 23:59:40', timestamp_now: ts }, 3 * 3600000],
    [{ time_now: '2024-05-01T23:59:40', timestamp_now: String(ts) }, 3 * 3600000],
    [{ time_now: '2024-05-01 23:59', timestamp_now: ts }, 3 * 3600000],
    [{ time_now: '2024-05-01 17:30:00', timestamp_now: ts }, -3.5 * 3600000],
    [{ time_now: '2024-05-01 21:05:00', timestamp_now: ts }, 0],
    [{ time_now: '2024-05-02 02:44:00', timestamp_now: ts }, 5.75 * 3600000],
    [{ time_now: '2024-05-01 23:59:40', timestamp_now: 0 }, 0],
    [{ time_now: '2024-05-01 23:59:40', timestamp_now: 'soon' }, 0],
    [{ time_now: '2024-05-01 23:59:40' }, 0],
    [{ time_now: '01/05/2024 23:59', timestamp_now: ts }, 0],
    [{ time_now: 12345, timestamp_now: ts }, 0],
    [{ timestamp_now: ts }, 0],
  ];
  for (const [si, want] of rows) {
    I.info = { server_info: si };
    assert.strictEqual(I.serverOffset(), want, JSON.stringify(si));
  }
  for (const info of [null, undefined, {}, { server_info: null }, { server_info: 'x' }]) {
    I.info = info;
    assert.strictEqual(I.serverOffset(), 0, JSON.stringify(info));
  }
});

test('item builders follow the provider rows and survive broken ones', () => {
  const I = open().IPTV;
  const live = I.liveItem({
    stream_id: 1234, name: 'Sports HD', stream_icon: 'HTTPS://cdn/x.png', num: '7', category_id: 12,
    is_adult: '0', tv_archive: 1, tv_archive_duration: '3', extra: 'dropped',
  });
  eq(live, {
    kind: 'live', id: 1234, name: 'Sports HD', icon: 'HTTPS://cdn/x.png', num: 7, cat: '12',
    adult: false, archive: 3, url: '',
  });
  const archives = [
    [{ tv_archive: '1', tv_archive_duration: '0' }, 1], [{ tv_archive: 1 }, 1],
    [{ tv_archive: '1', tv_archive_duration: 'x' }, 1], [{ tv_archive: 0, tv_archive_duration: 7 }, 0],
    [{ tv_archive: '0', tv_archive_duration: 7 }, 0], [{ tv_archive: true, tv_archive_duration: 7 }, 0],
  ];
  for (const [row, want] of archives) assert.strictEqual(I.liveItem(row).archive, want, JSON.stringify(row));
  const nums = [['12', 12], ['x', 0], [null, 0], ['', 0], [3.5, 3.5], [{}, 0], [[], 0], ['1e999', 0]];
  for (const [v, want] of nums) assert.strictEqual(I.liveItem({ num: v }).num, want, JSON.stringify(v));
  assert.strictEqual(I.liveItem({ is_adult: 1 }).adult, true);
  assert.strictEqual(I.liveItem({ is_adult: 'yes' }).adult, false);
  assert.strictEqual(I.liveItem({ stream_icon: '//cdn/x.png' }).icon, '');
  assert.strictEqual(I.liveItem({ stream_icon: '/x.png' }).icon, '');
  assert.strictEqual(I.liveItem({ _url: 'http://s/1.ts' }).url, 'http://s/1.ts');

  eq(I.vodItem({ stream_id: '55', name: 'Film', rating: 7.5, added: '1700000000', category_id: '3' }), {
    kind: 'vod', id: '55', name: 'Film', icon: '', ext: 'mp4', rating: 7.5, cat: '3', adult: false, added: 1700000000, url: '',
  });
  assert.strictEqual(I.vodItem({ container_extension: 'mkv' }).ext, 'mkv');
  assert.strictEqual(I.vodItem({ container_extension: '' }).ext, 'mp4');
  assert.strictEqual(I.vodItem({ rating: null }).rating, '');
  assert.strictEqual(I.vodItem({ rating: '8' }).rating, '8');

  eq(I.seriesItem({ series_id: 9, name: 'Show', cover: 'http://c/9.jpg', rating: '8.1', category_id: 4, last_modified: '1710000000' }), {
    kind: 'series', id: 9, name: 'Show', icon: 'http://c/9.jpg', rating: '8.1', cat: '4', added: 1710000000,
  });

  // Rows that are broken, hostile or huge never make a builder throw.
  const hostile = { toString() { throw new Error('x'); }, valueOf() { throw new Error('y'); } };
  const huge = 'x'.repeat(2 * 1024 * 1024);
  const rows = [
    undefined, null, 0, 'row', [], {},
    { stream_id: null, series_id: null, name: null, num: null, tv_archive: null, rating: null },
    { name: hostile, num: hostile, category_id: hostile, is_adult: hostile, tv_archive: hostile,
      tv_archive_duration: hostile, stream_icon: hostile, cover: hostile, container_extension: hostile,
      added: hostile, last_modified: hostile, _url: hostile },
    { name: { a: 1 }, num: [1, 2], category_id: [], stream_icon: ['http://x'], cover: 7, added: {} },
    { name: huge, stream_icon: 'http://' + huge, category_id: huge },
  ];
  for (const row of rows) {
    for (const build of [I.liveItem, I.vodItem, I.seriesItem]) {
      const item = build(row);
      assert.strictEqual(typeof item.name, 'string');
      assert.strictEqual(typeof item.icon, 'string');
      assert.strictEqual(typeof item.cat, 'string');
      assert.ok(['live', 'vod', 'series'].includes(item.kind));
    }
  }
  const h = I.liveItem(rows[7]);
  eq([h.name, h.num, h.cat, h.adult, h.archive, h.icon, h.url], ['', 0, '', false, 0, '', '']);
  assert.strictEqual(I.liveItem(rows[9]).name.length, huge.length);
  const row = { stream_id: 1, name: 'a' };
  I.liveItem(row); I.vodItem(row);
  eq(row, { stream_id: 1, name: 'a' }, 'rows are never changed');
});

test('key identity and the slim copy', () => {
  const I = open().IPTV;
  assert.strictEqual(I.key(I.liveItem({ stream_id: 5 })), 'live:5');
  assert.strictEqual(I.key(I.liveItem({ stream_id: '5' })), I.key(I.liveItem({ stream_id: 5 })));
  assert.notStrictEqual(I.key(I.vodItem({ stream_id: 5 })), I.key(I.liveItem({ stream_id: 5 })));
  assert.strictEqual(I.key({ kind: 'episode', id: 'e1' }), 'episode:e1');
  assert.strictEqual(I.key(null), '');

  const live = I.liveItem({ stream_id: 1, name: 'A', num: 3, stream_icon: 'http://i', category_id: 2, tv_archive: 1 });
  eq(I.slim(live), { kind: 'live', id: 1, name: 'A', icon: 'http://i', num: 3, cat: '2', archive: 1, url: '' });
  const series = I.seriesItem({ series_id: 9, name: 'S', rating: 8 });
  const s = I.slim(series);
  eq(s, { kind: 'series', id: 9, name: 'S', icon: '', cat: '', rating: 8, archive: 0, url: '' });
  eq(JSON.parse(JSON.stringify(s)), s);
  assert.ok(!('added' in s) && !('ext' in s) && !('adult' in s));
  const vod = I.slim(I.vodItem({ stream_id: 2, container_extension: 'mkv', _url: 'http://u' }));
  eq([vod.ext, vod.url, vod.archive, 'adult' in vod, 'added' in vod], ['mkv', 'http://u', 0, false, false]);
});

test('ADULT matches the listed words anywhere, in any case', () => {
  const I = open().IPTV;
  const yes = ['XXX Movies', 'Adult', 'for adults', 'PORN', 'Cinema +18', 'Cinema + 18', '18+ only', '18 + only',
    'قنوات للكبار فقط', 'SEXY', 'essex'];
  const no = ['Sports', 'News 18', '18 Kids', 'Family+', 'Documentary', 'كبار الكتاب', '1 8+'];
  for (const s of yes) assert.ok(I.ADULT.test(s), s);
  for (const s of no) assert.ok(!I.ADULT.test(s), s);
});

test('support log: bounds, sink and uncaught errors', () => {
  const w = open();
  const I = w.IPTV;
  const seen = [];
  I.diagSink = (line) => { seen.push(line); throw new Error('broken sink'); };
  I.diag('x'.repeat(500));
  assert.strictEqual(I.diagLines.length, 1);
  assert.match(I.diagLines[0], /^\d\d:\d\d:\d\d x{300}$/);
  eq(seen, I.diagLines, 'the sink got the stored line');
  I.diagSink = undefined;
  for (let i = 1; i <= 120; i++) I.diag('line ' + i);
  assert.strictEqual(I.diagLines.length, 120);
  assert.match(I.diagLines[0], / line 1$/, 'the 121st line dropped the oldest');
  assert.match(I.diagLines[119], / line 120$/);
  I.diag({ toString() { throw new Error('x'); } });
  I.diag(null);
  assert.strictEqual(I.diagLines.length, 120);

  const ret = w.onerror('Uncaught TypeError: boom', 'http://127.0.0.1:8899/app/browse.js?v=1', 12, 7);
  assert.strictEqual(ret, false, 'the browser still reports the error');
  assert.match(I.diagLines[119], /^\d\d:\d\d:\d\d ERROR Uncaught TypeError: boom @browse\.js\?v=1:12:7$/);
  w.onerror('Script error.', '', 0);
  assert.match(I.diagLines[119], / ERROR Script error\. @:0:$/);

  // a real uncaught error of a page script
  w.eval('setTimeout(function () { null.x; }, 0);');
  return sleep(20).then(() => {
    assert.match(I.diagLines[119], / ERROR .*null.* @.*:\d+:\d*$/);
  });
});

test('toast replaces the text and runs its own full time; show switches screens', async () => {
  const w = open();
  const I = w.IPTV;
  const toast = w.document.getElementById('toast');
  I.toast('one', 60);
  assert.strictEqual(toast.hidden, false);
  assert.strictEqual(toast.textContent, 'one');
  await sleep(30);
  I.toast('<b>two</b>', 120);
  assert.strictEqual(toast.textContent, '<b>two</b>', 'text, not markup');
  await sleep(60);
  assert.strictEqual(toast.hidden, false, 'the first timer no longer hides it');
  await sleep(100);
  assert.strictEqual(toast.hidden, true);

  assert.strictEqual(I.screen, 'login');
  eq(I.SCREENS, ['login', 'chooser', 'browse', 'movie', 'seriesPage', 'player']);
  const visible = () => I.SCREENS.filter((id) => !w.document.getElementById(id).hidden);
  I.show('browse');
  eq([I.screen, visible()], ['browse', ['browse']]);
  I.show('player');
  eq([I.screen, visible()], ['player', ['player']]);
  I.show('exitBox');
  eq([I.screen, visible()], ['player', ['player']], 'not a screen: nothing changes');
  assert.strictEqual(w.document.getElementById('exitBox').hidden, true);

  const bare = open({ html: 'minimal' }).IPTV;
  bare.toast('nowhere');
  bare.show('browse');
  assert.strictEqual(bare.screen, 'browse');
});

test('hovering: a resting pointer does not move the focus, a moving one does', async () => {
  const w = open();
  const I = w.IPTV;
  const ev = (type, x, y) => new w.MouseEvent(type, { bubbles: true, screenX: x, screenY: y });
  assert.strictEqual(I.hovering(), false);
  assert.strictEqual(I.hovering(ev('mouseover', 10, 10)), false, 'first sight: resting');
  assert.strictEqual(I.hovering(ev('mouseover', 10, 10)), false, 'the page changed under it');
  assert.strictEqual(I.hovering(ev('mouseover', 11, 10)), true, 'moved');
  assert.strictEqual(I.hovering(), true);
  await sleep(420);
  assert.strictEqual(I.hovering(ev('mouseover', 11, 10)), false, 'rested for 400 ms');
  w.document.body.dispatchEvent(ev('mousemove', 30, 40));
  assert.strictEqual(I.hovering(ev('mouseover', 30, 40)), true, 'the move listener saw it');

  const w2 = open();
  w2.document.body.dispatchEvent(w2.eval('new MouseEvent("mousemove", { bubbles: true, screenX: 5, screenY: 5 })'));
  assert.strictEqual(w2.IPTV.hovering(new w2.MouseEvent('mouseover', { screenX: 5, screenY: 5 })), false,
    'the first position seen is not a movement');
});

test('icons: one filled path each, the brand monogram, nothing for unknown names', () => {
  const w = open();
  const I = w.IPTV;
  const names = ['play', 'pause', 'rew', 'fwd', 'next', 'audio', 'subs', 'aspect', 'restart', 'list', 'star', 'tv',
    'film', 'series', 'search', 'gear', 'history', 'user', 'up', 'down', 'trash', 'more', 'close', 'tavrin'];
  const box = w.document.createElement('div');
  for (const n of names) {
    box.innerHTML = I.icon(n);
    const svg = box.firstChild;
    assert.strictEqual(svg.tagName.toLowerCase(), 'svg', n);
    assert.strictEqual(svg.getAttribute('class'), 'ico');
    assert.strictEqual(svg.getAttribute('viewBox'), '0 0 24 24');
    assert.strictEqual(svg.getAttribute('aria-hidden'), 'true');
    const paths = svg.querySelectorAll('path');
    assert.strictEqual(paths.length, 1, n);
    const d = paths[0].getAttribute('d');
    assert.match(d, /^M[\d.\sMmLlHhVvAaCcSsZz-]+$/, n);
    // every coordinate stays on the 24 x 24 grid
    const absolute = d.match(/[ML]\s*-?[\d.]+[\s,]-?[\d.]+/g) || [];
    for (const p of absolute) {
      for (const v of p.slice(1).trim().split(/[\s,]+/).map(Number)) assert.ok(v >= 0 && v <= 24, n + ' ' + p);
    }
  }
  for (const n of ['nope', '', undefined, 'constructor', '__proto__', 'toString']) {
    box.innerHTML = I.icon(n);
    assert.strictEqual(box.querySelector('path').getAttribute('d'), '', String(n));
  }
});

test('words for numbers: Arabic plural forms, durations, positions, the clock of choice', () => {
  const I = open().IPTV;
  const inLang = (lang, fn) => { I.settings.lang = lang; return fn(); };
  const counts = [
    // n, Arabic, English
    [0, '0 دقيقة', '0 min'], [1, 'دقيقة', '1 min'], [2, 'دقيقتين', '2 min'], [3, '3 دقائق', '3 min'],
    [4, '4 دقائق', '4 min'], [10, '10 دقائق', '10 min'], [11, '11 دقيقة', '11 min'], [99, '99 دقيقة', '99 min'],
    [100, '100 دقيقة', '100 min'], [101, '101 دقيقة', '101 min'], [102, '102 دقيقة', '102 min'],
    [103, '103 دقائق', '103 min'], [111, '111 دقيقة', '111 min'], [2.7, 'دقيقتين', '2 min'], ['5', '5 دقائق', '5 min'],
  ];
  for (const [n, ar, en] of counts) {
    assert.strictEqual(inLang('ar', () => I.count(n, 'min')), ar, 'ar ' + n);
    assert.strictEqual(inLang('en', () => I.count(n, 'min')), en, 'en ' + n);
  }
  const spans = [
    // seconds or a provider's text, Arabic, English
    [120, 'دقيقتين', '2 min'], [45, '45 ثانية', '45 s'], [5, '5 ثواني', '5 s'], [4800, 'ساعة و20 دقيقة', '1 h 20 min'],
    [3600, 'ساعة', '1 h'], [7200 + 3 * 60, 'ساعتين و3 دقائق', '2 h 3 min'], [3599, 'ساعة', '1 h'],
    ['00:02:00', 'دقيقتين', '2 min'], ['01:45:00', 'ساعة و45 دقيقة', '1 h 45 min'], ['95:00', 'ساعة و35 دقيقة', '1 h 35 min'],
    ['6300', 'ساعة و45 دقيقة', '1 h 45 min'], [0, '', ''], ['', '', ''], ['two hours', 'two hours', 'two hours'],
  ];
  for (const [s, ar, en] of spans) {
    assert.strictEqual(inLang('ar', () => I.span(s)), ar, 'ar ' + s);
    assert.strictEqual(inLang('en', () => I.span(s)), en, 'en ' + s);
  }
  const positions = [[648, 2400, '10:48 / 40:00'], [727, 6300, '12:07 / 1:45:00'], [30, 0, '0:30'], [30, NaN, '0:30'], [-1, 60, '0:00 / 1:00']];
  for (const [p, d, want] of positions) assert.strictEqual(I.posText(p, d), want, `${p} of ${d}`);

  const at = (h, mi) => new Date(2025, 2, 5, h, mi).getTime();
  const clocks = [
    // time, 24-hour, 12-hour English, 12-hour Arabic
    [at(0, 5), '00:05', '12:05 AM', '12:05 ص'], [at(9, 30), '09:30', '9:30 AM', '9:30 ص'],
    [at(12, 0), '12:00', '12:00 PM', '12:00 م'], [at(23, 59), '23:59', '11:59 PM', '11:59 م'],
  ];
  for (const [t, h24, en12, ar12] of clocks) {
    I.settings.clock = '24';
    assert.strictEqual(I.clock(t), h24);
    I.settings.clock = '12';
    assert.strictEqual(inLang('en', () => I.clock(t)), en12);
    assert.strictEqual(inLang('ar', () => I.clock(t)), ar12);
  }
});

test('names: the letter for a missing logo skips the Arabic article; languages by code or name', () => {
  const I = open().IPTV;
  const initials = [
    ['الجزيرة', 'ج'], ['  العربية HD', 'ع'], ['ٱلقناة', 'ق'], ['ال', 'ا'], ['الـ', 'ا'], ['ام بي سي', 'ا'],
    ['MBC 1', 'M'], ['beIN Sports', 'B'], ['|AR| Rotana', 'A'], ['★ Star', 'S'], ['4K Movies', '4'],
    ['\u200fالحياة', 'ح'], ['', ''], [null, ''], ['😀 Fun', '😀'],
  ];
  for (const [name, want] of initials) assert.strictEqual(I.initial(name), want, String(name));

  const langs = [
    // as given, English interface, Arabic interface
    ['eng', 'English', 'الإنجليزية'], ['en', 'English', 'الإنجليزية'], ['English', 'English', 'الإنجليزية'],
    ['ara', 'Arabic', 'العربية'], ['العربية', 'Arabic', 'العربية'], ['ar-EG', 'Arabic', 'العربية'],
    ['FRE', 'French', 'الفرنسية'], ['fra', 'French', 'الفرنسية'], ['tur', 'Turkish', 'التركية'],
    ['zh_CN', 'Chinese', 'الصينية'], ['und', '', ''], ['SoundHandler', '', ''], ['', '', ''], [7, '', ''],
    // beyond the table: the engine's own names where it has them
    ['hun', 'Hungarian', 'الهنغارية'], ['sr-Latn', 'Serbian', 'الصربية'], ['qaa', '', ''], ['abc', '', ''],
    ['constructor', '', ''], ['__proto__', '', ''],
  ];
  for (const [v, en, ar] of langs) {
    I.settings.lang = 'en';
    assert.strictEqual(I.langName(v), en, 'en ' + v);
    I.settings.lang = 'ar';
    assert.strictEqual(I.langName(v), ar, 'ar ' + v);
  }
});
