'use strict';
// The relay (/p, /hls) of the real host against an upstream server of the
// test's own on loopback.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const http = require('node:http');
const zlib = require('node:zlib');
const { target, startHost, request, sleep, waitFor } = require('../lib/harness');

// An upstream whose routes are set per test; it counts requests and
// connections, and remembers the last request's headers.
async function upstream(routes) {
  const seen = { requests: 0, connections: 0, closedConnections: 0, last: null, closedResponses: 0 };
  const server = http.createServer((req, res) => {
    seen.requests++;
    seen.last = { url: req.url, headers: req.headers };
    res.on('close', () => { if (!res.writableFinished) seen.closedResponses++; });
    const path = req.url.split('?')[0];
    const route = routes[path];
    if (!route) { res.writeHead(404, { 'content-type': 'text/html' }); res.end('<h1>none</h1>'); return; }
    route(req, res);
  });
  server.on('connection', (s) => { seen.connections++; s.on('close', () => seen.closedConnections++); });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const base = 'http://127.0.0.1:' + server.address().port;
  return {
    seen,
    base,
    url: (p) => base + p,
    close: () => { server.closeAllConnections(); return new Promise((r) => server.close(r)); },
  };
}

const q = (url) => encodeURIComponent(url);

// A GET through the host that hands back the response as it arrives.
function open(port, pathName, headers) {
  return new Promise((resolve, reject) => {
    const req = http.get({ host: '127.0.0.1', port, path: pathName, headers: headers || {}, agent: false }, resolve);
    req.on('error', reject);
  });
}

test('/p relays a live stream chunk by chunk with the passed headers only', async () => {
  const up = await upstream({
    '/live.ts': (req, res) => {
      res.writeHead(200, { 'content-type': 'video/mp2t', etag: '"e1"', 'last-modified': 'Mon, 01 Jan 2024 00:00:00 GMT',
        'accept-ranges': 'bytes', 'set-cookie': 'a=1', 'x-other': 'no', 'cache-control': 'max-age=60' });
      let n = 0;
      const t = setInterval(() => { res.write(Buffer.alloc(1000, n++ & 255)); }, 30);
      res.on('close', () => clearInterval(t));
    },
  });
  const host = await startHost();
  try {
    await host.allowServer(up.base);  // the account's server, on loopback
    const res = await open(host.port, '/p?u=' + q(up.url('/live.ts')), { 'User-Agent': 'Player/7', Cookie: 'c=1', Referer: 'http://x/' });
    assert.strictEqual(res.statusCode, 200);
    assert.strictEqual(res.headers['content-type'], 'video/mp2t');
    assert.strictEqual(res.headers['cache-control'], 'no-store');
    assert.strictEqual(res.headers.etag, '"e1"');
    assert.strictEqual(res.headers['last-modified'], 'Mon, 01 Jan 2024 00:00:00 GMT');
    assert.strictEqual(res.headers['accept-ranges'], 'bytes');
    assert.strictEqual(res.headers['set-cookie'], undefined);
    assert.strictEqual(res.headers['x-other'], undefined);
    assert.strictEqual(res.headers['transfer-encoding'], 'chunked');
    let bytes = 0;
    res.on('data', (c) => { bytes += c.length; });
    await waitFor(() => bytes >= 3000, 3000, 'chunks while the stream goes on');
    const h = up.seen.last.headers;
    assert.strictEqual(h['user-agent'], 'Player/7');
    assert.strictEqual(h.accept, '*/*');
    assert.strictEqual(h.cookie, undefined);
    assert.strictEqual(h.referer, undefined);
    assert.strictEqual(h.range, undefined);
    res.destroy();
    await waitFor(() => up.seen.closedResponses === 1, 3000, 'upstream abandoned');
  } finally {
    await host.stop();
    await up.close();
  }
});

