'use strict';
// A playlist stream's own request headers: the page's parser reads them from
// the sample provider's guarded playlist, the page registers them with the
// host, and the host sends exactly those to that stream's server (its HLS
// playlist and segments too), never to a neighbour or another server.
const test = require('node:test');
const assert = require('node:assert');
const http = require('node:http');
const { startHost, startProvider, request, readLog } = require('../lib/harness');
const { open, closeAll, plain } = require('../app/dom');

test.after(closeAll);

const BROWSER_UA = 'Browser/1';
const q = encodeURIComponent;

function getText(url) {
  return new Promise((resolve, reject) => {
    http.get(url, (res) => {
      let body = '';
      res.setEncoding('utf8');
      res.on('data', (c) => { body += c; });
      res.on('end', () => resolve(body));
    }).on('error', reject);
  });
}

async function register(host, u, h) {
  const r = await request(host.port, '/stream-options', { method: 'POST', body: JSON.stringify({ u, h }) });
  assert.strictEqual(r.status, 200, r.body.toString());
  return r.body.toString();
}

function relay(host, pathAndQuery) {
  return request(host.port, pathAndQuery, { headers: { 'User-Agent': BROWSER_UA } });
}

test('each kind of playlist option reaches its stream, its HLS segments and same-server redirects only', async () => {
  const provider = await startProvider();
  const host = await startHost();
  try {
    await host.allowServer(provider.url);
    const other = provider.url.replace('127.0.0.1', 'localhost');  // the same provider as another server
    await host.allowServer(other);
    const X = open({ html: 'minimal', scripts: ['brand.js', 'core.js', 'xtream.js'] }).Xtream;
    const rows = plain(X.parseM3U(await getText(provider.url + '/guarded.m3u')).items.live);
    const byName = {};
    for (const r of rows) byName[r._url.split('/guarded/')[1].split('/')[0]] = r;
    assert.ok(!/\|/.test(byName.pipe._url), 'the suffix is no part of the address');
    assert.strictEqual(byName.open._headers, undefined);

    const none = { ua: BROWSER_UA, referer: '', cookie: '' };
    const cases = [
      ['ua', { ua: 'TavrinTest/1.0 (guarded)', referer: '', cookie: '' }],
      ['referer', { ua: BROWSER_UA, referer: 'https://portal.example/watch?ch=2', cookie: '' }],
      ['cookie', { ua: BROWSER_UA, referer: '', cookie: 'sid=s3cr3t-cookie' }],
      ['pipe', { ua: 'Pipe Agent/2', referer: 'https://pipe.example/a b', cookie: '' }],
    ];
    for (const [kind, want] of cases) {
      const row = byName[kind];
      provider.clearGuardedRequests();
      const bare = await relay(host, '/p?u=' + q(row._url));
      assert.strictEqual(bare.status, 403, kind + ': refused without its options');
      const h = await register(host, row._url, row._headers);
      const r = await relay(host, '/p?u=' + q(row._url) + '&o=' + q(h));
      assert.strictEqual(r.status, 200, kind);
      const seen = provider.guardedRequests().map(({ ua, referer, cookie }) => ({ ua, referer, cookie }));
      assert.deepStrictEqual(seen, [none, want], kind);
      // The neighbour, asked without the handle as the page asks it, gets none of them.
      provider.clearGuardedRequests();
      assert.strictEqual((await relay(host, '/p?u=' + q(byName.open._url))).status, 200);
      assert.deepStrictEqual(provider.guardedRequests().map(({ ua, referer, cookie }) => ({ ua, referer, cookie })), [none]);
    }

    // HLS: the playlist, and each segment through the address the rewriter wrote.
    const hls = byName.hls;
    const hh = await register(host, hls._url, hls._headers);
    provider.clearGuardedRequests();
    const list = await relay(host, '/hls?u=' + q(hls._url) + '&o=' + q(hh));
    assert.strictEqual(list.status, 200);
    const segments = list.body.toString().split('\n').filter((l) => l.startsWith('/hls?'));
    assert.strictEqual(segments.length, 2);
    for (const s of segments) {
      assert.ok(s.endsWith('&o=' + q(hh)), s);
      assert.strictEqual((await relay(host, s)).status, 200, s);
    }
    assert.deepStrictEqual(provider.guardedRequests().map((g) => [g.path, g.cookie]), [
      ['/guarded/hls/index.m3u8', 'hls=s3cr3t-hls'], ['/guarded/hls/1.ts', 'hls=s3cr3t-hls'],
      ['/guarded/hls/2.ts', 'hls=s3cr3t-hls']]);

    // A redirect on the same server keeps them; one to another server drops them all.
    const hop = byName.hop;
    const hoh = await register(host, hop._url, hop._headers);
    provider.clearGuardedRequests();
    assert.strictEqual((await relay(host, '/p?u=' + q(hop._url) + '&o=' + q(hoh))).status, 200);
    assert.deepStrictEqual(provider.guardedRequests().map((g) => [g.path, g.cookie]),
      [['/guarded/hop/stream.ts', 'sid=s3cr3t-cookie'], ['/guarded/cookie/stream.ts', 'sid=s3cr3t-cookie']]);
    const away = provider.url + '/guarded/away/stream.ts?to=' + q(other);
    const ah = await register(host, away, [['Cookie', 'sid=s3cr3t-cookie'], ['User-Agent', 'Own/1'], ['X-Tavrin-Test', 'own']]);
    provider.clearGuardedRequests();
    assert.strictEqual((await relay(host, '/p?u=' + q(away) + '&o=' + q(ah))).status, 200);
    assert.deepStrictEqual(provider.guardedRequests().map((g) => [g.path, g.ua, g.cookie, g.extra]), [
      ['/guarded/away/stream.ts', 'Own/1', 'sid=s3cr3t-cookie', 'own'], ['/guarded/open/stream.ts', BROWSER_UA, '', '']]);
    // The handle of one server opens nothing on another.
    provider.clearGuardedRequests();
    assert.strictEqual((await relay(host, '/p?u=' + q(other + '/guarded/cookie/stream.ts') + '&o=' + q(ah))).status, 403);

    // Refused headers are dropped by name, the rest still go; no value is logged.
    const mixed = await register(host, byName.cookie._url, [['Host', 'evil.example'], ['X-Tavrin-Test', 'a\r\nInjected: 1'],
      ['Transfer-Encoding', 'chunked'], ['Proxy-Authorization', 'Basic czNjcjN0'], ['Cookie', 'sid=s3cr3t-cookie']]);
    provider.clearGuardedRequests();
    assert.strictEqual((await relay(host, '/p?u=' + q(byName.cookie._url) + '&o=' + q(mixed))).status, 200);
    assert.deepStrictEqual(provider.guardedRequests().map((g) => [g.cookie, g.extra]), [['sid=s3cr3t-cookie', '']]);
    const log = readLog(host);
    for (const name of ['Host', 'X-Tavrin-Test', 'Transfer-Encoding', 'Proxy-Authorization'])
      assert.match(log, new RegExp('stream header refused: ' + name + ' '));
    for (const secret of ['s3cr3t', 'czNjcjN0', 'evil.example', 'Injected', 'Pipe Agent', 'portal.example'])
      assert.ok(!log.includes(secret), secret);
    // Registrations that are no options at all.
    for (const body of ['not json', '{"u":"ftp://x/"}', '[]'])
      assert.strictEqual((await request(host.port, '/stream-options', { method: 'POST', body })).status, 400, body);
  } finally {
    await host.stop();
    await provider.stop();
  }
});
