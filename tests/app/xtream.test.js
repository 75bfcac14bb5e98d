'use strict';
// Provider client: account parsing, playlist parsing, Base64 titles, and the
// request path against a small local provider that allows cross-origin reads.
const test = require('node:test');
const assert = require('node:assert');
const http = require('node:http');
const { open, closeAll, plain } = require('./dom');

test.after(closeAll);

function page(url) {
  return open({ html: 'minimal', scripts: ['brand.js', 'core.js', 'xtream.js'], url });
}
const X = page().Xtream;

test('parseAccount: hosts, pasted links and playlist links', () => {
  const rows = [
    [['example.com:8080', ' u ', 'p'], { server: 'http://example.com:8080', username: 'u', password: 'p' }],
    [[' HTTPS://Host.tv/ ', 'u', 'p'], { server: 'HTTPS://Host.tv', username: 'u', password: 'p' }],
    [['http://h:80/get.php?username=al%20i&password=p%2Bw+x&type=m3u_plus&output=ts', '', ''],
      { server: 'http://h:80', username: 'al i', password: 'p+w x' }],
    [['http://h:80/get.php?username=a&password=b', 'me', 'pw'], { server: 'http://h:80', username: 'me', password: 'pw' }],
    [['http://h/get.php?username=a&password=b', 'me', ''], { server: 'http://h', username: 'me', password: 'b' }],
    [['http://h/get.php?username=a&password=b#frag', '', ''], { server: 'http://h', username: 'a', password: 'b' }],
    [['http://h/x?user=z&Username=a&xusername=q&username=%D8%B9&password=p', '', ''],
      { server: 'http://h', username: '\u0639', password: 'p' }],
    [['http://h/x?username=a%zz+b&password=p', '', ''], { server: 'http://h', username: 'a%zz+b', password: 'p' }],
    [['http://h/list.m3u', '', ''], { server: 'http://h', username: '', password: '', m3u: 'http://h/list.m3u' }],
    [['h.tv/list.m3u', 'onlyuser', ''], { server: 'http://h.tv', username: '', password: '', m3u: 'http://h.tv/list.m3u' }],
    [['http://h?', '', ''], { server: 'http://h', username: '', password: '', m3u: 'http://h?' }],
    [['http://h/get.php?username=a', '', ''], { server: 'http://h', username: '', password: '', m3u: 'http://h/get.php?username=a' }],
    [['http://h/', '', ''], null],
    [['http://h', 'u', ''], null],
    [['', 'u', 'p'], null],
    [[undefined, null], null],
    [['http://', 'u', 'p'], null],
  ];
  for (const [args, want] of rows) {
    assert.deepStrictEqual(plain(X.parseAccount.apply(null, args)), want, JSON.stringify(args));
  }
});

test('request and stream addresses escape the credentials', () => {
  X.setAccount({ server: 'http://h:8080', username: 'a b', password: 'p&w/1' });
  assert.strictEqual(X.apiUrl('', {}), 'http://h:8080/player_api.php?username=a%20b&password=p%26w%2F1');
  assert.strictEqual(X.apiUrl('get_short_epg', { stream_id: 7, limit: 3 }),
    'http://h:8080/player_api.php?username=a%20b&password=p%26w%2F1&action=get_short_epg&stream_id=7&limit=3');
  assert.strictEqual(X.liveUrl(5), 'http://h:8080/live/a%20b/p%26w%2F1/5.ts');
  assert.strictEqual(X.liveUrl(5, 'm3u8'), 'http://h:8080/live/a%20b/p%26w%2F1/5.m3u8');
  assert.strictEqual(X.vodUrl('9'), 'http://h:8080/movie/a%20b/p%26w%2F1/9.mp4');
  assert.strictEqual(X.episodeUrl(3, 'mkv'), 'http://h:8080/series/a%20b/p%26w%2F1/3.mkv');
  assert.strictEqual(X.timeshiftUrl(5, '2024-05-01:20-00', 60), 'http://h:8080/timeshift/a%20b/p%26w%2F1/60/2024-05-01:20-00/5.ts');
  // masking for the logs: path and query credentials and the bare password
  assert.strictEqual(X.hide('GET http://h/live/a/b/5.ts?username=a&password=p&x=1 p&w/1 p%26w%2F1'),
    'GET http://h/live/***/***/5.ts?username=***&password=***&x=1 *** ***');
  X.setAccount(null);
});

