'use strict';
// The app window and the rules that end the host, with shortened timings.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const net = require('node:net');
const path = require('node:path');
const { target, tempDir, startHost, request, sleep, waitFor, fakePrograms } = require('../lib/harness');

// The fake browsers are shell scripts on PATH, which only the Linux build searches.
const FAKE_BROWSERS = { skip: target.windows && 'browsers on PATH: Linux only' };

// A fake browser that records its arguments and lives for seconds.
function browser(seconds, argsFile) {
  return '#!/bin/sh\nprintf "%s\\n" "$@" > "' + argsFile + '"\nexec /bin/sleep ' + seconds + '\n';
}

const FAST = { TAVRIN_TEST_WINDOW_MS: '1500' };

test('a window that lived past the minimum ends the host with "window closed"', FAKE_BROWSERS, async () => {
  const data = tempDir('tavrin-win-');
  const argsFile = path.join(data, 'args');
  const bin = fakePrograms({ chromium: browser(2, argsFile) });
  const host = await startHost({ localAppData: data, window: true, args: [], env: Object.assign({ PATH: bin }, FAST) });
  const page = 'http://127.0.0.1:' + host.port + '/';
  const { code } = await host.exited;
  assert.strictEqual(code, 0);
  assert.match(host.log(), new RegExp('Z opened chromium at ' + page.replace(/\./g, '\\.') + '\\n[^\\n]*Z window closed\\n$'));
  const profile = path.join(data, 'TavrinIPTV', 'chrome-profile');
  assert.deepStrictEqual(fs.readFileSync(argsFile, 'utf8').trim().split('\n'), [
    '--app=' + page,
    '--user-data-dir=' + profile,
    '--start-fullscreen',
    '--kiosk',
    '--no-first-run',
    '--no-default-browser-check',
    '--autoplay-policy=no-user-gesture-required',
    '--disable-features=Translate',
    '--enable-blink-features=AudioVideoTracks',
    // Run as root, Chromium starts only without its sandbox, and says
    // nothing of it with --test-type.
    ...(process.getuid() === 0 ? ['--no-sandbox', '--test-type'] : []),
  ]);
  assert.ok(fs.statSync(profile).isDirectory());
});

test('a window that ended early leaves the host serving; Edge comes first with its own profile', FAKE_BROWSERS, async () => {
  const data = tempDir('tavrin-win-');
  const argsFile = path.join(data, 'args');
  const bin = fakePrograms({ 'microsoft-edge': browser(0.1, argsFile), chromium: browser(0.1, argsFile + '.chromium') });
  const host = await startHost({ localAppData: data, window: true, args: [], env: Object.assign({ PATH: bin }, FAST) });
  try {
    await waitFor(() => fs.existsSync(argsFile), 3000, 'the browser');
    await sleep(2000);
    assert.ok(host.running(), 'still serving');
    assert.strictEqual((await request(host.port, '/ping')).status, 200);
    assert.match(host.log(), /Z opened microsoft-edge at /);
    assert.ok(!fs.existsSync(argsFile + '.chromium'));
    assert.ok(fs.readFileSync(argsFile, 'utf8').includes('--user-data-dir=' + path.join(data, 'TavrinIPTV', 'edge-profile') + '\n'));
    assert.ok(!/window closed/.test(host.log()));
  } finally {
    await host.stop();
  }
});

test('a browser that cannot start: one log line, no default browser, host serves on', FAKE_BROWSERS, async () => {
  const bin = fakePrograms({ chromium: '#!/nonexistent/interpreter\n', 'xdg-open': '#!/bin/sh\ntouch "$0.ran"\n' });
  const host = await startHost({ window: true, env: { PATH: bin } });
  try {
    await waitFor(() => /could not open chromium: /.test(host.log()), 3000, 'the failure line');
    assert.strictEqual((await request(host.port, '/ping')).status, 200);
    assert.ok(!fs.existsSync(path.join(bin, 'xdg-open.ran')));
  } finally {
    await host.stop();
  }
});

