'use strict';
// The dashboard, search with the on-screen keyboard, and settings, end to
// end: Chromium, the real host and the sample provider. One provider and one
// host serve the whole file; each test has its own browser profile.
// Screenshots of the three panes in both languages go to tests/out/.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const h = require('../lib/harness');

const OUT = path.join(__dirname, '..', 'out');
let provider, host;

test.before(async () => {
  provider = await h.startProvider();
  host = await h.startHost();
  fs.mkdirSync(OUT, { recursive: true });
});
test.after(() => Promise.all([host && host.stop(), provider && provider.stop()]));

// Continue watching as the player leaves it: a film, an episode, and a film
// that the provider no longer has.
const CONT = [
  { kind: 'vod', id: 5003, name: 'The Long Road', icon: '', ext: 'mp4', pos: 727, dur: 6300, t: 3 },
  { kind: 'episode', id: '9001052', name: 'Desert Tales S01E02', icon: '', ext: 'mkv', pos: 400, dur: 1200,
    seriesId: 9001, seriesName: 'حكايات الصحراء | Desert Tales', seriesIcon: '', season: '1', num: 2, t: 2 },
  { kind: 'vod', id: 77777, name: 'Gone Film', icon: '', ext: 'mp4', pos: 100, dur: 200, t: 1 },
];
const LAST = { kind: 'live', id: 3, name: 'أخبار العالم', icon: '', num: 3, cat: '1', archive: 7, url: '' };

// Signs in with the demo account; `store` seeds local storage first.
async function signIn(page, lang, store) {
  await h.openApp(host, { page });
  await h.signIn(page, provider, { lang, store });
  return h.waitForState(page, (s) => s.screen === 'browse' && s.tab === 'home', 15000);
}

// Signs in with the sample provider's M3U playlist, in English.
async function signInPlaylist(page) {
  await h.openApp(host, { page });
  await page.evaluate(() => { localStorage.clear(); localStorage.setItem('iptv.settings', JSON.stringify({ lang: 'en' })); });
  await page.reload({ waitUntil: 'load' });
  await page.fill('#fServer', provider.playlistUrl);
  await page.click('#fLogin');
  await h.waitForState(page, (s) => s.screen === 'browse' && s.tab === 'home', 15000);
}

const state = (page) => h.appState(page);
const shot = (page, name) => page.screenshot({ path: path.join(OUT, name + '.png') });
const texts = (page, sel) => page.$$eval(sel, (els) => els.filter((e) => e.offsetParent !== null).map((e) => e.textContent));
const rect = (page, sel) => page.$eval(sel, (e) => {
  const r = e.getBoundingClientRect();
  return { left: Math.round(r.left), right: Math.round(r.right) };
});