test('a range reaches the provider and its 206 comes back; default user agent', async () => {
  const body = Buffer.from('0123456789abcdefghij');
  const up = await upstream({
    '/film.mp4': (req, res) => {
      const m = /bytes=(\d+)-(\d+)/.exec(req.headers.range || '');
      if (!m) { res.writeHead(200, { 'content-length': body.length }); res.end(body); return; }
      const a = Number(m[1]), b = Number(m[2]);
      res.writeHead(206, { 'content-type': 'video/mp4', 'content-range': `bytes ${a}-${b}/${body.length}`, 'content-length': b - a + 1 });
      res.end(body.subarray(a, b + 1));
    },
  });
  const host = await startHost();
  try {
    await host.allowServer(up.base);  // the account's server, on loopback
    const r = await request(host.port, '/p?u=' + q(up.url('/film.mp4')), { headers: { Range: 'bytes=5-9' } });
    assert.strictEqual(r.status, 206);
    assert.strictEqual(r.headers['content-range'], 'bytes 5-9/20');
    assert.strictEqual(r.headers['content-length'], '5');
    assert.strictEqual(r.body.toString(), '56789');
    assert.strictEqual(up.seen.last.headers.range, 'bytes=5-9');
    assert.strictEqual(up.seen.last.headers['accept-encoding'], undefined);
    assert.strictEqual(up.seen.last.headers['user-agent'], 'Mozilla/5.0');
  } finally {
    await host.stop();
    await up.close();
  }
});

// The host marks every address it rewrites with the stream it belongs to
// (&s=N); these tests look at the rest.
const unmarked = (text) => text.replace(/&s=\d+/g, '');