test('list accepts arrays, objects keyed by id and nothing else', () => {
  const rows = [
    [[1, 2], [1, 2]], [{ a: 1, b: { c: 2 } }, [1, { c: 2 }]], [5, []], [null, []], [undefined, []], ['ab', 'ab'], [true, []],
  ];
  for (const [v, want] of rows) assert.deepStrictEqual(plain(X.list(v)), want, JSON.stringify(v));
});

test('text64 decodes Base64 of UTF-8 only', () => {
  const b64 = (s) => Buffer.from(s, 'utf8').toString('base64');
  const rows = [
    [b64('أخبار المساء'), 'أخبار المساء'],
    [b64('Evening news').replace(/(.{4})/g, '$1 '), 'Evening news'],
    ['أخبار', 'أخبار'],
    ['10:00 - news', '10:00 - news'],
    ['abc', 'abc'],
    ['/w==', '/w=='], // a lone 0xFF byte is not UTF-8
    ['Show', 'Show'], // Base64 of control characters: a plain word after all
    ['Sport 1', 'Sport 1'],
    ['', ''], ['   ', ''], [' \n ', ''], [null, ''], [undefined, ''], [42, '42'],
  ];
  for (const [s, want] of rows) assert.strictEqual(X.text64(s), want, String(s));
});

test('parseM3U: attributes, titles, groups, kinds and ids', () => {
  const src = [
    '\uFEFF#EXTM3U x-tvg-url="http://e/epg.xml"',
    '#EXTINF:-1 tvg-id="a" tvg-name="Alpha Name" tvg-logo="http://l/a.png" group-title="News",Alpha TV',
    'http://s/live/a.ts',
    '#EXTINF:-1 tvg-name="Beta, the one" TVG-CHNO="12" group-title="News" tvg-chno="7",Beta, one',
    'http://s/b.m3u8?token=1',
    '#EXTINF:0 group-title="Films" tvg-name="Movie X",',
    'HTTP://s/movie/u/p/10.MKV?x=.ts',
    '#EXTINF:-1,Film "Q", part 2',
    'http://s/series/u/p/11.mp4',
    '#EXTINF:-1 tvg-chno="0" bad=x "odd" =="y" group-title="",  Gamma',
    '#EXTGRP:Sports',
    '#EXTVLCOPT:http-user-agent=x',
    'rtmp://s/gamma',
    '#EXTINF:-1 group-title="Films",Dropped',
    'not an address',
    'http://s/orphan.avi',
    '#EXTINF:-1 tvg-chno="abc" group-title="News",Delta',
    '#EXTGRP:Ignored',
    'rtsp://s/delta.sdp',
  ].join('\r\n');
  const pl = plain(X.parseM3U(src));
  assert.deepStrictEqual(pl.cats, {
    live: [{ category_id: 'g1l', category_name: 'News' }, { category_id: 'g2l', category_name: 'Sports' }],
    movies: [{ category_id: 'g1m', category_name: 'Films' }, { category_id: 'g2m', category_name: '\u2026' }],
    series: [],
  });
  assert.deepStrictEqual(pl.items.live, [
    { stream_id: 1, num: 1, name: 'Alpha TV', stream_icon: 'http://l/a.png', category_id: 'g1l', _url: 'http://s/live/a.ts', tv_archive: 0,
      epg_channel_id: 'a', _tvgName: 'Alpha Name' },
    { stream_id: 2, num: 7, name: 'Beta, one', stream_icon: '', category_id: 'g1l', _url: 'http://s/b.m3u8?token=1', tv_archive: 0,
      _tvgName: 'Beta, the one' },
    { stream_id: 5, num: 3, name: 'Gamma', stream_icon: '', category_id: 'g2l', _url: 'rtmp://s/gamma', tv_archive: 0,
      _headers: [['User-Agent', 'x']] },
    { stream_id: 7, num: 4, name: 'Delta', stream_icon: '', category_id: 'g1l', _url: 'rtsp://s/delta.sdp', tv_archive: 0 },
  ]);
  assert.deepStrictEqual(pl.items.movies, [
    { stream_id: 3, name: 'Movie X', stream_icon: '', category_id: 'g1m', container_extension: 'mkv', _url: 'HTTP://s/movie/u/p/10.MKV?x=.ts', added: 0, rating: '' },
    { stream_id: 4, name: 'part 2', stream_icon: '', category_id: 'g2m', container_extension: 'mp4', _url: 'http://s/series/u/p/11.mp4', added: 0, rating: '' },
    { stream_id: 6, name: '#6', stream_icon: '', category_id: 'g2m', container_extension: 'avi', _url: 'http://s/orphan.avi', added: 0, rating: '' },
  ]);
});