test('without Edge or Chrome the default browser opens the page', FAKE_BROWSERS, async () => {
  // Written aside and renamed, so the test never reads a half-written file.
  const bin = fakePrograms({ 'xdg-open': '#!/bin/sh\nprintf "%s" "$1" > "$0.tmp" && /bin/mv "$0.tmp" "$0.url"\n' });
  const host = await startHost({ window: true, env: { PATH: bin } });
  try {
    await waitFor(() => fs.existsSync(path.join(bin, 'xdg-open.url')), 3000, 'xdg-open');
    assert.strictEqual(fs.readFileSync(path.join(bin, 'xdg-open.url'), 'utf8'), 'http://127.0.0.1:' + host.port + '/');
    assert.match(host.log(), /Z Edge\/Chrome not found: opening the default browser\n/);
  } finally {
    await host.stop();
  }
});

test('nothing to open with: log line and the address on stderr, host serves on', FAKE_BROWSERS, async () => {
  const bin = fakePrograms({});
  const host = await startHost({ window: true, env: { PATH: bin } });
  try {
    assert.match(host.log(), /Z could not open a browser: .+\n/);
    await waitFor(() => host.err.includes('Tavrin IPTV is running at http://127.0.0.1:' + host.port + '/\nOpen this address in your browser.'), 3000, 'alert');
    assert.strictEqual((await request(host.port, '/ping')).status, 200);
  } finally {
    await host.stop();
  }
});

test('farewell: exits when nothing follows; a later request or --no-browser keeps it', async () => {
  const env = { TAVRIN_NO_WINDOW: '1', TAVRIN_TEST_FAREWELL_MS: '1000' };
  const quiet = await startHost({ args: [], env });
  const reloaded = await startHost({ args: [], env });
  const manual = await startHost({ args: ['--no-browser'], env });
  const begun = await startHost({ args: [], env });
  // The page going away while its last log lines are still being sent: that
  // request began before the farewell, however late its handling comes.
  const body = '["last words"]';
  const sock = net.connect(begun.port, '127.0.0.1');
  await new Promise((resolve) => sock.once('connect', resolve));
  sock.on('error', () => {});
  sock.write(`POST /log HTTP/1.1\r\nHost: 127.0.0.1:${begun.port}\r\nContent-Length: ${body.length}\r\n\r\n${body.slice(0, 4)}`);
  await sleep(100);
  try {
    for (const h of [quiet, reloaded, manual, begun]) assert.strictEqual((await request(h.port, '/bye')).body.toString(), 'bye');
    await sleep(100);
    await request(reloaded.port, '/ping');
    sock.end(body.slice(4));
    assert.strictEqual((await quiet.exited).code, 0);
    assert.match(quiet.log(), /Z window closed\n$/);
    assert.deepStrictEqual(await Promise.race([begun.exited, sleep(5000).then(() => 'still running')]), { code: 0, signal: null });
    assert.match(begun.log(), / app last words\n[^]*Z window closed\n$/);
    await sleep(800);
    assert.ok(reloaded.running(), 'a request after the farewell spends it');
    assert.ok(manual.running(), '--no-browser ignores the farewell');
  } finally {
    sock.destroy();
    await Promise.all([quiet.stop(), reloaded.stop(), manual.stop(), begun.stop()]);
  }
});

test('idle watchdog: "nothing heard for 3 hours" after the idle time; off with --no-browser', async () => {
  // "0" is a non-empty value too: no window, though a browser is at hand.
  const bin = fakePrograms({ chromium: '#!/bin/sh\ntouch "$0.ran"\n' });
  const env = { TAVRIN_NO_WINDOW: '0', TAVRIN_TEST_IDLE_MS: '800', TAVRIN_TEST_TICK_MS: '100', PATH: bin };
  // Timed from before the start: on a loaded machine the second start can
  // take longer than the idle time itself.
  const t0 = Date.now();
  const idle = await startHost({ args: [], env });
  const manual = await startHost({ args: ['--no-browser'], env });
  try {
    assert.strictEqual((await idle.exited).code, 0);
    assert.ok(Date.now() - t0 >= 800, 'not before the idle time');
    assert.match(idle.log(), /Z nothing heard for 3 hours\n$/);
    assert.ok(!fs.existsSync(path.join(bin, 'chromium.ran')));
    await sleep(300);
    assert.ok(manual.running());
  } finally {
    await manual.stop();
  }
});