test('/hls playlist candidates', async () => {
  const BOM = '\ufeff';
  const master = '#EXTM3U\r\n#EXTINF:6,\r\nseg-1.ts\r\n';
  const big = Buffer.alloc(16777216, 'a');
  big.write('#EXTM3U\n');
  const bigger = Buffer.alloc(16777217, 'a');
  bigger.write('#EXTM3U\n');
  const seg = Buffer.from([0x47, 0x40, 0x00, 0x10, 0x00, 0x01, 0xff, 0xfe]);
  const send = (status, headers, body) => (req, res) => { res.writeHead(status, headers); res.end(body); };
  const up = await upstream({
    '/bom/index.m3u8': send(200, { 'content-type': 'application/vnd.apple.mpegurl', etag: '"x"', 'last-modified': 'Mon, 01 Jan 2024 00:00:00 GMT',
      'accept-ranges': 'bytes', 'content-range': 'bytes 0-10/11' }, BOM + master),
    '/lower': send(200, { 'content-type': 'audio/mpegurl' }, '#extm3u\nseg.ts\n'),
    '/late': send(200, { 'content-type': 'text/plain' }, ' '.repeat(0) + '#'.repeat(60) + '\n#EXTM3U\nseg.ts\n'),
    '/seg-plain': send(200, { 'content-type': 'text/plain' }, seg),
    '/seg.ts': send(200, { 'content-type': 'video/mp2t' }, seg),
    '/gone/a.m3u8': send(404, { 'content-type': 'text/html' }, '<html>not here</html>'),
    '/gone/b.m3u8': send(404, { 'content-type': 'text/html' }, '#EXTM3U\nx.ts\n'),
    '/redir/list.m3u8': (req, res) => { res.writeHead(302, { location: '/final/dir/list.m3u8?t=1' }); res.end(); },
    '/final/dir/list.m3u8': send(200, { 'content-type': 'application/x-mpegURL' }, '#EXTM3U\n#EXT-X-KEY:METHOD=AES-128,URI="../k.bin"\nseg.ts\n'),
    '/big.m3u8': send(200, { 'content-type': 'application/vnd.apple.mpegurl', 'content-length': big.length }, big),
    '/bigger.m3u8': send(200, { 'content-type': 'application/vnd.apple.mpegurl', 'content-length': bigger.length }, bigger),
  });
  const host = await startHost();
  const b = up.base;
  const rows = [
    { name: 'BOM before #EXTM3U: rewritten, mark dropped, upstream framing headers gone', path: '/bom/index.m3u8', status: 200,
      type: 'application/vnd.apple.mpegurl',
      body: '#EXTM3U\n#EXTINF:6,\n/hls?u=' + q(b + '/bom/seg-1.ts') + '\n',
      absent: ['etag', 'last-modified', 'accept-ranges', 'content-range'] },
    { name: 'lower-case tag: passed unchanged with its length', path: '/lower', status: 200, type: 'audio/mpegurl',
      body: '#extm3u\nseg.ts\n', length: 15 },
    { name: '#EXTM3U after 64 bytes: passed unchanged', path: '/late', status: 200, type: 'text/plain',
      body: '#'.repeat(60) + '\n#EXTM3U\nseg.ts\n', length: 76 },
    { name: 'segment mislabelled text/plain: passed with its real length', path: '/seg-plain', status: 200, raw: seg, length: seg.length },
    { name: 'segment at .ts: copied', path: '/seg.ts', status: 200, type: 'video/mp2t', raw: seg },
    { name: '404 HTML at .m3u8: relayed unchanged', path: '/gone/a.m3u8', status: 404, type: 'text/html', body: '<html>not here</html>', length: 21 },
    { name: '404 playlist: rewritten, status kept', path: '/gone/b.m3u8', status: 404, type: 'application/vnd.apple.mpegurl',
      body: '#EXTM3U\n/hls?u=' + q(b + '/gone/x.ts') + '\n' },
    { name: 'redirect: resolved against the final URL', path: '/redir/list.m3u8', status: 200, type: 'application/vnd.apple.mpegurl',
      body: '#EXTM3U\n#EXT-X-KEY:METHOD=AES-128,URI="/hls?u=' + q(b + '/final/k.bin') + '"\n/hls?u=' + q(b + '/final/dir/seg.ts') + '\n' },
    { name: 'exactly 16 MiB: rewritten', path: '/big.m3u8', status: 200, type: 'application/vnd.apple.mpegurl',
      body: '#EXTM3U\n/hls?u=' + q(b + '/' + 'a'.repeat(big.length - 8)) },
    { name: 'one byte past 16 MiB: relayed unchanged without a length', path: '/bigger.m3u8', status: 200, raw: bigger, length: undefined },
  ];
  try {
    await host.allowServer(up.base);  // the account's server, on loopback
    for (const row of rows) {
      const r = await request(host.port, '/hls?u=' + q(b + row.path));
      assert.strictEqual(r.status, row.status, row.name);
      assert.strictEqual(r.headers['cache-control'], 'no-store', row.name);
      if (row.type) assert.strictEqual(r.headers['content-type'], row.type, row.name);
      if (row.body !== undefined) assert.strictEqual(unmarked(r.body.toString('utf8')), row.body, row.name);
      if (row.raw) assert.ok(r.body.equals(row.raw), row.name + ': body');
      if ('length' in row) assert.strictEqual(r.headers['content-length'], row.length === undefined ? undefined : String(row.length), row.name);
      for (const h of row.absent || []) assert.strictEqual(r.headers[h], undefined, row.name + ': ' + h);
    }
    // /p never rewrites.
    const plain = await request(host.port, '/p?u=' + q(b + '/bom/index.m3u8'));
    assert.strictEqual(plain.body.toString('utf8'), BOM + master);
  } finally {
    await host.stop();
    await up.close();
  }
});