test('parseM3U: Arabic CR LF playlist, same group under both kinds, hostile names', () => {
  const src = '#EXTM3U\r\n' +
    '#EXTINF:-1 tvg-logo="x" group-title="أخبار",قناة الأخبار\r\nhttp://s/1.ts\r\n' +
    '#EXTINF:-1 group-title="أخبار",فيلم\r\nhttp://s/2.mp4\r\n' +
    '#EXTINF:-1 group-title="__proto__",<img src=x onerror=alert(1)>\r\nhttp://s/3\r\n';
  const pl = plain(X.parseM3U(src));
  assert.deepStrictEqual(pl.cats.live.map((c) => [c.category_id, c.category_name]), [['g1l', 'أخبار'], ['g2l', '__proto__']]);
  assert.deepStrictEqual(pl.cats.movies.map((c) => [c.category_id, c.category_name]), [['g1m', 'أخبار']]);
  assert.deepStrictEqual(pl.items.live.map((r) => [r.name, r.stream_icon, r.num]), [['قناة الأخبار', 'x', 1], ['<img src=x onerror=alert(1)>', '', 2]]);
  assert.strictEqual(pl.items.movies[0].name, 'فيلم');
});

test('parseM3U: texts of ten megabytes are cut to a sane length, long real names stay whole', () => {
  const I = X && page().IPTV;
  const max = I.TEXT_MAX;
  const huge = 'N'.repeat(10 * 1024 * 1024);
  const real = ('قناة ' + 'الأخبار والرياضة '.repeat(12)).trim();  // about 210 characters
  const src = '#EXTM3U\n' +
    `#EXTINF:-1 group-title="${huge}",${huge}\nhttp://s/1.ts\n` +
    `#EXTINF:-1 tvg-name="${huge}" tvg-logo="http://${huge}" tvg-chno="${huge}",\nhttp://s/2.ts\n` +
    '#EXTINF:-1\n#EXTGRP:' + huge + '\nhttp://s/3.mp4\n' +
    `#EXTINF:-1 group-title="${real}",${real}\nhttp://s/4.ts\n`;
  const pl = plain(X.parseM3U(src));
  const rows = [
    ['name from the title', pl.items.live[0].name, 'N'.repeat(max)],
    ['group', pl.cats.live[0].category_name, 'N'.repeat(max)],
    ['name from tvg-name', pl.items.live[1].name, 'N'.repeat(max)],
    ['logo', pl.items.live[1].stream_icon, ('http://' + huge).slice(0, max)],
    ['channel number that is no number', pl.items.live[1].num, 2],
    ['film group from #EXTGRP', pl.cats.movies[0].category_name, 'N'.repeat(max)],
    ['a long real name', pl.items.live[2].name, real],
    ['a long real group', pl.cats.live[2].category_name, real],
  ];
  for (const [what, got, want] of rows) assert.strictEqual(got, want, what);
});

