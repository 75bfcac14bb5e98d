'use strict';
// The programme guide in Chromium through the real host and the sample
// provider: the guide loaded for the signed-in account fills the channel
// list's now and next; the grid opens from a channel with G and Green (F2)
// and moves by programme and channel in both reading directions (a click
// focuses, the wheel scrolls); OK on a past programme of a playlist channel
// asks for its catch-up address; a guide that is not there leaves the
// channels working and offers a retry.
// Screenshots of the grid in both languages at 1920x1080 and 1280x720 go to
// tests/out/.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const h = require('../lib/harness');

const OUT = path.join(__dirname, '..', 'out');

let provider, host, browser, page;

test.before(async () => {
  provider = await h.startProvider();
  host = await h.startHost();
  browser = await h.openBrowser();
  page = browser.page;
  fs.mkdirSync(OUT, { recursive: true });
  await h.openApp(host, { page });
});

test.after(async () => {
  if (browser) await browser.close();
  await Promise.all([host && host.stop(), provider && provider.stop()]);
});

const grid = () => h.appState(page).then((s) => (s && s.guide) || { open: false });

function setLang(lang) {
  return page.evaluate((l) => { IPTV.settings.lang = l; IPTV.app.applyLang(); }, lang);
}

function guideReady(ms = 30000) {
  return page.waitForFunction(() => IPTV.guide.state().state === 'ready', null, { timeout: ms, polling: 100 });
}

// Plays the first channel of a category that matches `pick`, as the browse screen would.
function playWhere(catId, pick) {
  return page.evaluate(([c, src]) => new Promise((resolve) => {
    const want = new Function('it', 'return ' + src);  // eslint-disable-line no-new-func
    IPTV.loadItems('live', c, (err, list) => {
      const i = list.findIndex(want);
      IPTV.player.play(list[i], list, i, { from: 'browse', catId: c });
      resolve(list[i].id);
    });
  }), [catId, pick]);
}

async function shot(name) {
  const lang = await page.evaluate(() => IPTV.settings.lang);
  const size = page.viewportSize();
  await page.screenshot({ path: path.join(OUT, `${name}-${lang}-${size.width}x${size.height}.png`) });
}

test('the loaded guide fills now and next of the Live TV list and its info panel', async (t) => h.step(t, page, async () => {
  await h.signIn(page, provider, { lang: 'en' });
  await guideReady();
  // the account's name at the host gives neither server nor password away
  const name = await page.evaluate(() => IPTV.guide.account());
  assert.match(name, /^g[0-9a-f]{16}$/);
  provider.apiCalls.length = 0;
  await page.$eval('.dtile[data-id="live"]', (e) => e.click());
  await h.waitForState(page, (st) => st.tab === 'live' && st.items > 3, 20000);
  await h.press(page, 'ArrowRight');
  await page.waitForFunction(() => document.querySelectorAll('#items .r-now').length >= 3, null, { timeout: 10000 });
  await page.waitForFunction(() => /\S/.test((document.querySelector('#side .sd-title') || {}).textContent || ''), null, { timeout: 10000 });
  const texts = await page.$$eval('#items .r-now', (els) => els.map((e) => e.textContent));
  assert.ok(texts.every((s) => s.trim()), JSON.stringify(texts));
  const side = await page.$$eval('#side .sd-label', (els) => els.map((e) => e.textContent));
  assert.ok(side.length === 2, JSON.stringify(side));  // now and next
  // and the channel list over the picture
  await playWhere('__all', 'true');
  await h.press(page, 'Enter');
  await h.press(page, 'Enter');
  await page.waitForFunction(() => document.querySelectorAll('#zapList .r-now').length >= 3, null, { timeout: 10000 });
  await h.press(page, 'Escape');
  // they came from the guide, not from the panel's short guide one by one
  assert.deepStrictEqual(provider.apiCalls.filter((c) => c.action === 'get_short_epg'), []);
  await page.evaluate(() => IPTV.player.close());
}));

test('the grid opens with G and Green (F2) over a channel; keys move by programme and channel in both directions', async (t) => h.step(t, page, async () => {
  for (const lang of ['en', 'ar']) {
    await setLang(lang);
    await playWhere('__all', 'true');
    await h.press(page, lang === 'en' ? 'g' : 'F2');
    let s = await grid();
    assert.ok(s.open && s.count > 3 && s.index === 0, JSON.stringify(s));
    await page.waitForFunction(() => IptvApp.state().guide.title !== '', null, { timeout: 10000 });
    s = await grid();
    const first = s;
    const later = lang === 'en' ? 'ArrowRight' : 'ArrowLeft', earlier = lang === 'en' ? 'ArrowLeft' : 'ArrowRight';
    await h.press(page, later);
    s = await grid();
    assert.strictEqual(s.start, first.stop, `${lang}: later is the next programme`);
    await h.press(page, earlier);
    s = await grid();
    assert.strictEqual(s.start, first.start, `${lang}: earlier comes back`);
    await h.press(page, 'ArrowDown');
    s = await grid();
    assert.strictEqual(s.index, 1);
    assert.ok(s.start <= first.start && s.stop > first.start, `${lang}: Down keeps the moment`);
    assert.ok(s.rows < 20, `only the rows in view exist: ${s.rows}`);
    await page.waitForFunction(() => IptvApp.state().guide.title !== '', null, { timeout: 10000 });
    // time runs in the reading direction: later programmes sit further along it
    const xs = await page.$$eval('#epgRows .grow.focused .gp', (els) => els.map((e) => e.getBoundingClientRect().left));
    assert.ok(xs.length >= 2);
    assert.ok(lang === 'en' ? xs[0] < xs[1] : xs[0] > xs[1], `${lang}: ${xs}`);
    await shot('guide-grid');
    if (lang === 'en') {
      // the mouse: a click focuses a programme, the wheel moves by channel
      const block = await page.$('#epgRows .vcell[data-i="3"] .gp:not(.gap)');
      const start = Number(await block.getAttribute('data-s'));
      await block.click();
      s = await grid();
      assert.deepStrictEqual([s.index, s.start], [3, start]);
      await page.mouse.wheel(0, 120);
      await page.waitForFunction(() => IptvApp.state().guide.index === 4, null, { timeout: 5000 });
      assert.strictEqual((await grid()).open, true);
      // Yellow (F3) and Blue (F4) walk the categories as the channel list does
      const cats = await page.evaluate(() => new Promise((r) => IPTV.loadCats('live', (e, c) => r(c.map((x) => x.id)))));
      await h.press(page, 'F3');
      await page.waitForFunction((id) => IptvApp.state().guide.cat === id && IptvApp.state().guide.count > 0, cats[cats.length - 1], { timeout: 10000 });
      await h.press(page, 'F4');
      await page.waitForFunction(() => IptvApp.state().guide.cat === '__all' && IptvApp.state().guide.count > 3, null, { timeout: 10000 });
    }
    await page.setViewportSize({ width: 1280, height: 720 });
    await shot('guide-grid');
    await page.setViewportSize({ width: 1920, height: 1080 });
    await h.press(page, 'Escape');
    s = await grid();
    assert.strictEqual(s.open, false);
    assert.strictEqual((await h.appState(page)).screen, 'player');
  }
  await setLang('en');
  await page.evaluate(() => IPTV.player.close && IPTV.player.close());
}));

