'use strict';
// The player end to end: Chromium, the real host and the sample provider.
// Every kind of stream starts through the player with the engine meant for
// it, films resume and save where they were left, and failures end in the
// player's texts. One provider, host and browser serve the whole file.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('fs');
const path = require('path');
const h = require('../lib/harness');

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
});

test.after(async () => {
  if (browser) await browser.close();
  await Promise.all([host && host.stop(), provider && provider.stop()]);
});

// Runs fn; a failure leaves a screenshot in tests/out/.
async function step(t, fn) {
  try {
    await fn();
  } catch (e) {
    const dir = path.join(__dirname, '..', 'out');
    fs.mkdirSync(dir, { recursive: true });
    const file = path.join(dir, `player-${t.name.replace(/[^A-Za-z0-9._-]+/g, '_').slice(0, 80)}.png`);
    await page.screenshot({ path: file }).catch(() => {});
    e.message += `\n(screenshot: ${file})\nsupport log:\n${await supportLog()}`;
    throw e;
  }
}

function supportLog() {
  return page.evaluate(() => IPTV.diagLines.slice(-30).join('\n')).catch(() => '');
}

// Plays an item made from a provider row: 'live:1', 'vod:5001:mp4',
// 'episode:9001051:mp4', or a live item with its own address.
async function play(what, opts = {}) {
  await page.evaluate(({ what, opts }) => {
    window.toasts = [];
    IPTV.settings.liveFormat = opts.format || 'auto';
    const [kind, id, ext] = what.split(':');
    const item = kind === 'live' ? IPTV.liveItem({ stream_id: id, name: `Channel ${id}`, num: id, _url: opts.url }) :
      kind === 'vod' ? IPTV.vodItem({ stream_id: Number(id) || id, name: `Film ${id}`, container_extension: ext, _url: opts.url }) :
        { kind: 'episode', id: Number(id), ext, name: `Episode ${id}`, season: '1', num: 1, seriesId: 9001, seriesName: 'Desert Tales' };
    IPTV.player.play(item, null, 0, { from: 'browse' });
  }, { what, opts });
}

// Waits until the video has played past `seconds` of this playback.
function playedPast(seconds, ms = 20000) {
  return h.waitForState(page, (s) => s && s.player && s.player.started && s.player.time >= seconds, ms);
}

function pcLines() {
  return page.evaluate(() => IPTV.diagLines.filter((l) => / pc: /.test(l)).map((l) => l.replace(/^\S+ pc: /, '')));
}

async function closePlayer() {
  await page.evaluate(() => { if (IPTV.player.state()) IPTV.player.close(); });
}

// Back hides the bar when it is shown, then closes the player.
async function backOut() {
  for (let i = 0; i < 3 && (await h.appState(page)).player; i++) {
    await h.press(page, 'Escape');
    await h.sleep(150);
  }
  return h.waitForState(page, (st) => st.player === null);
}

test('every kind of stream starts with its engine and plays on', async (t) => {
  await step(t, async () => {
    const live = `${provider.url}/live/demo/demo`;
    const rows = [
      // what, options, engine announced by the PC layer, format in "started" line
      ['live:1', { format: 'ts' }, 'play ts', 'ts'],
      ['live:1', { format: 'm3u8' }, 'play hls', 'm3u8'],
      ['live:10', { format: 'm3u8' }, 'play hls', 'm3u8'],          // AES-128
      ['live:11', { format: 'm3u8' }, 'play hls', 'm3u8'],          // fMP4
      ['vod:5001:mp4', {}, 'play file', 'mp4'],
      ['vod:5002:mkv', {}, 'play file', 'mkv'],
      // addresses whose path tells nothing: the relay's answer decides
      ['live:41', { url: `${provider.url}/play/s41` }, 'play ts', '?'],
      ['live:42', { url: `${provider.url}/stream?id=42&type=hls` }, 'play hls', '?'],
      ['live:43', { url: `${live}/4` }, 'play ts', '?'],
    ];
    for (const [what, opts, engine, fmt] of rows) {
      await page.evaluate(() => { IPTV.diagLines.length = 0; });
      await play(what, opts);
      const s = await playedPast(1.5);
      assert.strictEqual(s.screen, 'player', what);
      const lines = await pcLines();
      assert.ok(lines.includes(engine), `${what}: ${engine} in ${JSON.stringify(lines)}`);
      const log = (await supportLog()).split('\n');
      assert.ok(log.some((l) => new RegExp(`play \\w+ ${fmt.replace('?', '\\S+')} started in \\d+ ms`).test(l)),
        `${what}: started line in\n${log.join('\n')}`);
      const t0 = s.player.time;
      await h.waitForState(page, (st) => st.player && st.player.time > t0 + 1, 10000);
    }
    await closePlayer();
    // The relay is in use, so the support log reaches the host's log.
    const end = Date.now() + 8000;
    while (!/play live ts started in \d+ ms/.test(h.readLog(host)) && Date.now() < end) await h.sleep(200);
    assert.match(h.readLog(host), /play live ts started in \d+ ms/);
  });
});

