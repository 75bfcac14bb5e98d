'use strict';
// Volume and mute on a PC keyboard and mouse: M, + and - (both rows of
// keys), the wheel over the picture, the volume mark, and the volume kept
// across a restart. Screenshots of the mark in both languages go to
// tests/out/.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('fs');
const path = require('path');
const h = require('../lib/harness');

const OUT = path.join(__dirname, '..', 'out');
let provider = null;
let host = null;
let browser = null;
let page = null;

test.before(async () => {
  provider = await h.startProvider();
  host = await h.startHost();
  browser = await h.openBrowser();
  page = browser.page;
  await h.openApp(host, { page });
  await h.signIn(page, provider);
});

test.after(async () => {
  if (browser) await browser.close();
  await Promise.all([host && host.stop(), provider && provider.stop()]);
});

async function playChannel() {
  await page.evaluate(() => {
    IPTV.settings.liveFormat = 'ts';
    IPTV.player.play(IPTV.liveItem({ stream_id: 1, name: 'Channel 1', num: 1 }), null, 0, { from: 'browse' });
  });
  return h.waitForState(page, (s) => s && s.player && s.player.started);
}

// What the page shows and plays: the element's volume in percent, its
// mute, and the volume mark's text when it shows.
function heard() {
  return page.evaluate(() => {
    const v = document.getElementById('video');
    const mark = document.getElementById('volMark');
    return { volume: Math.round(v.volume * 100), muted: v.muted, mark: mark.hidden ? null : mark.textContent };
  });
}

async function wheel(dy) {
  await page.mouse.move(960, 400);
  await page.mouse.wheel(0, dy);
  await h.sleep(250);   // one wheel step per gap
}

test('M, + and -, the keypad and the wheel set the volume, shown and kept', async (t) => {
  await h.step(t, page, async () => {
    await playChannel();
    assert.deepStrictEqual(await heard(), { volume: 100, muted: false, mark: null });
    const rows = [
      // what, then volume, muted, mark
      [() => h.press(page, 'm'), 100, true, 'Muted'],
      [() => h.press(page, 'M'), 100, false, '100%'],
      [() => h.press(page, '-', 3), 70, false, '70%'],
      [() => h.press(page, 'NumpadSubtract'), 60, false, '60%'],
      [() => h.press(page, 'NumpadAdd'), 70, false, '70%'],
      [() => h.press(page, '+'), 80, false, '80%'],
      [() => h.press(page, '='), 90, false, '90%'],
      [() => h.press(page, '+', 3), 100, false, '100%'],       // never above 100
      [() => wheel(100), 90, false, '90%'],
      [() => wheel(100), 80, false, '80%'],
      [() => wheel(-100), 90, false, '90%'],
      [() => h.press(page, 'm'), 90, true, 'Muted'],
      [() => h.press(page, '-'), 80, false, '80%'],            // a step unmutes
      [() => h.press(page, 'm'), 80, true, 'Muted'],
    ];
    for (const [act, volume, muted, mark] of rows) {
      await act();
      assert.deepStrictEqual(await heard(), { volume, muted, mark }, `${act} -> ${volume} ${muted}`);
    }
    // The keypad's + and - are not digits: no channel number is being typed,
    // and the channel still plays; digits still type a number.
    assert.strictEqual(await page.evaluate(() => document.getElementById('numBox').hidden), true);
    const s = await h.appState(page);
    assert.deepStrictEqual([s.player.id, s.player.volume, s.player.muted], [1, 80, true]);
    await h.press(page, '2');
    assert.strictEqual(await page.evaluate(() => document.getElementById('numBox').textContent), '2');
    await h.press(page, 'Escape');

    // The mark leaves by itself.
    await page.waitForFunction(() => document.getElementById('volMark').hidden, null, { timeout: 5000 });

    // A restart keeps the volume and the mute.
    await page.reload({ waitUntil: 'load' });
    await page.waitForFunction(() => IPTV.screen === 'browse', null, { timeout: 60000 });
    await playChannel();
    assert.deepStrictEqual(await heard(), { volume: 80, muted: true, mark: null });
    await h.press(page, 'm');
    assert.deepStrictEqual(await heard(), { volume: 80, muted: false, mark: '80%' });
  });
});

test('the volume mark in both languages sits in the picture\'s top corner', async (t) => {
  await h.step(t, page, async () => {
    fs.mkdirSync(OUT, { recursive: true });
    for (const lang of ['en', 'ar']) {
      await page.evaluate((l) => { IPTV.settings.lang = l; IPTV.app.applyLang(); }, lang);
      for (const key of ['-', 'm']) {
        await h.press(page, key);
        const box = await page.evaluate(() => {
          const r = document.getElementById('volMark').getBoundingClientRect();
          return { left: r.left, right: r.right, top: r.top, bottom: r.bottom, text: document.getElementById('volMark').textContent };
        });
        assert.ok(box.top >= 0 && box.bottom < 300 && box.left >= 0 && box.right <= 1920, JSON.stringify(box));
        // English on the right, Arabic mirrored on the left
        if (lang === 'en') assert.ok(box.left > 1400, JSON.stringify(box));
        else assert.ok(box.right < 520, JSON.stringify(box));
        assert.strictEqual(box.text, key === 'm' ? (lang === 'en' ? 'Muted' : 'صامت') : /\d+%/.exec(box.text)[0]);
        await page.screenshot({ path: path.join(OUT, `volume-${key === 'm' ? 'muted' : 'level'}-${lang}.png`) });
        if (key === 'm') await h.press(page, 'm');
      }
    }
  });
});