test('m3uApi answers like an Xtream server from the parsed playlist', async () => {
  const srv = await provider((req, res) => {
    res.end('#EXTM3U\n#EXTINF:-1 group-title="A",One\nhttp://s/1.ts\n#EXTINF:-1 group-title="B",Two\nhttp://s/2.ts\n#EXTINF:-1,F\nhttp://s/3.mkv\n');
  });
  try {
    const w = page(srv.base + '/');
    const Xt = w.Xtream;
    Xt.setAccount(Xt.parseAccount(srv.base + '/list.m3u', '', ''));
    assert.ok(Xt.isM3U());
    const [err, info] = await call(Xt.login);
    assert.strictEqual(err, null);
    assert.deepStrictEqual(plain(info), { user_info: { username: 'M3U', auth: 1, status: 'Active', exp_date: null, max_connections: '', active_cons: '' }, server_info: {}, m3u: true });
    const ask = async (a, p) => plain((await call((cb) => Xt.api(a, p, cb)))[1]);
    assert.deepStrictEqual((await ask('get_live_categories', {})).map((c) => c.category_id), ['g1l', 'g2l']);
    assert.deepStrictEqual((await ask('get_live_streams', { category_id: 'g2l' })).map((r) => r.name), ['Two']);
    assert.deepStrictEqual((await ask('get_live_streams', {})).length, 2);
    assert.deepStrictEqual((await ask('get_vod_streams', {})).map((r) => r.container_extension), ['mkv']);
    assert.deepStrictEqual(await ask('get_series', {}), []);
    assert.deepStrictEqual(await ask('get_vod_info', { vod_id: 3 }), { info: {}, movie_data: {} });
    assert.deepStrictEqual(await ask('get_short_epg', {}), { epg_listings: [] });
    assert.deepStrictEqual(await ask('get_series_info', {}), {});
    assert.strictEqual(srv.hits(), 1, 'one download serves every call');
  } finally { srv.close(); }
});

// ---- against a local provider that allows cross-origin reads ----

function provider(handler) {
  let hits = 0;
  const server = http.createServer((req, res) => {
    hits++;
    res.setHeader('Access-Control-Allow-Origin', '*');
    handler(req, res);
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => {
    resolve({
      base: 'http://127.0.0.1:' + server.address().port,
      hits: () => hits,
      close: () => { server.closeAllConnections(); server.close(); },
    });
  }));
}

function call(fn) { return new Promise((resolve) => fn((err, v) => resolve([err, v]))); }

test('login and api turn every odd reply into its error word', async () => {
  const big = '{"user_info":' + JSON.stringify({ auth: 1, pad: 'x'.repeat(50 * 1024 * 1024) }) + '}';
  const replies = {
    ok: [200, '{"user_info":{"auth":1,"status":"Active"},"server_info":{}}'],
    hostile: [200, '{"user_info":{"auth":{"toString":1},"status":{"toString":"x"}}}'],
    hostile2: [200, '{"user_info":{"auth":1,"status":{"toString":"x"}}}'],
    auth1: [200, '{"user_info":{"auth":"1"}}'],
    authTrue: [200, '{"user_info":{"auth":true,"status":"active"}}'],
    wrong: [200, '{"user_info":{"auth":0}}'],
    noinfo: [200, '[]'],
    nullreply: [200, 'null'],
    expired: [200, '{"user_info":{"auth":1,"status":"EXPIRED"}}'],
    pending: [200, '{"user_info":{"auth":1,"status":"pending"}}'],
    html: [200, '<html><body>Error</body></html>'],
    empty: [200, ''],
    notfound: [404, 'nope'],
    html500: [500, '<h1>boom</h1>'],
    hugeBad: [200, big.slice(0, -1)],
  };
  const srv = await provider((req, res) => {
    const user = new URL(req.url, 'http://x').searchParams.get('username');
    if (user === 'never') return; // never answers
    const [status, body] = replies[user];
    res.statusCode = status;
    res.end(body);
  });
  try {
    const w = page(srv.base + '/');
    const Xt = w.Xtream;
    const rows = [
      ['ok', null], ['hostile', 'auth'], ['hostile2', null], ['auth1', null], ['authTrue', null], ['wrong', 'auth'], ['noinfo', 'auth'], ['nullreply', 'auth'],
      ['expired', 'status:Expired'], ['pending', 'status:Pending'], ['html', 'bad-reply'], ['empty', 'bad-reply'],
      ['notfound', 'http 404'], ['html500', 'http 500'], ['hugeBad', 'bad-reply'],
    ];
    for (const [user, want] of rows) {
      Xt.setAccount({ server: srv.base, username: user, password: 'secret' });
      const [err] = await call(Xt.login);
      assert.strictEqual(err, want, user);
    }
    Xt._limits.direct = 300;
    Xt.setAccount({ server: srv.base, username: 'never', password: 'secret' });
    assert.deepStrictEqual(await call(Xt.login), ['timeout', null]);
    assert.strictEqual(Xt.usingService(), false, 'a timeout never leads to the bridge');
    Xt.setAccount(null);
    assert.deepStrictEqual(await call((cb) => Xt.api('get_live_streams', {}, cb)), ['no-account', null]);
  } finally { srv.close(); }
});

