'use strict';
// Categories and channels of the viewer's own in Chromium through the real
// host against the sample provider: hiding and moving from the options sheet
// (right click and Yellow), favourites moved, all of it kept over a restart,
// a hidden channel passed over when zapping, and Show hidden bringing them
// back marked. Screenshots go to tests/out/own-*.png.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const h = require('../lib/harness');

const OUT = path.join(h.ROOT, 'tests', 'out');
let provider, host, browser, page;

test.before(async () => {
  provider = await h.startProvider();
  host = await h.startHost();
  browser = await h.openBrowser();
  page = browser.page;
  fs.mkdirSync(OUT, { recursive: true });
  await h.openApp(host, { page });
  await h.signIn(page, provider, { lang: 'en' });
});

test.after(async () => {
  if (browser) await browser.close();
  await Promise.all([host && host.stop(), provider && provider.stop()]);
});

const state = () => h.appState(page);

// The cells of a column by index: name, whether marked hidden, focused.
function cells(sel) {
  return page.evaluate((s) => Array.from(document.querySelectorAll(s + ' .vcell'))
    .sort((a, b) => a.getAttribute('data-i') - b.getAttribute('data-i'))
    .map((c) => {
      const n = c.querySelector('.c-name, .r-name');
      const mark = c.querySelector('.hid-mark');
      const name = n ? n.firstChild.textContent : '';
      return name + (mark ? ' [' + mark.textContent + ']' : '') + (/\bhid\b/.test(c.className) ? ' dim' : '') +
        (/\bfocused\b/.test(c.className) ? ' *' : '');
    }), sel);
}

async function openLive() {
  for (let i = 0; i < 3 && (await state()).tab !== 'home'; i++) await h.press(page, 'Escape');
  await h.waitForState(page, (s) => s.tab === 'home' && s.zone === 'home', 10000);
  await page.$eval('.dtile[data-id="live"]', (e) => e.click());
  await page.waitForFunction(() => document.querySelectorAll('#cats .vcell').length > 3);
}

// The options of a cell, opened with a right click; the labels shown.
async function optionsOf(sel) {
  await page.click(sel, { button: 'right' });
  await page.waitForSelector('#sheet');
  return page.$$eval('#sheet .s-label', (e) => e.map((x) => x.textContent));
}

// An option chosen with the keys: a click would leave the pointer resting
// over whatever lies under the sheet.
async function pick(label) {
  const i = await page.$$eval('#sheet .s-label', (e, l) => e.map((x) => x.textContent).indexOf(l), label);
  assert.ok(i >= 0, label);
  // and the pointer out of the way: the focus follows a pointer that has
  // just moved, over whatever is drawn under it
  await page.mouse.move(5, 5);
  await h.press(page, 'ArrowDown', i);
  await h.press(page, 'Enter');
}

async function openCat(name) {
  const i = (await cells('#cats')).findIndex((c) => c.startsWith(name));
  assert.ok(i >= 0, name);
  await page.click(`#cats .vcell[data-i="${i}"]`);
  await h.waitForState(page, (s) => s.items > 0, 10000);
}

