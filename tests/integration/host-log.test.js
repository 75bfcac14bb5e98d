'use strict';
// The log file: rotation past 512000 bytes, and relays holding off the
// farewell and idle rules until they end.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');
const { tempDir, startHost, request, sleep, waitFor } = require('../lib/harness');

test('a file of exactly 512000 bytes takes one more line, the next call rotates it over the old one', async () => {
  const data = tempDir();
  const dir = path.join(data, 'TavrinIPTV');
  fs.mkdirSync(dir, { recursive: true });
  const logPath = path.join(dir, 'tavrin-pc-log.txt');
  fs.writeFileSync(logPath, 'x'.repeat(511999) + '\n');
  fs.writeFileSync(logPath + '.old', 'previous generation\n');
  const host = await startHost({ localAppData: data });
  try {
    const first = fs.readFileSync(logPath, 'utf8');
    assert.strictEqual(first.length > 512000, true);
    assert.match(first.slice(512000), /^\S+Z Tavrin IPTV for PC 3\.0\.0 on .*\n$/);
    await request(host.port, '/log', { method: 'POST', body: '["one\\ntwo"]' });
    await waitFor(() => fs.readFileSync(logPath, 'utf8').includes('two'), 3000, 'the line');
    assert.strictEqual(fs.readFileSync(logPath + '.old', 'utf8'), first);
    // A text with a line break stays one line of the file, the break escaped.
    assert.match(fs.readFileSync(logPath, 'utf8'), /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z app one\\ntwo\n$/);
    assert.deepStrictEqual(fs.readdirSync(dir).sort(), ['tavrin-pc-log.txt', 'tavrin-pc-log.txt.old']);
  } finally {
    await host.stop();
  }
});

test('an open relay holds off the farewell and idle rules; its end restarts the idle clock', async () => {
  // An endless upstream stream, one small piece every 100 ms.
  const upstream = http.createServer((req, res) => {
    res.writeHead(200, { 'content-type': 'video/mp2t' });
    const timer = setInterval(() => res.write(Buffer.alloc(188, 0x47)), 100);
    res.on('close', () => clearInterval(timer));
  });
  await new Promise((r) => upstream.listen(0, '127.0.0.1', r));
  const target = encodeURIComponent('http://127.0.0.1:' + upstream.address().port + '/live.ts');
  const host = await startHost({
    args: [],
    env: { TAVRIN_NO_WINDOW: '1', TAVRIN_TEST_FAREWELL_MS: '300', TAVRIN_TEST_IDLE_MS: '1200', TAVRIN_TEST_TICK_MS: '100' },
  });
  try {
    await host.allowServer('http://127.0.0.1:' + upstream.address().port);
    let bytes = 0;
    const viewer = http.get({ host: '127.0.0.1', port: host.port, path: '/p?u=' + target, agent: false }, (res) => {
      res.on('data', (d) => { bytes += d.length; });
      res.on('error', () => {});
    });
    viewer.on('error', () => {});
    await waitFor(() => bytes > 0, 3000, 'relayed bytes');
    await request(host.port, '/bye');
    await sleep(2000); // past the farewell and the idle time
    assert.ok(host.running(), 'the open relay keeps the host');
    const closedAt = Date.now();
    viewer.destroy();
    const { code } = await host.exited;
    assert.strictEqual(code, 0);
    assert.ok(Date.now() - closedAt >= 1000, 'the idle clock restarted when the relay ended');
    assert.match(host.log(), /Z nothing heard for 3 hours\n$/);
  } finally {
    await host.stop();
    upstream.close();
  }
});
