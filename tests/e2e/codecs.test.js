'use strict';
// Live channels in formats Chromium cannot decode, played in Chromium
// through the real host: AC-3 beside AAC plays with picture and sound once
// the relay has removed the AC-3 track, AC-3 alone and MPEG-2 play
// converted by the host, and where the host converts nothing an MPEG-2
// channel is named as such to the viewer.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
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

const playsWithSoundAndPicture = () => h.decodesSoundAndPicture(page);

test('H.264 + AC-3 + AAC plays with picture and sound', async (t) => h.step(t, page, async () => {
  assert.ok(await playNamed('AC-3 + AAC') >= 0);
  await playsWithSoundAndPicture();
  const said = await h.request(host.port, '/media?u=' + encodeURIComponent(`${provider.url}/live/demo/demo/23.ts`));
  assert.strictEqual(said.body.toString(), 'video=h264;audio=ac3,aac');
}));

test('channels nothing can filter play converted, and the info panel says so', async (t) => h.step(t, page, async () => {
  const cases = [
    ['AC-3 only', 25, 'video=h264;audio=ac3;converted=sound', 'Converted sound'],
    ['MPEG-2 + MP2', 26, 'video=mpeg2;audio=mp2;converted=sound,picture', 'Converted sound and picture'],
  ];
  for (const [name, id, media, mark] of cases) {
    assert.ok(await playNamed(name) >= 0, name);
    await playsWithSoundAndPicture();
    const said = await h.request(host.port, '/media?u=' + encodeURIComponent(`${provider.url}/live/demo/demo/${id}.ts`));
    assert.strictEqual(said.body.toString(), media);
    // The info head, on the quick panel or above the control bar, whichever is up.
    await h.press(page, 'F3');  // yellow: the info panel
    await page.waitForFunction((want) => ['osd', 'ctrl'].some((id) => {
      const box = document.getElementById(id), el = box && box.querySelector('.osd-converted');
      return el && !box.hidden && el.textContent === want;
    }), mark, { timeout: 10000, polling: 100 });
    const toast = await page.evaluate(() => { const el = document.getElementById('toast'); return el && !el.hidden ? el.textContent : ''; });
    assert.doesNotMatch(toast, /cannot play/, name);
  }
}));

test('HLS channels in these formats play through hls.js with picture and sound', async (t) => h.step(t, page, async () => {
  await page.evaluate(() => { IPTV.settings.liveFormat = 'm3u8'; });
  t.after(() => page.evaluate(() => { IPTV.settings.liveFormat = 'auto'; }));
  for (const name of ['AC-3 only (HLS)', 'AC-3 + AAC (HLS)', 'MPEG-2 + MP2 (HLS)']) {
    const lines = await page.evaluate(() => IPTV.diagLines.length);
    assert.ok(await playNamed(name) >= 0, name);
    await playsWithSoundAndPicture();
    const said = await page.evaluate((from) => IPTV.diagLines.slice(from).filter((l) => / pc: play /.test(l)), lines);
    assert.match(said.join('\n'), /pc: play hls/, name);
  }
}));

test('where no conversion is free, an MPEG-2 channel names its format', async (t) => h.step(t, page, async () => {
  const bare = await h.startHost({ env: { TAVRIN_CONVERSIONS: '0' } });
  t.after(() => bare.stop());
  await h.openApp(bare, { page });
  await h.signIn(page, provider, { lang: 'en' });
  assert.ok(await playNamed('MPEG-2 + MP2') >= 0);
  // Said once, on the player's card (no toast repeating it above).
  await page.waitForSelector('#extBox:not([hidden]) .x-why', { timeout: 20000 });
  assert.strictEqual(await page.textContent('#extBox .x-why'), 'This channel uses MPEG-2 video, which this browser cannot play.');
  assert.ok(await page.evaluate(() => document.getElementById('toast').hidden || !/MPEG-2/.test(document.getElementById('toast').textContent)));
}));

test('a format nothing here converts offers the external player, by keys and by pointer', { skip: h.target.windows && 'players on PATH: Linux only' }, async (t) => h.step(t, page, async () => {
  const bin = h.fakePrograms({ vlc: '#!/bin/sh\nprintf "%s\\n" "$@" > "$0.tmp" && /bin/mv "$0.tmp" "$0.args"\n' });
  const bare = await h.startHost({ env: { TAVRIN_CONVERSIONS: '0', PATH: bin + ':/usr/bin:/bin' } });
  t.after(() => bare.stop());
  await h.openApp(bare, { page });
  await h.signIn(page, provider, { lang: 'en' });
  assert.ok(await playNamed('MPEG-2 + MP2') >= 0);
  await page.waitForSelector('#extBox:not([hidden]) .x-open', { timeout: 20000 });
  assert.strictEqual(await page.textContent('#extBox .x-why'), 'This channel uses MPEG-2 video, which this browser cannot play.');
  await h.press(page, 'Enter');
  await page.waitForFunction(() => document.querySelector('#extBox .x-state').textContent === 'Opened in vlc', null, { timeout: 10000 });
  const args = path.join(bin, 'vlc.args');
  await h.waitFor(() => fs.existsSync(args), 5000, 'vlc started');
  assert.deepStrictEqual(fs.readFileSync(args, 'utf8').trim().split('\n'), [`${provider.url}/live/demo/demo/26.ts`]);
  // A program named in Settings that is not there says so.
  await page.evaluate(() => { IPTV.settings.externalPlayer = '/nonexistent/player'; });
  t.after(() => page.evaluate(() => { IPTV.settings.externalPlayer = ''; }));
  await page.click('#extBox .x-open');
  await page.waitForFunction(() => document.querySelector('#extBox .x-state').textContent ===
    'The external player named in Settings was not found.', null, { timeout: 10000 });
}));

test('a conversion this machine cannot keep up with names the format on the card', async (t) => h.step(t, page, async () => {
  const slow = await h.startHost({ env: { TAVRIN_TEST_BEHIND_MS: '1' } });
  t.after(() => slow.stop());
  await h.openApp(slow, { page });
  await h.signIn(page, provider, { lang: 'en' });
  assert.ok(await playNamed('AC-3 only') >= 0);
  await page.waitForSelector('#extBox:not([hidden]) .x-open', { timeout: 20000 });
  assert.strictEqual(await page.textContent('#extBox .x-why'),
    'This channel’s Dolby Digital (AC-3) is too heavy for this computer to convert in time.');
}));
