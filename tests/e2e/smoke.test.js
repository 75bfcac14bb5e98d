'use strict';
// The page comes up in real Chromium from the real host, the player library
// loads from /lib/, and an endless live stream of the sample provider flows
// through the host's relay.
const test = require('node:test');
const assert = require('node:assert');
const h = require('../lib/harness');

test('the host serves the page in Chromium and /lib/hls.min.js loads in it', async (t) => {
  const host = await h.startHost();
  t.after(() => host.stop());
  await h.withBrowser(t, async ({ page }) => {
    await h.openApp(host, { page });
    assert.ok(await page.evaluate(() => document.body !== null && document.readyState === 'complete'));
    const hls = await page.evaluate(() => new Promise((resolve) => {
      const report = () => resolve({
        type: typeof window.Hls,
        supported: typeof window.Hls === 'function' && window.Hls.isSupported(),
        version: window.Hls && window.Hls.version,
      });
      if (window.Hls) return report();
      const s = document.createElement('script');
      s.src = '/lib/hls.min.js';
      s.onload = report;
      s.onerror = () => resolve({ type: 'load failed' });
      document.head.appendChild(s);
      return undefined;
    }));
    assert.deepStrictEqual(hls, { type: 'function', supported: true, version: '1.5.13' });
  });
});

test('a live .ts stream of the provider flows through /p for as long as it is read', async (t) => {
  const provider = await h.startProvider();
  const host = await h.startHost();
  t.after(() => Promise.all([host.stop(), provider.stop()]));
  await host.allowServer(provider.url);
  const target = `${provider.url}/live/demo/demo/1.ts`;
  const r = await h.fetchFor(`${host.origin}/p?u=${encodeURIComponent(target)}`, 4000);
  assert.strictEqual(r.status, 200);
  assert.strictEqual(r.first[0], 0x47, 'MPEG-TS sync byte');
  assert.ok(!r.ended, 'the relay must not end an endless stream');
  const late = r.chunks.filter((c) => c.at > 2500).reduce((n, c) => n + c.size, 0);
  assert.ok(late > 20000, `data kept coming after 2.5 s (${late} bytes)`);
  assert.ok(r.bytes > 250000, `about 3 s ahead plus real time (${r.bytes} bytes)`);
});