// A playlist whose rewritten text is many times the size the host writes
// at once: it leaves a slice at a time, framed by its full length, whole
// to a reader that takes it slowly too, and a HEAD gets the same length.
test('/hls long playlist: whole, with its length, to fast and slow readers', async () => {
  const names = [];
  for (let i = 0; i < 30000; i++) names.push(i % 7 ? 'seg-' + i + '.ts' : 'https://cdn.example/a b/' + i + '.ts?x=1&y=é');
  const text = '#EXTM3U\n' + names.map((n, i) => '#EXT-X-KEY:URI="k' + i + '.bin"\n#EXTINF:6,\n' + n + '\n').join('');
  const up = await upstream({
    '/live/list.m3u8': (req, res) => { res.writeHead(200, { 'content-type': 'application/vnd.apple.mpegurl' }); res.end(text); },
  });
  const host = await startHost();
  const dir = up.base + '/live/';
  const expected = '#EXTM3U\n' + names.map((n, i) => '#EXT-X-KEY:URI="/hls?u=' + q(dir + 'k' + i + '.bin') + '"\n#EXTINF:6,\n/hls?u=' +
    q(i % 7 ? dir + n : 'https://cdn.example/a%20b/' + i + '.ts?x=1&y=%C3%A9') + '\n').join('');
  const path = '/hls?u=' + q(dir + 'list.m3u8');
  try {
    await host.allowServer(up.base);  // the account's server, on loopback
    const fast = await request(host.port, path);
    assert.strictEqual(fast.headers['content-length'], String(fast.body.length));
    assert.ok(unmarked(fast.body.toString('utf8')) === expected, 'fast reader: the rewritten text');
    const res = await open(host.port, path);
    res.pause();
    const chunks = [];
    await sleep(300);  // the host's writes fill the socket and wait
    const ended = new Promise((r) => res.on('end', r));
    res.on('data', (c) => { chunks.push(c); res.pause(); setTimeout(() => res.resume(), 1); });
    res.resume();
    await ended;
    assert.ok(unmarked(Buffer.concat(chunks).toString('utf8')) === expected, 'slow reader: the rewritten text');
    const head = await request(host.port, path, { method: 'HEAD' });
    assert.strictEqual(head.headers['content-length'], fast.headers['content-length']);
    assert.strictEqual(head.body.length, 0);
  } finally {
    await host.stop();
    await up.close();
  }
});

// An upstream route that honours a range "bytes=a-b" with 206, else 200.
const ranged = (type, body) => (req, res) => {
  const m = /^bytes=(\d+)-(\d+)$/.exec(req.headers.range || '');
  if (!m) { res.writeHead(200, { 'content-type': type, 'accept-ranges': 'bytes' }); res.end(body); return; }
  res.writeHead(206, { 'content-type': type, 'content-range': `bytes ${m[1]}-${m[2]}/${body.length}` });
  res.end(body.subarray(Number(m[1]), Number(m[2]) + 1));
};

// A rewritten playlist has its own length, so a part of it means nothing:
// the playlist is asked for whole and comes back rewritten with 200; a
// segment's part passes as the provider sent it.
test('/hls with a range: a playlist comes whole with 200, a segment keeps its 206', async () => {
  const text = '#EXTM3U\n#EXTINF:6,\nseg-1.ts\n#EXTINF:6,\nseg-2.ts\n';
  const up = await upstream({
    '/list.m3u8': ranged('application/vnd.apple.mpegurl', Buffer.from(text)),
    '/seg-1.ts': ranged('video/mp2t', Buffer.alloc(1000, 0x47)),
  });
  const host = await startHost();
  try {
    await host.allowServer(up.url('/'));  // the account's server, on loopback
    const list = await request(host.port, '/hls?u=' + q(up.url('/list.m3u8')), { headers: { Range: 'bytes=0-9' } });
    const whole = '#EXTM3U\n#EXTINF:6,\n/hls?u=' + q(up.url('/seg-1.ts')) + '\n#EXTINF:6,\n/hls?u=' + q(up.url('/seg-2.ts')) + '\n';
    assert.strictEqual(list.status, 200);
    assert.strictEqual(unmarked(list.body.toString()), whole);
    assert.strictEqual(list.headers['content-length'], String(list.body.length));
    assert.strictEqual(list.headers['content-range'], undefined);
    const seg = await request(host.port, '/hls?u=' + q(up.url('/seg-1.ts')), { headers: { Range: 'bytes=10-19' } });
    assert.strictEqual(seg.status, 206);
    assert.strictEqual(seg.headers['content-range'], 'bytes 10-19/1000');
    assert.strictEqual(seg.body.length, 10);
  } finally {
    await host.stop();
    await up.close();
  }
});

