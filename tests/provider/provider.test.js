'use strict';
// The sample provider itself: what the app relies on of a provider, and
// that its streams are well-formed, paced, and stop with the client.
const test = require('node:test');
const assert = require('node:assert');
const http = require('node:http');
const crypto = require('node:crypto');
const zlib = require('zlib');
const { startProvider } = require('../../tools/provider/server');
const ts = require('../../tools/provider/ts');
const { fetchFor, sleep } = require('../lib/harness');

// 1 May 2024 20:59:10 UTC; the server's zone runs three hours ahead.
const NOW = Date.UTC(2024, 4, 1, 20, 59, 10);
let now = NOW;
let p;

test.before(async () => { p = await startProvider({ clock: () => now, tzOffset: 180 }); });
test.after(() => p.stop());

function get(path, headers = {}) {
  return new Promise((resolve, reject) => {
    http.get(p.url + path, { headers }, (res) => {
      const parts = [];
      res.on('data', (d) => parts.push(d));
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: Buffer.concat(parts) }));
    }).on('error', reject);
  });
}
async function api(user, pass, query = '') {
  const r = await get(`/player_api.php?username=${encodeURIComponent(user)}&password=${encodeURIComponent(pass)}${query}`);
  assert.strictEqual(r.headers['access-control-allow-origin'], undefined, 'no CORS headers');
  return JSON.parse(r.body.toString('utf8'));
}

test('sign-in replies for each kind of account', async () => {
  const cases = [
    ['demo', 'demo', { auth: 1, status: 'Active' }],
    ['demo', 'wrong', { auth: 0, status: undefined }],
    ['expired', 'expired', { auth: 1, status: 'Expired' }],
    ['shout', 'shout', { auth: 1, status: 'EXPIRED' }],
    ['banned', 'banned', { auth: 1, status: 'Banned' }],
    ['disabled', 'disabled', { auth: 1, status: 'Disabled' }],
    ['pending', 'pending', { auth: 1, status: 'Pending' }],
    ['noauth', 'noauth', { auth: 0, status: 'Active' }],
    ['nostatus', 'nostatus', { auth: '1', status: undefined }],
    ['user@x', 'p&ss w/rd+ü', { auth: 1, status: 'Active' }],
  ];
  for (const [u, pw, want] of cases) {
    const r = await api(u, pw);
    assert.deepStrictEqual({ auth: r.user_info.auth, status: r.user_info.status }, want, `${u}/${pw}`);
  }
  const demo = await api('demo', 'demo');
  assert.deepStrictEqual(demo.server_info.time_now, '2024-05-01 23:59:10');
  assert.strictEqual(demo.server_info.timestamp_now, NOW / 1000);
  assert.ok(Array.isArray(demo.user_info.allowed_output_formats));
  assert.deepStrictEqual((await api('m3u8only', 'm3u8only')).user_info.allowed_output_formats, ['m3u8']);
  assert.ok(Number(demo.user_info.exp_date) > NOW / 1000);
  assert.strictEqual((await api('nostatus', 'nostatus')).user_info.exp_date, null);
});

test('catalogue calls answer the rows the app reads', async () => {
  const cats = await api('demo', 'demo', '&action=get_live_categories');
  assert.ok(cats.some((c) => c.category_name === 'Adult 18+'));
  const all = await api('demo', 'demo', '&action=get_live_streams');
  const news = await api('demo', 'demo', '&action=get_live_streams&category_id=1');
  assert.ok(news.length > 0 && news.length < all.length && news.every((c) => c.category_id === '1'));
  for (const c of all) {
    for (const f of ['stream_id', 'name', 'stream_icon', 'num', 'category_id', 'is_adult', 'tv_archive', 'tv_archive_duration']) {
      assert.ok(f in c, `${f} in channel ${c.stream_id}`);
    }
    assert.ok(!('_hls' in c), 'internal fields stay inside');
  }
  assert.ok(all.some((c) => c.name.includes('<script>')), 'a channel name holding script text');
  assert.ok(all.some((c) => c.is_adult === '1') && all.some((c) => c.name === 'XXX Gold' && c.is_adult === '0'));

  const films = await api('demo', 'demo', '&action=get_vod_streams');
  assert.ok(films.some((f) => f.container_extension === 'mkv'));
  const info = await api('demo', 'demo', `&action=get_vod_info&vod_id=${films[0].stream_id}`);
  assert.strictEqual(info.movie_data.container_extension, films[0].container_extension);
  assert.ok(info.info.plot !== undefined && info.info.backdrop_path);
  assert.deepStrictEqual(await api('demo', 'demo', '&action=get_vod_info&vod_id=999999'), { info: [], movie_data: [] });

  const series = await api('demo', 'demo', '&action=get_series');
  assert.ok(series.every((s) => s.series_id && 'cover' in s && 'last_modified' in s));
  const long = await api('demo', 'demo', '&action=get_series_info&series_id=9002');
  assert.deepStrictEqual(Object.keys(long.episodes).sort(), ['1', '10', '2']);
  const ep = long.episodes['2'][0];
  assert.ok(ep.id && ep.episode_num && ep.container_extension && ep.info && 'duration' in ep.info);
  const listed = await api('demo', 'demo', '&action=get_series_info&series_id=9003');
  assert.ok(Array.isArray(listed.episodes) && Array.isArray(listed.episodes[0]));

  // Inactive accounts see no catalogue; strangers get the refusal.
  assert.deepStrictEqual(await api('expired', 'expired', '&action=get_live_streams'), []);
  assert.deepStrictEqual(await api('demo', 'x', '&action=get_live_streams'), { user_info: { auth: 0 } });
});