test('short guide: decoded titles, bad rows dropped, errors give an empty list', async () => {
  const b64 = (s) => Buffer.from(s, 'utf8').toString('base64');
  const srv = await provider((req, res) => {
    const u = new URL(req.url, 'http://x').searchParams;
    assert.strictEqual(u.get('limit'), '3');
    if (u.get('stream_id') === '1') {
      res.end(JSON.stringify({ epg_listings: {
        a: { title: b64('نشرة'), description: b64('desc'), start_timestamp: '100', stop_timestamp: '200' },
        b: 'junk',
        c: { title: 'Same', start_timestamp: 300, stop_timestamp: 300 },
        d: { title: '', start_timestamp: 1, stop_timestamp: 2 },
        e: { title: 'NaN', start_timestamp: 'x', stop_timestamp: 5 },
        f: { title: 'Late: show', start_timestamp: 400, stop_timestamp: 500 },
        g: { title: 'No start', start_timestamp: null, stop_timestamp: 5 },
        h: { title: 'Blank start', start_timestamp: ' ', stop_timestamp: 5 },
        i: { title: '   ', start_timestamp: 1, stop_timestamp: 2 },
      } }));
    } else if (u.get('stream_id') === '2') res.end('"just text"');
    else { res.statusCode = 502; res.end(''); }
  });
  try {
    const Xt = page(srv.base + '/').Xtream;
    Xt.setAccount({ server: srv.base, username: 'u', password: 'p' });
    assert.deepStrictEqual(plain(await call((cb) => Xt.shortEpg(1, cb))), [null, [
      { title: 'نشرة', description: 'desc', start: 100000, stop: 200000 },
      { title: 'Late: show', description: '', start: 400000, stop: 500000 },
    ]]);
    assert.deepStrictEqual(plain(await call((cb) => Xt.shortEpg(2, cb))), [null, []]);
    assert.deepStrictEqual(plain(await call((cb) => Xt.shortEpg(3, cb))), ['http 502', []]);
  } finally { srv.close(); }
});

test('playlist download: waiting list, refresh, account change and not-m3u', async () => {
  let pending = [];
  const srv = await provider((req, res) => {
    if (req.url.indexOf('html') >= 0) return res.end('<!doctype html><h1>Not found</h1>');
    pending.push(res);
  });
  const flush = (body) => { const p = pending; pending = []; p.forEach((r) => r.end(body)); };
  const until = async (f) => { while (!f()) await new Promise((r) => setTimeout(r, 5)); };
  try {
    const Xt = page(srv.base + '/').Xtream;
    const acc = Xt.parseAccount(srv.base + '/a.m3u');
    Xt.setAccount(acc);
    const got = [];
    Xt.loadM3U((e) => got.push('a' + e));
    Xt.loadM3U((e) => got.push('b' + e));
    await until(() => pending.length === 1);
    Xt.refresh();
    Xt.loadM3U((e) => got.push('c' + e)); // a second download beside the first
    await until(() => pending.length === 2);
    flush('#EXTINF:-1,One\nhttp://s/1.ts\n');
    await until(() => got.length === 3);
    assert.deepStrictEqual(got.sort(), ['anull', 'bnull', 'cnull']);
    assert.strictEqual(srv.hits(), 2);
    // in memory now: answers at once, before the call returns
    let sync = false;
    Xt.loadM3U(() => { sync = true; });
    assert.ok(sync);

    // an answer for a replaced account reaches nobody
    Xt.setAccount(Xt.parseAccount(srv.base + '/b.m3u'));
    const late = [];
    Xt.loadM3U((e) => late.push(e));
    await until(() => pending.length === 1);
    Xt.setAccount(acc);
    flush('#EXTINF:-1,One\nhttp://s/1.ts\n');
    await new Promise((r) => setTimeout(r, 50));
    assert.deepStrictEqual(late, []);

    Xt.setAccount(Xt.parseAccount(srv.base + '/html.m3u'));
    assert.deepStrictEqual(await call(Xt.login), ['not-m3u', null]);
  } finally { srv.close(); }
});

