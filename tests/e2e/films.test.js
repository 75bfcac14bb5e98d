'use strict';
// Films whose sound Chromium cannot decode (AC-3, E-AC-3, DTS), played in
// Chromium through the real host, which converts them: sound and picture are
// decoded from the start and after a seek, the time line and the length are
// the film's, resume starts where the viewer left, the audio menu lists the
// film's own tracks and its text subtitles show in film time.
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
  await h.recordToasts(page);
});

test.after(async () => {
  if (browser) await browser.close();
  await Promise.all([host && host.stop(), provider && provider.stop()]);
});

function playFilm(id, ext) {
  return page.evaluate(([i, e]) => {
    window.toasts = [];
    IPTV.player.play(IPTV.vodItem({ stream_id: Number(i), name: 'Film ' + i, container_extension: e }), null, 0, { from: 'browse' });
  }, [id, ext]);
}
// A failure shows the element's state and the page's and the host's last
// log lines: a conversion that failed or ended early says why there.
const step = (t, fn) => h.step(t, page, () => fn().catch(async (e) => {
  e.message += '\nvideo: ' + await page.evaluate(() => {
    const v = document.querySelector('video');
    const b = [];
    for (let i = 0; i < v.buffered.length; i++) b.push(v.buffered.start(i).toFixed(2) + '-' + v.buffered.end(i).toFixed(2));
    return `time ${v.currentTime} of ${v.duration}, ready ${v.readyState}, network ${v.networkState}, ended ${v.ended}, buffered ${b.join(' ')}`;
  }).catch(() => '?') +
    '\npage: ' + await page.evaluate(() => IPTV.diagLines.slice(-12).join('\n')).catch(() => '?') +
    '\nhost: ' + host.log().split('\n').slice(-20).join('\n');
  throw e;
}));
const player = async () => (await h.appState(page)).player;
async function closePlayer() { await page.evaluate(() => { if (IPTV.player.state()) IPTV.player.close(); }); }

const pressButton = (id) => h.pressBarButton(page, id);
const labels = () => page.evaluate(() => [...document.querySelectorAll('#menu .mopt')].map((o) =>
  (o.classList.contains('sel') ? '*' : '') + o.querySelector('.m-label').textContent));

// Plays until sound and picture are both decoded and time runs on; then
// the film's time as the player shows it.
async function playsWithSoundAndPicture() {
  await h.decodesSoundAndPicture(page);
  return (await player()).time;
}

// The two sound tracks of the AC-3 film are tones of 440 and 660 Hz.
const waitTone = (hz, what) => h.waitTone(page, hz, what);

test('films with AC-3, E-AC-3 and DTS play converted from the start, with their length and the mark', async (t) => step(t, async () => {
  for (const [id, ext] of [['5015', 'mkv'], ['5016', 'mp4'], ['5017', 'mkv']]) {
    await playFilm(id, ext);
    const at = await playsWithSoundAndPicture().catch((e) => { e.message += `\n(film ${id})`; throw e; });
    assert.ok(at > 1 && at < 20, `${id}: ${at}`);
    const d = await page.evaluate(() => IPTV.player.core.duration());
    assert.ok(Math.abs(d - 40) < 0.1, `${id}: the film's length, ${d}`);
    // The control bar's head.
    await h.press(page, 'ArrowDown');
    await page.waitForFunction(() => {
      const b = document.getElementById('ctrl'), el = b && b.querySelector('.osd-converted');
      return el && !b.hidden && el.textContent === 'Converted sound';
    }, null, { timeout: 10000, polling: 100 });
    await closePlayer();
  }
}));

