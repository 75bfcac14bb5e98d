'use strict';
// Other web sites must not reach the host through the viewer's browser.
const test = require('node:test');
const assert = require('node:assert');
const http = require('node:http');
const { startHost, request, sleep, withBrowser } = require('../lib/harness');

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

test('no other page can frame the app, nor end the host by removing a frame of it', async (t) => {
  const p = host.port;
  // The page's own answers refuse framing, whatever they are.
  for (const route of ['/', '/app.js', '/lib/hls.min.js', '/none', '/ping']) {
    const res = await request(p, route);
    assert.strictEqual(res.headers['x-frame-options'], 'DENY', route);
    assert.match(res.headers['content-security-policy'] || '', /frame-ancestors 'none'/, route);
  }
  // A farewell is a beacon of the app's own page: nothing a frame, an image
  // or a typed address would send.
  for (const headers of [{ 'Sec-Fetch-Site': 'same-origin', 'Sec-Fetch-Dest': 'iframe' },
    { 'Sec-Fetch-Site': 'same-origin', 'Sec-Fetch-Dest': 'image' }, { 'Sec-Fetch-Site': 'none', 'Sec-Fetch-Dest': 'document' }]) {
    assert.strictEqual((await request(p, '/bye', { method: 'POST', headers })).status, 403, JSON.stringify(headers));
  }
  // A page of another loopback origin that frames the app and removes the frame.
  const framing = http.createServer((req, res) => {
    res.writeHead(200, { 'content-type': 'text/html' });
    res.end(`<iframe id="app" src="${host.origin}/"></iframe>`);
  });
  await new Promise((r) => framing.listen(0, '127.0.0.1', r));
  try {
    await withBrowser(t, async ({ page }) => {
      const framed = page.waitForEvent('response', (r) => r.url() === host.origin + '/');
      await page.goto(`http://127.0.0.1:${framing.address().port}/`);
      await framed;
      await sleep(500);
      const frame = page.frames().find((f) => f !== page.mainFrame());
      const shown = await frame.evaluate(() => typeof window.IPTV !== 'undefined' || !!document.getElementById('fServer')).catch(() => false);
      assert.strictEqual(shown, false, 'nothing of the app in the frame');
      await page.evaluate(() => document.getElementById('app').remove());
      await page.goto('about:blank');
    });
    await sleep(1000);  // past the farewell time
    assert.ok(host.running(), 'the host serves on');
  } finally {
    framing.close();
  }
  // The app's own farewell as the top window still ends a windowless host.
  const own = await startHost({ args: [], env: { TAVRIN_NO_WINDOW: '1', TAVRIN_TEST_FAREWELL_MS: '400' } });
  try {
    await withBrowser(t, async ({ page }) => {
      await page.goto(own.origin + '/', { waitUntil: 'load' });
      await page.goto('about:blank');
    });
    const end = await Promise.race([own.exited, sleep(5000).then(() => null)]);
    assert.deepStrictEqual(end, { code: 0, signal: null });
    assert.match(own.log(), /Z window closed\n$/);
  } finally {
    await own.stop();
  }
});