test('through the bridge: the time limit finishes once and cancels the relay', async () => {
  const aborted = [];
  const w = open({
    html: 'minimal', scripts: ['brand.js', 'pc.js', 'core.js', 'xtream.js'],
    // the page's fetch for a host that never answers, until it is aborted
    before: (win) => {
      win.fetch = (url, init) => new Promise((resolve, reject) => {
        if (init && init.signal) init.signal.addEventListener('abort', () => { aborted.push(url); reject(new win.Error('The user aborted a request.')); });
      });
    },
  });
  const Xt = w.Xtream;
  assert.strictEqual(Xt.SERVICE, 'luna://pc/get');
  Xt._limits.service = 100;
  const answers = [];
  Xt.viaService('http://p/x?username=u&password=p', (err, body) => answers.push([err, body]));
  await new Promise((r) => setTimeout(r, 300));
  assert.deepStrictEqual(answers, [['timeout', undefined]]);
  assert.deepStrictEqual(aborted, ['/p?u=' + encodeURIComponent('http://p/x?username=u&password=p')]);
});

test('parseM3U: a stream\'s own headers from #EXTVLCOPT, #EXTHTTP and the address suffix', () => {
  const huge = '{"Cookie":"' + 'a'.repeat(9000) + '"}';
  const rows = [
    // [lines before the address, address line, headers wanted, address kept]
    [['#EXTVLCOPT:http-user-agent=VLC/3.0', '#EXTVLCOPT:http-referrer=http://r/x?a=1'], 'http://s/1.ts',
      [['User-Agent', 'VLC/3.0'], ['Referer', 'http://r/x?a=1']], 'http://s/1.ts'],
    [['#EXTVLCOPT:network-caching=1000', '#EXTVLCOPT:HTTP-Referer= http://r/ '], 'http://s/2.ts', [['Referer', 'http://r/']], 'http://s/2.ts'],
    [['#EXTHTTP:{"cookie":"sid=1; b=2","X-Id":"7","n":5,"o":{}}'], 'http://s/3.m3u8',
      [['cookie', 'sid=1; b=2'], ['X-Id', '7']], 'http://s/3.m3u8'],
    [['#EXTHTTP:not json', '#EXTHTTP:["Cookie","x"]', '#EXTHTTP:' + huge, '#EXTHTTP:null'], 'http://s/4.ts', undefined, 'http://s/4.ts'],
    [[], 'http://s/5.m3u8?t=1|User-Agent=My%20Agent%2F1&Referer=http%3A%2F%2Fr%2F&Cookie=a%3D1',
      [['User-Agent', 'My Agent/1'], ['Referer', 'http://r/'], ['Cookie', 'a=1']], 'http://s/5.m3u8?t=1'],
    [[], 'http://s/6.ts|User-Agent=100%zz&noequals&=nothing&X-A=%0D%0AHost: evil',
      [['User-Agent', '100%zz'], ['X-A', '\r\nHost: evil']], 'http://s/6.ts'],
    [['#EXTVLCOPT:http-user-agent=First'], 'http://s/7.ts|User-Agent=Second', [['User-Agent', 'First'], ['User-Agent', 'Second']], 'http://s/7.ts'],
    [[], 'http://s/8.ts', undefined, 'http://s/8.ts'],
  ];
  const lines = ['#EXTM3U'];
  rows.forEach((r, i) => { lines.push('#EXTINF:-1,C' + i, ...r[0], r[1]); });
  const live = plain(X.parseM3U(lines.join('\n'))).items.live;
  assert.strictEqual(live.length, rows.length);
  rows.forEach((r, i) => {
    assert.deepStrictEqual(live[i]._headers, r[2], r[1]);
    assert.strictEqual(live[i]._url, r[3]);
  });
  // A film's options stay with it, and its kind comes from the address without the suffix.
  const films = plain(X.parseM3U('#EXTM3U\n#EXTINF:-1,F\n#EXTVLCOPT:http-user-agent=U\nhttp://s/f.mkv|Referer=r\n')).items.movies;
  assert.deepStrictEqual([films[0].container_extension, films[0]._url, films[0]._headers], ['mkv', 'http://s/f.mkv', [['User-Agent', 'U'], ['Referer', 'r']]]);
});