// A connection kept alive after a large playlist must not keep the
// playlist's buffers: twenty of them would hold a quarter of a gigabyte.
test('/hls: connections kept alive after large playlists give their buffers back', { skip: target.windows && '/proc: Linux only' }, async () => {
  const text = '#EXTM3U\n' + '#EXTINF:6,\nseg.ts\n'.repeat(700000);  // 12 MiB
  const up = await upstream({
    '/big.m3u8': (req, res) => { res.writeHead(200, { 'content-type': 'application/vnd.apple.mpegurl', 'content-length': text.length }); res.end(text); },
  });
  const host = await startHost();
  const rss = () => Number(/VmRSS:\s+(\d+)/.exec(fs.readFileSync(`/proc/${host.proc.pid}/status`, 'utf8'))[1]) * 1024;
  const agents = [];
  const fetchOnce = () => {
    const agent = new http.Agent({ keepAlive: true, maxSockets: 1 });
    agents.push(agent);
    return new Promise((resolve, reject) => {
      http.get({ host: '127.0.0.1', port: host.port, path: '/hls?u=' + q(up.url('/big.m3u8')), agent }, (res) => {
        let n = 0;
        res.on('data', (d) => { n += d.length; });
        res.on('end', () => resolve(n));
      }).on('error', reject);
    });
  };
  try {
    await host.allowServer(up.url('/'));  // the account's server, on loopback
    await fetchOnce();
    const before = rss();
    for (let i = 0; i < 20; i++) assert.ok((await fetchOnce()) > text.length);
    const grown = rss() - before;
    assert.ok(grown < 4 * text.length, `the host grew by ${Math.round(grown / 1048576)} MiB`);
  } finally {
    for (const a of agents) a.destroy();
    await host.stop();
    await up.close();
  }
});

test('gzip is asked for and decoded; no compressed length passed on', async () => {
  const text = 'channel list '.repeat(500);
  const up = await upstream({
    '/api': (req, res) => {
      const gz = zlib.gzipSync(text);
      res.writeHead(200, { 'content-type': 'application/json', 'content-encoding': 'gzip', 'content-length': gz.length });
      res.end(gz);
    },
  });
  const host = await startHost();
  try {
    await host.allowServer(up.base);  // the account's server, on loopback
    const r = await request(host.port, '/p?u=' + q(up.url('/api')));
    assert.strictEqual(r.status, 200);
    assert.match(up.seen.last.headers['accept-encoding'], /gzip/);
    assert.strictEqual(r.body.toString(), text);
    assert.strictEqual(r.headers['content-length'], undefined);
    assert.strictEqual(r.headers['content-encoding'], undefined);
  } finally {
    await host.stop();
    await up.close();
  }
});

