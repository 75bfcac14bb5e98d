'use strict';
// Every kind of stream the sample provider sends plays in real Chromium
// through the host's relay, with the engine the app uses for it: mpegts.js
// for live .ts, hls.js for the four HLS flavours, the browser for films.
const test = require('node:test');
const assert = require('node:assert');
const h = require('../lib/harness');

test('the provider\'s streams play in Chromium through the host', async (t) => {
  const provider = await h.startProvider();
  const host = await h.startHost();
  t.after(() => Promise.all([host.stop(), provider.stop()]));
  await host.allowServer(provider.url);
  await h.withBrowser(t, async ({ page }) => {
    await h.openApp(host, { page });
    await page.evaluate(() => Promise.all(['/lib/hls.min.js', '/lib/mpegts.js'].map((src) => new Promise((resolve, reject) => {
      const s = document.createElement('script');
      s.src = src;
      s.onload = resolve;
      s.onerror = () => reject(new Error(`${src} did not load`));
      document.head.appendChild(s);
    }))));
    const live = `${provider.url}/live/demo/demo`;
    const cases = [
      ['ts', `${live}/1.ts`],
      ['hls', `${live}/1.m3u8`],
      ['hls', `${live}/9.m3u8`],    // master playlist with one variant
      ['hls', `${live}/10.m3u8`],   // AES-128
      ['hls', `${live}/11.m3u8`],   // fMP4 with #EXT-X-MAP
      ['file', `${provider.url}/movie/demo/demo/5001.mp4`],
      ['file', `${provider.url}/movie/demo/demo/5002.mkv`],
      ['file', `${provider.url}/series/demo/demo/9001051.mp4`],
    ];
    for (const [kind, url] of cases) {
      const r = await page.evaluate(({ kind, url }) => new Promise((resolve) => {
        /* global Hls, mpegts */
        const v = document.createElement('video');
        v.muted = true;
        document.body.appendChild(v);
        const errors = [];
        let player = null;
        if (kind === 'hls') {
          player = new Hls();
          player.on(Hls.Events.ERROR, (e, d) => { if (d.fatal) errors.push(`hls ${d.details}`); });
          player.attachMedia(v);
          player.loadSource(`/hls?u=${encodeURIComponent(url)}`);
        } else if (kind === 'ts') {
          player = mpegts.createPlayer({ type: 'mpegts', isLive: true, url: `${location.origin}/p?u=${encodeURIComponent(url)}` },
            { enableWorker: true, lazyLoad: false });
          player.on(mpegts.Events.ERROR, (a, b) => errors.push(`mpegts ${a} ${b}`));
          player.attachMediaElement(v);
          player.load();
        } else {
          v.src = `/p?u=${encodeURIComponent(url)}`;
        }
        v.addEventListener('error', () => errors.push(`video error ${v.error && v.error.code}`));
        v.play().catch(() => {});
        const t0 = Date.now();
        const timer = setInterval(() => {
          if (v.currentTime < 1.5 && !errors.length && Date.now() - t0 < 20000) return;
          clearInterval(timer);
          const out = { played: v.currentTime >= 1.5, width: v.videoWidth, errors };
          try { if (player) player.destroy(); } catch (_) { /* already gone */ }
          v.remove();
          resolve(out);
        }, 100);
      }), { kind, url });
      assert.deepStrictEqual(r, { played: true, width: 640, errors: [] }, `${kind} ${url}`);
    }
  });
});
