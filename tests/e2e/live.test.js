'use strict';
// Live TV in Chromium through the real host and the sample provider: flipping
// starts only the channel the viewer stops on, Blue goes back, typed numbers
// find channels of other categories, the channel list walks its categories in
// both reading directions, and catch-up asks for the right recording in the
// provider's time zone and comes back to live when it ends. One provider,
// host and browser for the whole file; screenshots of the quick info panel,
// the channel list and catch-up in both languages go to tests/out/.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const h = require('../lib/harness');

const OUT = path.join(__dirname, '..', 'out');
// The provider's wall clock runs 2 h 30 min ahead of UTC: a zone that whole
// hours would get wrong.
const TZ_MIN = 150;

let provider, host, browser, page;

test.before(async () => {
  provider = await h.startProvider({ tzOffset: TZ_MIN });
  host = await h.startHost();
  browser = await h.openBrowser();
  page = browser.page;
  fs.mkdirSync(OUT, { recursive: true });
  await h.openApp(host, { page });
  await h.signIn(page, provider, { lang: 'ar' });
});

test.after(async () => {
  if (browser) await browser.close();
  await Promise.all([host && host.stop(), provider && provider.stop()]);
});

const player = () => h.appState(page).then((s) => (s && s.player) || null);

function setLang(lang) {
  return page.evaluate((l) => { IPTV.settings.lang = l; IPTV.app.applyLang(); }, lang);
}

// Plays the channel at `index` of a category, as the browse screen would.
async function playFrom(catId, index) {
  await page.evaluate(([c, i]) => new Promise((resolve) => {
    IPTV.loadItems('live', c, (err, list) => { IPTV.player.play(list[i], list, i, { from: 'browse', catId: c }); resolve(); });
  }), [catId, index]);
}

// The channel with this id shows moving pictures.
async function waitPicture(id, ms = 20000) {
  await page.waitForFunction((want) => {
    const s = IptvApp.state().player;
    const v = document.getElementById('video');
    return s && String(s.id) === String(want) && !s.shift && v.currentTime > 0.2 && !v.paused;
  }, id, { timeout: ms, polling: 100 });
}

// Remote keys in one burst, through the page's own key routing: quick
// presses whose gaps a loaded machine cannot stretch past the player's waits.
function burst(codes) {
  return page.evaluate((list) => {
    for (const code of list) {
      const e = new KeyboardEvent('keydown', { bubbles: true, cancelable: true });
      Object.defineProperty(e, 'keyCode', { get: () => code });
      Object.defineProperty(e, 'which', { get: () => code });
      document.dispatchEvent(e);
    }
  }, codes);
}
const UP = 38, DOWN = 40, LEFT = 37;

const liveRequests = () => provider.streamRequests().map((r) => r.path).filter((p) => p.startsWith('/live/'));

async function shot(name) {
  await page.screenshot({ path: path.join(OUT, `${name}-${await page.evaluate(() => IPTV.settings.lang)}.png`) });
}

test('quick Up presses start only the channel the viewer stops on; Blue goes back', async (t) => h.step(t, page, async () => {
  await setLang('ar');
  await playFrom('1', 0);
  await waitPicture(1);
  provider.clearStreamRequests();
  // Five presses over the four news channels: the list wraps to the second.
  await burst([UP, UP, UP, UP, UP]);
  await waitPicture(2);
  await h.sleep(500);
  assert.deepStrictEqual(liveRequests().map((p) => p.replace(/\.(ts|m3u8)$/, '')), ['/live/demo/demo/2'],
    'one stream request, for the channel flipped to');

  // Up then Down at once comes back to the playing channel: nothing starts.
  provider.clearStreamRequests();
  await burst([UP, DOWN]);
  await h.sleep(1200);
  assert.deepStrictEqual([(await player()).id, liveRequests()], [2, []]);

  // Down from the first channel wraps to the last.
  await playFrom('1', 0);
  await waitPicture(1);
  await h.press(page, 'ArrowDown');
  await waitPicture(4);
  assert.strictEqual((await player()).prev, 1);

  // Blue switches between the last two channels.
  await h.press(page, 'F4');
  await waitPicture(1);
  await h.press(page, 'F4');
  await waitPicture(4);

  // The quick info panel, for the screenshots.
  for (const lang of ['ar', 'en']) {
    await setLang(lang);
    // Back hides the bar, but closes the player once the bar has hidden by itself.
    await page.evaluate(() => { if (IptvApp.state().player.bar) IPTV.player.key({ keyCode: 27, preventDefault() {} }); });
    await h.press(page, 'F3');
    await page.waitForFunction(() => !document.getElementById('osd').hidden &&
      document.querySelector('#osd .epg-row') !== null, null, { timeout: 10000 });
    await shot('live-info');
  }
}));

