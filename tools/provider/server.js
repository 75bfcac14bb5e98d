#!/usr/bin/env node
// The sample IPTV provider: an Xtream Codes panel, M3U playlists and the
// streams behind them, on a loopback port, for the demo and the tests.
// Node's own http only; no CORS headers, like most real providers.
//
//   node tools/provider/server.js [--port N] [--size small|large|huge] [--tz-offset MIN]
//
//   const { startProvider } = require('./tools/provider/server');
//   const p = await startProvider({ size: 'small' });
//   p.url, p.port, p.accounts, p.playlistUrl, p.m3uUrl(user, pass, output),
//   p.setFaults({ drop: 3 }), p.streamRequests(), p.openStreams(), p.apiCalls (the API
//   requests so far), await p.stop()
//
// Options: port (0: a free one), size, faults (for every account), tzOffset
// (minutes the server's local time runs ahead of UTC, default 180),
// mediaDir, and for tests: clock (() => ms since 1970), liveLead (seconds
// sent at once when a live stream starts), timeshiftSpeed (times real time).
// Sizes: small (hand-made), large (about 20 000 channels, 50 000 films,
// 5 000 series), huge (the small one with a category of 200 000 channels
// and one of 50 000 films).
//
// streamRequests() lists the stream requests (live, catch-up, films,
// episodes) since the start or the last clearStreamRequests(), oldest first,
// as { path, at }; openStreams() counts the live, catch-up and file streams
// being sent right now.
//
// Routes: /player_api.php, /get.php, /playlist.m3u, /live/U/P/ID.ts|m3u8,
// /live/U/P/ID/(index.m3u8|N.ts|N.m4s|init.mp4), /hlskey/U/P/ID.key,
// addresses that do not say what they carry, as many real playlists have:
// /live/U/P/ID (a transport stream), /play/NAME (the same, as
// application/octet-stream) and /stream?id=ID&type=hls (an HLS playlist),
// /movie/U/P/ID.ext, /series/U/P/ID.ext, /timeshift/U/P/MIN/YYYY-MM-DD:HH-MM/ID.ts,
// /movie/U/P/ID/FILE (the parts of a film served as HLS),
// /media/(film.mp4|film.mkv|episode.mp4|long.mp4), /logo/ID.svg.
//
// Streams that their server refuses (403) unless given request headers
// arrive, as real playlists demand them: /guarded.m3u lists them, each with
// one way of giving the headers (#EXTVLCOPT, #EXTHTTP, the "|" suffix of the
// address), and /guarded/KIND/FILE serves them (an HLS one whose playlist
// and segments all demand its cookie, one that redirects on the same
// server, one that redirects to the server ?to=ORIGIN names, an open neighbour).
// guardedRequests() lists every request of theirs as { path, ua, referer,
// cookie, extra } (extra: the X-Tavrin-Test header), oldest first.
'use strict';

const fs = require('fs');
const path = require('path');
const http = require('http');
const crypto = require('crypto');
const zlib = require('zlib');
const { ensureMedia, ensureLongFilm, ensureCodecMedia, ensureCodecFilms, LIVE_SECONDS, FILM_SECONDS, LONG_SECONDS } = require('../media');
const { indexLoop, loopCursor, segment } = require('./ts');
const { buildCatalog, localText } = require('./catalog');
const { ODD, faultsFor, check, userInfo, publicAccounts } = require('./accounts');

const HLS_WINDOW = 6;  // segments in a live playlist
const FREEZE_FORGET_MS = 30000;
const JUNK = Buffer.from('<html><body>Stream unavailable. Please contact your reseller.</body></html>\n'.repeat(200));
const CODECS = 'avc1.42c01e,mp4a.40.2';
const HTML_ERROR = '<!DOCTYPE html>\n<html><head><title>503 Service Unavailable</title></head>\n' +
  '<body><h1>Service Unavailable</h1><p>The server is temporarily busy. Please try again later.</p></body></html>\n';

function noInternal(key, value) { return key.startsWith('_') ? undefined : value; }

function reply(res, status, body, type = 'text/plain; charset=utf-8', extra = {}) {
  const buf = Buffer.isBuffer(body) ? body : Buffer.from(String(body), 'utf8');
  res.writeHead(status, { 'Content-Type': type, 'Content-Length': buf.length, ...extra });
  res.end(buf);
}

// Waits ms unless the client leaves first; resolves true when still there.
function delay(res, ms) {
  return new Promise((resolve) => {
    if (!(ms > 0)) return resolve(true);
    const t = setTimeout(() => { res.off('close', gone); resolve(true); }, ms);
    function gone() { clearTimeout(t); resolve(false); }
    res.once('close', gone);
    return undefined;
  });
}

