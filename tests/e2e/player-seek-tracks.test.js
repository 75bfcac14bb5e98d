'use strict';
// Accelerating seek, the audio, subtitle and picture menus, and the
// next-episode card, end to end: Chromium (started like the app window, with
// the AudioVideoTracks feature), the real host and the sample provider. One
// provider, host and browser serve the whole file.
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
  await require('../../tools/media').ensureLongFilm();
  provider = await h.startProvider();
  host = await h.startHost();
  browser = await h.openBrowser();
  page = browser.page;
  await h.openApp(host, { page });
  await h.signIn(page, provider);
  await h.recordToasts(page);
  fs.mkdirSync(OUT, { recursive: true });
});

test.after(async () => {
  if (browser) await browser.close();
  await Promise.all([host && host.stop(), provider && provider.stop()]);
});

async function step(t, fn) {
  try {
    await fn();
  } catch (e) {
    const file = path.join(OUT, `player-seek-tracks-${t.name.replace(/[^A-Za-z0-9._-]+/g, '_').slice(0, 60)}.png`);
    await page.screenshot({ path: file }).catch(() => {});
    e.message += `\n(screenshot: ${file})\nsupport log:\n` +
      await page.evaluate(() => IPTV.diagLines.slice(-20).join('\n')).catch(() => '');
    throw e;
  }
}

function playFilm(id, ext, url) {
  return page.evaluate(([i, e, u]) => {
    window.toasts = [];
    IPTV.player.play(IPTV.vodItem({ stream_id: Number(i) || i, name: 'Film ' + i, container_extension: e, _url: u }), null, 0, { from: 'browse' });
  }, [id, ext, url]);
}
const player = async () => (await h.appState(page)).player;
const started = (ms = 20000) => h.waitForState(page, (s) => s && s.player && s.player.started && s.player.time > 0.3, ms);
async function closePlayer() { await page.evaluate(() => { if (IPTV.player.state()) IPTV.player.close(); }); }
async function hideBar() {
  for (let i = 0; i < 3 && (await player()).bar; i++) { await h.press(page, 'Escape'); await h.sleep(100); }
}
const pressButton = (id) => h.pressBarButton(page, id);
const menuLabels = () => page.evaluate(() => [...document.querySelectorAll('#menu .mopt')].map((o) =>
  (o.classList.contains('sel') ? '*' : '') + o.querySelector('.m-label').textContent));

// The two audio tracks of the sample film are tones of 440 and 660 Hz.
const waitTone = (hz, what) => h.waitTone(page, hz, what);

test('accelerating seek: five quick presses preview 1:30 ahead and jump a second later', async (t) => {
  await step(t, async () => {
    await playFilm('long', 'mp4', `${provider.url}/media/long.mp4`);
    await started();
    // Paused at 10:00, so the distances are exact.
    await h.press(page, 'Space');
    await page.evaluate(() => { document.getElementById('video').currentTime = 600; });
    await h.waitForState(page, (s) => s.player.paused && Math.abs(s.player.time - 600) < 0.1);
    await h.press(page, 'ArrowRight', 5, 60);
    const s = await player();
    assert.strictEqual(s.seek, 690);
    assert.strictEqual(await page.evaluate(() => document.querySelector('#ctrl .c-tip').textContent), '11:30  (+1:30)');
    assert.strictEqual(await page.evaluate(() => document.querySelector('#ctrl .c-mark').hidden), false);
    assert.ok(Math.abs(s.time - 600) < 0.5, 'no jump while the presses go on');
    await page.screenshot({ path: path.join(OUT, 'player-seek-en.png') });
    const after = await h.waitForState(page, (st) => st.player.seek === null && Math.abs(st.player.time - 690) < 0.5, 4000);
    assert.ok(after.player.time > 689);
    assert.strictEqual(await page.evaluate(() => document.querySelector('#ctrl .c-tip').hidden), true);

    // A change of direction starts small again, from the running target.
    await h.press(page, 'ArrowRight', 2, 60);
    await h.press(page, 'ArrowLeft');
    assert.strictEqual((await player()).seek, 700);
    await h.waitForState(page, (st) => st.player.seek === null && Math.abs(st.player.time - 700) < 0.5, 4000);

    // OK jumps at once; Back drops the target and stays.
    await h.press(page, 'ArrowLeft', 4, 60);
    await h.press(page, 'Enter');
    let st = await player();
    assert.strictEqual(st.seek, null);
    await h.waitForState(page, (x) => Math.abs(x.player.time - 640) < 0.5, 3000);
    await h.press(page, 'ArrowLeft', 2, 60);
    await h.press(page, 'Escape');
    await h.sleep(1300);
    st = await player();
    assert.ok(st.seek === null && Math.abs(st.time - 640) < 0.5, JSON.stringify(st));
    // Far presses stop 3 s before the end and at 0:00.
    await h.press(page, 'ArrowRight', 14, 60);
    const end = await page.evaluate(() => document.getElementById('video').duration - 3);
    assert.strictEqual((await player()).seek, end);
    await h.press(page, 'Escape');
    await h.press(page, 'ArrowLeft', 12, 60);
    assert.strictEqual((await player()).seek, 0);
    await h.press(page, 'Escape');
    await closePlayer();
  });
});

