'use strict';
// Data layer in jsdom with the real foundation and provider client, against a
// small local Xtream provider that allows cross-origin reads.
const test = require('node:test');
const assert = require('node:assert');
const http = require('node:http');
const { open, closeAll, plain } = require('./dom');

test.after(closeAll);

function page(storage, more) {
  return open({ html: 'minimal', scripts: ['brand.js', 'core.js', 'xtream.js', 'data.js'].concat(more || []), storage, url: 'http://127.0.0.1:9/' });
}

// catalogue: action -> reply (a value, or a function of the query)
function provider(catalogue) {
  const hits = [];
  const held = [];
  const server = http.createServer((req, res) => {
    res.setHeader('Access-Control-Allow-Origin', '*');
    const q = Object.fromEntries(new URL(req.url, 'http://x').searchParams);
    hits.push(q);
    let r = catalogue[q.action || 'login'];
    if (typeof r === 'function') r = r(q, res);
    if (r === undefined) return held.push({ q, res });
    if (r instanceof Error) { res.statusCode = 500; return res.end(r.message); }
    res.end(typeof r === 'string' ? r : JSON.stringify(r));
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({
    base: 'http://127.0.0.1:' + server.address().port,
    hits, held,
    close: () => { server.closeAllConnections(); server.close(); },
  })));
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
async function until(f, what) {
  for (let i = 0; i < 400; i++) { if (f()) return; await sleep(5); }
  assert.fail('timed out waiting for ' + what);
}
const call = (fn) => new Promise((resolve) => fn((...a) => resolve(a)));
const names = (list) => Array.from(list, (i) => i.name);

async function signedIn(catalogue, storage, more) {
  const srv = await provider(catalogue);
  const w = page(storage, more);
  w.Xtream.setAccount({ server: srv.base, username: 'u', password: 'p' });
  return { srv, w, I: w.IPTV };
}

test('categories and lists: one request for many askers, resets, odd rows, log lines', async () => {
  let release;
  const { srv, w, I } = await signedIn({
    get_live_categories: [{ category_id: 1, category_name: 'News' }, 'junk', { category_id: '2' }],
    get_vod_categories: '"plain text"',
    get_series_categories: new Error('boom'),
    get_live_streams: (q) => (q.category_id === '1' && !release ? undefined :
      { a: { stream_id: 10, name: 'One' }, b: 5, c: { name: 'no id' }, d: { stream_id: '', name: 'empty id' }, e: { stream_id: 11, name: '<b>Two</b>' } }),
  });
  try {
    assert.deepStrictEqual(plain(await call((cb) => I.loadCats('live', cb))), [null, [{ id: '1', name: 'News' }, { id: '2', name: '' }]]);
    assert.deepStrictEqual(plain(await call((cb) => I.loadCats('movies', cb))), ['data', []]);
    assert.deepStrictEqual(plain(await call((cb) => I.loadCats('series', cb))), ['http 500', []]);
    // a second ask is answered from memory, before the call returns
    let sync = null;
    I.loadCats('live', (e, l) => { sync = l; });
    assert.strictEqual(sync.length, 2);

    // two screens ask for the same list at once; a reset in between
    const a = call((cb) => I.loadItems('live', '1', cb));
    const b = call((cb) => I.loadItems('live', '1', cb));
    await until(() => srv.held.length === 1, 'held list');
    I.resetData();
    release = true;
    const { res } = srv.held.shift();
    res.end(JSON.stringify([{ stream_id: 10, name: 'One' }]));
    const [ra, rb] = await Promise.all([a, b]);
    assert.strictEqual(ra[0], null);
    assert.strictEqual(ra[1], rb[1], 'both receive the same list');
    assert.deepStrictEqual(names(ra[1]), ['One']);
    assert.ok(!('live:1' in I.cache), 'a list of an earlier generation is not kept');
    const [, again] = await call((cb) => I.loadItems('live', '1', cb));
    assert.deepStrictEqual(names(again), ['One', '<b>Two</b>']);
    assert.strictEqual(srv.hits.filter((h) => h.action === 'get_live_streams').length, 2);

    const lines = I.diagLines.map((l) => l.slice(9));
    assert.ok(lines.some((l) => /^cats live ok \d+ ms$/.test(l)), lines.join('\n'));
    assert.ok(lines.some((l) => /^cats series http 500 \d+ ms$/.test(l)));
    assert.ok(lines.some((l) => /^list live:1 2 items, \d+ ms download \+ \d+ ms$/.test(l)));

    srv.close();
    // jsdom keeps a refused request's time limit running: keep it short
    w.Xtream._limits.direct = 500;
    I.resetData();
    const [err, list] = await call((cb) => I.loadItems('movies', '__all', cb));
    assert.strictEqual(err, 'blocked');
    assert.deepStrictEqual(plain(list), []);
    assert.ok(I.diagLines.some((l) => / list movies:__all failed: blocked after \d+ ms$/.test(l)));
  } finally { srv.close(); }
});

const ADULT_CATALOGUE = {
  get_live_categories: [{ category_id: 1, category_name: 'News' }, { category_id: 9, category_name: 'Adult 18+' }],
  get_vod_categories: [],
  get_series_categories: [],
  get_live_streams: (q) => {
    const all = [
      { stream_id: 1, name: 'Sky News', category_id: 1 },
      { stream_id: 2, name: 'XXX Gold', category_id: 1 },
      { stream_id: 3, name: 'Night', category_id: 9 },
      { stream_id: 4, name: 'Flagged', category_id: 1, is_adult: '1' },
      { stream_id: 5, name: 'News 24', category_id: 1 },
      { stream_id: 6, name: 'أخبار مصر', category_id: 1 },
    ];
    return q.category_id ? all.filter((r) => String(r.category_id) === q.category_id) : all;
  },
  get_vod_streams: [{ stream_id: 7, name: 'Newsroom', added: '5' }],
  get_series: { x: { series_id: 8, name: 'The News', cover: 'http://c/8.jpg', last_modified: 7 } },
};

test('adult content is hidden from categories, lists and search until the setting is off', async () => {
  const { srv, I } = await signedIn(ADULT_CATALOGUE);
  try {
    // before the categories are known only the item's own flag and name count
    assert.deepStrictEqual(names((await call((cb) => I.loadItems('live', '9', cb)))[1]), ['Night']);
    assert.deepStrictEqual(plain((await call((cb) => I.loadCats('live', cb)))[1]).map((c) => c.name), ['News']);
    I.resetData();
    assert.deepStrictEqual(names((await call((cb) => I.loadItems('live', '9', cb)))[1]), [], 'marks outlive a reset');
    assert.deepStrictEqual(names((await call((cb) => I.loadItems('live', '__all', cb)))[1]), ['Sky News', 'News 24', 'أخبار مصر']);
    await call((cb) => I.loadAll(cb));
    assert.strictEqual(I.searchReady, true);
    assert.ok(I.cache['all:live'].every((i) => typeof i.n === 'string'));
    assert.deepStrictEqual(names(I.search('news').live), ['News 24', 'Sky News']);
    assert.deepStrictEqual(names(I.search('GOLD').live), []);
    assert.deepStrictEqual(names(I.search('news').vod), ['Newsroom']);
    assert.deepStrictEqual(names(I.search('news').series), ['The News']);
    assert.deepStrictEqual(names(I.search('اخبار').live), ['أخبار مصر']);
    assert.deepStrictEqual(JSON.parse(JSON.stringify(I.search('   '))), { live: [], vod: [], series: [] });

    I.settings.hideAdult = false;
    I.resetData();
    assert.deepStrictEqual(plain((await call((cb) => I.loadCats('live', cb)))[1]).map((c) => c.name), ['News', 'Adult 18+']);
    await call((cb) => I.loadAll(cb));
    assert.deepStrictEqual(['xxx', 'night', 'flagged'].map((q) => names(I.search(q).live)), [['XXX Gold'], ['Night'], ['Flagged']]);
  } finally { srv.close(); }
});

test('search keeps starting matches first within the first matches of the limit', async () => {
  const rows = [];
  for (let i = 0; i < 130; i++) rows.push({ stream_id: i, name: 'Channel news ' + i });
  rows.push({ stream_id: 500, name: 'News late' });
  const { srv, I } = await signedIn({
    get_live_categories: [], get_vod_categories: [], get_series_categories: [],
    get_live_streams: rows, get_vod_streams: [], get_series: [],
  });
  try {
    await call((cb) => I.loadAll(cb));
    const r = I.search('news', 120).live;
    assert.strictEqual(r.length, 120);
    assert.ok(r.every((i) => i.name !== 'News late'));
    assert.strictEqual(I.search('news').live[0].name, 'News late');
    assert.strictEqual(I.search('news').live.length, 131);
    assert.strictEqual(I.allStale(), false);
    // a list the limit cut says so; one that fits exactly does not
    const cut = [[120, true], [130, true], [131, false], [200, false]];
    assert.deepStrictEqual(cut.map(([n]) => [n, I.search('news', n).more.live]), cut);
    assert.deepStrictEqual({ ...I.search('news', 1).more }, { live: true, vod: false, series: false });
  } finally { srv.close(); }
});

test('search: each entry once at its first match, up to the last entry, never across two entries', async () => {
  const rows = ['News', 'Sky News News', '', 'ab', 'cd', 'Newsnews', 'x', 'The  NEWS'].map((name, i) => ({ stream_id: i + 1, name }));
  const { srv, I } = await signedIn({
    get_live_categories: [], get_vod_categories: [], get_series_categories: [],
    get_live_streams: rows, get_vod_streams: [], get_series: [],
  });
  try {
    await call((cb) => I.loadAll(cb));
    const cases = [
      ['news', 200, ['News', 'Newsnews', 'Sky News News', 'The  NEWS'], false],
      ['news', 2, ['News', 'Sky News News'], true],
      ['the news', 200, ['The  NEWS'], false],
      ['x', 200, ['x'], false],
      ['b c', 200, [], false],
      ['bc', 200, [], false],
      ['news news', 200, ['Sky News News'], false],
    ];
    assert.deepStrictEqual(cases.map(([q, n]) => { const r = I.search(q, n); return [q, n, names(r.live), r.more.live]; }), cases);
  } finally { srv.close(); }
});

test('a failing gathering ends, and is stale again only after 30 s', async () => {
  const { srv, w, I } = await signedIn({
    get_live_categories: [], get_vod_categories: [], get_series_categories: [],
    get_live_streams: [{ stream_id: 1, name: 'A' }], get_vod_streams: new Error('x'), get_series: 'not json{',
  });
  try {
    assert.strictEqual(I.allStale(), true);
    await call((cb) => I.loadAll(cb));
    assert.strictEqual(I.searchReady, true);
    assert.ok(!('all:vod' in I.cache) && !('all:series' in I.cache) && 'all:live' in I.cache);
    assert.strictEqual(I.allStale(), false);
    const realNow = w.Date.prototype.getTime;
    w.Date.prototype.getTime = function () { return realNow.call(this) + 31000; };
    assert.strictEqual(I.allStale(), true);
    w.Date.prototype.getTime = realNow;
  } finally { srv.close(); }
});

test('the search takes the whole lists the home screen has or awaits, never asking them twice at once', async () => {
  const live = [{ stream_id: 1, name: 'Sky News' }, { stream_id: 2, name: 'Kids' }];
  const { srv, I } = await signedIn({
    get_live_categories: [], get_vod_categories: [], get_series_categories: [],
    get_live_streams: () => undefined,  // held until the test answers
    get_vod_streams: [{ stream_id: 7, name: 'Newsroom' }],
    get_series: [{ series_id: 9, name: 'The News' }],
  });
  const whole = (action) => srv.hits.filter((q) => q.action === action && q.category_id === undefined).length;
  try {
    const home = call((cb) => I.loadItems('live', '__all', cb));
    await call((cb) => I.loadItems('movies', '__all', cb));
    const all = call((cb) => I.loadAll(cb));
    await until(() => srv.held.length === 1 && whole('get_series') === 1, 'the lists asked');
    const { res } = srv.held.shift();
    res.end(JSON.stringify(live));
    await all;
    await home;
    assert.deepStrictEqual([whole('get_live_streams'), whole('get_vod_streams'), whole('get_series')], [1, 1, 1]);
    assert.deepStrictEqual([I.search('news').live, I.search('news').vod, I.search('news').series].map(names),
      [['Sky News'], ['Newsroom'], ['The News']]);
  } finally { srv.close(); }
});

test('a large category is cut from the whole list at hand, or awaited with it when it was large before; a small one is asked for', async () => {
  // 6000 channels in category 9 (one of them adult by name), two in category 1
  const rows = [{ stream_id: 1, name: 'Sky News', category_id: 1 }, { stream_id: 2, name: 'Kids', category_id: 1 }];
  for (let i = 0; i < 6000; i++) rows.push({ stream_id: 100 + i, name: i === 7 ? 'XXX Gold' : `Ch ${i}`, category_id: '9' });
  let hold = false;
  const cat = { get_live_categories: [], get_vod_categories: [], get_series_categories: [],
    get_live_streams: (q) => (q.category_id === undefined && hold ? undefined : q.category_id === undefined ? rows : rows.filter((r) => String(r.category_id) === q.category_id)) };
  const asked = (srv) => srv.hits.filter((q) => q.action === 'get_live_streams').map((q) => q.category_id || 'all');
  let { srv, I } = await signedIn(cat, { 'iptv.settings': { hideAdult: true } }, ['guide.js']);
  try {
    await call((cb) => I.loadItems('live', '__all', cb));
    const cut = I.cached('live:9');
    assert.strictEqual(cut.length, 5999, 'the adult channel stays out');
    assert.deepStrictEqual(names(cut.slice(0, 8)), ['Ch 0', 'Ch 1', 'Ch 2', 'Ch 3', 'Ch 4', 'Ch 5', 'Ch 6', 'Ch 8']);
    const [, nine] = await call((cb) => I.loadItems('live', '9', cb));
    assert.strictEqual(nine, cut);
    const [, one] = await call((cb) => I.loadItems('live', '1', cb));
    assert.deepStrictEqual(names(one), ['Sky News', 'Kids']);
    assert.deepStrictEqual(asked(srv), ['all', '1']);
    assert.strictEqual(I.cached('live:1'), one);
    assert.strictEqual(I.cached('live:2'), null);
  } finally { srv.close(); }

  // the large categories are remembered per account with the kept lists:
  // the one on its way is awaited, not asked for beside it
  hold = true;
  let w;
  ({ srv, w, I } = await signedIn(cat, {}, ['guide.js']));
  try {
    w.localStorage.setItem('iptv.lists', JSON.stringify({ [I.guide._name()]: { live: { t: 1, n: 0, big: ['9'] } } }));
    const whole = call((cb) => I.loadItems('live', '__all', cb));
    const nine = call((cb) => I.loadItems('live', '9', cb));
    const one = call((cb) => I.loadItems('live', '1', cb));
    await until(() => srv.held.length === 1, 'the whole list asked');
    assert.deepStrictEqual(names((await one)[1]), ['Sky News', 'Kids']);
    srv.held.shift().res.end(JSON.stringify(rows));
    await whole;
    assert.strictEqual((await nine)[1].length, 5999);
    assert.deepStrictEqual(asked(srv), ['all', '1']);
  } finally { srv.close(); }
});

test('sortList: newest first and A to Z, stable, one hidden copy per mode', () => {
  const I = page().IPTV;
  const list = [
    { name: 'beta', added: 5 }, { name: 'Alpha', added: 9 }, { name: 'عربي', added: 5 },
    { name: '9 lives' }, { name: 'alpha', added: 9, n: 'alpha' },
  ];
  assert.strictEqual(I.sortList(list, 'default'), list);
  const byNew = I.sortList(list, 'new');
  assert.deepStrictEqual(names(byNew), ['Alpha', 'alpha', 'beta', 'عربي', '9 lives']);
  const az = I.sortList(list, 'az');
  assert.deepStrictEqual(names(az), ['9 lives', 'Alpha', 'alpha', 'beta', 'عربي']);
  assert.strictEqual(I.sortList(list, 'az'), az);
  assert.deepStrictEqual(Object.keys(list), ['0', '1', '2', '3', '4']);
  assert.strictEqual(JSON.stringify(list).indexOf('_sorted_'), -1);
  assert.deepStrictEqual(names(list), ['beta', 'Alpha', 'عربي', '9 lives', 'alpha'], 'the list itself keeps server order');
  const frozen = Object.freeze([{ name: 'b' }, { name: 'a' }]);
  assert.deepStrictEqual(names(I.sortList(frozen, 'az')), ['a', 'b']);
});

test('guide queue: newest first, four at a time, trimmed, errors not cached', async () => {
  const { srv, I } = await signedIn({ get_short_epg: () => undefined });
  try {
    const answered = [];
    for (let id = 1; id <= 10; id++) {
      I.epgTrim(2);
      I.epg(id, (rows) => answered.push([id, rows.length]));
    }
    await until(() => srv.held.length === 4, 'first four');
    const order = () => srv.hits.map((h) => Number(h.stream_id));
    assert.deepStrictEqual(order().sort((a, b) => a - b), [1, 2, 3, 4]);
    const now = Math.floor(Date.now() / 1000);
    const reply = { epg_listings: [{ title: 'Show', start_timestamp: now - 60, stop_timestamp: now + 60 }] };
    for (let k = 0; k < 3; k++) {
      const h = srv.held.shift();
      h.res.end(JSON.stringify(reply));
      await until(() => srv.hits.length === 5 + k, 'next request');
    }
    assert.deepStrictEqual(order().slice(4), [10, 9, 8]);
    while (srv.held.length) {
      const h = srv.held.shift();
      if (h.q.stream_id === '9') { h.res.statusCode = 500; h.res.end(''); } else h.res.end(JSON.stringify(reply));
    }
    await until(() => answered.length === 7, 'answers');
    assert.deepStrictEqual(answered.map((a) => a[0]).sort((a, b) => a - b), [1, 2, 3, 4, 8, 9, 10]);
    assert.deepStrictEqual(answered.find((a) => a[0] === 9), [9, 0]);
    assert.strictEqual(I.epgCached(9), null);
    assert.strictEqual(I.epgCached(10).length, 1);
    // fresh rows answer at once; a failed channel is asked again
    let sync = null;
    I.epg(10, (rows) => { sync = rows; });
    assert.strictEqual(sync.length, 1);
    const hitsBefore = srv.hits.length;
    I.epg(9, () => {});
    await until(() => srv.hits.length === hitsBefore + 1, 'asked again');

    const nn = I.nowNext(I.epgCached(10));
    assert.strictEqual(nn.cur.title, 'Show');
    assert.strictEqual(nn.nxt, null);
    assert.ok(nn.pct >= 49 && nn.pct <= 51);
    const html = I.epgHtml([{ title: '<i>x</i>', start: Date.now() - 1000, stop: Date.now() + 1000 }, { title: 'N', start: Date.now() + 5000, stop: Date.now() + 9000 }]);
    assert.match(html, /^<div class="epg-row"><span class="epg-label">[^<]+<\/span><span class="epg-time">\d\d:\d\d - \d\d:\d\d<\/span><span class="epg-title" dir="auto">&lt;i&gt;x&lt;\/i&gt;<\/span><\/div><div class="epg-bar"><div style="width:50%"><\/div><\/div><div class="epg-row next">/);
    assert.strictEqual(I.epgHtml([]), '');
    assert.deepStrictEqual(JSON.parse(JSON.stringify(I.nowNext(null))), { cur: null, nxt: null, pct: 0 });
  } finally { srv.close(); }
});

test('guide answers belong to the account that asked: late ones after a change of account are dropped', async () => {
  const { srv, w, I } = await signedIn({ get_short_epg: () => undefined });
  try {
    const now = Math.floor(Date.now() / 1000);
    const show = (title) => JSON.stringify({ epg_listings: [{ title, start_timestamp: now - 60, stop_timestamp: now + 60 }] });
    // the old account fills every place of the queue, then the account changes
    for (let id = 1; id <= 4; id++) I.epg(id, () => {});
    await until(() => srv.held.length === 4, 'the old account asks');
    w.Xtream.setAccount({ server: srv.base, username: 'v', password: 'p' });
    I.resetData();
    const seen = [];
    I.epg(1, (rows) => seen.push(rows.map((r) => r.title)));
    await until(() => srv.held.some((h) => h.q.username === 'v'), 'the new account asks at once');
    const held = srv.held.splice(0);
    for (const h of held.filter((x) => x.q.username === 'u')) h.res.end(show('Old account'));
    await sleep(50);
    assert.deepStrictEqual(seen, [], 'a late answer of the old account reaches no screen of the new one');
    assert.strictEqual(I.epgCached(1), null);
    held.filter((x) => x.q.username === 'v').forEach((h) => h.res.end(show('New account')));
    await until(() => seen.length === 1, 'the new answer');
    assert.deepStrictEqual(seen.map(plain), [['New account']]);
    assert.strictEqual(I.epgCached(1)[0].title, 'New account');
    // the old answers took none of the new account's places: four at once again
    for (let id = 2; id <= 6; id++) I.epg(id, () => {});
    await until(() => srv.held.length === 4, 'four new requests');
    await sleep(50);
    assert.strictEqual(srv.held.length, 4);
    srv.held.splice(0).forEach((h) => h.res.end(show('x')));
  } finally { srv.close(); }
});

test('the list readers cut names and categories of ten megabytes, keep long real ones', async () => {
  const huge = 'N'.repeat(10 * 1024 * 1024);
  const real = 'Film ' + 'with a long and honest title '.repeat(8);
  const { srv, I } = await signedIn({
    get_vod_categories: [{ category_id: huge, category_name: huge }, { category_id: '2', category_name: real }],
    get_vod_streams: [{ stream_id: 1, name: huge, category_id: huge }, { stream_id: 2, name: real, category_id: '2' }],
  });
  try {
    const max = I.TEXT_MAX;
    const [, cats] = await call((cb) => I.loadCats('movies', cb));
    const [, items] = await call((cb) => I.loadItems('movies', '__all', cb));
    const rows = [
      ['category id', cats[0].id, 'N'.repeat(max)], ['category name', cats[0].name, 'N'.repeat(max)],
      ['item name', items[0].name, 'N'.repeat(max)], ['item category', items[0].cat, 'N'.repeat(max)],
      ['a long real category', cats[1].name, real], ['a long real name', items[1].name, real],
    ];
    for (const [what, got, want] of rows) assert.strictEqual(got, want, what);
    await call((cb) => I.loadAll(cb));
    assert.strictEqual(I.search('nnn').vod[0].name.length, max, 'the search list too');
  } finally { srv.close(); }
});

test('live formats and stream addresses', () => {
  const rows = [
    // allowed formats, setting, format that worked, expected
    [['m3u8'], 'auto', '', ['m3u8']],
    [[], 'auto', '', ['ts', 'm3u8']],
    [undefined, 'auto', '', ['ts', 'm3u8']],
    ['ts', 'auto', '', ['ts', 'm3u8']],
    [['rtmp', 'm3u8', 'ts'], 'auto', '', ['ts', 'm3u8']],
    [['m3u8', 'ts'], 'ts', 'm3u8', ['ts']],
    [['ts'], 'm3u8', '', ['m3u8']],
    [['ts', 'm3u8'], 'auto', 'm3u8', ['m3u8', 'ts']],
    [['ts'], 'auto', 'm3u8', ['ts']],
    // a stored format the app does not know counts as auto
    [['m3u8', 'ts'], 'rtmp', '', ['ts', 'm3u8']],
  ];
  for (const [allowed, setting, ok, want] of rows) {
    const I = page({ 'iptv.settings': { liveFormat: setting }, 'iptv.format3': JSON.stringify(ok) }).IPTV;
    I.info = { user_info: { allowed_output_formats: allowed } };
    assert.deepStrictEqual(Array.from(I.liveFormats()), want, JSON.stringify([allowed, setting, ok]));
  }
  const w = page();
  const I = w.IPTV;
  w.Xtream.setAccount({ server: 'http://h', username: 'u', password: 'p' });
  assert.strictEqual(I.urlFor({ kind: 'live', id: 3, url: 'http://own/x.ts' }, 'm3u8'), 'http://own/x.ts');
  assert.strictEqual(I.urlFor({ kind: 'live', id: 3, url: '' }, 'm3u8'), 'http://h/live/u/p/3.m3u8');
  assert.strictEqual(I.urlFor({ kind: 'vod', id: 4, ext: 'mkv' }), 'http://h/movie/u/p/4.mkv');
  assert.strictEqual(I.urlFor({ kind: 'episode', id: 5 }), 'http://h/series/u/p/5.mp4');
});

// The viewer's hidden and ordered categories, as stored per account: the
// categories the provider sends now are c1..c4.
test('the viewer\'s arrangement of categories: order, hidden, stale ids, odd stored values, per account', () => {
  const cats = [{ id: '1', name: 'c1' }, { id: '2', name: 'c2' }, { id: '3', name: 'c3' }, { id: '4', name: 'c4' }];
  const cases = [
    ['nothing stored', undefined, false, ['c1', 'c2', 'c3', 'c4']],
    ['order kept, the rest after it', { order: { live: ['3', '1'] } }, false, ['c3', 'c1', 'c2', 'c4']],
    ['a dropped category in the order passed over', { order: { live: ['9', '4', 'x', '2'] } }, false, ['c4', 'c2', 'c1', 'c3']],
    ['an id twice counts at its first place', { order: { live: ['2', '1', '2'] } }, false, ['c2', 'c1', 'c3', 'c4']],
    ['hidden go', { cats: { live: ['2', '9'] } }, false, ['c1', 'c3', 'c4']],
    ['hidden shown with Show hidden', { cats: { live: ['2'] } }, true, ['c1', 'c2', 'c3', 'c4']],
    ['number ids match text ids', { cats: { live: [3] }, order: { live: [4] } }, false, ['c4', 'c1', 'c2']],
    ['another tab\'s hidden do not count', { cats: { movies: ['1'] } }, false, ['c1', 'c2', 'c3', 'c4']],
    ['odd values inside the lists ignored', { cats: { live: [null, { id: '1' }, ['2'], '4'] }, order: { live: [true, '3'] } }, false, ['c3', 'c1', 'c2']],
    ['lists of odd type ignored', { cats: { live: '1' }, order: { live: { 0: '3' } }, chans: 7 }, false, ['c1', 'c2', 'c3', 'c4']],
    ['record of odd type ignored', 'text', false, ['c1', 'c2', 'c3', 'c4']],
    ['cats and order of odd type ignored', { cats: 5, order: null }, false, ['c1', 'c2', 'c3', 'c4']],
  ];
  for (const [what, rec, show, want] of cases) {
    const storage = { 'iptv.settings': { showHidden: show } };
    const w = open({ html: 'minimal', scripts: ['brand.js', 'core.js', 'xtream.js', 'data.js', 'guide.js'], storage, url: 'http://127.0.0.1:9/' });
    w.Xtream.setAccount({ server: 'http://a.example', username: 'u', password: 'p' });
    const I = w.IPTV;
    if (rec !== undefined) w.localStorage.setItem('iptv.mine', JSON.stringify({ [I.guide._name()]: rec }));
    assert.deepStrictEqual(names(I.arrangeCats('live', cats)), want, what);
    // another account sees none of it
    w.Xtream.setAccount({ server: 'http://b.example', username: 'u', password: 'p' });
    assert.deepStrictEqual(names(I.arrangeCats('live', cats)), names(cats), what + ': other account');
  }
  // a whole stored value of odd type
  for (const v of ['[1,2]', '"x"', '7', 'not json']) {
    const w = open({ html: 'minimal', scripts: ['brand.js', 'core.js', 'xtream.js', 'data.js', 'guide.js'], url: 'http://127.0.0.1:9/' });
    w.localStorage.setItem('iptv.mine', v);
    w.Xtream.setAccount({ server: 'http://a.example', username: 'u', password: 'p' });
    assert.deepStrictEqual(names(w.IPTV.arrangeCats('live', cats)), names(cats), v);
    // and a change is kept over it
    assert.ok(w.IPTV.moveCat('live', cats, '3', -1), v);
    w.IPTV.setCatHidden('live', '1', true);
    assert.deepStrictEqual(names(w.IPTV.arrangeCats('live', cats)), ['c3', 'c2', 'c4'], v);
  }
});

test('a channel list without the hidden channels and those of hidden categories; ids of either type; nothing hidden, the same list', () => {
  const list = [
    { kind: 'live', id: 1, name: 'One', cat: '7' }, { kind: 'live', id: '2', name: 'Two', cat: 7 },
    { kind: 'live', id: '__proto__', name: 'Proto', cat: '8' }, { kind: 'live', id: 'toString', name: 'Named', cat: '8' },
    { kind: 'live', id: 5, name: 'Five', cat: 'constructor' }, { kind: 'vod', id: 6, name: 'Film', cat: '8' },
  ];
  const cases = [
    [undefined, false, ['One', 'Two', 'Proto', 'Named', 'Five', 'Film']],
    [{ chans: ['1', '__proto__', 6] }, false, ['Two', 'Named', 'Five', 'Film']],
    [{ cats: { live: [7] } }, false, ['Proto', 'Named', 'Five', 'Film']],
    [{ cats: { live: ['constructor'], movies: ['8'] }, chans: [2] }, false, ['One', 'Proto', 'Named', 'Film']],
    [{ cats: { live: ['7'] }, chans: ['toString'] }, true, ['One', 'Two', 'Proto', 'Named', 'Five', 'Film']],
  ];
  for (const [rec, show, want] of cases) {
    const w = open({ html: 'minimal', scripts: ['brand.js', 'core.js', 'xtream.js', 'data.js', 'guide.js'], storage: { 'iptv.settings': { showHidden: show } }, url: 'http://127.0.0.1:9/' });
    w.Xtream.setAccount({ server: 'http://a.example', username: 'u', password: 'p' });
    const I = w.IPTV;
    if (rec !== undefined) w.localStorage.setItem('iptv.mine', JSON.stringify({ [I.guide._name()]: rec }));
    const out = I.arrangeItems('live', list);
    assert.deepStrictEqual(names(out), want, JSON.stringify(rec));
    if (want.length === list.length) assert.strictEqual(out, list);
    assert.strictEqual(I.arrangeItems('movies', list), list);
  }
});

test('moving a category steps over the hidden unless they are shown; the ends stay put', () => {
  const cats = [{ id: '1', name: 'c1' }, { id: '2', name: 'c2' }, { id: '3', name: 'c3' }];
  const w = open({ html: 'minimal', scripts: ['brand.js', 'core.js', 'xtream.js', 'data.js', 'guide.js'], url: 'http://127.0.0.1:9/' });
  w.Xtream.setAccount({ server: 'http://a.example', username: 'u', password: 'p' });
  const I = w.IPTV;
  I.setCatHidden('live', '2', true);
  assert.strictEqual(I.moveCat('live', cats, '1', -1), false);
  assert.ok(I.moveCat('live', cats, '3', -1));
  assert.deepStrictEqual(names(I.arrangeCats('live', cats)), ['c3', 'c1']);
  I.settings.showHidden = true;
  assert.ok(I.moveCat('live', cats, '2', -1));
  assert.deepStrictEqual(names(I.arrangeCats('live', cats)), ['c3', 'c2', 'c1']);
  assert.strictEqual(I.moveCat('live', cats, '1', 1), false);
  assert.strictEqual(I.moveCat('live', cats, '9', 1), false);
});

// What the parental lock covers: the viewer's picks, stored per account
// beside the arrangement, and adult content by the adult-hiding rule.
test('locks of one\'s own read from old and damaged stored values; kept beside the arrangement; the adult rule', () => {
  const scripts = ['brand.js', 'core.js', 'xtream.js', 'data.js', 'guide.js'];
  const ch = (id, cat, name = 'ch' + id) => ({ kind: 'live', id, cat, name });
  // [case, stored record, locked categories of live / movies, locked channels of 5..8]
  const cases = [
    ['a record from before the locks', { cats: { live: ['1'] }, chans: [5] }, [], []],
    ['categories per tab and channels', { locked: { cats: { live: ['1'], movies: ['2'] }, chans: [5] } }, ['live:1', 'movies:2'], [5, 7]],
    ['number and text ids alike', { locked: { cats: { live: [1] }, chans: ['6'] } }, ['live:1'], [6, 7]],
    ['odd entries inside the lists ignored', { locked: { cats: { live: [null, { id: '1' }, '2'] }, chans: [true, [5], 8] } }, ['live:2'], [8]],
    ['lists of odd type ignored', { locked: { cats: { live: '1' }, chans: { 0: 5 } } }, [], []],
    ['cats of odd type ignored', { locked: { cats: ['1'], chans: [6] } }, [], [6]],
    ['locked of odd type ignored', { locked: 'all' }, [], []],
    ['locked as a list ignored', { locked: [1, 2] }, [], []],
    ['locked as null ignored', { locked: null, chans: [5] }, [], []],
  ];
  for (const [what, rec, cats, chans] of cases) {
    const w = open({ html: 'minimal', scripts, url: 'http://127.0.0.1:9/' });
    w.Xtream.setAccount({ server: 'http://a.example', username: 'u', password: 'p' });
    const I = w.IPTV;
    w.localStorage.setItem('iptv.mine', JSON.stringify({ [I.guide._name()]: rec }));
    const gotCats = [];
    for (const tab of ['live', 'movies', 'series']) for (const id of ['1', '2', '3']) if (I.catLocked(tab, id)) gotCats.push(tab + ':' + id);
    assert.deepStrictEqual(gotCats, cats, what);
    // channel 7 stands in category 1, the others in 3
    const list = [ch(5, '3'), ch(6, '3'), ch(7, '1'), ch(8, '3')];
    assert.deepStrictEqual(list.filter((c) => I.itemLocked('live', c)).map((c) => c.id), chans, what);
    // the hidden of an old record still count
    assert.strictEqual(I.chanHidden(ch(5, '3')), !!(rec.chans && rec.chans[0] === 5), what + ': hidden');
  }

  // picks kept beside the hidden and the order, per account, over a reload
  const cats = [{ id: '1', name: 'c1' }, { id: '2', name: 'c2' }];
  let w = open({ html: 'minimal', scripts, url: 'http://127.0.0.1:9/' });
  w.Xtream.setAccount({ server: 'http://a.example', username: 'u', password: 'p' });
  let I = w.IPTV;
  I.setChanHidden(ch(5, '3'), true);
  I.moveCat('live', cats, '2', -1);
  I.setCatPicked('live', '1', true);
  I.setChanPicked(ch(6, '3'), true);
  I.setChanPicked({ kind: 'vod', id: 6 }, true);
  I.setCatPicked('nowhere', '1', true);
  const key = I.guide._name();
  const stored = JSON.parse(w.localStorage.getItem('iptv.mine'))[key];
  assert.deepStrictEqual(stored.locked, { cats: { live: ['1'], movies: [], series: [] }, chans: ['6'] });
  assert.deepStrictEqual(stored.chans, ['5']);
  assert.deepStrictEqual(stored.order.live, ['2', '1']);
  w = open({ html: 'minimal', scripts, url: 'http://127.0.0.1:9/', storage: { 'iptv.mine': w.localStorage.getItem('iptv.mine') } });
  w.Xtream.setAccount({ server: 'http://a.example', username: 'u', password: 'p' });
  I = w.IPTV;
  assert.ok(I.catPicked('live', '1') && I.chanPicked(ch(6, '3')) && I.chanHidden(ch(5, '3')));
  I.setCatPicked('live', '1', false);
  assert.ok(!I.catLocked('live', '1'));
  w.Xtream.setAccount({ server: 'http://b.example', username: 'u', password: 'p' });
  assert.ok(!I.chanPicked(ch(6, '3')), 'another account has its own');

  // adult content is locked by the hiding rule also while it is listed
  I.settings.hideAdult = false;
  I.adultCats['live:9'] = true;
  const adult = [
    ['category named adult', ch(1, '9'), true],
    ['flagged by the provider', { kind: 'live', id: 2, cat: '3', name: 'x', adult: true }, true],
    ['named adult', ch(3, '3', 'XXX Gold'), true],
    ['plain', ch(4, '3', 'News'), false],
    ['a film in the adult category of channels', { kind: 'vod', id: 1, cat: '9', name: 'f' }, false],
  ];
  for (const [what, item, want] of adult) assert.strictEqual(I.itemLocked(I.KIND_TAB[item.kind], item), want, what);
  assert.ok(I.catLocked('live', '9') && I.adultCat('live', '9') && !I.catLocked('movies', '9'));
});