test('typed numbers find channels anywhere; a missing number says so', async (t) => h.step(t, page, async () => {
  await setLang('en');
  await playFrom('1', 0);
  await waitPicture(1);
  // 42 is not a news channel: the all-channels list has it twice, and the
  // first one, in Kids, plays; flipping then goes through all channels.
  await burst([52, 50]);
  assert.strictEqual(await page.textContent('#numBox'), '42');
  await waitPicture(21);
  await h.press(page, 'ArrowUp');
  await waitPicture(22);

  // Digits past four keep the newest; a number nobody has is told.
  await burst([49, 57, 57, 57, 57]);
  assert.strictEqual(await page.textContent('#numBox'), '9999');
  await page.waitForFunction(() => !document.getElementById('toast').hidden &&
    document.getElementById('toast').textContent === 'No channel number 9999', null, { timeout: 5000 });
  assert.strictEqual((await player()).id, 22);
  assert.ok(await page.evaluate(() => document.getElementById('numBox').hidden));
}));

test('the channel list opens on the playing list and walks the categories both ways', async (t) => h.step(t, page, async () => {
  const cats = await page.evaluate(() => new Promise((r) => IPTV.loadCats('live', (e, c) => r(c.map((x) => x.id)))));
  const ids = ['__recent', '__fav', ...cats, '__all'];
  const head = () => page.textContent('#zapHead .z-name');
  for (const lang of ['ar', 'en']) {
    await setLang(lang);
    await playFrom('2', 1);
    await waitPicture(6);
    // After a channel starts the bar is open on "All channels" (OK brings it
    // back once it has hidden by itself): OK opens the list.
    await page.evaluate(() => { if (!IptvApp.state().player.bar) IPTV.player.key({ keyCode: 13, preventDefault() {} }); });
    await page.waitForFunction(() => IptvApp.state().player.btn === 'list');
    await h.press(page, 'Enter');
    const open = await page.waitForFunction((want) => {
      const p = IptvApp.state().player;
      return p.zap && p.zapCat === want && document.querySelector('#zapList .vcell.row.playing.focused') !== null && p;
    }, '2', { timeout: 10000 });
    assert.ok(!(await open.jsonValue()).bar, 'the bar gives way to the list');
    const rows = await page.$$eval('#zapList .vcell.row .r-name', (els) => els.map((e) => e.textContent));
    assert.deepStrictEqual(rows.slice(0, 3), ['Sport One HD', 'رياضة 2', 'No Number Channel']);
    // The guide of the rows on screen arrives after a moment.
    await page.waitForSelector('#zapList .vcell.row .r-now', { timeout: 10000 });
    await shot('live-list');

    // Right reads as "next" in English and as "previous" in Arabic.
    const at = ids.indexOf('2');
    const fwd = lang === 'ar' ? 'ArrowLeft' : 'ArrowRight';
    const back = lang === 'ar' ? 'ArrowRight' : 'ArrowLeft';
    const catName = (id) => page.evaluate((c) => IPTV.catsByTab.live.filter((x) => x.id === c)[0].name, id);
    await h.press(page, fwd);
    await page.waitForFunction((want) => IptvApp.state().player.zapCat === want, ids[at + 1]);
    assert.strictEqual(await head(), await catName(ids[at + 1]));
    await page.waitForSelector('#zapList .vcell.row', { timeout: 10000 });
    await h.press(page, back, at);
    await page.waitForFunction(() => IptvApp.state().player.zapCat === '__fav');
    assert.strictEqual(await head(), await page.evaluate(() => IPTV.t().favChannels));
    // Round the end: back from the first category comes to All channels.
    await h.press(page, back, 2);
    await page.waitForFunction(() => IptvApp.state().player.zapCat === '__all');
    assert.strictEqual(await head(), await page.evaluate(() => IPTV.t().allChannels));
    await page.waitForSelector('#zapList .vcell.row.playing', { timeout: 10000 });
    // a full list ends above the hint line, never under it
    const [list, hint] = await page.$$eval('#zapList, #zapHint', (els) => els.map((e) => e.getBoundingClientRect()));
    assert.ok(list.bottom <= hint.top, `list to ${list.bottom}, hint from ${hint.top}`);
    await h.press(page, 'Escape');
    await page.waitForFunction(() => !IptvApp.state().player.zap);
    assert.ok(await page.evaluate(() => document.getElementById('zap').hidden));
  }

  // The mouse: the head's arrows change the category, a click on a row plays it.
  await h.press(page, 'Enter');
  await page.waitForFunction(() => IptvApp.state().player.btn === 'list');
  await h.press(page, 'Enter');
  await page.waitForFunction(() => IptvApp.state().player.zapCat === '2');
  await page.click('#zapHead .z-arrow[data-d="1"]');
  await page.waitForFunction(() => IptvApp.state().player.zapCat === '3');
  await page.click('#zapHead .z-arrow[data-d="-1"]');
  await page.waitForFunction(() => IptvApp.state().player.zapCat === '2');
  await page.click('#zapList .vcell.row[data-i="0"]');
  await waitPicture(5);
  assert.strictEqual((await player()).zap, false);
}));