test('hide and move categories and channels, move favourites; kept after a restart; Show hidden brings them back marked', async (t) => h.step(t, page, async () => {
  await openLive();
  const first = ['Recently watched', 'Favorite channels', 'أخبار | News', 'Sports | رياضة', 'Kids | أطفال', 'Documentary & HLS'];
  assert.deepStrictEqual((await cells('#cats')).slice(0, 6).map((c) => c.replace(/ \*$/, '')), first);

  // Sports moved up with the right click's options; the focus goes with it
  assert.deepStrictEqual(await optionsOf('#cats .vcell[data-i="3"]'), ['Hide', 'Move up', 'Move down', 'Cancel']);
  await pick('Move up');
  assert.deepStrictEqual((await cells('#cats')).slice(2, 4), ['Sports | رياضة *', 'أخبار | News']);
  // Kids hidden with Yellow on the focused category
  await h.press(page, 'ArrowDown', 2);
  assert.strictEqual((await cells('#cats'))[4], 'Kids | أطفال *');
  await h.press(page, 'F3');
  assert.deepStrictEqual(await page.$$eval('#sheet .s-label', (e) => e.map((x) => x.textContent)), ['Hide', 'Move up', 'Move down', 'Cancel']);
  await h.press(page, 'Enter');
  const cats = await cells('#cats');
  assert.ok(!cats.some((c) => c.startsWith('Kids')), cats.join(', '));
  assert.strictEqual(cats[4], 'Documentary & HLS *');

  // a channel hidden from its list; two favourites, then moved
  await openCat('أخبار | News');
  assert.deepStrictEqual(await optionsOf('#items .vcell[data-i="1"]'), ['Hide', 'Cancel']);
  await pick('Hide');
  assert.deepStrictEqual((await cells('#items')).map((c) => c.replace(/ \*$/, '')), ['News 24', 'أخبار العالم', 'الجزيرة مباشر']);
  await page.evaluate(() => { IPTV.favs.length = 0; });
  for (const i of [0, 1]) {
    await page.click(`#items .vcell[data-i="${i}"]`, { button: 'right' });
    await page.mouse.move(5, 5);
    await h.press(page, 'Escape');
    await h.press(page, 'F1');
  }
  await openCat('Favorite channels');
  assert.deepStrictEqual((await cells('#items')).map((c) => c.replace(/ \*$/, '')), ['أخبار العالم', 'News 24']);
  assert.deepStrictEqual(await optionsOf('#items .vcell[data-i="0"]'), ['Hide', 'Move up', 'Move down', 'Cancel']);
  await pick('Move down');
  assert.deepStrictEqual(await cells('#items'), ['News 24', 'أخبار العالم *']);
  await page.screenshot({ path: path.join(OUT, 'own-live-en.png') });

  // a restart keeps all of it
  await page.reload({ waitUntil: 'load' });
  await h.waitForState(page, (s) => s.screen === 'browse', 20000);
  await openLive();
  const again = (await cells('#cats')).map((c) => c.replace(/ \*$/, ''));
  assert.deepStrictEqual(again.slice(2, 5), ['Sports | رياضة', 'أخبار | News', 'Documentary & HLS']);
  await openCat('Favorite channels');
  assert.deepStrictEqual((await cells('#items')).map((c) => c.replace(/ \*$/, '')), ['News 24', 'أخبار العالم']);
  await openCat('أخبار | News');
  assert.deepStrictEqual((await cells('#items')).map((c) => c.replace(/ \*$/, '')), ['News 24', 'أخبار العالم', 'الجزيرة مباشر']);

  // zapping from a list that has the hidden channel (as the number entry
  // gives one) passes over it
  await page.evaluate(() => new Promise((resolve) => {
    IPTV.loadItems('live', '1', (err, list) => { IPTV.player.play(list[0], list, 0, { from: 'browse', catId: '1' }); resolve(); });
  }));
  await page.waitForFunction(() => { const s = IptvApp.state().player; return s && String(s.id) === '1'; });
  await h.press(page, 'ArrowUp');
  await page.waitForFunction(() => { const s = IptvApp.state().player; return s && String(s.id) === '3'; }, null, { timeout: 10000 });
  await h.press(page, 'ArrowDown');
  await page.waitForFunction(() => { const s = IptvApp.state().player; return s && String(s.id) === '1'; }, null, { timeout: 10000 });
  await page.evaluate(() => IPTV.player.close());
  await h.waitForState(page, (s) => s.screen === 'browse', 10000);

  // Show hidden: the hidden ones back, dimmed and marked; Show un-hides
  await page.$eval('.dtile[data-id="settings"]', (e) => e.click());
  await page.click('.srow[data-row="3"]');
  assert.deepStrictEqual(await page.$$eval('.srow[data-row="3"] > span', (e) => e.map((x) => x.textContent)), ['Show hidden', '‹ Yes ›']);
  await page.screenshot({ path: path.join(OUT, 'own-settings-en.png') });
  await openLive();
  const shown = await cells('#cats');
  assert.ok(shown.includes('Kids | أطفال [hidden] dim'), shown.join(', '));
  await openCat('أخبار | News');
  // the mark in Arabic, mirrored
  await page.evaluate(() => { IPTV.settings.lang = 'ar'; IPTV.app.applyLang(); });
  assert.ok((await cells('#items')).includes('Sky News [مخفي] dim'));
  await page.screenshot({ path: path.join(OUT, 'own-shown-ar.png') });
  await page.evaluate(() => { IPTV.settings.lang = 'en'; IPTV.app.applyLang(); });
  assert.deepStrictEqual((await cells('#items')).map((c) => c.replace(/ \*$/, '')), ['News 24', 'Sky News [hidden] dim', 'أخبار العالم', 'الجزيرة مباشر']);
  assert.deepStrictEqual(await optionsOf('#items .vcell[data-i="1"]'), ['Show', 'Cancel']);
  await pick('Show');
  assert.deepStrictEqual(await cells('#items'), ['News 24', 'Sky News *', 'أخبار العالم', 'الجزيرة مباشر']);
  const kids = (await cells('#cats')).findIndex((c) => c.startsWith('Kids'));
  assert.deepStrictEqual(await optionsOf(`#cats .vcell[data-i="${kids}"]`), ['Show', 'Move up', 'Move down', 'Cancel']);
  await pick('Show');
  assert.strictEqual((await cells('#cats'))[kids], 'Kids | أطفال *');
  await page.screenshot({ path: path.join(OUT, 'own-shown-en.png') });
  assert.deepStrictEqual(h.pageErrors(page).filter((e) => !/CORS|Failed to load resource|ERR_FAILED/.test(e)), []);
}));
