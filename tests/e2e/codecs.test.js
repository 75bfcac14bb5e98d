'use strict';
// Live channels in formats Chromium cannot decode, played in Chromium
// through the real host: AC-3 beside AAC plays with picture and sound once
// the relay has removed the AC-3 track, and an MPEG-2 channel is named as
// such to the viewer.
const test = require('node:test');
const assert = require('node:assert');
const h = require('../lib/harness');

let provider, host, browser, page;

test.before(async () => {
  provider = await h.startProvider();
  host = await h.startHost();
  browser = await h.openBrowser();
  page = browser.page;
  await h.openApp(host, { page });
  await h.signIn(page, provider, { lang: 'en' });
});

test.after(async () => {
  if (browser) await browser.close();
  await Promise.all([host && host.stop(), provider && provider.stop()]);
});

// Plays the channel of the codecs category with this name, as the browse screen would.
function playNamed(name) {
  return page.evaluate((want) => new Promise((resolve) => {
    IPTV.loadItems('live', '7', (err, list) => {
      const i = list.findIndex((c) => c.name === want);
      IPTV.player.play(list[i], list, i, { from: 'browse', catId: '7' });
      resolve(i);
    });
  }), name);
}

function decoded() {
  return page.evaluate(() => {
    const v = document.getElementById('video');
    return { audio: v.webkitAudioDecodedByteCount, video: v.webkitVideoDecodedByteCount, t: v.currentTime };
  });
}

test('H.264 + AC-3 + AAC plays with picture and sound', async (t) => h.step(t, page, async () => {
  assert.ok(await playNamed('AC-3 + AAC') >= 0);
  await page.waitForFunction(() => {
    const v = document.getElementById('video');
    return v.currentTime > 0.5 && v.webkitAudioDecodedByteCount > 0 && v.webkitVideoDecodedByteCount > 0;
  }, null, { timeout: 20000, polling: 100 });
  const first = await decoded();
  await page.waitForFunction((was) => {
    const v = document.getElementById('video');
    return v.currentTime > was.t + 1 && v.webkitAudioDecodedByteCount > was.audio && v.webkitVideoDecodedByteCount > was.video;
  }, first, { timeout: 20000, polling: 100 });
  const said = await h.request(host.port, '/media?u=' + encodeURIComponent(`${provider.url}/live/demo/demo/23.ts`));
  assert.strictEqual(said.body.toString(), 'video=h264;audio=ac3,aac');
}));

test('an MPEG-2 channel names its format', async (t) => h.step(t, page, async () => {
  assert.ok(await playNamed('MPEG-2 + MP2') >= 0);
  await page.waitForFunction(() => {
    const el = document.getElementById('toast');
    return el && !el.hidden && /MPEG-2 video/.test(el.textContent);
  }, null, { timeout: 20000, polling: 100 });
  const text = await page.evaluate(() => document.getElementById('toast').textContent);
  assert.strictEqual(text, 'This channel uses MPEG-2 video, which this browser cannot play.');
}));