test('dashboard: tiles, columns between rows, Continue watching and its options', async (t) => {
  await h.withBrowser(t, async ({ page }) => {
    await signIn(page, 'en', { 'iptv.continue': CONT, 'iptv.last': { live: LAST } });
    let s = await h.waitForState(page, (st) => st.homeRows.length === 11);
    assert.deepStrictEqual(s.homeRows, ['live', 'movies', 'series', 'favorites', 'search', 'lastch', 'settings', 'guide', 'cont:3',
      'newvod:15', 'newseries:9']);
    assert.strictEqual(s.dash, 'live');
    assert.deepStrictEqual(await texts(page, '.dsub'), ['أخبار العالم']);
    assert.strictEqual(await page.$eval('#dash', (e) => e.className), '');

    // the column keeps its proportion between three big and five small tiles
    const walk = [['ArrowRight', 'movies'], ['ArrowDown', 'lastch'], ['ArrowUp', 'movies'], ['ArrowRight', 'series'],
      ['ArrowDown', 'guide'], ['ArrowRight', 'guide'], ['ArrowLeft', 'settings'], ['ArrowLeft', 'lastch'],
      ['ArrowUp', 'movies'], ['ArrowDown', 'lastch'], ['ArrowDown', 'cont'], ['ArrowDown', 'newvod'], ['ArrowDown', 'newseries'],
      ['ArrowDown', 'newseries'], ['ArrowUp', 'newvod'], ['ArrowUp', 'cont'], ['ArrowUp', 'lastch']];
    for (const [key, want] of walk) {
      await h.press(page, key);
      assert.strictEqual((await state(page)).dash, want, key + ' to ' + want);
    }
    assert.strictEqual(await page.textContent('#hints'), (await page.evaluate(() => IPTV.TEXT.en.hintsDash)));

    // the cards: picture of the series for an episode, subtitles, progress
    await h.press(page, 'ArrowDown');
    assert.strictEqual(await page.textContent('#hints'), (await page.evaluate(() => IPTV.TEXT.en.hintsCont)));
    assert.deepStrictEqual(await texts(page, '#contRow .w-sub'), ['12:07 / 1:45:00', 'حكايات الصحراء | Desert Tales · S1 E2', '1:40 / 3:20']);
    assert.deepStrictEqual(await page.$$eval('#contRow .w-prog i', (els) => els.map((e) => e.style.width)), ['12%', '33%', '50%']);

    // Yellow: the options, Resume first; Remove takes the card away and the
    // focus stays at the same place
    await h.press(page, 'ArrowRight');
    await h.press(page, 'F3');
    s = await state(page);
    assert.deepStrictEqual(s.sheet, { index: 0, n: 4 });
    assert.deepStrictEqual(await texts(page, '.sopt'), ['Resume', 'Remove from Continue watching', 'Clear Continue watching', 'Cancel']);
    await h.press(page, 'ArrowDown');
    await h.press(page, 'Enter');
    s = await state(page);
    assert.deepStrictEqual([s.sheet, s.homeRows[8], s.dash], [null, 'cont:2', 'cont']);
    assert.deepStrictEqual(await texts(page, '#contRow .hcell.focused .w-name'), ['Gone Film']);
    assert.strictEqual(await page.textContent('#toast'), 'Removed from Continue watching');
    assert.deepStrictEqual(await page.evaluate(() => JSON.parse(localStorage.getItem(IPTV.dataKey('continue'))).map((e) => e.id)), [5003, 77777]);

    // removing the last of several focuses the new last card
    await h.press(page, 'F3');
    await h.press(page, 'ArrowDown');
    await h.press(page, 'Enter');
    assert.deepStrictEqual(await texts(page, '#contRow .hcell.focused .w-name'), ['The Long Road']);

    // the card's options button, shown under the pointer, opens them too
    await page.hover('#contRow .hcell');
    await page.click('#contRow .hcell .wmore');
    assert.deepStrictEqual((await state(page)).sheet, { index: 0, n: 4 });
    await h.press(page, 'Escape');
    assert.strictEqual((await state(page)).sheet, null);

    // a right click opens the options without the browser's own menu
    await page.evaluate(() => { window.menus = []; window.addEventListener('contextmenu', (e) => window.menus.push(e.defaultPrevented)); });
    await page.click('#contRow .hcell', { button: 'right' });
    assert.deepStrictEqual([(await state(page)).sheet, await page.evaluate(() => window.menus)], [{ index: 0, n: 4 }, [true]]);

    // Clear asks first, Cancel highlighted: OK there changes nothing
    await h.press(page, 'ArrowDown', 2);
    await h.press(page, 'Enter');
    assert.deepStrictEqual((await state(page)).sheet, { index: 1, n: 2 });
    assert.deepStrictEqual(await texts(page, '.sheet-title'), ['Remove all 1 from Continue watching?']);
    await h.press(page, 'Enter');
    assert.deepStrictEqual([(await state(page)).sheet, (await state(page)).homeRows[8]], [null, 'cont:1']);
    await h.press(page, 'F3');
    await h.press(page, 'ArrowDown', 2);
    await h.press(page, 'Enter');
    await h.press(page, 'ArrowUp');
    await h.press(page, 'Enter');
    s = await state(page);
    assert.deepStrictEqual([s.homeRows, s.dash], [['live', 'movies', 'series', 'favorites', 'search', 'lastch', 'settings', 'guide',
      'newvod:15', 'newseries:9'], 'favorites']);
    assert.deepStrictEqual(await page.evaluate(() => [dash.className, contRow.hidden, localStorage.getItem(IPTV.dataKey('continue')),
      localStorage.getItem(IPTV.dataKey('resume'))]), ['', true, '[]', '{}']);
    await h.press(page, 'ArrowDown');
    assert.strictEqual((await state(page)).dash, 'newvod', 'the next row below the tiles');
    await h.press(page, 'ArrowUp');

    // tiles open their tab in its entry zone; the last channel plays
    await page.evaluate(() => { window.played = []; IPTV.player = IPTV.player || {}; IPTV.player.play = (item, list, i, o) => window.played.push([item.id, list.length, i, o.catId]); });
    await h.press(page, 'ArrowRight', 2);
    await h.press(page, 'Enter');
    assert.deepStrictEqual(await page.evaluate(() => window.played), [[3, 1, 0, '1']]);
    await page.click('.dtile[data-id="movies"]');
    s = await state(page);
    assert.deepStrictEqual([s.tab, s.zone], ['movies', 'cats']);
  });
});

