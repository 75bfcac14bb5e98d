'use strict';
// Other web sites must not reach the host through the viewer's browser.
const test = require('node:test');
const assert = require('node:assert');
const { startHost, request, sleep } = require('../lib/harness');

let host;
test.before(async () => { host = await startHost({ args: [], env: { TAVRIN_NO_WINDOW: '1', TAVRIN_TEST_FAREWELL_MS: '400' } }); });
test.after(() => host && host.stop());

test('Host must name this loopback server and port (DNS rebinding)', async () => {
  const p = host.port;
  for (const h of ['127.0.0.1:' + p, 'localhost:' + p, 'LOCALHOST:' + p, '[::1]:' + p]) {
    assert.strictEqual((await request(p, '/ping', { headers: { Host: h } })).status, 200, h);
  }
  for (const h of ['evil.example:' + p, 'evil.example', '127.0.0.1', '127.0.0.1:' + (p + 1), '127.0.0.2:' + p]) {
    for (const route of ['/ping', '/', '/lib/hls.min.js', '/p?u=http%3A%2F%2F127.0.0.1%3A1%2F']) {
      const res = await request(p, route, { headers: { Host: h } });
      assert.strictEqual(res.status, 403, h + ' ' + route);
      assert.strictEqual(res.body.toString(), 'no');
      assert.strictEqual(res.headers['cache-control'], 'no-store');
    }
  }
});

test('cross-site calls to the routes with effects are refused; the app and plain clients pass', async () => {
  const p = host.port;
  const own = 'http://127.0.0.1:' + p;
  const refused = [
    { 'Sec-Fetch-Site': 'cross-site' },
    { 'Sec-Fetch-Site': 'same-site' },
    { Origin: 'http://evil.example' },
    { Origin: 'null' },
    { 'Sec-Fetch-Site': 'same-origin', Origin: 'http://localhost:' + p },
  ];
  for (const headers of refused) {
    for (const [method, route] of [['GET', '/p?u=x'], ['GET', '/hls?u=x'], ['POST', '/log'], ['POST', '/bye']]) {
      const res = await request(p, route, { method, headers, body: method === 'POST' ? '["from elsewhere"]' : undefined });
      assert.strictEqual(res.status, 403, JSON.stringify(headers) + ' ' + route);
      assert.strictEqual(res.body.toString(), 'no');
      assert.strictEqual(res.headers['access-control-allow-origin'], undefined);
    }
  }
  // Harmless routes stay open to any page (the files and the sign of life).
  assert.strictEqual((await request(p, '/ping', { headers: { 'Sec-Fetch-Site': 'cross-site', Origin: 'http://evil.example' } })).status, 200);
  // The page's own requests and clients that send neither header.
  const fromApp = { 'Sec-Fetch-Site': 'same-origin', Origin: own };
  assert.strictEqual((await request(p, '/p', { headers: fromApp })).body.toString(), 'bad url');
  assert.strictEqual((await request(p, '/log', { method: 'POST', headers: fromApp, body: '["from the app"]' })).body.toString(), 'ok');
  assert.strictEqual((await request(p, '/log', { method: 'POST', headers: { 'Sec-Fetch-Site': 'none' }, body: '["typed"]' })).body.toString(), 'ok');
  assert.strictEqual((await request(p, '/log', { method: 'POST', body: '["plain"]' })).body.toString(), 'ok');
  const log = host.log();
  assert.ok(!log.includes('from elsewhere'));
  assert.ok(log.includes(' app from the app\n') && log.includes(' app typed\n') && log.includes(' app plain\n'));
  // A refused farewell is never armed: nothing follows it, yet the host stays.
  assert.strictEqual((await request(p, '/bye', { headers: { 'Sec-Fetch-Site': 'cross-site' } })).status, 403);
  await sleep(900);
  assert.ok(host.running());
});
