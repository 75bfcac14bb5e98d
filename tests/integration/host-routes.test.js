'use strict';
// The router's replies and headers against the real binary.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const { ROOT, startHost, request, waitFor } = require('../lib/harness');

let host;
test.before(async () => { host = await startHost({ args: ['--no-browser'] }); });
test.after(() => host && host.stop());

function rawHeader(res, name) {
  for (let i = 0; i < res.rawHeaders.length; i += 2) if (res.rawHeaders[i].toLowerCase() === name.toLowerCase()) return res.rawHeaders[i];
  return null;
}

test('small replies: status, body, no-store, capitalised header names', async () => {
  const cases = [
    ['GET', '/ping', 200, 'tavrin-pc'],
    ['POST', '/ping?x=1', 200, 'tavrin-pc'],
    ['GET', '/log', 404, 'not found'],
    ['GET', '/favicon.ico', 404, 'not found'],
    ['GET', '/.', 404, 'not found'],
    ['GET', '/a//b', 403, 'no'],
    ['GET', '/x/', 403, 'no'],
    ['GET', '/../x', 403, 'no'],
    ['GET', '/%2e%2e/x', 403, 'no'],
    ['GET', '/a%2F%2Fb', 403, 'no'],
    ['GET', '/%ff.js', 403, 'no'],
    ['GET', '/lib/HLS.MIN.JS', 404, 'not found'],
    ['GET', '/lib/', 404, 'not found'],
    ['GET', '/lib/hls.min.js/', 404, 'not found'],
    ['GET', '/lib/../lib/hls.min.js', 404, 'not found'],
    ['GET', '/lib', 404, 'not found'],
    ['GET', '/p/', 403, 'no'], // not a relay path; as a file path it ends in a slash, like /x/
    ['GET', '/hls/x', 404, 'not found'],
  ];
  for (const [method, p, status, body] of cases) {
    const res = await request(host.port, p, { method });
    assert.strictEqual(res.status, status, method + ' ' + p);
    assert.strictEqual(res.body.toString(), body, method + ' ' + p);
    assert.strictEqual(res.headers['content-type'], 'text/plain; charset=utf-8', p);
    assert.strictEqual(res.headers['cache-control'], 'no-store', p);
    assert.strictEqual(rawHeader(res, 'content-type'), 'Content-Type');
    assert.strictEqual(rawHeader(res, 'cache-control'), 'Cache-Control');
    assert.strictEqual(res.headers['access-control-allow-origin'], undefined);
  }
});

test('application files: index for / and slashes, no-cache, exact bytes, query ignored', async () => {
  const index = fs.readFileSync(path.join(ROOT, 'app', 'index.html'));
  for (const p of ['/', '//', '///', '/index.html', '/index.html?v=2']) {
    const res = await request(host.port, p);
    assert.strictEqual(res.status, 200, p);
    assert.strictEqual(res.headers['content-type'], 'text/html; charset=utf-8', p);
    assert.strictEqual(res.headers['cache-control'], 'no-cache', p);
    assert.ok(res.body.equals(index), p);
  }
  const js = fs.readdirSync(path.join(ROOT, 'app')).find((f) => f.endsWith('.js'));
  if (js) {
    const res = await request(host.port, '/' + js + '?v=2');
    assert.strictEqual(res.status, 200);
    assert.strictEqual(res.headers['content-type'], 'text/javascript; charset=utf-8');
    assert.ok(res.body.equals(fs.readFileSync(path.join(ROOT, 'app', js))));
  }
});

test('the player libraries are served byte for byte', async () => {
  for (const [name, file] of [['hls.min.js', 'node_modules/hls.js/dist/hls.min.js'], ['mpegts.js', 'node_modules/mpegts.js/dist/mpegts.js']]) {
    const res = await request(host.port, '/lib/' + name);
    assert.strictEqual(res.status, 200);
    assert.strictEqual(res.headers['content-type'], 'text/javascript; charset=utf-8');
    assert.strictEqual(res.headers['cache-control'], 'no-cache');
    assert.ok(res.body.equals(fs.readFileSync(path.join(ROOT, file))), name);
  }
});

test('POST /log: one masked, cut line per element; anything else logs nothing; always ok', async () => {
  const long = 'é'.repeat(600);
  // 'c\ud800d' holds a lone surrogate, which JSON.stringify sends escaped.
  const lines = ['a', 'b', 'http://h/live/bob/pw/1.ts?username=bob&password=pw', long, 7, { k: [1] }, 'c\ud800d'];
  const bodies = [
    JSON.stringify(lines),
    'not json',
    '{"a":1}',
    'null',
    '"just a string"',
    '[' + '"x",'.repeat(60000) + '"end"]', // more than 200000 bytes: cut, nothing logged
    '['.repeat(150000),
    Buffer.from([0x5b, 0x22, 0xff, 0xfe, 0x22, 0x5d]), // invalid UTF-8 in a string
    '["\\ud83d\\ude00 \\udc00\\\\ud800"]', // an escaped pair, a lone low half, an escaped backslash
  ];
  for (const body of bodies) {
    const res = await request(host.port, '/log', { method: 'POST', body });
    assert.strictEqual(res.status, 200);
    assert.strictEqual(res.body.toString(), 'ok');
    assert.strictEqual(res.headers['cache-control'], 'no-store');
  }
  await request(host.port, '/log', { method: 'POST', body: '["marker"]' });
  await waitFor(() => host.log().includes(' app marker\n'), 3000, 'marker line');
  const app = host.log().split('\n').filter((l) => /^\S+ app /.test(l)).map((l) => l.replace(/^\S+ app /, ''));
  assert.deepStrictEqual(app, ['a', 'b', 'http://h/live/***/***/1.ts?username=***&password=***', 'é'.repeat(500), '7', '{"k":[1]}', 'c\ufffdd', '\u{1f600} \ufffd\\ud800', 'marker']);
  for (const l of host.log().trim().split('\n')) assert.match(l, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z /);
  await waitFor(() => host.out.includes(' app marker\n'), 3000, 'the echo on standard output');
});

test('a relay request without a target still answers bad url', async () => {
  const res = await request(host.port, '/p');
  assert.strictEqual(res.status, 400);
  assert.strictEqual(res.body.toString(), 'bad url');
  assert.strictEqual(res.headers['cache-control'], 'no-store');
});
