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
    });
  } finally {
    await host.stop();
    await provider.stop();
  }
});