// Favourite channels with what is on now, the newest films and series by
// the provider's dates, and Continue watching, below the tiles.
test('dashboard rows: keys and pointer move through them, cards open, play and resume', async (t) => {
  const fav = (id, name) => ({ kind: 'live', id, name, icon: '', num: id, cat: '1', archive: 0, url: '' });
  await h.withBrowser(t, async ({ page }) => {
    // the whole film list is held back until the tiles are on screen
    let release;
    const held = new Promise((r) => { release = r; });
    await page.route(/get_vod_streams$/, async (route) => { await held; await route.continue(); });
    await signIn(page, 'en', {
      // the sample provider's films run 120 s in the tests
      'iptv.continue': [{ ...CONT[0], pos: 45, dur: 120 }], 'iptv.resume': { 'vod:5003': 45 },
      'iptv.favs': [fav(3, 'أخبار العالم'), { kind: 'vod', id: 5003, name: 'The Long Road', icon: '', ext: 'mp4' }, fav(1, 'News 24')],
    });
    const tile = await page.$('.dtile[data-id="movies"]');
    release();
    let s = await h.waitForState(page, (st) => st.homeRows.length === 11);
    // a row that arrives later leaves the tiles in place: a click on one may be under way
    assert.strictEqual(await tile.evaluate((e) => e.isConnected), true);
    assert.deepStrictEqual(s.homeRows, ['live', 'movies', 'series', 'favorites', 'search', 'settings', 'guide', 'cont:1', 'fav:2',
      'newvod:15', 'newseries:9'], 'a film among the favourites is no channel');
    // newest first by the provider's added and last_modified dates
    assert.deepStrictEqual((await texts(page, '#newVodRow .p-name')).slice(0, 5),
      ['A Story Too Long to Tell', 'Tracks & Subtitles HLS', 'Tracks & Subtitles MP4', 'Tracks & Subtitles (2 audio, subs)', 'A Quiet Place to Stay']);
    assert.deepStrictEqual((await texts(page, '#newSeriesRow .p-name')).slice(0, 3), ['Season Zero & Gaps', 'One Episode Wonder', 'Long Story']);
    // the channel cards: the first letter after the article, what is on now
    assert.deepStrictEqual(await texts(page, '#favRow .t-name'), ['أخبار العالم', 'News 24']);
    await page.waitForFunction(() => document.querySelectorAll('#favRow .t-now').length === 2);
    await shot(page, 'home-rows-en');

    // Down from the tiles enters the rows; Left and Right move in a row;
    // Up comes back to the column the tiles were left from
    const walk = [['ArrowRight', 'movies'], ['ArrowDown', 'settings'], ['ArrowDown', 'cont'], ['ArrowDown', 'fav'],
      ['ArrowRight', 'fav'], ['ArrowDown', 'newvod'], ['ArrowRight', 'newvod'], ['ArrowRight', 'newvod']];
    for (const [key, want] of walk) {
      await h.press(page, key);
      assert.strictEqual((await state(page)).dash, want, key + ' to ' + want);
    }
    assert.deepStrictEqual(await texts(page, '#newVodRow .hcell.focused .p-name'), ['Tracks & Subtitles MP4']);
    // the focused row is on screen
    const box = await page.$eval('#newVodRow', (e) => { const r = e.getBoundingClientRect(); return [r.top, r.bottom]; });
    assert.ok(box[0] >= 130 && box[1] <= 1020, 'the row is in view: ' + box);
    await shot(page, 'home-rows-movies-en');
    // OK opens the film's page; Back returns to the same card
    await h.press(page, 'Enter');
    await page.waitForFunction(() => IPTV.screen === 'movie');
    assert.strictEqual(await page.textContent('#mTitle'), 'Tracks & Subtitles MP4');
    await h.press(page, 'Escape');
    s = await h.waitForState(page, (st) => st.screen === 'browse');
    assert.strictEqual(s.dash, 'newvod');
    assert.deepStrictEqual(await texts(page, '#newVodRow .hcell.focused .p-name'), ['Tracks & Subtitles MP4']);
    for (const want of ['fav', 'cont', 'settings']) {
      await h.press(page, 'ArrowUp');
      assert.strictEqual((await state(page)).dash, want);
    }
    assert.strictEqual(await page.$eval('#homePane', (e) => e.scrollTop), 0, 'the tiles at the top again');

    // a channel card plays the channel among the favourite channels
    await page.evaluate(() => { window.played = []; IPTV.player.realPlay = IPTV.player.play; IPTV.player.play = (item, list, i) => window.played.push([item.id, list.map((x) => x.id), i]); });
    await page.click('#favRow .hcell >> nth=1');
    assert.deepStrictEqual(await page.evaluate(() => window.played), [[1, [3, 1], 1]]);
    assert.strictEqual((await state(page)).dash, 'fav');
    await page.evaluate(() => { IPTV.player.play = IPTV.player.realPlay; });

    // the Continue watching card resumes the film where it was left
    await h.press(page, 'ArrowUp');
    assert.strictEqual((await state(page)).dash, 'cont');
    await h.press(page, 'Enter');
    s = await h.waitForState(page, (st) => st.player && st.player.started && st.player.time >= 45, 20000);
    assert.deepStrictEqual([s.player.kind, s.player.id], ['vod', 5003]);
    assert.ok(s.player.time < 75, 'resumed at 0:45: ' + s.player.time);
    await page.evaluate(() => IPTV.player.close());
    assert.deepStrictEqual(h.pageErrors(page).filter((e) => !/CORS|Failed to load resource|ERR_FAILED/.test(e)), []);
  });
});