test('a channel opened from the live list plays, and Back returns to the same row', async (t) => {
  await step(t, async () => {
    // The provider's first category (recently watched would reorder under the row).
    await page.evaluate(() => { IPTV.last.cat_live = '1'; IPTV.settings.startTab = 'live'; IPTV.browse.start(); });
    await h.waitForState(page, (s) => s.screen === 'browse' && s.tab === 'live' && s.items > 2);
    await h.press(page, 'ArrowRight');              // English: from the categories to the channels
    await h.waitForState(page, (s) => s.zone === 'items');
    await h.press(page, 'ArrowDown', 2);
    const focused = () => page.evaluate(() => document.querySelector('#items .focused .r-name').textContent);
    const row = await focused();
    await h.press(page, 'Enter');
    const s = await playedPast(1);
    assert.strictEqual(s.player.kind, 'live');
    assert.strictEqual(await page.evaluate(() => IPTV.last.live.name), row);
    assert.strictEqual((await backOut()).screen, 'browse');
    const back = await h.appState(page);
    assert.deepStrictEqual([back.tab, back.zone, await focused()], ['live', 'items', row]);
  });
});

test('films resume at their saved position with the toast; closing saves it for Continue watching', async (t) => {
  await step(t, async () => {
    const long = `${provider.url}/media/long.mp4`;     // 40 minutes
    const rows = [
      ['vod:5001:mp4', {}, 60, 'Resumed from 1:00'],
      ['vod:5002:mkv', {}, 60, 'Resumed from 1:00'],
      ['vod:long:mp4', { url: long }, 1800, 'Resumed from 30:00'],
    ];
    for (const [what, opts, at, toast] of rows) {
      const key = what.split(':').slice(0, 2).join(':');
      await page.evaluate(([k, v]) => { IPTV.resumeAt[k] = v; }, [key, at]);
      await play(what, opts);
      const s = await playedPast(at + 0.5, 30000);
      assert.ok(s.player.time < at + 15, `${what} jumped to ${at}, not ${s.player.time}`);
      assert.ok((await page.evaluate(() => window.toasts)).includes(toast), toast);
    }
    // Left in the middle of the long film: its place is kept, first in Continue watching.
    await page.evaluate(() => { document.getElementById('video').currentTime = 2000; });
    await h.waitForState(page, (st) => st.player.time >= 2000 && st.player.time < 2010);
    assert.strictEqual((await backOut()).screen, 'browse');
    const saved = await page.evaluate(() => ({ at: IPTV.resumeAt['vod:long'], first: IPTV.key(IPTV.cont[0]), dur: IPTV.cont[0].dur }));
    assert.ok(saved.at >= 2000 && saved.at < 2010, JSON.stringify(saved));
    assert.deepStrictEqual([saved.first, saved.dur], ['vod:long', 2400]);
  });
});