test('Left on a channel with recordings goes back in the provider\'s time; the end of the recording returns to live', async (t) => h.step(t, page, async () => {
  for (const lang of ['ar', 'en']) {
    await setLang(lang);
    await playFrom('1', 0);
    await waitPicture(1);
    provider.clearStreamRequests();
    // Recordings end after eight seconds of stream.
    provider.setFaults({ reclen: 8 });
    try {
      const t0 = Date.now();
      await page.evaluate(() => { if (IptvApp.state().player.bar) IPTV.player.key({ keyCode: 27, preventDefault() {} }); });
      await burst([LEFT, LEFT, LEFT, LEFT, LEFT]);
      // 1 + 1 + 1 + 5 + 5 minutes back, from the moment of the first press.
      // The badge says where the choice goes (or, once it started, how far behind).
      const badge = await page.textContent('#ctrl .osd-behind');
      assert.match(badge, /-13 | 1[34] /, badge);
      const shifted = await page.waitForFunction(() => {
        const p = IptvApp.state().player;
        return p.shift && !document.getElementById('video').paused && document.getElementById('video').currentTime > 0.2 && p;
      }, null, { timeout: 15000 });
      const shift = (await shifted.jsonValue()).shift;
      const want = t0 - 13 * 60000;
      assert.ok(shift % 60000 === 0 && shift <= want + 5000 && shift > want - 2 * 60000, `start ${new Date(shift).toISOString()}`);
      const req = provider.streamRequests().filter((r) => r.path.startsWith('/timeshift/'));
      assert.strictEqual(req.length, 1);
      const local = new Date(shift + TZ_MIN * 60000).toISOString();
      const minutes = Math.ceil((req[0].at - shift) / 60000) + 2;
      assert.strictEqual(req[0].path,
        `/timeshift/demo/demo/${minutes}/${local.slice(0, 10)}:${local.slice(11, 13)}-${local.slice(14, 16)}/1.ts`);
      // The bar hides after 6 s; OK brings it back for the picture.
      await page.evaluate(() => { if (!IptvApp.state().player.bar) IPTV.player.key({ keyCode: 13, preventDefault() {} }); });
      await page.waitForFunction(() => IptvApp.state().player.bar);
      await shot('live-catchup');
      // The recording ends: live again.
      await page.waitForFunction(() => !IptvApp.state().player.shift, null, { timeout: 30000 });
      await waitPicture(1);
      assert.ok(liveRequests().length >= 1, 'the live stream is asked for again');
    } finally {
      provider.setFaults({});
    }
  }

  // A recording that breaks off half-way: a word, and live again.
  provider.setFaults({ recfail: 1 });
  try {
    await page.evaluate(() => { if (IptvApp.state().player.bar) IPTV.player.key({ keyCode: 27, preventDefault() {} }); });
    await burst([LEFT, LEFT, LEFT]);
    await page.waitForFunction(() => IptvApp.state().player.shift);
    await page.waitForFunction((text) => !IptvApp.state().player.shift && document.getElementById('toast').textContent === text,
      await page.evaluate(() => IPTV.t().archiveFail), { timeout: 30000 });
    await waitPicture(1);
  } finally {
    provider.setFaults({});
  }
}));