// A playlist has no dates: no rows of new films; a new viewer has no
// Continue watching and no favourite channels: those rows are absent too.
test('dashboard rows that have nothing are absent', async (t) => {
  await h.withBrowser(t, async ({ page }) => {
    await signInPlaylist(page);
    await page.waitForFunction(() => IPTV.cached('movies:__all'));
    const s = await state(page);
    assert.deepStrictEqual(s.homeRows, ['live', 'movies', 'favorites', 'search', 'settings', 'guide']);
    assert.deepStrictEqual(await page.evaluate(() => [dash.className, contRow.hidden, favRow.hidden, newVodRow.hidden]), ['tall', true, true, true]);
    await h.press(page, 'ArrowDown', 2);
    assert.strictEqual((await state(page)).dash, 'favorites');
    // a playlist has no account status, end date or connections to show
    await page.click('.dtile[data-id="settings"]');
    const lines = await texts(page, '.acct-line');
    assert.ok(lines.length === 1 && / · Version 3\.0\.0$/.test(lines[0]), lines.join(' | '));
  });
});

test('search: Arabic letter forms, names that begin with the text first, typing, opening a film', async (t) => {
  await h.withBrowser(t, async ({ page }) => {
    await signIn(page, 'en');
    // the series list is held back until the waiting message has shown
    let release;
    const held = new Promise((r) => { release = r; });
    await page.route(/get_series(&|$)/, async (route) => { await held; await route.continue(); });
    await h.press(page, 'ArrowDown');
    await h.press(page, 'ArrowRight');
    await h.press(page, 'Enter');
    let s = await state(page);
    assert.deepStrictEqual([s.tab, s.zone, s.search], ['search', 'kbd', '']);
    assert.strictEqual(await page.textContent('#contentMsg'), 'Type a channel, movie or series name');

    // the first search waits for the lists (asked for when the tab opened),
    // with a message, then shows them; the English keyboard switches to Arabic
    await page.click('#kbd .kbd-act >> nth=3');
    for (const ch of ['ا', 'خ', 'ب', 'ا', 'ر']) await page.click(`#kbd .kbd-key >> text="${ch}"`);
    await page.waitForFunction(() => contentMsg.textContent === 'Preparing lists for search…' && !contentMsg.hidden);
    release();
    s = await h.waitForState(page, (st) => st.items > 0);
    assert.strictEqual(s.search, 'اخبار');
    assert.strictEqual(await page.evaluate(() => contentMsg.hidden), true);
    assert.deepStrictEqual(await texts(page, '#sr-live .t-name'), ['أخبار العالم']);
    assert.deepStrictEqual(await texts(page, '#searchPane .hrow-title'), ['Live (1)']);
    // with diacritics and another alef: the same channel
    await page.evaluate(() => IptvApp.search('أَخْبَار'));
    await page.waitForFunction(() => IptvApp.state().search === 'أَخْبَار' && document.querySelector('#sr-live .t-name'));
    await h.sleep(400);
    assert.deepStrictEqual(await texts(page, '#sr-live .t-name'), ['أخبار العالم']);

    // typed on the PC keyboard: names beginning with the text come first
    await page.click('#kbd .kbd-act >> nth=2');          // Clear
    await page.keyboard.type('n');
    await h.waitForState(page, (st) => st.search === 'n' && st.items > 3);
    await h.sleep(400);
    const names = await texts(page, '#sr-live .t-name');
    assert.deepStrictEqual(names.slice(0, 3), ['News 24', 'Nature World (HLS variants)', 'No Number Channel']);
    assert.ok(names.slice(3).every((n) => !/^n/i.test(n)) && names.includes('Sky News'), names.join());
    assert.ok(!names.some((n) => /Night 18/.test(n)), 'adult channels stay hidden');

    // digits arrive as keys, Backspace deletes
    await h.press(page, 'Backspace');
    for (const d of '2345') await h.press(page, d);
    await h.waitForState(page, (st) => st.search === '2345');
    await h.press(page, 'Backspace');
    s = await h.waitForState(page, (st) => st.search === '234');
    await page.waitForFunction(() => [...document.querySelectorAll('#sr-live .t-name')].some((e) => e.textContent === 'Channel 2345'));

    // only diacritics and blanks: nothing to look for
    await page.evaluate(() => IptvApp.search(' \u064e\u0652 \u0640 '));
    await page.waitForFunction(() => contentMsg.textContent === 'Type a channel, movie or series name' && !contentMsg.hidden);
    assert.strictEqual((await state(page)).items, 0);

    // nothing found: the message, the rows hidden, the arrow stays on the keyboard
    await page.evaluate(() => IptvApp.search('zzqq'));
    await page.waitForFunction(() => contentMsg.textContent === 'No results' && !contentMsg.hidden);
    for (let i = 0; i < 7; i++) await h.press(page, 'ArrowRight');
    assert.strictEqual((await state(page)).zone, 'kbd');

    // a film from the results opens its page; Back comes back to the results
    await page.evaluate(() => IptvApp.search('long road'));
    await page.waitForFunction(() => document.querySelector('#sr-vod .p-name') && document.getElementById('sr-live').hidden);
    for (let i = 0; i < 7 && (await state(page)).zone === 'kbd'; i++) await h.press(page, 'ArrowRight');
    s = await state(page);
    assert.deepStrictEqual([s.zone, s.items], ['sres', 1]);
    await h.press(page, 'Enter');
    await page.waitForFunction(() => IPTV.screen === 'movie');
    assert.strictEqual(await page.textContent('#mTitle'), 'The Long Road');
    await h.press(page, 'Escape');
    s = await h.waitForState(page, (st) => st.screen === 'browse');
    assert.deepStrictEqual([s.tab, s.zone, s.search], ['search', 'sres', 'long road']);
    await h.press(page, 'ArrowLeft');
    assert.strictEqual((await state(page)).zone, 'kbd');
  });
});