test('a channel that answers 404 tries the other format, then says it is not playing', async (t) => {
  await step(t, async () => {
    provider.setFaults({ notfound: 1 });
    try {
      await play('live:2');
      await page.waitForFunction(() => window.toasts.includes(IPTV.t().playFail), null, { timeout: 30000 });
      const toasts = await page.evaluate(() => window.toasts);
      assert.deepStrictEqual(toasts, ['Trying another format…', 'This channel is not playing right now.']);
      // mpegts.js gives up on a 404 at once; hls.js is reconnected before it gives up
      const log = await supportLog();
      assert.match(log, /pc: ts NetworkError 404\n/);
      assert.match(log, /pc: hls networkError manifestLoadError: reconnecting \(3\)\n.*pc: hls networkError manifestLoadError\n/);
      const s = await h.appState(page);
      assert.strictEqual(s.screen, 'player', 'the player stays open');
      assert.strictEqual(await page.evaluate(() => document.getElementById('spinner').hidden), true);
      assert.strictEqual((await backOut()).screen, 'browse');
    } finally {
      provider.setFaults({});
    }
  });
});

test('a live stream that drops or is cut reconnects quietly and plays on, .ts and HLS', async (t) => {
  await step(t, async () => {
    const rows = [
      ['live:3', { drop: 3 }, 'ts', /ts stream ended: reconnecting \(1\)/],
      ['live:5', { cut: 3 }, 'ts', /ts \S+ UnrecoverableEarlyEof: reconnecting \(1\)/],
      // hls.js rides out a missing or cut segment by itself
      ['live:6', { drop: 3 }, 'm3u8', null],
      ['live:7', { cut: 3 }, 'm3u8', null],
    ];
    try {
      for (const [what, faults, format, line] of rows) {
        provider.setFaults(faults);
        await page.evaluate(() => { IPTV.diagLines.length = 0; });
        await play(what, { format });
        await playedPast(0.5, 30000);
        const end = Date.now() + 30000;
        while (line && !line.test(await supportLog()) && Date.now() < end) await h.sleep(200);
        if (!line) await h.sleep(8000);
        if (line) assert.match(await supportLog(), line, `${JSON.stringify(faults)} ${format}`);
        // Still moving afterwards (a transport stream starts its clock again
        // on a new connection, so any change counts).
        const a = (await h.appState(page)).player.time;
        await h.waitForState(page, (st) => st.player && Math.abs(st.player.time - a) > 0.5 && !st.player.paused, 15000);
        assert.deepStrictEqual(await page.evaluate(() => window.toasts), [], 'nothing for the viewer to see');
      }
    } finally {
      provider.setFaults({});
    }
    await closePlayer();
  });
});

test('a hidden window stops a channel and starts it again when shown; a film only pauses', async (t) => {
  await step(t, async () => {
    const visible = (on) => page.evaluate((on) => {
      Object.defineProperty(document, 'hidden', { configurable: true, get: () => !on });
      document.dispatchEvent(new Event('visibilitychange'));
    }, on);
    try {
      for (const [what, opts] of [['live:4', { format: 'ts' }], ['vod:5001:mp4', {}]]) {
        await page.evaluate(() => { delete IPTV.resumeAt['vod:5001']; });
        await play(what, opts);
        await playedPast(1);
        await visible(false);
        const hidden = (await h.appState(page)).player;
        if (what.startsWith('live')) assert.strictEqual(hidden.src, '', 'the stream is let go');
        else assert.ok(hidden.paused && hidden.src, 'the film keeps its place');
        const at = hidden.time;
        await visible(true);
        await h.waitForState(page, (st) => st.player && !st.player.paused && st.player.src && st.player.time > (what.startsWith('live') ? 0.5 : at + 0.5), 20000);
      }
    } finally {
      await page.evaluate(() => { delete document.hidden; });
    }
    await closePlayer();
  });
});