test('OK on a past programme of a playlist channel plays its catch-up address', async (t) => h.step(t, page, async () => {
  // a playlist of its own (no name and password): the sign-in takes it as one
  await h.signIn(page, { url: provider.playlistUrl }, { lang: 'en', user: ' ', pass: ' ' });
  assert.ok(await page.evaluate(() => Xtream.isM3U()));
  await guideReady();
  const id = await playWhere('__all', 'it.archive > 0');
  await h.press(page, 'g');
  await page.waitForFunction(() => IptvApp.state().guide.title !== '', null, { timeout: 10000 });
  await h.press(page, 'ArrowLeft');
  const s = await grid();
  assert.ok(s.stop <= Date.now() && !s.gap, JSON.stringify(s));
  provider.clearStreamRequests();
  await h.press(page, 'Enter');
  const want = `/timeshift/demo/demo/120/${s.start / 1000}/${id}.ts`;
  await h.waitFor(() => provider.streamRequests().some((r) => r.path === want), 10000, want + JSON.stringify(provider.streamRequests()) + JSON.stringify(await h.appState(page)));
  assert.strictEqual((await grid()).open, false);
  await page.evaluate(() => IPTV.player.close && IPTV.player.close());
}));

test('guide addresses typed in Settings are loaded with the playlist\'s own', async (t) => h.step(t, page, async () => {
  const posted = [];
  page.on('request', (r) => { if (r.url().endsWith('/guide/load')) posted.push(JSON.parse(r.postData())); });
  await page.$eval('.dtile[data-id="settings"]', (e) => e.click());
  await h.waitForState(page, (st) => st.tab === 'settings');
  await page.$eval('#settingsPane .srow[data-row="9"]', (e) => e.click());
  assert.strictEqual(await page.evaluate(() => document.activeElement.id), 'fGuide');
  const mine = provider.url + '/epg.xml.gz';
  await page.keyboard.type(`${mine}, not-an-address`);
  await shot('guide-addresses');
  await h.press(page, 'Enter');
  assert.strictEqual(await page.isHidden('#guideBox'), true);
  await h.waitFor(() => posted.length > 0, 10000, 'a load');
  assert.deepStrictEqual(posted[0].sources, [provider.url + '/xmltv.php', mine]);
  assert.strictEqual(posted[0].reload, true);
  await guideReady();
  assert.deepStrictEqual(await page.evaluate(() => IPTV.accounts.guides()), [mine], 'kept for the account');
  // Escape leaves them as they were
  await page.$eval('#settingsPane .srow[data-row="9"]', (e) => e.click());
  await page.keyboard.type('x');
  await h.press(page, 'Escape');
  assert.deepStrictEqual(await page.evaluate(() => [IPTV.accounts.guides(), IptvApp.state().tab]), [[mine], 'settings']);
  await page.evaluate(() => IPTV.accounts.setGuides([]));
}));

test('a guide that is not there: channels work, the grid says so and retries', async (t) => h.step(t, page, async () => {
  provider.setFaults({ noguide: 1 });
  await page.evaluate(() => IPTV.guide.start(true));
  await page.waitForFunction(() => IPTV.guide.state().state === 'unavailable', null, { timeout: 20000 });
  await page.evaluate(() => IPTV.guideGrid.open(null));
  await page.waitForFunction(() => (IptvApp.state().guide || {}).count > 0, null, { timeout: 10000 });
  assert.match(await page.textContent('#epgHead'), /Guide unavailable/);
  await shot('guide-unavailable');
  provider.setFaults({});
  await h.press(page, 'ArrowUp');
  assert.strictEqual((await grid()).zone, 'retry');
  await h.press(page, 'Enter');
  await guideReady();
  await page.waitForFunction(() => IptvApp.state().guide.title !== '', null, { timeout: 10000 });
  assert.doesNotMatch(await page.textContent('#epgHead'), /unavailable/);
  // a channel still plays from the grid
  await h.press(page, 'Enter');
  await h.waitForState(page, (st) => st.screen === 'player' && !st.guide.open);
  await page.evaluate(() => IPTV.player.close && IPTV.player.close());
}));