test('the short guide is Base64 UTF-8 in Arabic and English, around now', async () => {
  const decode = (s) => Buffer.from(s, 'base64').toString('utf8');
  const ar = (await api('demo', 'demo', '&action=get_short_epg&stream_id=3&limit=3')).epg_listings;
  const en = (await api('demo', 'demo', '&action=get_short_epg&stream_id=2&limit=3')).epg_listings;
  assert.strictEqual(ar.length, 3);
  assert.match(decode(ar[0].title), /[\u0600-\u06ff]/);
  assert.match(decode(en[0].title), /^[A-Za-z ]+: \d+$/);
  assert.ok(Number(ar[0].start_timestamp) * 1000 <= NOW && NOW < Number(ar[0].stop_timestamp) * 1000);
  assert.strictEqual(ar[1].start_timestamp, ar[0].stop_timestamp);
  assert.match(ar[0].start, /^2024-05-01 23:30:00$/, 'local start text in the server zone');
});

test('playlists: get.php of the account and the plain file', async () => {
  const r = await get(p.m3uUrl('demo', 'demo').slice(p.url.length));
  const text = r.body.toString('utf8');
  // The header names the account's guide; channels with recordings carry the catch-up attributes.
  assert.match(text, /^#EXTM3U url-tvg="http[^"]+\/xmltv\.php\?username=demo&password=demo"\n#EXTINF:-1 tvg-id="[^"]*" tvg-name="News 24" tvg-logo="http[^"]+" group-title="[^"]+" catchup="default" catchup-days="3" catchup-source="http[^"]+\/timeshift\/demo\/demo\/120\/\{utc\}\/1\.ts",News 24\n/);
  assert.match(text, /tvg-name="Kids Fun" [^\n]*group-title="[^"]+",Kids Fun\n/, 'no catch-up attributes without recordings');
  assert.match(text, /\/live\/demo\/demo\/1\.ts\n/);
  assert.match(text, /\/movie\/demo\/demo\/5002\.mkv\n/);
  assert.match(text, /\/series\/demo\/demo\/\d+\.mp4\n/);
  const plain = (await get('/playlist.m3u')).body.toString('utf8');
  assert.match(plain, /#EXTGRP:Kids\n/);
  assert.match(plain, /tvg-chno="101"/);
  assert.match(plain, /\/movie\/demo\/demo\/5005\.mkv\?token=abc\n/);
  assert.match((await get('/playlist.m3u?crlf=1')).body.toString('utf8'), /^#EXTM3U[^\n]*\r\n/);
});

test('the XMLTV guide: gzip, every channel, days around now, offsets, 304, faults', async () => {
  const r = await get('/xmltv.php?username=demo&password=demo');
  assert.strictEqual(r.status, 200);
  assert.deepStrictEqual([...r.body.subarray(0, 2)], [0x1f, 0x8b], 'gzip by its first bytes');
  const xml = zlib.gunzipSync(r.body).toString('utf8');
  assert.match(xml, /^<\?xml version="1.0" encoding="UTF-8"\?>\n<tv /);
  assert.match(xml, /<channel id="ch1\.sample"><display-name>News 24<\/display-name><\/channel>/);
  assert.match(xml, /<title lang="ar">/);
  const starts = [...xml.matchAll(/start="(\d{14}) \+0300" stop="\d{14} \+0300" channel="ch1\.sample"/g)]
    .map((m) => Date.UTC(+m[1].slice(0, 4), +m[1].slice(4, 6) - 1, +m[1].slice(6, 8), +m[1].slice(8, 10), +m[1].slice(10, 12)) - 3 * 3600000);
  assert.ok(Math.min(...starts) <= NOW - 3 * 86400000 + 3600000 && Math.max(...starts) >= NOW + 3 * 86400000 - 7200000);
  assert.strictEqual((await get('/epg.xml.gz')).body.length, r.body.length, 'the plain playlist\'s guide is the same');
  assert.strictEqual((await get('/xmltv.php?username=demo&password=demo', { 'If-None-Match': r.headers.etag })).status, 304);
  assert.strictEqual((await get('/xmltv.php?username=demo&password=wrong')).status, 401);
  assert.strictEqual((await get('/xmltv.php?noguide=1')).status, 404);
  const html = await get('/xmltv.php?noguide=1&htmlerror=1');
  assert.strictEqual(html.status, 200);
  assert.match(html.body.toString('utf8'), /<html>/);
});

test('faults on demand, per account and per query', async () => {
  const html = await get('/player_api.php?username=htmlerror&password=htmlerror');
  assert.strictEqual(html.status, 200);
  assert.match(html.headers['content-type'], /text\/html/);
  assert.strictEqual((await get('/get.php?username=plain&password=plain&type=m3u_plus')).headers['content-type'],
    'text/plain; charset=utf-8');
  assert.match((await get('/live/demo/demo/1.m3u8?plain=1')).headers['content-type'], /^text\/plain/);
  assert.match((await get('/live/demo/demo/1.m3u8')).headers['content-type'], /mpegurl/);
  assert.match((await get('/live/demo/demo/1.m3u8?htmlerror=1')).body.toString(), /^<!DOCTYPE html>/);
  assert.strictEqual((await get('/live/notfound/notfound/1.ts')).status, 404);
  assert.strictEqual((await get('/movie/demo/demo/5001.mp4?notfound=1')).status, 404);
  assert.strictEqual((await get('/live/demo/nope/1.ts')).status, 401);
  assert.strictEqual((await get('/live/banned/banned/1.ts')).status, 403);
  const t0 = Date.now();
  await api('demo', 'demo', '&slow=400');
  assert.ok(Date.now() - t0 >= 390, 'slow answers late');

  // drop ends the body cleanly, cut breaks it off, freeze goes quiet.
  const drop = await fetchFor(`${p.url}/live/demo/demo/1.ts?drop=1`, 4000);
  assert.ok(drop.ended && drop.bytes > 0);
  const cut = await fetchFor(`${p.url}/live/demo/demo/1.ts?cut=1`, 4000);
  assert.ok(cut.aborted && !cut.ended && cut.bytes > 0);
  const freeze = await fetchFor(`${p.url}/live/demo/demo/1.ts?freeze=1`, 2000);
  assert.ok(!freeze.ended && !freeze.aborted && freeze.chunks.every((c) => c.at < 1300));
});

test('HLS faults: a segment 404 or cut once every S seconds, not media, none at all', async () => {
  const last = async (user) => {
    const text = (await get(`/live/${user}/${user}/1.m3u8`)).body.toString('utf8');
    return `/live/${user}/${user}/${text.trim().split('\n').pop()}`;
  };
  const seg = await last('demo');
  assert.strictEqual((await get(seg)).status, 200);
  for (const user of ['drop', 'cut']) {
    const first = await get(await last(user));      // the fault's clock starts here
    assert.strictEqual(first.status, 200, user);
    now += 5000;
    const hit = await new Promise((resolve) => {
      http.get(p.url + seg.replace('/demo/demo/', `/${user}/${user}/`), (res) => {
        let n = 0;
        res.on('data', (d) => { n += d.length; });
        res.on('end', () => resolve({ status: res.statusCode, n, whole: Number(res.headers['content-length']) }));
        res.on('error', () => resolve({ status: res.statusCode, n, whole: Number(res.headers['content-length']) }));
        res.on('close', () => resolve({ status: res.statusCode, n, cut: true, whole: Number(res.headers['content-length']) }));
      });
    });
    if (user === 'drop') assert.strictEqual(hit.status, 404);
    else assert.ok(hit.status === 200 && hit.n > 0 && hit.n < hit.whole, JSON.stringify(hit));
    assert.strictEqual((await get(seg.replace('/demo/demo/', `/${user}/${user}/`))).status, 200, `${user}: once`);
  }
  assert.match((await get(seg.replace('/demo/demo/', '/junk/junk/'))).body.toString('utf8'), /<html>/);
  assert.match((await get('/live/junk/junk/1.ts')).body.toString('utf8'), /<html>/);
  assert.strictEqual((await get('/live/noseg/noseg/1.m3u8')).status, 200);
  assert.strictEqual((await get(seg.replace('/demo/demo/', '/noseg/noseg/'))).status, 404);
});

test('addresses that say nothing of what they carry', async () => {
  const rows = [
    ['/live/demo/demo/4', 'video/mp2t', 0x47],
    ['/play/s25', 'application/octet-stream', 0x47],
    ['/stream?id=9', 'video/mp2t', 0x47],
  ];
  for (const [path, type, first] of rows) {
    const r = await fetchFor(p.url + path, 500);
    assert.deepStrictEqual([r.status, r.headers['content-type'], r.first[0]], [200, type, first], path);
  }
  const hls = await get('/stream?id=9&type=hls');
  assert.match(hls.headers['content-type'], /mpegurl/);
  const segPath = hls.body.toString('utf8').trim().split('\n').pop();
  assert.match(segPath, /^\/live\/demo\/demo\/9\/\d+\.ts$/);
  assert.strictEqual((await get(segPath)).status, 200);
  const plain = (await get('/playlist.m3u')).body.toString('utf8');
  for (const tail of ['/live/demo/demo/5\n', '/play/s25\n', '/stream?id=9&type=hls\n']) assert.ok(plain.includes(tail), tail);
});

// Video PTS of every PES start in a transport stream, and continuity errors.
function scan(buf) {
  const pts = [];
  const cc = new Map();
  let ccErrors = 0;
  for (let o = 0; o + 188 <= buf.length; o += 188) {
    assert.strictEqual(buf[o], 0x47, `sync at ${o}`);
    const pid = ts.pidOf(buf, o);
    if ((buf[o + 3] >> 4) & 1) {
      const c = buf[o + 3] & 15;
      if (cc.has(pid) && c !== ((cc.get(pid) + 1) & 15)) ccErrors++;
      cc.set(pid, c);
    }
    const pes = ts.pesTimes(buf, o);
    if (pes && pes.sid >= 0xe0 && pes.sid <= 0xef) pts.push(ts.readTs(buf, pes.dts >= 0 ? pes.dts : pes.pts));
  }
  return { pts, ccErrors };
}

test('live .ts runs on past the loop with rising timestamps and stops with the client', async () => {
  const fast = await startProvider({ liveLead: 12 });
  try {
    const r = await new Promise((resolve) => {
      const parts = [];
      http.get(`${fast.url}/live/demo/demo/1.ts`, (res) => {
        res.on('data', (d) => parts.push(d));
        setTimeout(() => { res.destroy(); resolve(Buffer.concat(parts)); }, 700);
      });
    });
    const { pts, ccErrors } = scan(r.subarray(0, r.length - (r.length % 188)));
    assert.strictEqual(ccErrors, 0);
    assert.ok(pts.length > 260, `more than one 9.6 s pass (${pts.length} frames)`);
    for (let i = 1; i < pts.length; i++) assert.strictEqual(pts[i] - pts[i - 1], 3600, `frame ${i}`);
    await sleep(200);
    const info = await (async () => {
      const res = await new Promise((resolve) => http.get(`${fast.url}/player_api.php?username=demo&password=demo`, resolve));
      let s = '';
      for await (const d of res) s += d;
      return JSON.parse(s);
    })();
    assert.strictEqual(info.user_info.active_cons, '0', 'the stream ended with its client');
  } finally {
    await fast.stop();
  }
});

test('live HLS: a sliding window whose segments join up, AES-128 and fMP4 variants', async () => {
  const list = async (path) => (await get(path)).body.toString('utf8');
  const a = await list('/live/demo/demo/1.m3u8');
  now += 2400;
  const b = await list('/live/demo/demo/1.m3u8');
  const seq = (s) => Number(/#EXT-X-MEDIA-SEQUENCE:(\d+)/.exec(s)[1]);
  assert.strictEqual(seq(b), seq(a) + 1, 'the window moves with the clock');
  const uris = b.split('\n').filter((l) => l && !l.startsWith('#'));
  assert.strictEqual(uris.length, 6);
  const segs = await Promise.all(uris.map(async (u) => (await get(`/live/demo/demo/${u}`)).body));
  const { pts, ccErrors } = scan(Buffer.concat(segs));
  assert.strictEqual(ccErrors, 0, 'segments laid end to end are one stream');
  for (let i = 1; i < pts.length; i++) assert.strictEqual(pts[i] - pts[i - 1], 3600);

  const aes = await list('/live/demo/demo/10.m3u8');
  const keyUri = /#EXT-X-KEY:METHOD=AES-128,URI="([^"]+)"/.exec(aes)[1];
  const key = (await get(keyUri.slice(p.url.length))).body;
  const segUri = aes.split('\n').find((l) => l.startsWith('/live/'));
  const n = Number(/(\d+)\.ts$/.exec(segUri)[1]);
  const iv = Buffer.alloc(16);
  iv.writeBigUInt64BE(BigInt(n), 8);
  const d = crypto.createDecipheriv('aes-128-cbc', key, iv);
  const plainSeg = Buffer.concat([d.update((await get(segUri)).body), d.final()]);
  assert.strictEqual(plainSeg[0], 0x47);

  const fm = await list('/live/demo/demo/11.m3u8');
  assert.match(fm, /#EXT-X-MAP:URI="11\/init\.mp4"/);
  assert.strictEqual((await get('/live/demo/demo/11/init.mp4')).body.subarray(4, 8).toString(), 'ftyp');
  const master = await list('/live/demo/demo/9.m3u8');
  assert.match(master, /#EXT-X-STREAM-INF:.*\n9\/index\.m3u8\n/);
  assert.match(await list('/live/demo/demo/9/index.m3u8'), /\n\d+\.ts\n/);
});

test('films and episodes answer byte ranges; catch-up checks its address', async () => {
  const full = await get('/movie/demo/demo/5001.mp4', {});
  assert.strictEqual(full.status, 200);
  const size = full.body.length;
  const part = await get('/movie/demo/demo/5001.mp4', { Range: 'bytes=100-199' });
  assert.strictEqual(part.status, 206);
  assert.strictEqual(part.headers['content-range'], `bytes 100-199/${size}`);
  assert.ok(part.body.equals(full.body.subarray(100, 200)));
  assert.strictEqual((await get('/movie/demo/demo/5001.mp4', { Range: `bytes=${size}-` })).status, 416);
  assert.strictEqual((await get('/movie/demo/demo/5001.mkv')).status, 404, 'the extension must match');
  assert.strictEqual((await get('/movie/demo/demo/5002.mkv', { Range: 'bytes=0-3' })).body.toString('hex'), '1a45dfa3');
  assert.strictEqual((await get('/series/demo/demo/9001051.mp4', { Range: 'bytes=0-0' })).status, 206);

  // now: 23:59 local on 1 May; channel 1 keeps 3 days, channel 7 none.
  const cases = [
    ['/timeshift/demo/demo/10/2024-05-01:23-50/1.ts', 200],
    ['/timeshift/demo/demo/10/2024-05-01:23-50/7.ts', 404],
    ['/timeshift/demo/demo/10/2024-05-02:00-30/1.ts', 404],
    ['/timeshift/demo/demo/10/2024-04-20:10-00/1.ts', 404],
    ['/timeshift/demo/demo/10/2024-05-01T23:50/1.ts', 404],
  ];
  for (const [path, status] of cases) {
    const r = await fetchFor(p.url + path, 300);
    assert.strictEqual(r.status, status, path);
  }
});

test('catch-up faults end or cut a recording; stream requests are logged and open streams counted', async () => {
  const rec = '/timeshift/demo/demo/30/2024-05-01:23-50/1.ts';
  p.clearStreamRequests();
  try {
    // reclen=2: two seconds of stream, sent in full (the first 10 s go at once).
    p.setFaults({ reclen: 2 });
    const short = await fetchFor(p.url + rec, 3000);
    assert.ok(short.ended && !short.aborted && short.bytes > 0, JSON.stringify(short));
    p.setFaults({ recfail: 1 });
    const cut = await fetchFor(p.url + rec, 4000);
    assert.ok(cut.aborted && cut.bytes > 0, 'recfail resets the connection');
  } finally {
    p.setFaults({});
  }
  const live = fetchFor(`${p.url}/live/demo/demo/2.ts`, 600);
  await sleep(300);
  assert.strictEqual(p.openStreams(), 1, 'the live stream is counted while it is sent');
  await live;
  await sleep(100);
  assert.strictEqual(p.openStreams(), 0);
  await get('/player_api.php?username=demo&password=demo&action=get_live_categories');
  assert.deepStrictEqual(p.streamRequests().map((r) => r.path), [rec, rec, '/live/demo/demo/2.ts'], 'the API is not logged');
});

test('the large catalogue is big and the same every time', async () => {
  const a = await startProvider({ size: 'large', port: 0 });
  try {
    const count = async (action) => {
      const r = await fetchFor(`${a.url}/player_api.php?username=demo&password=demo&action=${action}`, 20000);
      return r.bytes;
    };
    assert.ok(a.catalog.live.length >= 20000 && a.catalog.vod.length >= 50000 && a.catalog.series.length >= 5000);
    assert.ok(await count('get_vod_streams') > 5e6);
    const again = require('../../tools/provider/catalog').buildCatalog({ base: a.url, size: 'large' });
    assert.deepStrictEqual(again.vod[40000], a.catalog.vod[40000]);
    assert.deepStrictEqual(again.seriesInfo(304321), a.catalog.seriesInfo(304321));
  } finally {
    await a.stop();
  }
});

// The demo's provider: films and episodes long enough to leave and resume,
// made of the clips already on disk; Matroska stays the short clip.
test('full length: mp4 films and episodes are the long film, HLS films loop their clip', async (t) => {
  const full = await startProvider({ fullLength: true });
  t.after(() => full.stop());
  const fs = require('node:fs');
  const media = require('../../tools/media');
  const longSize = fs.statSync(await media.ensureLongFilm()).size;
  const total = async (url, range) => {
    const r = await fetchFor(url, 5000, { headers: { Range: range } });
    return Number(/\/(\d+)$/.exec(r.headers['content-range'] || '')[1]);
  };
  const files = [
    ['/movie/demo/demo/5001.mp4', longSize],
    ['/series/demo/demo/9001051.mp4', longSize],
    ['/movie/demo/demo/5002.mkv', fs.statSync(`${media.MEDIA_DIR}/film.mkv`).size],
  ];
  for (const [path, size] of files) assert.strictEqual(await total(full.url + path, 'bytes=0-0'), size, path);
  assert.strictEqual(await total(p.url + '/movie/demo/demo/5001.mp4', 'bytes=0-0'), fs.statSync(`${media.MEDIA_DIR}/film.mp4`).size);

  const length = (text) => [...text.matchAll(/#EXTINF:([\d.]+)/g)].reduce((s, m) => s + Number(m[1]), 0);
  for (const part of ['p0.m3u8', 'pEnglish.m3u8', 'pArabic.m3u8', 'p0_vtt.m3u8']) {
    const text = (await fetchFor(`${full.url}/movie/demo/demo/5013/${part}`, 5000, { keep: 1 << 20 })).body.toString('utf8');
    const short = (await fetchFor(`${p.url}/movie/demo/demo/5013/${part}`, 5000, { keep: 1 << 20 })).body.toString('utf8');
    const passes = media.LONG_SECONDS / media.FILM_SECONDS;
    assert.ok(Math.abs(length(text) - passes * length(short)) < 0.01, part);
    assert.ok(Math.abs(length(short) - media.FILM_SECONDS) < 1, part);
    assert.deepStrictEqual([text.split('#EXT-X-DISCONTINUITY').length - 1, text.split('#EXT-X-ENDLIST').length - 1,
      text.startsWith(short.slice(0, short.indexOf('#EXTINF')))], [passes - 1, 1, true], part);
  }
  const info = async (q) => JSON.parse((await fetchFor(`${full.url}/player_api.php?username=demo&password=demo&${q}`, 5000,
    { keep: 1 << 20 })).body.toString('utf8'));
  assert.strictEqual((await info('action=get_vod_info&vod_id=5001')).info.duration, '00:40:00');
  assert.strictEqual((await info('action=get_vod_info&vod_id=5002')).info.duration, '00:02:00');
  const eps = (await info('action=get_series_info&series_id=9008')).episodes;
  assert.strictEqual(Object.values(eps)[0][0].info.duration_secs, media.LONG_SECONDS);
});