test('search: a gathering that fails half-way shows what arrived and says so once', async (t) => {
  await h.withBrowser(t, async ({ page }) => {
    await signIn(page, 'en');
    await page.route(/get_series(&|$)/, (route) => route.fulfill({ status: 502, body: 'proxy: ECONNRESET' }));
    await h.recordToasts(page);
    await page.click('.dtile[data-id="search"]');
    await page.evaluate(() => IptvApp.search('long'));
    const s = await h.waitForState(page, (st) => st.items > 0);
    const heads = await texts(page, '#searchPane .hrow-title');
    assert.ok(heads.length === 1 && /^Movies \(\d+\)$/.test(heads[0]), 'the series never came: ' + heads);
    assert.strictEqual(await page.evaluate(() => contentMsg.hidden || contentMsg.textContent === ''), true);
    await page.evaluate(() => IptvApp.search('lon'));
    await h.waitForState(page, (st) => st.search === 'lon');
    await h.sleep(500);
    assert.deepStrictEqual(await page.evaluate(() => window.toasts), ['Could not load the list. Try again.']);
    assert.strictEqual(s.zone, 'kbd');
  });
});

test('settings in both languages: every row, the language everywhere and after a reload, adult hiding, Accounts', async (t) => {
  await h.withBrowser(t, async ({ page }) => {
    await signIn(page, 'ar', { 'iptv.continue': CONT.slice(0, 2), 'iptv.settings': { lang: 'ar', liveFormat: 'rtmp' } });
    assert.strictEqual(await page.$eval('#app', (e) => e.dir), 'rtl');
    await shot(page, 'home-dashboard-ar');

    // Arabic: search with results on screen
    await page.click('.dtile[data-id="search"]');
    await page.evaluate(() => IptvApp.search('ا'));
    await h.waitForState(page, (st) => st.items > 0);
    await h.press(page, 'ArrowLeft', 6);
    await shot(page, 'home-search-ar');
    // the rows are taller than the pane together: it follows the focus down
    await h.press(page, 'ArrowDown', 2);
    const row = await page.$eval('#searchPane .hcell.focused', (e) => {
      const r = e.closest('.hrow-wrap').getBoundingClientRect();
      return [Math.round(r.top), Math.round(r.bottom)];
    });
    assert.ok(row[0] >= 130 && row[1] <= 1010, 'the focused row is on screen: ' + row);
    await shot(page, 'home-search-ar-series');
    assert.ok((await rect(page, '#kbd')).left > (await rect(page, '#searchPane')).right, 'keyboard on the right');

    // to the settings with the keys: Back to the keyboard, Back home on the
    // Search tile, the next tile in reading order (Left) is Settings
    await h.press(page, 'Escape');
    await h.press(page, 'Escape');
    assert.strictEqual((await state(page)).dash, 'search');
    await h.press(page, 'ArrowLeft');
    await h.press(page, 'Enter');
    let s = await state(page);
    assert.deepStrictEqual([s.tab, s.zone], ['settings', 'settings']);
    const T = await page.evaluate(() => IPTV.TEXT);
    assert.deepStrictEqual(await texts(page, '.slabel'), ['lang', 'format', 'hideAdult', 'showHidden', 'autoplay', 'startTab', 'clockSet', 'refresh', 'diag', 'guideUrls', 'userAgent', 'externalPlayer', 'lock', 'accounts', 'backup'].map((k) => T.ar[k]));
    assert.deepStrictEqual(await texts(page, '.svalue'), ['‹ العربية ›', `‹ ${T.ar.auto} ›`, `‹ ${T.ar.yes} ›`, `‹ ${T.ar.no} ›`, `‹ ${T.ar.no} ›`, `‹ ${T.ar.home} ›`, `‹ ${T.ar.clock24} ›`, T.ar.lockOff]);
    assert.match(await page.textContent('.acct'), /demo/);
    assert.match(await page.textContent('.acct'), /الحالة: شغال/, 'the account status in Arabic');
    await shot(page, 'home-settings-ar');

    // the language row switches the whole app at once, focus kept on it
    await h.press(page, 'Enter');
    s = await state(page);
    assert.deepStrictEqual([s.tab, s.zone], ['settings', 'settings']);
    assert.strictEqual(await page.$eval('#app', (e) => e.dir), 'ltr');
    assert.deepStrictEqual(await texts(page, '.srow.focused .svalue'), ['‹ English ›']);
    assert.strictEqual(await page.textContent('#title'), 'Settings');
    await shot(page, 'home-settings-en');

    // the stream format: Right and Left step, wrapping; an unknown stored value counted as auto
    const formats = [];
    await h.press(page, 'ArrowDown');
    for (const key of ['ArrowRight', 'ArrowRight', 'ArrowRight', 'ArrowLeft']) {
      await h.press(page, key);
      formats.push((await texts(page, '.srow.focused .svalue'))[0] + ' ' + await page.evaluate(() => IPTV.settings.liveFormat));
    }
    assert.deepStrictEqual(formats, ['‹ HLS (m3u8) › m3u8', '‹ TS › ts', '‹ Auto › auto', '‹ TS › ts']);

    // the support information: any key closes it, Back too, without leaving the tab
    // the clock: 24-hour as before, or 12-hour everywhere at once
    await h.press(page, 'ArrowDown', 5);
    assert.deepStrictEqual(await texts(page, '.srow.focused .svalue'), ['‹ 24-hour ›']);
    await h.press(page, 'Enter');
    assert.deepStrictEqual(await texts(page, '.srow.focused .svalue'), ['‹ 12-hour ›']);
    assert.match(await page.textContent('#clock'), /^\d{1,2}:\d\d (AM|PM)$/);
    assert.strictEqual(await page.evaluate(() => JSON.parse(localStorage.getItem('iptv.settings')).clock), '12');
    await h.press(page, 'Enter');
    assert.match(await page.textContent('#clock'), /^\d\d:\d\d$/);

    await h.press(page, 'ArrowDown', 2);
    await h.press(page, 'Enter');
    await shot(page, 'home-support-en');
    const diag = await page.textContent('.diag-box');
    assert.match(diag, /^IPTV 3\.0\.0 \| Mozilla/);
    assert.match(diag, /\| Connection: (direct|tv-service) \| live format ts\n/);
    await h.press(page, 'Escape');
    s = await state(page);
    assert.deepStrictEqual([s.tab, s.zone, await page.$$eval('.srow', (e) => e.length)], ['settings', 'settings', 15]);

    // every tab follows the language; and it stays after a reload
    for (const [tab, sel] of [['live', '#cats'], ['search', '#kbd'], ['home', '#dash']]) {
      await h.press(page, 'Escape');
      // the tile's own click: a pointer moved onto it would rightly focus what
      // the opened tab draws under it
      if (tab !== 'home') await page.$eval(`.dtile[data-id="${tab}"]`, (e) => e.click());
      assert.strictEqual((await rect(page, sel)).left, 60, tab);
    }
    // the rows of cards drawn in Arabic follow too: the first card at the left
    assert.strictEqual((await rect(page, '#contRow .hcell')).left, 60, 'Continue watching');
    await shot(page, 'home-dashboard-en');
    await page.click('.dtile[data-id="search"]');
    await page.evaluate(() => IptvApp.search('n'));
    await h.waitForState(page, (st) => st.search === 'n' && st.items > 0);
    await h.press(page, 'ArrowRight', 6);
    await shot(page, 'home-search-en');
    await page.reload({ waitUntil: 'load' });
    s = await h.waitForState(page, (st) => st.screen === 'browse', 15000);
    assert.strictEqual(await page.$eval('#app', (e) => e.dir), 'ltr');
    assert.strictEqual(await page.textContent('.dtile[data-id="live"] .dlabel'), 'Live TV');

    // hiding adult content: off shows the adult category, on removes it at once
    const liveCats = async () => {
      await page.click('.dtile[data-id="live"]');
      await page.waitForFunction(() => document.querySelectorAll('#cats .vcell').length > 3);
      const names = await texts(page, '#cats .vcell');
      await h.press(page, 'Escape');
      return names;
    };
    const toggleAdult = async () => {
      await page.click('.dtile[data-id="settings"]');
      await page.click('.srow[data-row="2"]');
      const v = (await texts(page, '.srow[data-row="2"] .svalue'))[0];
      await h.press(page, 'Escape');
      return v;
    };
    assert.ok(!(await liveCats()).includes('Adult 18+'));
    assert.strictEqual(await toggleAdult(), '‹ No ›');
    assert.ok((await liveCats()).includes('Adult 18+'));
    assert.strictEqual(await toggleAdult(), '‹ Yes ›');
    assert.ok(!(await liveCats()).includes('Adult 18+'));

    // Accounts: the list names the account in use; Add account opens an
    // empty sign-in screen, the account in use stays saved
    await page.click('.dtile[data-id="settings"]');
    await page.click('.srow[data-row="13"]');
    assert.strictEqual(await page.textContent('#settingsPane .arow.current .acc-name'), 'demo');
    await page.click('#settingsPane .arow.add .acc-main');
    const after = await page.evaluate(() => ({ screen: IPTV.screen, server: fServer.value, user: fUser.value, pass: fPass.value,
      saved: !!localStorage.getItem('iptv.account'), focus: fServer.parentNode.className }));
    assert.deepStrictEqual(after, { screen: 'login', server: '', user: '', pass: '', saved: true, focus: 'field focused' });
    assert.deepStrictEqual(h.pageErrors(page).filter((e) => !/CORS|Failed to load resource|ERR_FAILED/.test(e)), []);
  });
});

