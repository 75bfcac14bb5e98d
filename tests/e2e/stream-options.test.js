'use strict';
// A playlist stream's own headers through the page: the player registers
// them with the host before the address plays, the stream (and an HLS
// stream's segments) reaches its server with them, and the neighbour played
// next goes without.
const test = require('node:test');
const assert = require('node:assert');
const h = require('../lib/harness');

test('the player sends a stream its own headers, and its neighbour none', async (t) => {
  const provider = await h.startProvider();
  const host = await h.startHost();
  try {
    await h.withBrowser(t, async ({ page }) => {
      await h.openApp(host, { page });
      await h.signIn(page, provider);
      const g = provider.url + '/guarded';
      const play = (url, headers) => page.evaluate(({ url, headers }) => {
        IPTV.player.play(IPTV.liveItem({ stream_id: url, name: 'Guarded', _url: url, _headers: headers }), null, 0, { from: 'browse' });
      }, { url, headers });
      const seen = (p) => provider.guardedRequests().filter((r) => r.path === p);

      provider.clearGuardedRequests();
      await play(g + '/cookie/stream.ts', [['Cookie', 'sid=s3cr3t-cookie']]);
      await h.waitFor(() => seen('/guarded/cookie/stream.ts').length > 0, 15000, 'the guarded stream');
      assert.ok(seen('/guarded/cookie/stream.ts').every((r) => r.cookie === 'sid=s3cr3t-cookie'));

      await play(g + '/open/stream.ts');
      await h.waitFor(() => seen('/guarded/open/stream.ts').length > 0, 15000, 'the neighbour');
      assert.ok(seen('/guarded/open/stream.ts').every((r) => r.cookie === '' && r.referer === ''));

      provider.clearGuardedRequests();
      await play(g + '/hls/index.m3u8', [['Cookie', 'hls=s3cr3t-hls']]);
      await h.waitFor(() => seen('/guarded/hls/1.ts').length > 0, 15000, 'a segment of the guarded HLS stream');
      assert.ok(provider.guardedRequests().every((r) => r.cookie === 'hls=s3cr3t-hls'));
      await page.evaluate(() => IPTV.player.close());

      // The account's User-Agent from Settings: every stream of the account
      // gets it, unless the playlist names the stream's own.
      await page.waitForSelector('.dtile[data-id="settings"]', { state: 'attached' });
      await page.$eval('.dtile[data-id="settings"]', (e) => e.click());
      await h.waitForState(page, (st) => st.tab === 'settings');
      await page.$eval('#settingsPane .srow[data-row="10"]', (e) => e.click());
      assert.strictEqual(await page.evaluate(() => document.activeElement.id), 'fGuide');
      await page.keyboard.type('TavrinTest/1.0 (guarded)');
      await h.press(page, 'Enter');
      assert.strictEqual(await page.isHidden('#guideBox'), true);
      provider.clearGuardedRequests();
      await play(g + '/ua/stream.ts');
      await h.waitFor(() => seen('/guarded/ua/stream.ts').length > 0, 15000, 'the stream guarded by user agent');
      assert.ok(seen('/guarded/ua/stream.ts').every((r) => r.ua === 'TavrinTest/1.0 (guarded)'));
      await play(g + '/pipe/stream.ts', [['User-Agent', 'Pipe Agent/2'], ['Referer', 'https://pipe.example/a b']]);
      await h.waitFor(() => seen('/guarded/pipe/stream.ts').length > 0, 15000, 'the stream with its own user agent');
      assert.ok(seen('/guarded/pipe/stream.ts').every((r) => r.ua === 'Pipe Agent/2'));
      await page.evaluate(() => IPTV.player.close());
      // Emptied, the browser's own again.
      await page.$eval('#settingsPane .srow[data-row="10"]', (e) => e.click());
      await page.fill('#fGuide', '');
      await h.press(page, 'Enter');
      assert.strictEqual(await page.evaluate(() => IPTV.accountAgent()), '');
    });
  } finally {
    await host.stop();
    await provider.stop();
  }
});
