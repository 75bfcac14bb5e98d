'use strict';
// Start-up: version, port loop, hand-over to a running copy, failures.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const net = require('node:net');
const path = require('node:path');
const { ROOT, target, tempDir, freePorts, startHost, request, sleep, waitFor } = require('../lib/harness');

// Listeners that are not this program: one closes every connection, the
// other answers /ping with something else.
function foreignServer(port, kind) {
  return new Promise((resolve) => {
    const s = net.createServer((c) => {
      if (kind === 'close') return c.destroy();
      if (kind === 'silent') return c.on('error', () => {}); // holds the connection, never answers
      c.once('data', () => c.end('HTTP/1.1 200 OK\r\nContent-Length: 9\r\nConnection: close\r\n\r\ntavrin-pX'));
    });
    s.listen(port, '127.0.0.1', () => resolve(s));
  });
}

test('--version prints 3.0.0, exits 0 and writes no log line', async () => {
  const data = tempDir();
  for (const args of [['--version'], ['--no-browser', '--version'], ['--version', '--bogus']]) {
    const { code, out } = await target.runToEnd(args, { LOCALAPPDATA: data, PATH: process.env.PATH });
    assert.strictEqual(code, 0);
    assert.strictEqual(out, '3.0.0\n');
  }
  assert.ok(!fs.existsSync(path.join(data, 'TavrinIPTV')), 'nothing is written');
});

test('the data folder is LOCALAPPDATA/TavrinIPTV, whatever letters the user folder has', async () => {
  for (const folder of ['plain', 'with spaces', 'مجلد المستخدم', 'Ali عليّ/App Data']) {
    const localAppData = path.join(tempDir(), folder);
    fs.mkdirSync(localAppData, { recursive: true });
    const host = await startHost({ localAppData });
    try {
      assert.match(fs.readFileSync(path.join(localAppData, 'TavrinIPTV', 'tavrin-pc-log.txt'), 'utf8'),
        /^\S+Z Tavrin IPTV for PC 3\.0\.0 on http:\/\/127\.0\.0\.1:\d+\/ .*\n$/, folder);
      assert.deepStrictEqual(fs.readdirSync(localAppData), ['TavrinIPTV'], folder);
    } finally {
      await host.stop();
    }
  }
});

test('ports taken by other programs are skipped; TAVRIN_PORT with a plus sign counts', async () => {
  const base = await freePorts(4);
  const a = await foreignServer(base, 'close');
  const b = await foreignServer(base + 1, 'answer');
  const c = await foreignServer(base + 2, 'silent');
  const t0 = Date.now();
  const host = await startHost({ env: { TAVRIN_PORT: '+' + base } });
  try {
    assert.strictEqual(host.port, base + 3);
    const waited = Date.now() - t0;
    assert.ok(waited >= 1900 && waited < 4000 + target.startSlack, 'the probe of a silent port gives up after 2 s, took ' + waited);
    assert.strictEqual((await request(host.port, '/ping')).body.toString(), 'tavrin-pc');
  } finally {
    await host.stop();
    for (const s of [a, b, c]) s.close();
  }
});

test('a second start hands over to the running copy and exits 0; the first serves on', async () => {
  const first = await startHost({ env: { TAVRIN_NO_WINDOW: '1' } });
  try {
    const started = Date.now();
    const second = await startHost({ localAppData: first.localAppData, port: first.port, env: { TAVRIN_NO_WINDOW: '1' }, waitStart: false });
    const { code } = await second.exited;
    assert.strictEqual(code, 0);
    assert.ok(Date.now() - started >= 1400, 'it waits 1.5 s before leaving');
    assert.ok(!/Tavrin IPTV for PC/.test(second.out), 'the second copy never serves');
    assert.strictEqual((await request(first.port, '/ping')).body.toString(), 'tavrin-pc');
    assert.ok(first.running());
  } finally {
    await first.stop();
  }
});

// The alert: on Linux a line on standard error; on Windows a message box,
// read and closed by the tests' dialog helper (the host waits for it).
async function alertText(host) {
  if (!target.windows) {
    await host.exited;
    return /^Tavrin IPTV: ([^]*)\n$/.exec(host.err)[1];
  }
  const file = path.join(tempDir(), 'box.txt');
  const helper = await target.runToEnd([file], {}, path.join(ROOT, 'build', 'win', 'tavrin-test-dialog.exe'));
  assert.strictEqual(helper.code, 0, 'a message box came up');
  return fs.readFileSync(file, 'utf8').replace(/\r\n/g, '\n');
}