// The failure stays on screen once its toast is gone: the channel, why and
// the keys, in either language; OK asks again, Up and Down change channel.
test('a channel that fails keeps its name, the reason and the keys on screen', async (t) => {
  const OUT = path.join(__dirname, '..', 'out');
  fs.mkdirSync(OUT, { recursive: true });
  await h.withBrowser(t, async ({ page: p }) => {
    await h.openApp(host, { page: p });
    await h.signIn(p, provider, { lang: 'ar', user: 'notfound', pass: 'notfound' });
    const panel = () => p.evaluate(() => {
      const b = document.getElementById('failBox');
      return b.hidden ? null : Array.from(b.children).map((e) => e.textContent);
    });
    const failed = () => p.waitForFunction(() => !document.getElementById('failBox').hidden && IPTV.player.state().failed,
      null, { timeout: 30000 });
    for (const lang of ['ar', 'en']) {
      await p.evaluate((l) => {
        IPTV.settings.lang = l;
        IPTV.app.applyLang();
        IPTV.settings.liveFormat = 'ts';
        const list = [2, 3].map((id) => IPTV.liveItem({ stream_id: id, name: id === 2 ? 'Sky News' : 'World News', num: id }));
        IPTV.player.play(list[0], list, 0, { from: 'browse' });
      }, lang);
      await failed();
      const T = await p.evaluate((l) => IPTV.TEXT[l], lang);
      assert.deepStrictEqual(await panel(), ['Sky News', T.playFail, T.failLive], lang);
      await p.waitForFunction(() => document.getElementById('toast').hidden, null, { timeout: 10000 });
      assert.deepStrictEqual(await panel(), ['Sky News', T.playFail, T.failLive], lang + ': after the toast');
      await p.screenshot({ path: path.join(OUT, `player-failed-${lang}.png`) });
    }
    // OK asks the provider again
    const asked = () => provider.streamRequests().filter((r) => r.path === '/live/notfound/notfound/2.ts').length;
    const before = asked();
    await h.press(p, 'Enter');
    await h.waitFor(() => asked() > before, 10000, 'a new request');
    await failed();
    // Up changes channel and the panel names the new one once it fails too
    await h.press(p, 'ArrowUp');
    await h.waitForState(p, (s) => s.player && String(s.player.id) === '3', 10000);
    await failed();
    assert.strictEqual((await panel())[0], 'World News');
    await h.press(p, 'Escape');
    assert.strictEqual((await h.waitForState(p, (st) => st.player === null)).screen, 'browse');
  });
});

// Subtitles stand above the control bar while it shows and off the screen's
// edge when it is hidden: the bar says so with a class of the player that
// style.css moves the subtitles' box by (screenshots in tests/out).
test('the subtitles rise above the control bar while it shows', async (t) => {
  await step(t, async () => {
    const OUT = path.join(__dirname, '..', 'out');
    fs.mkdirSync(OUT, { recursive: true });
    await play('vod:5013:m3u8');
    await playedPast(0.5, 30000);
    await page.evaluate(() => {
      [...video.textTracks].find((x) => x.kind === 'subtitles').mode = 'showing';
      video.currentTime = 20.5;
    });
    await page.waitForFunction(() => [...video.textTracks].find((x) => x.kind === 'subtitles').activeCues.length, null, { timeout: 20000 });
    const looks = () => page.evaluate(() => [IPTV.player.state().bar, document.getElementById('player').className]);
    await page.evaluate(() => IPTV.player.core.showBar('bar'));
    assert.deepStrictEqual(await looks(), [true, 'bar-on']);
    await page.screenshot({ path: path.join(OUT, 'player-subtitles-bar.png') });
    await page.evaluate(() => IPTV.player.core.hideBar());
    assert.deepStrictEqual(await looks(), [false, '']);
    await page.screenshot({ path: path.join(OUT, 'player-subtitles.png') });
    await closePlayer();
    assert.strictEqual(await page.evaluate(() => document.getElementById('player').className), '');
    const css = fs.readFileSync(path.join(h.ROOT, 'app', 'style.css'), 'utf8');
    assert.match(css, /#player\.bar-on #video::-webkit-media-text-track-container \{/);
  });
});
