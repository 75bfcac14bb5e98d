'use strict';
// First-run rough edges: what the start line promises, a browser that
// refuses to run as root, and one that ends at once with its reasons.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const { target, tempDir, startHost, sleep, waitFor, fakePrograms } = require('../lib/harness');

// The fake browsers are shell scripts on PATH, which only the Linux build searches.
const FAKE_BROWSERS = { skip: target.windows && 'browsers on PATH: Linux only' };

const root = process.getuid() === 0;

// A fake Chromium that refuses to run as root without --no-sandbox, in
// Chromium's own words, and otherwise keeps its window open.
const CHROMIUM = `#!/bin/sh
printf "%s\\n" "$@" > "$0.args"
case " $* " in *" --no-sandbox "*) exec /bin/sleep 30 ;; esac
if [ "$(id -u)" = 0 ]; then
  echo "[1215/120000.000000:ERROR:zygote_host_impl_linux.cc(100)] Running as root without --no-sandbox is not supported. See https://crbug.com/638180." >&2
  exit 1
fi
exec /bin/sleep 30
`;

test('the start line says what will end the host', FAKE_BROWSERS, async () => {
  const cases = [
    { name: 'a window', window: true, args: [], says: '(close the app window to stop)' },
    { name: 'TAVRIN_NO_WINDOW', window: false, args: [], says: '(no window: open the address in a browser; the host ends when that page has closed, or after 3 idle hours)' },
    { name: '--no-browser', window: false, args: ['--no-browser'], says: '(no window: open the address in a browser; stop the host with Ctrl-C)' },
  ];
  for (const c of cases) {
    const bin = fakePrograms({ chromium: CHROMIUM });
    const host = await startHost({ window: c.window, args: c.args, env: { PATH: bin } });
    try {
      const line = host.log().split('\n')[0];
      assert.ok(line.endsWith(`Tavrin IPTV for PC 3.0.0 on http://127.0.0.1:${host.port}/ ${c.says}`), `${c.name}: ${line}`);
      assert.strictEqual(/opened chromium/.test(host.log()), c.window, c.name);
    } finally {
      await host.stop();
    }
  }
});

test('run as root, the browser gets --no-sandbox and the log says so; as anyone else it keeps its sandbox', FAKE_BROWSERS, async () => {
  const bin = fakePrograms({ chromium: CHROMIUM });
  const host = await startHost({ window: true, env: { PATH: bin } });
  try {
    await waitFor(() => fs.existsSync(path.join(bin, 'chromium.args')), 3000, 'the browser');
    await sleep(300);
    const args = fs.readFileSync(path.join(bin, 'chromium.args'), 'utf8').trim().split('\n');
    assert.strictEqual(args.includes('--no-sandbox'), root);
    assert.strictEqual(/Z running as root: the browser's sandbox is off \(--no-sandbox\)\n/.test(host.log()), root);
    assert.ok(!/browser ended/.test(host.log()), 'the window stays open');
  } finally {
    await host.stop();
  }
});

test('a browser that ends within seconds: its exit status and last lines are logged', FAKE_BROWSERS, async () => {
  const says = (lines, code) => `#!/bin/sh\n${lines.map((l) => `echo '${l}' >&2`).join('\n')}\nexit ${code}\n`;
  const cases = [
    { name: 'refuses with a message', script: says(['line 1', 'line 2', 'line 3', 'line 4', 'line 5', 'Missing X server or $DISPLAY'], 1),
      line: /Z browser ended after \d+ ms \(exit code 1\): line 2 \| line 3 \| line 4 \| line 5 \| Missing X server or \$DISPLAY\n/ },
    { name: 'hands over quietly', script: says([], 0), line: /Z browser ended after \d+ ms \(exit code 0\)\n/ },
    { name: 'is killed', script: '#!/bin/sh\necho "about to crash" >&2\nkill -9 $$\n', line: /Z browser ended after \d+ ms \(signal 9\): about to crash\n/ },
  ];
  for (const c of cases) {
    const bin = fakePrograms({ chromium: c.script });
    const host = await startHost({ window: true, localAppData: tempDir('tavrin-first-'), env: { PATH: bin } });
    try {
      await waitFor(() => c.line.test(host.log()), 5000, c.name);
      assert.ok(host.running(), c.name + ': the host serves on');
    } finally {
      await host.stop();
    }
  }
});

// Nothing of the browser's own over the picture: no full-screen notice (kiosk),
// no bar about --no-sandbox as root, no offer to save the sign-in's password
// (the profile's preferences, kept with whatever else the browser wrote).
test('the window: kiosk, no warning bar, and a profile that never offers to save passwords', FAKE_BROWSERS, async () => {
  const cases = [
    { name: 'a first start', before: null, after: { credentials_enable_service: false, profile: { password_manager_enabled: false } } },
    { name: 'a profile in use', before: '{"browser":{"w":1},"credentials_enable_service":true,"profile":{"name":"x"}}',
      after: { browser: { w: 1 }, credentials_enable_service: false, profile: { name: 'x', password_manager_enabled: false } } },
    { name: 'a profile left broken', before: '{"browser":', after: '{"browser":' },
  ];
  for (const c of cases) {
    const bin = fakePrograms({ chromium: CHROMIUM });
    const data = tempDir('tavrin-first-');
    const prefs = path.join(data, 'TavrinIPTV', 'chrome-profile', 'Default', 'Preferences');
    if (c.before !== null) {
      fs.mkdirSync(path.dirname(prefs), { recursive: true });
      fs.writeFileSync(prefs, c.before);
    }
    const host = await startHost({ window: true, localAppData: data, env: { PATH: bin } });
    try {
      await waitFor(() => fs.existsSync(path.join(bin, 'chromium.args')), 3000, 'the browser');
      await sleep(300);
      const args = fs.readFileSync(path.join(bin, 'chromium.args'), 'utf8').trim().split('\n');
      assert.deepStrictEqual([args.includes('--kiosk'), args.includes('--start-fullscreen'), args.includes('--test-type')],
        [true, true, root], c.name);
      const text = fs.readFileSync(prefs, 'utf8');
      if (typeof c.after === 'string') assert.strictEqual(text, c.after, c.name);
      else assert.deepStrictEqual(JSON.parse(text), c.after, c.name);
    } finally {
      await host.stop();
    }
  }
});