test('no free port among 21: log line, alert, exit 1', async () => {
  const base = await freePorts(21);
  const servers = [];
  for (let p = base; p < base + 21; p++) servers.push(await foreignServer(p, 'close'));
  try {
    const host = await startHost({ port: base, waitStart: false });
    assert.strictEqual(await alertText(host), 'Tavrin IPTV could not start: no free port.\n\nتعذّر تشغيل تافرين: كل المنافذ مشغولة.');
    const { code } = await host.exited;
    assert.strictEqual(code, 1);
    assert.match(host.log(), new RegExp('Z cannot start: no free port from ' + base + '\\n$'));
  } finally {
    for (const s of servers) s.close();
  }
});

test('a port above 65535 fails every bind', async () => {
  for (const port of ['70000', '9223372036854775807']) {
    const host = await startHost({ env: { TAVRIN_PORT: port }, waitStart: false });
    assert.match(await alertText(host), /^Tavrin IPTV could not start: no free port\./);
    assert.strictEqual((await host.exited).code, 1);
    assert.match(host.log(), new RegExp('Z cannot start: no free port from ' + port + '\n$'));
  }
});

test('without LOCALAPPDATA the log goes to XDG_DATA_HOME, else ~/.local/share', { skip: target.windows && 'Linux only' }, async () => {
  const xdg = tempDir();
  const h1 = await startHost({ env: { LOCALAPPDATA: undefined, XDG_DATA_HOME: xdg } });
  const xdgLog = path.join(xdg, 'TavrinIPTV', 'tavrin-pc-log.txt');
  await waitFor(() => fs.existsSync(xdgLog) && /Tavrin IPTV for PC 3\.0\.0 on /.test(fs.readFileSync(xdgLog, 'utf8')), 3000, 'XDG log');
  await h1.stop();
  const home = tempDir();
  const h2 = await startHost({ env: { LOCALAPPDATA: '', XDG_DATA_HOME: '', HOME: home } });
  await waitFor(() => fs.existsSync(path.join(home, '.local', 'share', 'TavrinIPTV', 'tavrin-pc-log.txt')), 3000, 'home log');
  await h2.stop();
});

test('a header that never ends is dropped after the limit without holding up others', async () => {
  const host = await startHost({ env: { TAVRIN_TEST_HEADER_MS: '700' } });
  try {
    // One connection sends half a header, another nothing at all: the
    // first request's header is timed from the connection's start.
    const closes = [];
    for (const start of ['GET /ping HTTP/1.1\r\nHost: 127.0.0.1:' + host.port + '\r\n', '']) {
      const slow = net.connect(host.port, '127.0.0.1');
      closes.push(new Promise((r) => slow.on('close', r)));
      slow.on('error', () => {});
      if (start) slow.write(start);
    }
    for (let i = 0; i < 3; i++) assert.strictEqual((await request(host.port, '/ping')).status, 200);
    const t0 = Date.now();
    await Promise.all(closes);
    assert.ok(Date.now() - t0 < 3000);
    // A quiet kept-alive connection is not timed: it still works later.
    const idle = net.connect(host.port, '127.0.0.1');
    let reply = '';
    idle.on('data', (d) => { reply += d; });
    const ask = 'GET /ping HTTP/1.1\r\nHost: 127.0.0.1:' + host.port + '\r\n\r\n';
    idle.write(ask);
    while (!reply.endsWith('tavrin-pc')) await sleep(10);
    await sleep(1000);
    idle.write(ask);
    while ((reply.match(/tavrin-pc/g) || []).length < 2) await sleep(10);
    assert.match(reply, /^HTTP\/1\.1 200 OK\r\n/);
    idle.destroy();
  } finally {
    await host.stop();
  }
});

test('keep-alive: several requests on one connection, and a cut /log body closes it', async () => {
  const host = await startHost();
  try {
    const c = net.connect(host.port, '127.0.0.1');
    let got = '';
    c.on('data', (d) => { got += d; });
    const closed = new Promise((r) => c.on('close', r));
    const hostHeader = 'Host: 127.0.0.1:' + host.port + '\r\n';
    c.write('GET /ping HTTP/1.1\r\n' + hostHeader + '\r\nGET /ping HTTP/1.1\r\n' + hostHeader + '\r\n');
    while ((got.match(/tavrin-pc/g) || []).length < 2) await sleep(10);
    const big = '["' + 'x'.repeat(250000) + '"]';
    c.write('POST /log HTTP/1.1\r\n' + hostHeader + 'Content-Length: ' + big.length + '\r\n\r\n' + big);
    await closed;
    assert.match(got, /\r\n\r\nok$/);
    assert.match(got, /Connection: close/);
    assert.ok(!/ app x/.test(host.log()));
    // A body that breaks off short of its length: what arrived is used.
    const short = net.connect(host.port, '127.0.0.1');
    short.on('error', () => {});
    short.end('POST /log HTTP/1.1\r\n' + hostHeader + 'Content-Length: 100\r\n\r\n["partial"]');
    await waitFor(() => host.log().includes(' app partial\n'), 3000, 'the partial body logged');
  } finally {
    await host.stop();
  }
});