test('failures: bad targets, short reasons, masked log line, broken bodies', async () => {
  const up = await upstream({
    '/short': (req, res) => { res.writeHead(200, { 'content-length': 1000 }); res.write('only part'); setTimeout(() => res.destroy(), 50); },
    '/short.m3u8': (req, res) => {
      res.writeHead(200, { 'content-length': 1000, etag: '"p"' }); res.write('#EXTM3U\n'); setTimeout(() => res.destroy(), 50);
    },
    '/bad-gzip.m3u8': (req, res) => {
      res.writeHead(200, { 'content-encoding': 'gzip', 'content-type': 'application/vnd.apple.mpegurl' }); res.end('not gzip at all');
    },
  });
  const closed = await upstream({});
  const closedUrl = closed.base;
  await closed.close();
  const host = await startHost();
  try {
    await host.allowServer(up.base);  // the account's server, on loopback
    await host.allowServer(closedUrl);
    for (const target of ['', 'ftp://127.0.0.1/x', 'http://', 'http:///x', 'http:/x', 'example.com/x', 'http://127.0.0.1/a\u0001b',
      'javascript:alert(1)', 'http://exa mple.com/']) {
      const r = await request(host.port, '/p?u=' + q(target));
      assert.strictEqual(r.status, 400, JSON.stringify(target));
      assert.strictEqual(r.body.toString(), 'bad url');
    }
    assert.strictEqual((await request(host.port, '/hls')).body.toString(), 'bad url');
    assert.strictEqual(up.seen.requests, 0, 'no upstream request for a bad target');

    // A blank in the path is sent escaped; a huge target gets the provider's answer.
    const spaced = await request(host.port, '/p?u=' + q(up.base + '/a b'));
    assert.strictEqual(spaced.status, 404);
    assert.strictEqual(up.seen.last.url, '/a%20b');
    // (the test upstream refuses it and drops the connection, which may end the reply early)
    const huge = await request(host.port, '/p?u=' + q(up.base + '/' + 'x'.repeat(100000))).catch(() => ({ status: 'broken off', body: '' }));
    assert.ok(huge.status === 'broken off' || (huge.status >= 400 && huge.body.length < 10000), 'short answer for a huge target: ' + huge.status);
    assert.strictEqual((await request(host.port, '/ping')).status, 200);

    const nf = await request(host.port, '/p?u=' + q('http://nothing-here.invalid/live/user1/pass1/9.ts'));
    assert.strictEqual(nf.status, 502);
    assert.strictEqual(nf.body.toString(), 'proxy: ENOTFOUND');
    const refused = await request(host.port, '/p?u=' + q(closedUrl + '/x?username=u&password=p'));
    assert.strictEqual(refused.status, 502);
    assert.strictEqual(refused.body.toString(), 'proxy: ECONNREFUSED');
    await waitFor(() => /ECONNREFUSED/.test(host.log()), 2000, 'log line');
    const log = host.log();
    assert.match(log, /Z proxy failed http:\/\/nothing-here\.invalid\/live\/\*\*\*\/\*\*\*\/9\.ts: ENOTFOUND\n/);
    assert.match(log, new RegExp('Z proxy failed ' + closedUrl.replace(/\./g, '\\.') + '/x\\?username=\\*\\*\\*&password=\\*\\*\\*: ECONNREFUSED\\n'));
    assert.ok(!/user1|pass1/.test(log));

    // A body that breaks off is not passed on as a complete one.
    const res = await open(host.port, '/p?u=' + q(up.url('/short')));
    assert.strictEqual(res.headers['content-length'], '1000');
    const outcome = await new Promise((resolve) => {
      let got = 0;
      res.on('data', (c) => { got += c.length; });
      res.on('end', () => resolve('complete ' + got));
      res.on('error', () => resolve('broken'));
      res.on('aborted', () => resolve('broken'));
    });
    assert.strictEqual(outcome, 'broken');

    // A playlist candidate that cannot be read whole: 502 "proxy: read".
    for (const p of ['/short.m3u8', '/bad-gzip.m3u8']) {
      const r = await request(host.port, '/hls?u=' + q(up.url(p)));
      assert.strictEqual(r.status, 502, p);
      assert.strictEqual(r.body.toString(), 'proxy: read', p);
      assert.strictEqual(r.headers['content-length'], '11', p);
    }
    assert.ok(host.running());
  } finally {
    await host.stop();
    await up.close();
  }
});

// The farewell rule ends the host only when no relay is open: a host that
// ends after /bye shows that the abandoned relays were counted down.
for (const when of ['mid-stream', 'while waiting for the headers']) {
  test('a browser that goes away ' + when + ' abandons upstream and ends the relay', async () => {
    const up = await upstream({
      '/live.ts': (req, res) => {
        res.writeHead(200, { 'content-type': 'video/mp2t' });
        const t = setInterval(() => res.write(Buffer.alloc(188 * 100)), 20);
        res.on('close', () => clearInterval(t));
      },
      '/stall.ts': () => {},
    });
    const host = await startHost({ args: [], env: { TAVRIN_NO_WINDOW: '1', TAVRIN_TEST_FAREWELL_MS: '400' } });
    try {
      await host.allowServer(up.base);  // the account's server, on loopback
      const path = when === 'mid-stream' ? '/live.ts' : '/stall.ts';
      const req = http.get({ host: '127.0.0.1', port: host.port, path: '/p?u=' + q(up.url(path)), agent: false });
      req.on('error', () => {});
      let bytes = 0;
      req.on('response', (res) => res.on('data', (c) => { bytes += c.length; }));
      if (path === '/live.ts') await waitFor(() => bytes > 50000, 3000, 'stream bytes');
      else await waitFor(() => up.seen.requests === 1, 3000, 'upstream request');
      await sleep(200);
      req.destroy();
      await waitFor(() => up.seen.closedConnections === 1, 3000, 'upstream connection closed');
      assert.strictEqual((await request(host.port, '/bye')).status, 200);
      const { code } = await Promise.race([host.exited, sleep(4000).then(() => ({ code: 'still running' }))]);
      assert.strictEqual(code, 0, 'the host ended, so no relay was left open');
    } finally {
      await host.stop();
      await up.close();
    }
  });
}