function fmp4Index(dir) {
  const text = fs.readFileSync(path.join(dir, 'hls-fmp4', 'index.m3u8'), 'utf8');
  const durations = [...text.matchAll(/#EXTINF:([\d.]+)/g)].map((m) => Number(m[1]));
  return {
    init: fs.readFileSync(path.join(dir, 'hls-fmp4', 'init.mp4')),
    segments: durations.map((seconds, i) => ({ seconds, data: fs.readFileSync(path.join(dir, 'hls-fmp4', `seg${i}.m4s`)) })),
  };
}

function keyFor(id) { return crypto.createHash('md5').update(`tavrin-sample-key-${id}`).digest(); }

async function startProvider(opts = {}) {
  const mediaDir = opts.mediaDir || await ensureMedia();
  const loop = indexLoop(fs.readFileSync(path.join(mediaDir, 'live.ts')), LIVE_SECONDS);
  await ensureCodecMedia(mediaDir);
  await ensureCodecFilms(mediaDir);
  const codecLoops = new Map();  // file -> loop, read on first use
  const loopOf = (ch) => {
    if (!ch || !ch._media) return loop;
    if (!codecLoops.has(ch._media)) codecLoops.set(ch._media, indexLoop(fs.readFileSync(path.join(mediaDir, ch._media)), LIVE_SECONDS));
    return codecLoops.get(ch._media);
  };
  const fmp4 = fmp4Index(mediaDir);
  const clock = opts.clock || Date.now;
  const tzOffsetMs = (opts.tzOffset === undefined ? 180 : Number(opts.tzOffset)) * 60000;
  const liveLead = opts.liveLead === undefined ? 3 : Number(opts.liveLead);
  const timeshiftSpeed = Number(opts.timeshiftSpeed) || 2;
  // Films and episodes of an evening's length (make demo): the short test
  // clips are too short to leave and resume. Off for the tests, which time
  // the ends of the short ones.
  const fullLength = !!opts.fullLength;
  let globalFaults = { ...(opts.faults || {}) };
  const sockets = new Set();
  const openStreams = new Map();  // user name -> streams open now
  const freezes = new Map();  // user:channel -> {first, last} for frozen HLS playlists
  const segFaults = new Map();  // user:channel -> {since, seen} for HLS segment faults
  const cache = new Map();  // generated reply texts
  const STREAM_LOG_MAX = 5000;
  let streamLog = [];
  const apiCalls = [];  // {action, category_id, stream_id} of every API request, oldest first
  const guideCalls = [];  // {path, status} of every XMLTV guide request, oldest first
  let guardedLog = [];
  let base = '';
  let catalog = null;

  const server = http.createServer((req, res) => {
    handle(req, res).catch((e) => {
      if (!res.headersSent) reply(res, 500, `sample provider: ${e.message}\n`);
      else res.destroy();
    });
  });
  server.on('connection', (s) => { sockets.add(s); s.on('close', () => sockets.delete(s)); });

  // The lists of the account whose lists are its own: the first half of
  // each of the others' (so no channel, film or series is in both by
  // name), every name after "Other ".
  let others = null;
  function otherLists() {
    if (!others) {
      const half = (list) => list.slice(0, Math.ceil(list.length / 2)).map((r) => ({ ...r, name: `Other ${r.name}` }));
      others = { live: half(catalog.live), vod: half(catalog.vod), series: half(catalog.series) };
    }
    return others;
  }

  function cached(key, make) {
    if (!cache.has(key)) cache.set(key, make());
    return cache.get(key);
  }

  function streamOpened(user, res) {
    openStreams.set(user, (openStreams.get(user) || 0) + 1);
    res.once('close', () => openStreams.set(user, openStreams.get(user) - 1));
  }

  async function handle(req, res) {
    if (req.method !== 'GET' && req.method !== 'HEAD') return reply(res, 405, 'method not allowed\n');
    const url = new URL(req.url, base);
    let parts;
    try {
      parts = url.pathname.split('/').slice(1).map(decodeURIComponent);
    } catch (_) {
      return reply(res, 400, 'bad path\n');
    }
    const q = url.searchParams;
    const [top] = parts;
    if (top === 'live' || top === 'timeshift' || top === 'movie' || top === 'series') {
      streamLog.push({ path: url.pathname, at: Date.now() });
      if (streamLog.length > STREAM_LOG_MAX) streamLog = streamLog.slice(-STREAM_LOG_MAX / 2);
    }
    if (url.pathname === '/player_api.php') return api(req, res, q);
    if (url.pathname === '/get.php') return getPhp(req, res, q);
    if (url.pathname === '/playlist.m3u') return plainPlaylist(req, res, q);
    if (url.pathname === '/xmltv.php' || url.pathname === '/epg.xml.gz') return guide(req, res, url.pathname, q);
    if (top === 'logo' && parts.length === 2) return logo(res, parts[1]);
    if (top === 'media' && parts.length === 2) return mediaFile(req, res, parts[1]);
    if (top === 'hlskey' && parts.length === 4) return hlsKey(res, parts);
    if (top === 'live' && (parts.length === 4 || parts.length === 5)) return live(req, res, parts, q);
    if (top === 'play' && parts.length === 2) return opaqueTs(req, res, q);
    if (url.pathname === '/stream') return opaqueStream(req, res, q);
    if (url.pathname === '/guarded.m3u') return reply(res, 200, guardedPlaylist(), 'audio/x-mpegurl');
    if (top === 'guarded' && parts.length === 3) return guarded(req, res, parts, q);
    if ((top === 'movie' || top === 'series') && parts.length === 4) return vodFile(req, res, parts, q);
    if (top === 'movie' && parts.length === 5) return vodHlsPart(req, res, parts, q);
    if (top === 'timeshift' && parts.length === 6) return timeshift(req, res, parts, q);
    return reply(res, 404, 'not found\n');
  }

  // ---- streams that demand their own headers ---------------------------------

  const GUARDS = {
    ua: { 'user-agent': 'TavrinTest/1.0 (guarded)' },
    referer: { referer: 'https://portal.example/watch?ch=2' },
    cookie: { cookie: 'sid=s3cr3t-cookie' },
    pipe: { 'user-agent': 'Pipe Agent/2', referer: 'https://pipe.example/a b' },
    hls: { cookie: 'hls=s3cr3t-hls' },
    hop: { cookie: 'sid=s3cr3t-cookie' },
    away: { cookie: 'sid=s3cr3t-cookie' },
    open: {},
  };

  function guardedPlaylist() {
    const g = `${base}/guarded`;
    return ['#EXTM3U',
      '#EXTINF:-1 group-title="Guarded",Guarded by user agent',
      '#EXTVLCOPT:http-user-agent=TavrinTest/1.0 (guarded)',
      `${g}/ua/stream.ts`,
      '#EXTINF:-1 group-title="Guarded",Guarded by referrer',
      '#EXTVLCOPT:http-referrer=https://portal.example/watch?ch=2',
      `${g}/referer/stream.ts`,
      '#EXTINF:-1 group-title="Guarded",Guarded by cookie',
      '#EXTHTTP:{"cookie":"sid=s3cr3t-cookie"}',
      `${g}/cookie/stream.ts`,
      '#EXTINF:-1 group-title="Guarded",Guarded by address suffix',
      `${g}/pipe/stream.ts|User-Agent=Pipe%20Agent%2F2&Referer=https%3A%2F%2Fpipe.example%2Fa%20b`,
      '#EXTINF:-1 group-title="Guarded",Guarded HLS',
      '#EXTHTTP:{"Cookie":"hls=s3cr3t-hls"}',
      `${g}/hls/index.m3u8`,
      '#EXTINF:-1 group-title="Guarded",Guarded behind a redirect',
      '#EXTHTTP:{"Cookie":"sid=s3cr3t-cookie"}',
      `${g}/hop/stream.ts`,
      '#EXTINF:-1 group-title="Guarded",Open neighbour',
      `${g}/open/stream.ts`,
      ''].join('\n');
  }

  function guarded(req, res, parts, q) {
    const [, kind, file] = parts;
    const h = req.headers;
    guardedLog.push({ path: `/guarded/${kind}/${file}`, ua: h['user-agent'] || '', referer: h.referer || '',
      cookie: h.cookie || '', extra: h['x-tavrin-test'] || '' });
    if (guardedLog.length > 1000) guardedLog = guardedLog.slice(-500);
    const want = GUARDS[kind];
    if (!want) return reply(res, 404, 'not found\n');
    for (const [name, value] of Object.entries(want)) if (h[name] !== value) return reply(res, 403, 'forbidden\n');
    if (kind === 'hop') return reply(res, 302, '', 'text/plain', { Location: '/guarded/cookie/stream.ts' });
    if (kind === 'away') {
      // Another server: the address the test names (the same provider under another host name).
      return reply(res, 302, '', 'text/plain', { Location: `${q.get('to') || base}/guarded/open/stream.ts` });
    }
    if (kind === 'hls' && file === 'index.m3u8') {
      return reply(res, 200, ['#EXTM3U', '#EXT-X-TARGETDURATION:2', '#EXT-X-MEDIA-SEQUENCE:1',
        '#EXTINF:2,', '1.ts', '#EXTINF:2,', `${base}/guarded/hls/2.ts`, ''].join('\n'), 'application/vnd.apple.mpegurl');
    }
    return reply(res, 200, Buffer.alloc(188 * 4, 0x47), 'video/mp2t');
  }

  // ---- Xtream Codes API ----------------------------------------------------

  async function api(req, res, q) {
    if (apiCalls.length >= 10000) apiCalls.splice(0, 5000);
    apiCalls.push({ action: q.get('action') || '', category_id: q.get('category_id'), stream_id: q.get('stream_id') });
    const name = q.get('username') || '';
    const { result, account } = check(name, q.get('password') || '');
    const faults = faultsFor(globalFaults, account, q);
    if (!(await delay(res, faults.slow))) return undefined;
    if (faults.htmlerror) return reply(res, 200, HTML_ERROR, 'text/html; charset=utf-8');
    const json = (v) => reply(res, 200, typeof v === 'string' ? v : JSON.stringify(v, noInternal), 'application/json');
    if (result === 'unknown') return json({ user_info: { auth: 0 } });
    const action = q.get('action') || '';
    if (!action) {
      const now = clock();
      return json({
        user_info: userInfo(name, account, Math.max(0, openStreams.get(name) || 0), faults),
        server_info: {
          url: '127.0.0.1',
          port: String(server.address().port),
          https_port: '',
          server_protocol: 'http',
          rtmp_port: '',
          timezone: `UTC${tzOffsetMs < 0 ? '-' : '+'}${localText(Math.abs(tzOffsetMs), 0).slice(11, 16)}`,
          timestamp_now: Math.floor(now / 1000),
          time_now: localText(now, tzOffsetMs),
          process: true,
        },
      });
    }
    if (result !== 'ok') return json([]);
    const cat = q.get('category_id');
    const other = account.lists === 'other';
    const lists = other ? otherLists() : catalog;
    const tag = other ? 'other:' : '';
    const rows = (kind, list) => cached(`${tag}${kind}:${cat === null ? '*' : cat}`, () =>
      JSON.stringify(cat === null ? list : list.filter((r) => r.category_id === cat), noInternal));
    switch (action) {
      case 'get_live_categories': return json(cached('cats:live', () => JSON.stringify(catalog.cats.live)));
      case 'get_vod_categories': return json(cached('cats:vod', () => JSON.stringify(catalog.cats.vod)));
      case 'get_series_categories': return json(cached('cats:series', () => JSON.stringify(catalog.cats.series)));
      case 'get_live_streams': return json(rows('live', lists.live));
      case 'get_vod_streams': {
        if (!faults.odd) return json(rows('vod', lists.vod));
        const films = JSON.parse(rows('vod', lists.vod));
        if (films.length) films[0] = { ...films[0], rating: ODD };
        return json(films);
      }
      case 'get_series': return json(rows('series', lists.series));
      case 'get_vod_info': return json(catalog.vodInfo(q.get('vod_id')));
      case 'get_series_info': return json(catalog.seriesInfo(q.get('series_id')));
      case 'get_short_epg':
        if (faults.noepg) return json({ epg_listings: [] });
        return json(catalog.shortEpg(q.get('stream_id'), clock(), Number(q.get('limit')) || 4, tzOffsetMs));
      default: return json([]);
    }
  }

  // ---- M3U playlists -------------------------------------------------------

  function playlistType(faults) { return faults.plain ? 'text/plain; charset=utf-8' : 'audio/x-mpegurl'; }

  async function getPhp(req, res, q) {
    const name = q.get('username') || '';
    const pass = q.get('password') || '';
    const { result, account } = check(name, pass);
    const faults = faultsFor(globalFaults, account, q);
    if (!(await delay(res, faults.slow))) return undefined;
    if (faults.htmlerror) return reply(res, 200, HTML_ERROR, 'text/html; charset=utf-8');
    if (result !== 'ok') return reply(res, result === 'unknown' ? 401 : 403, '');
    const plus = q.get('type') !== 'm3u';
    const ext = /^(m3u8|hls)$/.test(q.get('output') || '') ? 'm3u8' : 'ts';
    const text = cached(`get:${name}:${plus}:${ext}`, () => {
      const u = encodeURIComponent(name);
      const p = encodeURIComponent(pass);
      const catName = (list, id) => (list.find((c) => c.category_id === id) || {}).category_name || '';
      const lines = [plus ? `#EXTM3U url-tvg="${base}/xmltv.php?username=${u}&password=${p}"` : '#EXTM3U'];
      const entry = (attrs, title, address) => {
        lines.push(plus ? `#EXTINF:-1 ${attrs},${title}` : `#EXTINF:-1,${title}`, address);
      };
      for (const c of catalog.live) {
        // Channels with recordings say so the way M3U players read it.
        const catchup = Number(c.tv_archive) ? ` catchup="default" catchup-days="${c.tv_archive_duration}"` +
          ` catchup-source="${base}/timeshift/${u}/${p}/120/{utc}/${c.stream_id}.ts"` : '';
        entry(`tvg-id="${c.epg_channel_id}" tvg-name="${c.name}" tvg-logo="${c.stream_icon}" group-title="${catName(catalog.cats.live, c.category_id)}"${catchup}`,
          c.name, `${base}/live/${u}/${p}/${c.stream_id}.${ext}`);
      }
      if (plus) {
        for (const f of catalog.vod) {
          entry(`tvg-id="" tvg-name="${f.name}" tvg-logo="${f.stream_icon}" group-title="${catName(catalog.cats.vod, f.category_id)}"`,
            f.name, `${base}/movie/${u}/${p}/${f.stream_id}.${f.container_extension}`);
        }
        for (const s of catalog.series) {
          const group = catName(catalog.cats.series, s.category_id);
          const eps = catalog.seriesInfo(s.series_id).episodes;
          for (const season of Array.isArray(eps) ? eps : Object.values(eps)) {
            for (const e of season || []) {
              if (!e) continue;
              entry(`tvg-id="" tvg-name="${e.title}" tvg-logo="${s.cover}" group-title="${group}"`,
                e.title, `${base}/series/${u}/${p}/${e.id}.${e.container_extension || 'mp4'}`);
            }
          }
        }
      }
      return lines.join('\n') + '\n';
    });
    return reply(res, 200, text, playlistType(faults),
      { 'Content-Disposition': 'attachment; filename="playlist.m3u"' });
  }

  // The XMLTV guide, gzip, for the account (xmltv.php with its name and
  // password) or for the plain playlist (no name). It changes once an hour;
  // its ETag and Last-Modified let a reader ask whether it has.
  async function guide(req, res, pathName, q) {
    const name = q.get('username');
    const { result, account } = name === null ? { result: 'ok', account: null } : check(name, q.get('password') || '');
    const faults = faultsFor(globalFaults, account, q);
    const answer = (status, ...rest) => { guideCalls.push({ path: pathName, status }); return reply(res, status, ...rest); };
    if (!(await delay(res, faults.slow))) return undefined;
    if (faults.noguide && faults.htmlerror) return answer(200, HTML_ERROR, 'text/html; charset=utf-8');
    if (faults.noguide) return answer(404, 'not found\n');
    if (result !== 'ok') return answer(result === 'unknown' ? 401 : 403, '');
    const hour = Math.floor(clock() / 3600000);
    const body = cached(`guide:${hour}`, () => zlib.gzipSync(catalog.xmltv(hour * 3600000, tzOffsetMs)));
    const etag = `"guide-${hour}"`;
    const headers = { ETag: etag, 'Last-Modified': new Date(hour * 3600000).toUTCString() };
    if (req.headers['if-none-match'] === etag) {
      guideCalls.push({ path: pathName, status: 304 });
      res.writeHead(304, headers);
      return res.end();
    }
    return answer(200, body, 'application/gzip', headers);
  }

  // A hand-written playlist of the kind people download and keep: tvg-*
  // and catch-up attributes, #EXTGRP, a title with commas, entries without #EXTINF,
  // films recognised by path or by extension, and episodes.
  async function plainPlaylist(req, res, q) {
    const faults = faultsFor(globalFaults, null, q);
    if (!(await delay(res, faults.slow))) return undefined;
    if (faults.htmlerror) return reply(res, 200, HTML_ERROR, 'text/html; charset=utf-8');
    const s = `${base}/live/demo/demo`;
    const lines = [
      `#EXTM3U x-tvg-url="${base}/xmltv.php"`,
      `#EXTINF:-1 tvg-id="news24" tvg-name="News 24" tvg-logo="${base}/logo/1.svg" tvg-chno="101" group-title="News" catchup="default" catchup-days="3" catchup-source="${base}/timeshift/demo/demo/120/{utc}/1.ts",News 24`,
      `${s}/1.ts`,
      `#EXTINF:-1 tvg-id="sky" tvg-name="Sky News" tvg-logo="${base}/logo/2.svg" tvg-chno="102" group-title="News",Sky News HD`,
      '#EXTVLCOPT:http-user-agent=Mozilla/5.0',
      `${s}/2.m3u8`,
      `#EXTINF:-1 tvg-name="Sport, Extra" tvg-logo="${base}/logo/5.svg" group-title="Sports",Sport, Extra Live`,
      `${s}/5.ts`,
      '#EXTINF:-1,Kids Fun',
      '#EXTGRP:Kids',
      `${s}/7.ts`,
      `#EXTINF:-1 tvg-name="Only TVG Name" group-title="Kids",`,
      `${s}/8.ts`,
      `#EXTINF:-1 tvg-logo="logo-not-a-web-address.png" group-title="",أخبار العالم`,
      `${s}/3.ts`,
      '#EXTINF:-1 group-title="<b>Markup</b>",<script>window.__xss=1</script>',
      `${s}/16.ts`,
      '#EXTINF:-1 tvg-chno="18" group-title="Adult 18+",Night 18+',
      `${s}/13.ts`,
      '#EXTINF:-1 group-title="News",Secure HLS',
      `${s}/10.m3u8`,
      `${s}/4.ts`,
      'not an address line',
      `#EXTINF:-1 tvg-logo="${base}/logo/5003.svg" group-title="Films",The Long Road`,
      `${base}/movie/demo/demo/5003.mp4`,
      '#EXTINF:-1 group-title="Films",Night Chase',
      `${base}/movie/demo/demo/5005.mkv?token=abc`,
      '#EXTINF:-1 group-title="News",Clip Found By Extension',
      `${base}/media/episode.mp4`,
      '#EXTINF:-1 group-title="Desert Tales",Desert Tales S01E01',
      `${base}/series/demo/demo/9001051.mp4`,
      '#EXTINF:-1 group-title="Desert Tales",Desert Tales S01E02',
      `${base}/series/demo/demo/9001052.mkv`,
      '#EXTINF:-1 tvg-chno="201" group-title="No Ending",Plain Path TS',
      `${s}/5`,
      '#EXTINF:-1 tvg-chno="202" group-title="No Ending",Play Link',
      `${base}/play/s25`,
      '#EXTINF:-1 tvg-chno="203" group-title="No Ending",Stream By Id HLS',
      `${base}/stream?id=9&type=hls`,
    ];
    const eol = q.get('crlf') ? '\r\n' : '\n';
    return reply(res, 200, lines.join(eol) + eol, playlistType(faults));
  }

  // ---- live ----------------------------------------------------------------

  // The account of a stream path, or a reply already sent.
  function streamAuth(res, user, pass, q) {
    const { result, account } = check(user, pass);
    if (result === 'unknown') { reply(res, 401, ''); return null; }
    if (result !== 'ok') { reply(res, 403, ''); return null; }
    const faults = faultsFor(globalFaults, account, q);
    if (faults.notfound) { reply(res, 404, ''); return null; }
    return faults;
  }

  function splitName(name) {
    const m = /^([^.]+)\.([A-Za-z0-9]+)$/.exec(name);
    return m ? { id: m[1], ext: m[2].toLowerCase() } : { id: name, ext: '' };
  }

  function live(req, res, parts, q) {
    const [, user, pass] = parts;
    const faults = streamAuth(res, user, pass, q);
    if (!faults) return undefined;
    if (parts.length === 4) {
      const { id, ext } = splitName(parts[3]);
      const ch = catalog.channel(id);
      if (!ch || (ext !== 'ts' && ext !== 'm3u8' && ext !== '')) return reply(res, 404, '');
      if (ext !== 'm3u8') return liveTs(req, res, user, faults, 'video/mp2t', loopOf(ch));
      return hlsPlaylist(res, ch, user, pass, faults, ch._hls === 'master' ? 'master' : 'top');
    }
    const ch = catalog.channel(parts[3]);
    const file = parts[4];
    if (!ch) return reply(res, 404, '');
    if (file === 'index.m3u8' && ch._hls === 'master') return hlsPlaylist(res, ch, user, pass, faults, 'variant');
    if (file === 'init.mp4' && ch._hls === 'fmp4') return reply(res, 200, fmp4.init, 'video/mp4');
    const m = /^(\d{1,15})\.(ts|m4s)$/.exec(file);
    if (!m) return reply(res, 404, '');
    const n = Number(m[1]);
    if (n > edge(ch, user, faults).latest + 1) return reply(res, 404, '');
    if (faults.noseg) return reply(res, 404, '');
    if (faults.junk) return reply(res, 200, JUNK, 'video/mp2t');
    const fault = segmentFault(ch, user, faults);
    if (fault === 'drop') return reply(res, 404, '');
    if (m[2] === 'm4s') {
      if (ch._hls !== 'fmp4') return reply(res, 404, '');
      return reply(res, 200, fmp4.segments[n % fmp4.segments.length].data, 'video/iso.segment');
    }
    if (ch._hls === 'fmp4') return reply(res, 404, '');
    let data = segment(loopOf(ch), n);
    if (ch._hls === 'aes') {
      const iv = Buffer.alloc(16);
      iv.writeBigUInt64BE(BigInt(n), 8);
      const c = crypto.createCipheriv('aes-128-cbc', keyFor(ch.stream_id), iv);
      data = Buffer.concat([c.update(data), c.final()]);
    }
    if (fault === 'cut') return cutHalfway(res, data, 'video/mp2t');
    return reply(res, 200, data, 'video/mp2t');
  }

  function liveTs(req, res, user, faults, type, from = loop) {
    if (faults.junk) return reply(res, 200, JUNK, type);
    streamOpened(user, res);
    return paced(req, res, faults, { lead: liveLead, speed: 1, seconds: Infinity, type, from });
  }

  // /play/NAME: a live transport stream of the demo account whose address
  // and type say nothing about it.
  function opaqueTs(req, res, q) {
    const faults = streamAuth(res, 'demo', 'demo', q);
    if (!faults) return undefined;
    return liveTs(req, res, 'demo', faults, 'application/octet-stream');
  }

  // /stream?id=ID&type=hls: channel ID's live HLS playlist (its segments
  // under /live/demo/demo/), else its transport stream.
  function opaqueStream(req, res, q) {
    const faults = streamAuth(res, 'demo', 'demo', q);
    if (!faults) return undefined;
    const ch = catalog.channel(q.get('id') || '1') || catalog.channel('1');
    if (q.get('type') === 'hls') return hlsPlaylist(res, ch, 'demo', 'demo', faults, 'absolute');
    return liveTs(req, res, 'demo', faults, 'video/mp2t');
  }

  // With drop or cut, one segment request of a channel's live HLS every S
  // seconds gets the fault ('drop' or 'cut'); else ''.
  function segmentFault(ch, user, faults) {
    const every = (faults.drop || faults.cut) * 1000;
    if (!every) return '';
    const key = `${user}:${ch.stream_id}`;
    const t = clock();
    let f = segFaults.get(key);
    if (!f || t - f.seen > FREEZE_FORGET_MS) segFaults.set(key, f = { since: t, seen: t });
    f.seen = t;
    if (t - f.since < every) return '';
    f.since = t;
    return faults.drop ? 'drop' : 'cut';
  }

  // Announces the whole body, sends half of it and resets the connection.
  function cutHalfway(res, data, type) {
    res.writeHead(200, { 'Content-Type': type, 'Content-Length': data.length });
    res.write(data.subarray(0, data.length >> 1), () => setTimeout(() => res.destroy(), 50));
    return undefined;
  }

  // The newest complete segment of a channel's live timeline. With the
  // freeze fault the edge stops moving some seconds after the first request.
  function edge(ch, user, faults) {
    const segMs = ch._hls === 'fmp4' ? fmp4.segments[0].seconds * 1000 : loopOf(ch).segments[0].seconds * 1000;
    let now = clock();
    if (faults.freeze) {
      const key = `${user}:${ch.stream_id}`;
      let f = freezes.get(key);
      if (!f || now - f.last > FREEZE_FORGET_MS) freezes.set(key, f = { first: now, last: now });
      f.last = now;
      now = Math.min(now, f.first + faults.freeze * 1000);
    }
    return { latest: Math.floor(now / segMs) - 1 };
  }

  function hlsPlaylist(res, ch, user, pass, faults, which) {
    if (faults.htmlerror) return reply(res, 200, HTML_ERROR, 'text/html; charset=utf-8');
    const type = faults.plain ? 'text/plain; charset=utf-8' : 'application/vnd.apple.mpegurl';
    const id = ch.stream_id;
    if (which === 'master') {
      return reply(res, 200, ['#EXTM3U', '#EXT-X-VERSION:3',
        `#EXT-X-STREAM-INF:BANDWIDTH=700000,AVERAGE-BANDWIDTH=560000,RESOLUTION=640x360,FRAME-RATE=25.000,CODECS="${ch._codecs || CODECS}"`,
        `${id}/index.m3u8`, ''].join('\n'), type);
    }
    const { latest } = edge(ch, user, faults);
    const first = Math.max(0, latest - HLS_WINDOW + 1);
    const fm = ch._hls === 'fmp4';
    const per = fm ? fmp4.segments.length : loopOf(ch).segments.length;
    const lines = ['#EXTM3U', `#EXT-X-VERSION:${fm ? 6 : 3}`, '#EXT-X-TARGETDURATION:3',
      `#EXT-X-MEDIA-SEQUENCE:${first}`];
    const u = encodeURIComponent(user);
    const p = encodeURIComponent(pass);
    if (fm) {
      // The fragments restart their clock each pass: mark each restart.
      lines.push(`#EXT-X-DISCONTINUITY-SEQUENCE:${Math.floor(first / per)}`, `#EXT-X-MAP:URI="${id}/init.mp4"`);
    }
    if (ch._hls === 'aes') lines.push(`#EXT-X-KEY:METHOD=AES-128,URI="${base}/hlskey/${u}/${p}/${id}.key"`);
    for (let n = first; n <= latest; n++) {
      if (fm && n % per === 0 && n !== first) lines.push('#EXT-X-DISCONTINUITY');
      const seconds = fm ? fmp4.segments[n % per].seconds : loopOf(ch).segments[n % per].seconds;
      lines.push(`#EXTINF:${seconds.toFixed(3)},`);
      if (fm) lines.push(`${id}/${n}.m4s`);
      else if (ch._hls === 'aes' || which === 'absolute') lines.push(`/live/${u}/${p}/${id}/${n}.ts`);
      else if (which === 'variant') lines.push(`${n}.ts`);
      else lines.push(`${id}/${n}.ts`);
    }
    return reply(res, 200, lines.join('\n') + '\n', type);
  }

  function hlsKey(res, parts) {
    const [, user, pass, name] = parts;
    const { result } = check(user, pass);
    if (result !== 'ok') return reply(res, 403, '');
    const ch = catalog.channel(splitName(name).id);
    if (!ch || ch._hls !== 'aes') return reply(res, 404, '');
    return reply(res, 200, keyFor(ch.stream_id), 'application/octet-stream');
  }

  // Sends the looped transport stream: `lead` seconds at once, then `speed`
  // seconds of stream per second, `seconds` long in all; the faults end or
  // stop it early. Every timer ends when the client goes away.
  function paced(req, res, faults, { lead, speed, seconds, type = 'video/mp2t', from = loop }) {
    res.writeHead(200, { 'Content-Type': type });
    if (req.method === 'HEAD') return res.end();
    const cursor = loopCursor(from, faults.join);
    const t0 = performance.now();
    let timer = null;
    let done = false;
    const finish = () => { done = true; clearTimeout(timer); };
    res.once('close', finish);
    const pump = () => {
      timer = null;
      if (done) return;
      const elapsed = (performance.now() - t0) / 1000;
      if (faults.cut && elapsed >= faults.cut) { finish(); res.destroy(); return; }
      if (faults.drop && elapsed >= faults.drop) { finish(); res.end(); return; }
      if (faults.freeze && elapsed >= faults.freeze) { finish(); return; }  // stays open, silent
      const until = Math.min(lead + elapsed * speed, seconds);
      let more = true;
      while (more && cursor.next() < until) more = res.write(cursor.take(until, 512));
      if (cursor.next() >= seconds) { finish(); res.end(); return; }
      if (!more) res.once('drain', () => { if (!done) timer = setTimeout(pump, 0); });
      else timer = setTimeout(pump, 100);
    };
    pump();
    return undefined;
  }

  // ---- films, episodes, catch-up --------------------------------------------

  const FILES = { mp4: 'film.mp4', mkv: 'film.mkv' };
  const TYPES = { mp4: 'video/mp4', mkv: 'video/x-matroska' };

  function vodFile(req, res, parts, q) {
    const [top, user, pass, name] = parts;
    const faults = streamAuth(res, user, pass, q);
    if (!faults) return undefined;
    const { id, ext } = splitName(name);
    const item = top === 'movie' ? catalog.film(id) : catalog.episode(id);
    const ext0 = top === 'series' ? item && (item.container_extension || 'mp4') : item && item.container_extension;
    if (!item || ext0 !== ext || !(FILES[ext] || item._file)) return reply(res, 404, '');
    if (ext === 'm3u8') return hlsFilm(res, id, faults);
    streamOpened(user, res);
    if (fullLength && ext === 'mp4' && !item._file) {
      return ensureLongFilm(mediaDir).then(() => sendFile(req, res, 'long.mp4', TYPES.mp4));
    }
    return sendFile(req, res, item._file || (top === 'series' && ext === 'mp4' ? 'episode.mp4' : FILES[ext]), TYPES[ext]);
  }

  // A film's HLS playlist played LONG_SECONDS through: its segments again
  // and again, each pass after a discontinuity, as their clocks start over.
  function loopPlaylist(text) {
    const lines = text.split('\n');
    const first = lines.findIndex((l) => l.startsWith('#EXTINF'));
    let last = lines.indexOf('#EXT-X-ENDLIST');
    if (last < 0) last = lines.length;
    if (first < 0) return text;
    const pass = lines.slice(first, last).filter((l) => l !== '').join('\n');
    const passes = Math.max(1, Math.round(LONG_SECONDS / FILM_SECONDS));
    return [...lines.slice(0, first), Array(passes).fill(pass).join('\n#EXT-X-DISCONTINUITY\n'), '#EXT-X-ENDLIST', ''].join('\n');
  }

  // A film as HLS: the master's renditions and variant live under ID/.
  function hlsFilm(res, id, faults) {
    const type = faults.plain ? 'text/plain; charset=utf-8' : 'application/vnd.apple.mpegurl';
    const text = fs.readFileSync(path.join(mediaDir, 'hls-film', 'index.m3u8'), 'utf8')
      .replace(/URI="([^"]+)"/g, (m, u) => `URI="${id}/${u}"`)
      .replace(/^([^#\n][^\n]*)$/gm, `${id}/$1`);
    return reply(res, 200, text, type);
  }

  function vodHlsPart(req, res, parts, q) {
    const [, user, pass, id, file] = parts;
    const faults = streamAuth(res, user, pass, q);
    if (!faults) return undefined;
    const f = catalog.film(id);
    const m = /^[A-Za-z0-9_]+\.(m3u8|ts|vtt)$/.exec(file);
    if (!f || f.container_extension !== 'm3u8' || !m || !fs.existsSync(path.join(mediaDir, 'hls-film', file))) {
      return reply(res, 404, '');
    }
    const types = { m3u8: 'application/vnd.apple.mpegurl', ts: 'video/mp2t', vtt: 'text/vtt; charset=utf-8' };
    const body = fs.readFileSync(path.join(mediaDir, 'hls-film', file));
    return reply(res, 200, fullLength && m[1] === 'm3u8' ? loopPlaylist(body.toString('utf8')) : body, types[m[1]]);
  }

  async function mediaFile(req, res, name) {
    const types = { 'film.mp4': 'video/mp4', 'film.mkv': 'video/x-matroska', 'episode.mp4': 'video/mp4', 'long.mp4': 'video/mp4' };
    if (!types[name]) return reply(res, 404, '');
    if (name === 'long.mp4') await ensureLongFilm(mediaDir);
    return sendFile(req, res, name, types[name]);
  }

  // A file with byte ranges: one range "a-b", "a-" or "-n"; other forms get
  // the whole file, a range past the end 416.
  function sendFile(req, res, name, type) {
    const file = path.join(mediaDir, name);
    const size = fs.statSync(file).size;
    const headers = { 'Content-Type': type, 'Accept-Ranges': 'bytes', ETag: `"${name}-${size}"`,
      'Last-Modified': new Date(1700000000000).toUTCString() };
    let start = 0;
    let end = size - 1;
    let status = 200;
    const m = /^bytes=(\d*)-(\d*)$/.exec(req.headers.range || '');
    if (m && (m[1] || m[2])) {
      if (m[1]) {
        start = Number(m[1]);
        if (m[2]) end = Math.min(Number(m[2]), size - 1);
      } else {
        start = Math.max(0, size - Number(m[2]));
      }
      if (start >= size || start > end) {
        return reply(res, 416, '', 'text/plain', { 'Content-Range': `bytes */${size}` });
      }
      status = 206;
      headers['Content-Range'] = `bytes ${start}-${end}/${size}`;
    }
    headers['Content-Length'] = end - start + 1;
    res.writeHead(status, headers);
    if (req.method === 'HEAD') return res.end();
    const s = fs.createReadStream(file, { start, end });
    res.once('close', () => s.destroy());
    s.pipe(res);
    return undefined;
  }

  // /timeshift/U/P/MINUTES/YYYY-MM-DD:HH-MM/ID.ts: the recording from that
  // server-local start, as long as asked but never past the live edge,
  // sent faster than real time like a file.
  function timeshift(req, res, parts, q) {
    const [, user, pass, minutes, start, name] = parts;
    const faults = streamAuth(res, user, pass, q);
    if (!faults) return undefined;
    const { id, ext } = splitName(name);
    const ch = catalog.channel(id);
    // The start in the provider's local time, or in Unix seconds (an M3U's catch-up-source {utc}).
    const m = /^(\d{4})-(\d{2})-(\d{2}):(\d{2})-(\d{2})$/.exec(start);
    const unix = /^\d{9,11}$/.test(start) ? Number(start) * 1000 : null;
    const length = Number(minutes);
    if (!ch || ext !== 'ts' || !(m || unix) || !Number.isInteger(length) || length < 1 || !Number(ch.tv_archive)) {
      return reply(res, 404, '');
    }
    const at = m ? Date.UTC(+m[1], +m[2] - 1, +m[3], +m[4], +m[5]) - tzOffsetMs : unix;
    const now = clock();
    const oldest = now - Number(ch.tv_archive_duration) * 86400000;
    if (at > now || at < oldest - 3600000) return reply(res, 404, '');
    const seconds = Math.min(length * 60, (now - at) / 1000, faults.reclen || Infinity);
    if (seconds < 1) return reply(res, 404, '');
    streamOpened(user, res);
    return paced(req, res, { drop: 0, cut: faults.recfail || 0, freeze: 0 }, { lead: 10, speed: timeshiftSpeed, seconds });
  }

  // ---- logos ----------------------------------------------------------------

  function logo(res, name) {
    const m = /^(\d+)\.svg$/.exec(name);
    if (!m) return reply(res, 404, '');
    const n = Number(m[1]);
    const hue = (n * 47) % 360;
    const svg = '<svg xmlns="http://www.w3.org/2000/svg" width="200" height="200" viewBox="0 0 200 200">' +
      `<rect width="200" height="200" rx="24" fill="hsl(${hue},55%,40%)"/>` +
      `<text x="100" y="118" font-family="sans-serif" font-size="52" fill="#fff" text-anchor="middle">${n % 100000}</text></svg>`;
    return reply(res, 200, svg, 'image/svg+xml', { 'Cache-Control': 'max-age=86400' });
  }

  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(opts.port || 0, '127.0.0.1', resolve);
  });
  const port = server.address().port;
  base = `http://127.0.0.1:${port}`;
  catalog = buildCatalog({ base, size: opts.size === 'large' || opts.size === 'huge' ? opts.size : 'small', fullLength });

  return {
    port,
    url: base,
    accounts: publicAccounts(),
    playlistUrl: `${base}/playlist.m3u`,
    m3uUrl: (user = 'demo', pass = 'demo', output = 'ts') =>
      `${base}/get.php?username=${encodeURIComponent(user)}&password=${encodeURIComponent(pass)}&type=m3u_plus&output=${output}`,
    catalog,
    apiCalls,
    guideCalls,
    setFaults(f) { globalFaults = { ...(f || {}) }; },
    streamRequests: () => streamLog.slice(),
    guardedRequests: () => guardedLog.slice(),
    clearGuardedRequests() { guardedLog = []; },
    clearStreamRequests() { streamLog = []; },
    openStreams: () => [...openStreams.values()].reduce((a, b) => a + Math.max(0, b), 0),
    stop() {
      return new Promise((resolve) => {
        server.close(() => resolve());
        for (const s of sockets) s.destroy();
      });
    },
  };
}

module.exports = { startProvider };

if (require.main === module) {
  const args = process.argv.slice(2);
  const opt = (name) => {
    const i = args.indexOf(name);
    return i >= 0 ? args[i + 1] : undefined;
  };
  if (args.includes('--help')) {
    console.log('usage: node tools/provider/server.js [--port N] [--size small|large|huge] [--tz-offset MINUTES] [--full-length]');
    process.exit(0);
  }
  startProvider({ port: Number(opt('--port')) || 0, size: opt('--size'), tzOffset: opt('--tz-offset'), fullLength: args.includes('--full-length') })
    .then((p) => {
      console.log(`sample provider on ${p.url}`);
      console.log(`  Xtream Codes: server ${p.url}, user demo, password demo`);
      console.log(`  M3U playlist: ${p.playlistUrl}`);
      console.log(`  M3U of the account: ${p.m3uUrl()}`);
      console.log('  other accounts (user / password: what it does):');
      for (const a of Object.values(p.accounts)) {
        if (a.username !== 'demo') console.log(`    ${a.username} / ${a.password}: ${a.note}`);
      }
      const stop = () => p.stop().then(() => process.exit(0));
      process.on('SIGINT', stop);
      process.on('SIGTERM', stop);
    }, (e) => {
      console.error(`sample provider: ${e.message}`);
      process.exit(1);
    });
}
