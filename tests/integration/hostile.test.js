'use strict';
// The real host against a hostile upstream on loopback: one that leads the
// relay back to the host, never ends its body, or writes header bytes no
// well-behaved server would; and a flood of idle or oversized connections.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const http = require('node:http');
const net = require('node:net');
const { BIN, target, startHost, request, sleep, waitFor, withBrowser } = require('../lib/harness');

const q = (url) => encodeURIComponent(url);

// An upstream that writes raw bytes. routes[path](socket, req) answers;
// each connection is remembered with the bytes written to it.
async function rawUpstream(routes) {
  const seen = { requests: [], sockets: [] };
  const server = net.createServer((sock) => {
    const rec = { sock, written: 0, closed: false };
    seen.sockets.push(rec);
    sock.on('close', () => { rec.closed = true; });
    sock.on('error', () => {});
    let head = '';
    sock.on('data', function onData(d) {
      head += d.toString('latin1');
      const end = head.indexOf('\r\n\r\n');
      if (end < 0) return;
      sock.removeListener('data', onData);
      const [method, target] = head.slice(0, head.indexOf('\r\n')).split(' ');
      seen.requests.push({ method, target });
      const route = routes[target.split('?')[0]];
      if (route) route(sock, { method, target, rec });
      else sock.end('HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n');
    });
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const port = server.address().port;
  return {
    seen,
    port,
    url: (p) => `http://127.0.0.1:${port}${p}`,
    close: () => { for (const s of seen.sockets) s.sock.destroy(); return new Promise((r) => server.close(r)); },
  };
}

// One request on a raw socket; resolves the whole reply as bytes once the
// host closes the connection.
function rawRequest(port, lines) {
  return new Promise((resolve, reject) => {
    const sock = net.connect(port, '127.0.0.1', () => sock.write(lines.join('\r\n') + '\r\n\r\n'));
    const chunks = [];
    sock.on('data', (d) => chunks.push(d));
    sock.on('end', () => resolve(Buffer.concat(chunks)));
    sock.on('error', reject);
  });
}

// Answers with a fixed head and body.
const reply = (status, headers, body = '') => (sock) => {
  sock.end(`HTTP/1.1 ${status}\r\n${headers.map((h) => h + '\r\n').join('')}Content-Length: ${Buffer.byteLength(body)}\r\n\r\n${body}`);
};

// A stream that writes as fast as the relay takes it, forever.
const endless = (type) => (sock, { rec }) => {
  sock.write(`HTTP/1.1 200 OK\r\nContent-Type: ${type}\r\n\r\n`);
  const piece = Buffer.alloc(65536, 0x47);
  const pump = () => {
    while (!rec.closed && sock.write(piece)) rec.written += piece.length;
    if (!rec.closed) sock.once('drain', pump);
  };
  pump();
};

let host, up;
test.before(async () => {
  up = await rawUpstream({
    '/endless.ts': endless('video/mp2t'),
    '/endless.txt': endless('text/plain'),
    '/page.html': reply('200 OK', ['Content-Type: text/html'],
      '<title>page</title><script>document.title="ran";localStorage.setItem("iptv.account","taken")</script>'),
    '/slow.ts': (sock, { rec }) => {
      sock.write('HTTP/1.1 200 OK\r\nContent-Type: video/mp2t\r\n\r\n');
      const t = setInterval(() => { if (rec.closed) clearInterval(t); else sock.write(Buffer.alloc(188, 0x47)); }, 100);
    },
    '/hop': (sock, { target }) => {
      const to = decodeURIComponent(target.split('?to=')[1] || '');
      sock.end(`HTTP/1.1 302 Found\r\nLocation: ${to}\r\nContent-Length: 0\r\n\r\n`);
    },
  });
  host = await startHost({ args: [], env: { TAVRIN_NO_WINDOW: '1', TAVRIN_TEST_FAREWELL_MS: '300' } });
  await host.allowServer(up.url('/'));  // the account's server, on loopback
});
test.after(async () => { if (host) await host.stop(); if (up) await up.close(); });

test('the relay never calls the host itself, at the start or after a redirect', async () => {
  const p = host.port;
  const spellings = [`http://127.0.0.1:${p}/bye`, `http://localhost:${p}/ping`, `http://LOCALHOST:${p}/`,
    `http://127.1:${p}/`, `http://2130706433:${p}/`, `http://0x7f.1:${p}/`, `http://[::ffff:127.0.0.1]:${p}/`,
    `http://0.0.0.0:${p}/`, `http://tv.localhost:${p}/`];
  const nested = `http://127.0.0.1:${p}/p?u=${q(up.url('/hop?to=' + q('http://127.0.0.1:' + p + '/ping')))}`;
  const cases = [
    ...spellings.map((url) => ({ name: 'target ' + url, url })),
    ...spellings.map((url) => ({ name: 'redirect to ' + url, url: up.url('/hop?to=' + q(url)) })),
    { name: 'a relay of a relay of itself', url: up.url('/hop?to=' + q(nested)) },
    { name: 'protocol-relative redirect', url: up.url('/hop?to=' + q(`//localhost:${p}/ping`)) },
    { name: 'second redirect', url: up.url('/hop?to=' + q(up.url('/hop?to=' + q(`http://127.1:${p}/ping`)))) },
  ];
  for (const c of cases) {
    const before = up.seen.requests.length;
    const res = await request(p, '/p?u=' + q(c.url));
    assert.strictEqual(res.status, 502, c.name);
    assert.strictEqual(res.body.toString(), 'proxy: loop', c.name);
    // At most the upstream's own hops; never one through the host again.
    assert.ok(up.seen.requests.length - before <= 2, c.name);
  }
  await waitFor(() => (host.log().match(/ proxy failed .*: loop\n/g) || []).length === cases.length, 3000, 'one log line per refusal');
  // /bye was never reached: the farewell would have ended the host by now.
  await sleep(600);
  assert.ok(host.running());
});

test('a provider cannot make the relay reach the other services of the machine; its own server works', async () => {
  const asked = [];
  const service = http.createServer((req, res) => { asked.push(req.url); res.end('a local service'); });
  await new Promise((r) => service.listen(0, '127.0.0.1', r));
  const sp = service.address().port;
  const other = `http://127.0.0.1:${sp}`;
  const account = await rawUpstream({
    '/list.m3u8': reply('200 OK', ['Content-Type: application/vnd.apple.mpegurl'],
      `#EXTM3U\n#EXTINF:6,\nseg.ts\n#EXTINF:6,\n${other}/admin.ts\n`),
    '/seg.ts': reply('200 OK', ['Content-Type: video/mp2t'], 'G'),
  });
  try {
    await host.allowServer(account.url('/'));
    const list = await request(host.port, '/hls?u=' + q(account.url('/list.m3u8')));
    assert.strictEqual(list.status, 200);
    const entries = list.body.toString().split('\n').filter((l) => l.startsWith('/hls?u='));
    assert.strictEqual(entries.length, 2);
    const seg = await request(host.port, entries[0]);
    assert.deepStrictEqual([seg.status, seg.body.toString()], [200, 'G'], 'the account\'s own segment');
    const hop = (to) => up.url('/hop?to=' + q(to));
    const cases = [
      ['a playlist entry', entries[1]],
      ['a target', '/p?u=' + q(other + '/x')],
      ['a redirect', '/p?u=' + q(hop(other + '/x'))],
      ['a redirect by name', '/p?u=' + q(hop(`http://localhost:${sp}/x`))],
      ['a redirect to IPv6 loopback', '/p?u=' + q(hop(`http://[::1]:${sp}/x`))],
      ['a redirect to mapped loopback', '/p?u=' + q(hop(`http://[::ffff:7f00:1]:${sp}/x`))],
      ['a redirect in hexadecimal', '/p?u=' + q(hop(`http://0x7f000001:${sp}/x`))],
      ['a redirect to the LAN', '/hls?u=' + q(hop('http://192.168.0.1/admin'))],
      ['a redirect to the cloud metadata address', '/p?u=' + q(hop('http://169.254.169.254/latest/meta-data/'))],
    ];
    for (const [name, path] of cases) {
      const res = await request(host.port, path);
      assert.deepStrictEqual([res.status, res.body.toString()], [502, 'proxy: private'], name);
    }
    assert.deepStrictEqual(asked, []);
    await waitFor(() => (host.log().match(/ proxy failed .*: private\n/g) || []).length === cases.length, 3000, 'one line per refusal');
    assert.match(host.log(), new RegExp(`Z proxy failed http://127\\.0\\.0\\.1:${sp}/admin\\.ts: private\n`));
    // Named as the account's server, the same service is reached.
    await host.allowServer(other);
    assert.strictEqual((await request(host.port, entries[1])).body.toString(), 'a local service');
  } finally {
    await account.close();
    service.close();
  }
});

test('a relay ends when the browser leaves, whatever the method and however busy the upstream', async () => {
  const cases = [
    { name: 'HEAD /p', method: 'HEAD', path: '/p?u=' + q(up.url('/endless.ts')) },
    { name: 'HEAD /hls of a stream', method: 'HEAD', path: '/hls?u=' + q(up.url('/endless.ts')) },
    { name: 'GET /p, browser gone', method: 'GET', path: '/p?u=' + q(up.url('/endless.ts')) },
    { name: 'GET /hls past the playlist limit', method: 'GET', path: '/hls?u=' + q(up.url('/endless.txt')) },
  ];
  for (const c of cases) {
    const n = up.seen.sockets.length;
    await new Promise((resolve, reject) => {
      const req = http.request({ host: '127.0.0.1', port: host.port, path: c.path, method: c.method, agent: false }, (res) => {
        assert.strictEqual(res.statusCode, 200, c.name);
        res.once('data', () => req.destroy());  // a GET reads a little, then leaves
        res.on('end', resolve);
        res.on('close', resolve);
        res.on('error', () => {});
      });
      req.on('error', reject);
      req.end();
    });
    await waitFor(() => up.seen.sockets.length > n && up.seen.sockets.slice(n).every((s) => s.closed), 5000, c.name + ': upstream dropped');
    const written = up.seen.sockets.slice(n).reduce((a, s) => a + s.written, 0);
    assert.ok(written < 64 * 1024 * 1024, `${c.name}: ${written} bytes read from upstream`);
  }
  // Nothing is counted as streaming any more: a farewell ends the host.
  // (Checked on a host of its own below, so that this file's host lives on.)
});

test('answer header values: only visible characters and blanks pass; folded lines stay folded', async () => {
  const bareCrGone = (injected) => (target.windows ? [injected] : [injected, 'content-type']);
  const cases = [
    // The Windows build's newer libcurl refuses an answer with a bare CR
    // whole; the head is then the host's own, with its own type.
    { name: 'bare CR then a cookie', head: ['Content-Type: text/plain\rSet-Cookie: injected=1'], gone: bareCrGone('set-cookie'), refused: target.windows },
    { name: 'bare CR then Clear-Site-Data', head: ['Content-Type: video/mp2t\rClear-Site-Data: "storage"'], gone: bareCrGone('clear-site-data'), refused: target.windows },
    { name: 'bare LF then a cookie', head: ['Content-Type: text/plain\nSet-Cookie: injected=1'], gone: ['set-cookie'] },
    { name: 'NUL inside a value (the client refuses the answer)', head: ['ETag: "a\0b"'], gone: ['etag'], refused: true },
    { name: 'other control character', head: ['Last-Modified: Mon\x1b[2J'], gone: ['last-modified'] },
    { name: 'folded length', head: ['Content-Type: text/plain', ' Content-Length: 999'], keep: { 'content-length': '5' } },
    { name: 'plain values with tabs and UTF-8', head: ['ETag: "caf\u00e9"', 'Content-Type: text/plain;\tcharset=utf-8'],
      keep: { 'content-type': 'text/plain;\tcharset=utf-8', etag: '"caf\u00e9"' } },
  ];
  const routes = {};
  cases.forEach((c, i) => {
    routes['/h' + i] = (sock) => sock.end(Buffer.from(`HTTP/1.1 200 OK\r\n${c.head.join('\r\n')}\r\nContent-Length: 5\r\n\r\nhello`));
  });
  const hostile = await rawUpstream(routes);
  try {
    await host.allowServer(hostile.url('/'));
    for (let i = 0; i < cases.length; i++) {
      const c = cases[i];
      const raw = await rawRequest(host.port, [`GET /p?u=${q(hostile.url('/h' + i))} HTTP/1.1`, `Host: 127.0.0.1:${host.port}`, 'Connection: close']);
      const text = raw.toString('latin1');
      const headEnd = text.indexOf('\r\n\r\n');
      const head = text.slice(0, headEnd);
      // Every line of the head ends with CRLF: no bare CR, LF or NUL.
      assert.ok(!/\r(?!\n)|(?<!\r)\n|\0/.test(head), `${c.name}: ${JSON.stringify(head)}`);
      const fields = {};
      for (const line of head.split('\r\n').slice(1)) {
        const colon = line.indexOf(':');
        fields[line.slice(0, colon).toLowerCase()] = line.slice(colon + 1).trim();
      }
      if (c.refused) assert.match(text.slice(headEnd + 4), /^proxy: /, c.name);
      else assert.strictEqual(text.slice(headEnd + 4), 'hello', c.name);
      for (const name of c.gone || []) assert.strictEqual(fields[name], undefined, `${c.name}: ${name}`);
      for (const [name, value] of Object.entries(c.keep || {})) {
        assert.strictEqual(Buffer.from(fields[name], 'latin1').toString(), value, `${c.name}: ${name}`);
      }
    }
  } finally {
    await hostile.close();
  }
});

test('every relayed answer is confined: no sniffing, a sandbox for pages', async (t) => {
  const cases = [
    { name: 'an HTML page', path: '/p?u=' + q(up.url('/page.html')), status: 200 },
    { name: 'an upstream 404', path: '/p?u=' + q(up.url('/none')), status: 404 },
    { name: 'bad url', path: '/p?u=ftp%3A%2F%2Fx', status: 400 },
    { name: 'no answer', path: '/p?u=' + q('http://127.0.0.1:1/x'), status: 502 },
    { name: 'a refused loop', path: '/hls?u=' + q(`http://127.0.0.1:${host.port}/`), status: 502 },
  ];
  for (const c of cases) {
    const res = await request(host.port, c.path);
    assert.strictEqual(res.status, c.status, c.name);
    assert.strictEqual(res.headers['x-content-type-options'], 'nosniff', c.name);
    assert.match(res.headers['content-security-policy'] || '', /(^|;\s*)sandbox(;|$)/, c.name);
  }
  // In a real browser: the relayed page opened at the app's origin runs no
  // script and cannot touch the app's storage.
  await withBrowser(t, async ({ page }) => {
    // (A plain page of the origin: the app itself would say farewell on leaving.)
    await page.goto(host.origin + '/none');
    await page.evaluate(() => localStorage.setItem('iptv.account', 'mine'));
    await page.goto(host.origin + '/p?u=' + q(up.url('/page.html')));
    assert.strictEqual(await page.title(), 'page');
    await page.goto(host.origin + '/none');
    assert.strictEqual(await page.evaluate(() => localStorage.getItem('iptv.account')), 'mine');
  });
});

test('only loopback addresses bypass the outbound proxy', async () => {
  const direct = http.createServer((req, res) => res.end('direct'));
  await new Promise((r) => direct.listen(0, '127.0.0.1', r));
  const proxied = [];
  const proxy = http.createServer((req, res) => { proxied.push(req.url); res.end('via proxy'); });
  await new Promise((r) => proxy.listen(0, '127.0.0.1', r));
  const dp = direct.address().port;
  const h = await startHost({ env: { HTTP_PROXY: `http://127.0.0.1:${proxy.address().port}` } });
  try {
    for (const name of ['127.0.0.1', '127.1', '2130706433', 'localhost']) await h.allowServer(`http://${name}:${dp}`);
    const cases = [
      [`http://127.example.invalid:${dp}/a`, 'via proxy'],
      [`http://127.0.0.1.nip.io:${dp}/a`, 'via proxy'],
      [`http://127.0.0.1:${dp}/a`, 'direct'],
      [`http://127.1:${dp}/a`, 'direct'],
      [`http://2130706433:${dp}/a`, 'direct'],
      [`http://LocalHost:${dp}/a`, 'direct'],
    ];
    for (const [url, want] of cases) {
      const res = await request(h.port, '/p?u=' + q(url));
      assert.strictEqual(res.body.toString(), want, url);
    }
    assert.strictEqual(proxied.length, 2);
  } finally {
    await h.stop();
    direct.close();
    proxy.close();
  }
});

// The host under a low descriptor limit, as on a machine whose limit is the
// common 1024 or lower; sh sets the limit and hands over to the host.
async function hostWithLimit(ulimit, env = {}) {
  return startHost({ bin: '/bin/sh', args: ['-c', `ulimit ${ulimit} && exec "$0" --no-browser`, BIN], env });
}

function limits(pid) {
  const line = fs.readFileSync(`/proc/${pid}/limits`, 'utf8').split('\n').find((l) => l.startsWith('Max open files'));
  const [soft, hard] = line.replace('Max open files', '').trim().split(/\s+/);
  return { soft, hard };
}

test('connections: descriptor limit raised, idle ones closed, headers capped, /ping always answers', { skip: target.windows && 'descriptor limits: Linux only' }, async () => {
  const raised = await hostWithLimit('-Sn 200');
  try {
    const l = limits(raised.proc.pid);
    assert.strictEqual(l.soft, l.hard);
  } finally {
    await raised.stop();
  }

  const h = await hostWithLimit('-n 256', { TAVRIN_TEST_KEEPALIVE_MS: '400', TAVRIN_TEST_HEADER_MS: '60000' });
  const socks = [];
  const connect = (first) => new Promise((resolve) => {
    const s = net.connect(h.port, '127.0.0.1', () => { if (first) s.write(first); resolve(s); });
    s.on('error', () => resolve(s));
    socks.push(s);
  });
  try {
    assert.strictEqual(limits(h.proc.pid).soft, '256');
    // A header past the cap is refused at once.
    const big = await rawRequest(h.port, ['GET /ping HTTP/1.1', `Host: 127.0.0.1:${h.port}`, 'X-Pad: ' + 'a'.repeat(100000)]);
    assert.match(big.toString(), /^HTTP\/1\.1 431 /);
    // Connections that never finish their header, and ones that say nothing.
    const part = `GET /ping HTTP/1.1\r\nHost: 127.0.0.1:${h.port}\r\nX-Pad: ${'b'.repeat(60000)}`;
    for (let i = 0; i < 150; i++) await connect(part);
    for (let i = 0; i < 150; i++) await connect();
    for (let i = 0; i < 3; i++) {
      const res = await request(h.port, '/ping');
      assert.strictEqual(res.body.toString(), 'tavrin-pc');
    }
    assert.ok(h.running());
  } finally {
    for (const s of socks) s.destroy();
  }
  try {
    // A kept-alive connection is closed once idle past the keep-alive time,
    // but not while a relay on it streams.
    const up2 = await rawUpstream({
      '/slow.ts': (sock, { rec }) => {
        sock.write('HTTP/1.1 200 OK\r\nContent-Type: video/mp2t\r\n\r\n');
        const t = setInterval(() => { if (rec.closed) clearInterval(t); else sock.write(Buffer.alloc(188, 0x47)); }, 100);
      },
    });
    await h.allowServer(up2.url('/'));
    const agent = new http.Agent({ keepAlive: true, maxSockets: 1 });
    let closed = 0;
    const get = (p) => new Promise((resolve, reject) => {
      const req = http.get({ host: '127.0.0.1', port: h.port, path: p, agent }, resolve);
      req.on('error', reject);
      req.on('socket', (s) => { if (!s.__watched) { s.__watched = true; s.on('close', () => closed++); } });
    });
    const res = await get('/p?u=' + q(up2.url('/slow.ts')));
    let bytes = 0;
    res.on('data', (d) => { bytes += d.length; });
    await sleep(1200);  // three keep-alive times
    assert.strictEqual(closed, 0);
    const at = bytes;
    await waitFor(() => bytes > at, 2000, 'the stream goes on');
    res.destroy();
    const ping = await get('/ping');
    ping.resume();
    await new Promise((r) => ping.on('end', r));
    await waitFor(() => closed === 2, 3000, 'the idle kept-alive connection closed');
    agent.destroy();
    await up2.close();
  } finally {
    await h.stop();
  }
});

test('a HEAD relay leaves nothing open: the farewell ends the host', async () => {
  const h = await startHost({ args: [], env: { TAVRIN_NO_WINDOW: '1', TAVRIN_TEST_FAREWELL_MS: '300' } });
  try {
    await h.allowServer(up.url('/'));
    const res = await request(h.port, '/p?u=' + q(up.url('/endless.ts')), { method: 'HEAD' });
    assert.strictEqual(res.status, 200);
    assert.strictEqual((await request(h.port, '/bye')).status, 200);
    const end = await Promise.race([h.exited, sleep(5000).then(() => null)]);
    assert.deepStrictEqual(end, { code: 0, signal: null });
  } finally {
    await h.stop();
  }
});

test('playlist rewriting is capped: growth past the cap fails cleanly, real playlists pass', async () => {
  const lines = (n, line) => '#EXTM3U\n' + (line + '\n').repeat(n);
  const deep = '/' + 'd'.repeat(60000) + '/list.m3u8';  // a long final URL after a redirect
  const normal = '#EXTM3U\n#EXT-X-TARGETDURATION:6\n' + '#EXTINF:6,\nseg-00001.ts\n'.repeat(5000);
  const big = Buffer.from(lines(8000000, 'a'));
  const send = (body) => (sock) => {
    sock.write(`HTTP/1.1 200 OK\r\nContent-Type: application/vnd.apple.mpegurl\r\nContent-Length: ${body.length}\r\n\r\n`);
    sock.end(body);
  };
  const growth = await rawUpstream({
    '/one-letter.m3u8': send(big),
    '/redirect': (sock) => sock.end(`HTTP/1.1 302 Found\r\nLocation: ${deep}\r\nContent-Length: 0\r\n\r\n`),
    [deep]: send(Buffer.from(lines(2000, 'a'))),
    ['/' + 't'.repeat(300) + '/index.m3u8']: send(Buffer.from(normal)),
  });
  try {
    await host.allowServer(growth.url('/'));
    const cases = [
      { name: '16 MiB of one-letter lines', path: '/one-letter.m3u8', status: 502, body: 'proxy: too large' },
      { name: '2000 lines under a 60 KB address', path: '/redirect', status: 502, body: 'proxy: too large' },
      { name: '5000 segments under a 300-byte address', path: '/' + 't'.repeat(300) + '/index.m3u8', status: 200 },
    ];
    for (const c of cases) {
      const res = await request(host.port, '/hls?u=' + q(growth.url(c.path)));
      assert.strictEqual(res.status, c.status, c.name);
      if (c.body) assert.strictEqual(res.body.toString(), c.body, c.name);
      else assert.strictEqual(res.body.toString().split('\n').filter((l) => l.startsWith('/hls?u=')).length, 5000, c.name);
    }
    await waitFor(() => (host.log().match(/ proxy failed .*: playlist too large\n/g) || []).length === 2, 3000, 'a log line each');
  } finally {
    await growth.close();
  }
});

test('credentials are masked in every shape, in the host lines and in the page lines', async () => {
  // Each secret is unique, so a leak is found by name.
  const shapes = [
    ['two stretches', 'http://h/live/acct1/s3cr3t1/1.ts and http://h/movie/acct2/s3cr3t2/2.mp4', 'http://h/live/***/***/1.ts and http://h/movie/***/***/2.mp4'],
    ['short form', 'http://h:8080/acct3/s3cr3t3/12345', 'http://h:8080/***/***/12345'],
    ['query words in any case', '?Username=acct4&PASSWORD=s3cr3t4&user=acct5&pass=s3cr3t5&x=1', '?Username=***&PASSWORD=***&user=***&pass=***&x=1'],
    ['name and password before @', 'http://acct6:s3cr3t6@h/x', 'http://***:***@h/x'],
    ['escaped relay address', '/p?u=http%3A%2F%2Fh%2Flive%2Fu7%2Fs3cr3t7%2F1.ts', '/p?u=http%3A%2F%2Fh%2Flive%2F***%2F***%2F1.ts'],
    ['escaped query', '%3Fusername%3Du8%26password%3Ds3cr3t8%26a%3D1', '%3Fusername%3D***%26password%3D***%26a%3D1'],
    ['upper-case kind', '/LIVE/acct9/s3cr3t9/1.ts', '/LIVE/***/***/1.ts'],
    ['JSON', '{"username":"acct10","password":"s3cr3t10"}', '{"username":"***","password":"***"}'],
  ];
  const res = await request(host.port, '/log', { method: 'POST', body: JSON.stringify(shapes.map(([name, line]) => name + ': ' + line)) });
  assert.strictEqual(res.body.toString(), 'ok');
  // The host's own line for a failed relay names the address masked.
  const closed = 'http://acct11:s3cr3t11@127.0.0.1:1/acct12/s3cr3t12/777';
  assert.strictEqual((await request(host.port, '/p?u=' + q(closed))).status, 502);
  await waitFor(() => /proxy failed http:\/\/\*\*\*:\*\*\*@127\.0\.0\.1:1\/\*\*\*\/\*\*\*\/777: /.test(host.log()), 3000, 'the host line');
  // An account seen in a relayed address is masked wherever it appears later.
  await request(host.port, '/p?u=' + q('http://127.0.0.1:1/live/acct13/s3cr3t13/1.ts'));
  await request(host.port, '/log', { method: 'POST', body: JSON.stringify(['seen: acct13 with s3cr3t13, %2Fs3cr3t13%2F']) });
  await waitFor(() => host.log().includes(' app seen: '), 3000, 'the seen line');
  const log = host.log();
  for (const [name, , masked] of shapes) assert.ok(log.includes(' app ' + name + ': ' + masked + '\n'), name);
  assert.ok(log.includes(' app seen: *** with ***, %2F***%2F\n'));
  assert.doesNotMatch(log, /s3cr3t|acct\d/);
});

test('a page line cannot forge a line of its own: line breaks are written escaped', async () => {
  const forged = ['one\n2026-01-01T00:00:00.000Z window closed', 'two\r\n2026-01-01T00:00:00.000Z nothing heard for 3 hours',
    'four\u2028five\u0085six\u2029seven', 'three\u001b[2J\u0000'];
  await request(host.port, '/log', { method: 'POST', body: JSON.stringify(forged) });
  await waitFor(() => host.log().includes(' app three'), 3000, 'the lines');
  const lines = host.log().split('\n').filter(Boolean);
  for (const line of lines) assert.match(line, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z \S/, line);
  assert.ok(lines.some((l) => l.endsWith(' app one\\n2026-01-01T00:00:00.000Z window closed')));
  assert.ok(lines.some((l) => l.endsWith(' app two\\r\\n2026-01-01T00:00:00.000Z nothing heard for 3 hours')));
  assert.ok(lines.some((l) => l.endsWith(' app three\\x1B[2J\\x00')));
  // The Unicode line breaks, at which some viewers break lines, too.
  assert.ok(lines.some((l) => l.endsWith(' app four\\u2028five\\u0085six\\u2029seven')));
  assert.doesNotMatch(host.log(), /[\u2028\u2029\u0085]/);
  assert.ok(!lines.some((l) => /^\S+Z (window closed|nothing heard for 3 hours)$/.test(l)));
});

const threadsOf = (pid) => Number(/Threads:\s+(\d+)/.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'))[1]);

// Failures no server can cause (no memory inside a libcurl callback, no
// handle for a transfer) reach the relay through TAVRIN_TEST_FAULTS and a
// marker in the address.
test('a failure inside a relay ends that relay only: 502 or a cut, and later relays and the farewell work', async () => {
  const h = await startHost({ args: [], env: { TAVRIN_NO_WINDOW: '1', TAVRIN_TEST_FAREWELL_MS: '300', TAVRIN_TEST_FAULTS: '1' } });
  try {
    await h.allowServer(up.url('/'));  // the account's server, on loopback
    const before = [
      ['/p', '/page.html?tavrin-fault=head', 'no memory as the head comes'],
      ['/hls', '/endless.txt?tavrin-fault=body', 'no memory while a playlist candidate is read'],
      ['/p', '/page.html?tavrin-fault=init', 'no transfer handle'],
      ['/p', '/page.html?tavrin-fault=add', 'the multi handle refuses it'],
    ];
    for (const [route, p, what] of before) {
      const res = await request(h.port, route + '?u=' + q(up.url(p)));
      assert.strictEqual(res.status, 502, what);
      assert.strictEqual(res.body.toString(), 'proxy: out of memory', what);
    }
    // After the head has gone out, the browser sees the body cut short.
    const cut = await new Promise((resolve) => {
      http.get({ host: '127.0.0.1', port: h.port, path: '/p?u=' + q(up.url('/endless.ts?tavrin-fault=body')), agent: false }, (res) => {
        res.on('data', () => {});
        res.on('end', () => resolve('ended'));
        res.on('aborted', () => resolve('cut'));
        res.on('error', () => resolve('cut'));
      }).on('error', () => resolve('cut'));
    });
    assert.strictEqual(cut, 'cut');
    await h.allowServer('http://127.0.0.1:1/');  // a closed port of a named server: refused at connect
    const refused = await request(h.port, '/p?u=' + q('http://127.0.0.1:1/'));
    assert.strictEqual(refused.body.toString(), 'proxy: ECONNREFUSED');
    assert.strictEqual((await request(h.port, '/p?u=' + q(up.url('/page.html')))).status, 200);
    assert.strictEqual((await request(h.port, '/bye')).status, 200);
    const end = await Promise.race([h.exited, sleep(5000).then(() => null)]);
    assert.deepStrictEqual(end, { code: 0, signal: null });
  } finally {
    await h.stop();
  }
});

// Clients that announce a body and never send it: on /log, on a relay, with
// a foreign Host, and after asking for "100 Continue".
test('stalled request bodies hold no thread and never starve /ping', { skip: target.windows && '/proc: Linux only', timeout: 60000 }, async () => {
  const h = await hostWithLimit('-n 256', { TAVRIN_TEST_HEADER_MS: '60000' });
  const socks = [];
  const stall = (lines) => new Promise((resolve) => {
    const s = net.connect(h.port, '127.0.0.1', () => { s.write(lines.join('\r\n') + '\r\n\r\n["a'); resolve(s); });
    s.on('error', () => resolve(s));
    socks.push(s);
  });
  try {
    const own = `Host: 127.0.0.1:${h.port}`;
    const kinds = [
      ['POST /log HTTP/1.1', own, 'Content-Length: 1000'],
      ['GET /p?u=' + q(up.url('/page.html')) + ' HTTP/1.1', own, 'Content-Length: 1000'],
      ['POST /log HTTP/1.1', 'Host: evil.example', 'Content-Length: 1000'],
      ['POST /log HTTP/1.1', own, 'Content-Length: 1000', 'Expect: 100-continue'],
    ];
    await request(h.port, '/ping');
    const at = threadsOf(h.proc.pid);
    for (let i = 0; i < 300; i++) await stall(kinds[i % kinds.length]);
    for (let i = 0; i < 3; i++) {
      const res = await request(h.port, '/ping');
      assert.strictEqual(res.body.toString(), 'tavrin-pc');
    }
    await waitFor(() => threadsOf(h.proc.pid) <= at, 3000, `threads back to ${at}`);
    // A body that comes whole after the stall still gets its answer.
    const late = socks[socks.length - 4];
    const answer = new Promise((resolve) => {
      let got = '';
      late.on('data', (d) => { got += d; if (/\r\n\r\nok$/.test(got)) resolve(got); });
      late.on('close', () => resolve(got));
    });
    late.write('"]' + ' '.repeat(1000 - 4));
    assert.match(await answer, /^HTTP\/1\.1 200 /);
  } finally {
    for (const s of socks) s.destroy();
    await h.stop();
  }
});

// A connection that fails on the loop (no memory, say) must leave the table
// with it: a place left behind kept its descriptor number, which the system
// gives to the next connection, and making room at the cap then cut that one.
test('a connection that fails on the loop leaves its place: at the cap no stream is cut for it', { skip: target.windows && 'descriptor limits: Linux only', timeout: 60000 }, async () => {
  const h = await hostWithLimit('-n 256', { TAVRIN_TEST_FAULTS: '1' });
  const socks = [];
  try {
    await h.allowServer(up.url('/'));  // the account's server, on loopback
    for (let i = 0; i < 10; i++) {
      await rawRequest(h.port, ['GET /ping?tavrin-fault=connection HTTP/1.1', `Host: 127.0.0.1:${h.port}`, 'Connection: close']);
    }
    let bytes = 0, cut = false;
    const res = await new Promise((resolve, reject) => {
      http.get({ host: '127.0.0.1', port: h.port, path: '/p?u=' + q(up.url('/slow.ts')), agent: false }, resolve).on('error', reject);
    });
    res.on('data', (d) => { bytes += d.length; });
    res.on('close', () => { cut = true; });
    // Idle connections past the cap (24 under this limit): each makes room.
    for (let i = 0; i < 40; i++) {
      await new Promise((resolve) => { const s = net.connect(h.port, '127.0.0.1', () => resolve()); s.on('error', resolve); socks.push(s); });
    }
    assert.strictEqual((await request(h.port, '/ping')).body.toString(), 'tavrin-pc');
    const at = bytes;
    await waitFor(() => bytes > at || cut, 3000, 'the stream goes on');
    assert.ok(!cut, 'the stream was cut');
    res.destroy();
  } finally {
    for (const s of socks) s.destroy();
    await h.stop();
  }
});