test('audio tracks of a file and of HLS are listed and switched; subtitles where there are any', async (t) => {
  await step(t, async () => {
    const rows = [
      // film, ext, menu labels (* in force), tone before, tone after choosing the second
      ['5012', 'mp4', ['*English', 'Arabic']],
      ['5011', 'mkv', ['*English', 'Arabic']],
      ['5013', 'm3u8', ['*English', 'Arabic']],
    ];
    for (const [id, ext, labels] of rows) {
      await playFilm(id, ext);
      await started();
      await waitTone(440, `${ext} first track`);
      await pressButton('audio');
      assert.strictEqual((await player()).menu, 'audio');
      assert.deepStrictEqual(await menuLabels(), labels, ext);
      if (ext === 'mp4') await page.screenshot({ path: path.join(OUT, 'player-menu-audio-en.png') });
      await h.press(page, 'ArrowDown');
      await h.press(page, 'Enter');
      assert.strictEqual((await player()).menu, null);
      assert.strictEqual(await page.evaluate(() => window.toasts[window.toasts.length - 1]), labels[1]);
      await waitTone(660, `${ext} after choosing ${labels[1]}`);
      await pressButton('audio');
      assert.deepStrictEqual(await menuLabels(), [labels[0].slice(1), '*' + labels[1]], `${ext}: the choice is in force`);
      await h.press(page, 'Escape');

      await pressButton('subs');
      if (ext !== 'm3u8') {
        // The browser shows no subtitles of a file: nothing to choose.
        assert.strictEqual((await player()).menu, null);
        assert.strictEqual(await page.evaluate(() => window.toasts[window.toasts.length - 1]), 'No other choices in this video');
      } else {
        assert.deepStrictEqual(await menuLabels(), ['*Off', 'Arabic']);
        await page.screenshot({ path: path.join(OUT, 'player-menu-subs-en.png') });
        await h.press(page, 'ArrowDown');
        await h.press(page, 'Enter');
        await page.waitForFunction(() => {
          const tt = [...document.getElementById('video').textTracks].find((x) => x.kind === 'subtitles');
          return tt && tt.mode === 'showing' && tt.cues && tt.cues.length > 0;
        }, null, { timeout: 10000 });
      }
      await closePlayer();
    }
  });
});