test('a seek restarts the conversion there in film time, with its subtitles; the audio menu switches track', async (t) => step(t, async () => {
  await playFilm('5015', 'mkv');
  await playsWithSoundAndPicture();
  await waitTone(440, 'the first track');
  await page.evaluate(() => IPTV.player.core.seekTo(25));
  // From the key picture at 24 s, in film time, with sound and picture again.
  const at = await playsWithSoundAndPicture();
  assert.ok(at > 25 && at < 35, `after the seek: ${at}`);

  // The film's text subtitles, shown in film time: cue n runs from 5(n-1) to 5(n-1)+4 s.
  await pressButton('subs');
  assert.deepStrictEqual(await labels(), ['*Off', 'Arabic']);
  await h.press(page, 'ArrowDown');
  await h.press(page, 'Enter');
  await page.waitForFunction(() => {
    const tt = [...document.getElementById('video').textTracks].find((x) => x.mode === 'showing');
    const t = IPTV.player.core.position(), n = Math.floor(t / 5) + 1;
    if (!tt || !tt.activeCues || t % 5 < 0.5 || t % 5 > 3.5) return false;
    return [...tt.activeCues].some((c) => / (\d+)$/.exec(c.text) && / (\d+)$/.exec(c.text)[1] === String(n));
  }, null, { timeout: 15000, polling: 100 });

  await pressButton('audio');
  assert.strictEqual((await player()).menu, 'audio');
  assert.deepStrictEqual(await labels(), ['*English', 'Arabic']);
  const before = (await player()).time;
  await h.press(page, 'ArrowDown');
  await h.press(page, 'Enter');
  await waitTone(660, 'after choosing Arabic');
  const after = (await player()).time;
  assert.ok(after >= before - 2.5, `the other track goes on from the same time: ${before} -> ${after}`);
  await closePlayer();
}));

test('an episode with converted sound shows the next-episode card near its end and goes on to the next', async (t) => step(t, async () => {
  await page.evaluate(() => {
    IPTV.details.openSeries(IPTV.seriesItem({ series_id: 9010, name: 'Dubbed Abroad' }), '9010051');
  });
  await playsWithSoundAndPicture();
  assert.strictEqual(String((await player()).id), '9010051');
  await page.evaluate(() => IPTV.player.core.seekTo(25));
  await h.waitForState(page, (x) => x.player && x.player.next, 20000);
  const card = await page.evaluate(() => document.getElementById('nextCard').textContent);
  assert.match(card, /^Next episodeS1 E2 · Dubbed Abroad S01E02in \d+ s · OK to play now$/);
  // The converted episode runs to its end: the next one starts by itself.
  await page.evaluate(() => IPTV.player.core.seekTo(37));
  await h.waitForState(page, (x) => x.player && String(x.player.id) === '9010052' && x.player.started, 30000);
  await closePlayer();
}));

test('a converted episode that stands still at its end without the element ending goes on to the next all the same', async (t) => step(t, async () => {
  // The browser's Media Source told of the end never passes it on: the
  // picture stops on the last frame and no end event comes.
  await page.evaluate(() => {
    window.realEndOfStream = MediaSource.prototype.endOfStream;
    MediaSource.prototype.endOfStream = function () {};
  });
  t.after(() => page.evaluate(() => { MediaSource.prototype.endOfStream = window.realEndOfStream; }));
  await page.evaluate(() => {
    IPTV.details.openSeries(IPTV.seriesItem({ series_id: 9010, name: 'Dubbed Abroad' }), '9010051');
  });
  await playsWithSoundAndPicture();
  await page.evaluate(() => IPTV.player.core.seekTo(37));
  await h.waitForState(page, (x) => x.player && String(x.player.id) === '9010052' && x.player.started, 30000);
  await closePlayer();
}));

test('resume from Continue watching starts the conversion at the saved time', async (t) => step(t, async () => {
  await page.evaluate(() => { IPTV.resumeAt['vod:5016'] = 21; });
  await playFilm('5016', 'mp4');
  const at = await playsWithSoundAndPicture();
  assert.ok(at > 20 && at < 35, `resumed at ${at}`);
  await closePlayer();
}));

test('where no conversion is free, a film names its sound format', async (t) => step(t, async () => {
  const bare = await h.startHost({ env: { TAVRIN_CONVERSIONS: '0' } });
  t.after(() => bare.stop());
  await h.openApp(bare, { page });
  await h.signIn(page, provider, { lang: 'en' });
  await playFilm('5017', 'mkv');
  await page.waitForSelector('#extBox:not([hidden]) .x-why', { timeout: 20000 });
  assert.ok((await player()).failed, 'the player says the film failed');
  assert.strictEqual(await page.textContent('#extBox .x-why'), 'This film’s sound is DTS, which this browser cannot play.');
  // OK belongs to the format's card: the failure card offers no retry beside it.
  assert.ok(await page.evaluate(() => document.querySelector('#failBox .f-keys').hidden));
}));