// A playlist's films have addresses of their own; a card built from the id
// alone would ask the provider for /movie///ID.mp4.
test('Continue watching on a playlist account plays the film from its own address', async (t) => {
  await h.withBrowser(t, async ({ page }) => {
    await signInPlaylist(page);
    // the player leaves an unfinished film like this
    const url = await page.evaluate(() => new Promise((resolve) => {
      IPTV.loadCats('movies', (err, cats) => {
        const films = cats.filter((c) => c.name === 'Films')[0];
        IPTV.loadItems('movies', films.id, (err2, items) => {
          const film = items.filter((i) => i.name === 'The Long Road')[0];
          IPTV.savePos(film, 40, 6300);
          IPTV.browse.start();
          resolve(film.url);
        });
      });
    }));
    assert.strictEqual(url, provider.url + '/movie/demo/demo/5003.mp4');
    const before = provider.streamRequests().length;
    await h.waitForState(page, (st) => st.homeRows.slice(-1)[0] === 'cont:1');
    await h.press(page, 'ArrowDown', 2);
    assert.strictEqual((await state(page)).dash, 'cont');
    await h.press(page, 'Enter');
    const s = await h.waitForState(page, (st) => st.player && st.player.started, 20000);
    assert.strictEqual(s.player.kind, 'vod');
    assert.deepStrictEqual(provider.streamRequests().slice(before).map((r) => r.path).filter((p, i, a) => a.indexOf(p) === i),
      ['/movie/demo/demo/5003.mp4']);
  });
});