test('the picture size chosen for one film applies to the next', async (t) => {
  await step(t, async () => {
    await playFilm('5001', 'mp4');
    await started();
    assert.strictEqual((await player()).aspect, 'ar-fit');
    await pressButton('aspect');
    assert.deepStrictEqual(await menuLabels(), ['*Original', 'Fill screen', 'Zoom']);
    await page.screenshot({ path: path.join(OUT, 'player-menu-aspect-en.png') });
    await h.press(page, 'ArrowDown', 2);
    await h.press(page, 'Enter');
    assert.strictEqual((await player()).aspect, 'ar-zoom');
    await closePlayer();
    await playFilm('5003', 'mp4');
    assert.strictEqual((await player()).aspect, 'ar-zoom');
    assert.strictEqual(await page.evaluate(() => JSON.parse(localStorage.getItem('iptv.settings')).aspect), 'zoom');
    const r = await page.evaluate(() => document.getElementById('video').getBoundingClientRect());
    assert.deepStrictEqual([r.left, r.top, r.width, r.height], [-240, -135, 2400, 1350]);
    await page.evaluate(() => { IPTV.settings.aspect = 'fit'; IPTV.saveSettings(); });
    await closePlayer();
  });
});

test('the next-episode card: the next episode at the end; after Back the series page on that season', async (t) => {
  await step(t, async () => {
    // The series page plays the last episode of season 1 once its details are in.
    await page.evaluate(() => {
      IPTV.details.openSeries(IPTV.seriesItem({ series_id: 9001, name: 'Desert Tales' }), '9001054');
    });
    await started();
    let s = await h.waitForState(page, (x) => x.player && x.player.next, 10000);
    assert.strictEqual(String(s.player.id), '9001054');
    const cardText = await page.evaluate(() => document.getElementById('nextCard').textContent);
    assert.match(cardText, /^Next episodeS2 E1 · .+ S02E01in \d+ s · OK to play now$/);
    await page.screenshot({ path: path.join(OUT, 'player-next-card-en.png') });
    // The end of the episode starts the first of season 2.
    await page.evaluate(() => { const v = document.getElementById('video'); v.currentTime = v.duration - 1.5; });
    s = await h.waitForState(page, (x) => x.player && String(x.player.id) === '9001101' && x.player.started, 15000);
    assert.strictEqual(s.screen, 'player');
    // Back on its card: the episode ends the playback and the page shows season 2.
    await hideBar();
    await h.waitForState(page, (x) => x.player.next, 10000);
    await h.press(page, 'Escape');
    s = await player();
    assert.ok(s && !s.next, 'the card went away and the player stays');
    await page.evaluate(() => { const v = document.getElementById('video'); v.currentTime = v.duration - 1.5; });
    s = await h.waitForState(page, (x) => x.screen === 'seriesPage', 15000);
    assert.strictEqual(await page.evaluate(() => IPTV.details.state().season), '2');
    assert.strictEqual(await page.evaluate(() => IPTV.watched['episode:9001101']), 1);
  });
});

test('menus, seek preview and the card in Arabic', async (t) => {
  await step(t, async () => {
    await page.evaluate(() => { IPTV.settings.lang = 'ar'; IPTV.app.applyLang(); });
    await playFilm('5013', 'm3u8');
    await started();
    for (const id of ['audio', 'subs', 'aspect']) {
      await pressButton(id);
      await page.screenshot({ path: path.join(OUT, `player-menu-${id}-ar.png`) });
      await h.press(page, 'Escape');
    }
    await hideBar();
    await h.press(page, 'ArrowRight', 4, 60);
    await page.screenshot({ path: path.join(OUT, 'player-seek-ar.png') });
    await closePlayer();
    await page.evaluate(() => {
      IPTV.details.openSeries(IPTV.seriesItem({ series_id: 9002, name: 'Long Story' }), '9002051');
    });
    await started();
    await h.waitForState(page, (x) => x.player && x.player.next, 10000);
    await hideBar();
    await page.screenshot({ path: path.join(OUT, 'player-next-card-ar.png') });
    await closePlayer();
    await page.evaluate(() => { IPTV.settings.lang = 'en'; IPTV.app.applyLang(); });
  });
});
