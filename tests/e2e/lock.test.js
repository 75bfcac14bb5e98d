'use strict';
// The parental lock in Chromium through the real host against the sample
// provider (adult content listed, not hidden): a PIN set in Settings; the
// adult category, a channel locked from the options sheet, zapping and a
// number onto it, a search result and Show hidden all ask; a right PIN
// opens the session until the page reloads; five wrong PINs make the dialog
// wait, also after a reload; the PIN is in neither local storage nor the
// support log. Screenshots go to tests/out/lock-*.png.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const h = require('../lib/harness');

const OUT = path.join(h.ROOT, 'tests', 'out');
const PIN = '2468';
let provider, host, browser, page;

test.before(async () => {
  provider = await h.startProvider();
  host = await h.startHost();
  browser = await h.openBrowser();
  page = browser.page;
  fs.mkdirSync(OUT, { recursive: true });
  await h.openApp(host, { page });
  await h.signIn(page, provider, { store: { 'iptv.settings': { lang: 'en', hideAdult: false } } });
});

test.after(async () => {
  if (browser) await browser.close();
  await Promise.all([host && host.stop(), provider && provider.stop()]);
});

const state = () => h.appState(page);
const shot = (name) => page.screenshot({ path: path.join(OUT, 'lock-' + name + '.png') });

// The dialog as the viewer sees it, or null when it is closed.
function dialog() {
  return page.evaluate(() => {
    const box = document.getElementById('pinBox');
    if (box.hidden) return null;
    const $ = (id) => document.getElementById(id).textContent;
    return { title: $('pinTitle'), filled: document.querySelectorAll('#pinDigits .full').length, msg: $('pinMsg'),
      focused: document.querySelectorAll('#pinPad .pkey.focused').length };
  });
}
const opened = () => page.waitForFunction(() => !document.getElementById('pinBox').hidden, null, { timeout: 10000 });
const closed = () => page.waitForFunction(() => document.getElementById('pinBox').hidden, null, { timeout: 10000 });
async function typed(pin) {
  await page.keyboard.type(pin, { delay: 30 });
}
// A whole PIN checked: the dialog shows its answer or goes.
async function enter(pin) {
  const before = await dialog();
  await typed(pin);
  await page.waitForFunction((t) => {
    const box = document.getElementById('pinBox');
    return box.hidden || document.getElementById('pinTitle').textContent !== t ||
      (document.getElementById('pinMsg').textContent !== '' && !document.querySelector('#pinDigits .full'));
  }, before.title, { timeout: 10000 });
}

async function home() {
  for (let i = 0; i < 3 && (await state()).tab !== 'home'; i++) await h.press(page, 'Escape');
  await h.waitForState(page, (s) => s.tab === 'home' && s.zone === 'home', 10000);
}
async function openTab(id) {
  await home();
  await page.$eval(`.dtile[data-id="${id}"]`, (e) => e.click());
}
async function openLive() {
  await openTab('live');
  await page.waitForFunction(() => document.querySelectorAll('#cats .vcell').length > 3);
}
// The cells of a column: name, [lock] when marked.
function cells(sel) {
  return page.evaluate((s) => Array.from(document.querySelectorAll(s + ' .vcell'))
    .sort((a, b) => a.getAttribute('data-i') - b.getAttribute('data-i'))
    .map((c) => {
      const n = c.querySelector('.c-name, .r-name');
      return (n ? n.firstChild.textContent : '') + (c.querySelector('.lk-mark') ? ' [lock]' : '');
    }), sel);
}
async function catIndex(name) {
  const i = (await cells('#cats')).findIndex((c) => c.startsWith(name));
  assert.ok(i >= 0, name);
  return i;
}
async function settingsRow(label) {
  await openTab('settings');
  const i = await page.$$eval('.srow .slabel', (e, l) => e.map((x) => x.textContent).indexOf(l), label);
  assert.ok(i >= 0, label);
  return `.srow[data-row="${i}"]`;
}
const playing = () => page.evaluate(() => { const s = IptvApp.state().player; return s && IPTV.screen === 'player' ? String(s.id) : null; });
async function reload() {
  await page.reload({ waitUntil: 'load' });
  await h.waitForState(page, (s) => s.screen === 'browse', 20000);
}

test('a PIN set; the adult category, a locked channel zapped or typed onto and Show hidden ask; a right PIN opens the session', async (t) => h.step(t, page, async () => {
  // set: letters and a short PIN are refused, two different PINs start again
  let row = await settingsRow('Parental lock');
  assert.strictEqual(await page.$eval(row + ' .svalue', (e) => e.textContent), 'Off');
  await page.click(row);
  await opened();
  assert.deepStrictEqual(await dialog(), { title: 'Choose a PIN of 4 digits', filled: 0, msg: '', focused: 1 });
  await typed('ab-');
  await typed('12');
  await page.click('#pinPad .k-ok');
  assert.deepStrictEqual(await dialog(), { title: 'Choose a PIN of 4 digits', filled: 2, msg: 'Enter all 4 digits', focused: 1 });
  await shot('dialog-en');
  await typed('34');
  assert.strictEqual((await dialog()).title, 'Type the new PIN again');
  await typed('5678');
  assert.deepStrictEqual(await dialog(), { title: 'Choose a PIN of 4 digits', filled: 0, msg: 'The two PINs differ. Choose again', focused: 1 });
  // the pad with the pointer, then the keys
  for (const d of PIN) await page.click(`#pinPad .pkey:text-is("${d}")`);
  assert.strictEqual((await dialog()).title, 'Type the new PIN again');
  await typed(PIN);
  await closed();
  assert.strictEqual(await page.$eval(row + ' .svalue', (e) => e.textContent), 'On');
  await shot('settings-en');
  const kept = JSON.parse(await page.evaluate(() => localStorage.getItem('iptv.lock')));
  assert.deepStrictEqual(Object.keys(kept).sort(), ['hash', 'iter', 'salt', 'v']);

  // a channel locked from the options sheet; adult ones marked by their name
  await openLive();
  await page.click(`#cats .vcell[data-i="${await catIndex('أخبار | News')}"]`);
  await h.waitForState(page, (s) => s.items > 0, 10000);
  await page.click('#items .vcell[data-i="1"]', { button: 'right' });
  assert.deepStrictEqual(await page.$$eval('#sheet .s-label', (e) => e.map((x) => x.textContent)), ['Hide', 'Lock', 'Cancel']);
  await page.mouse.move(5, 5);
  await h.press(page, 'ArrowDown');
  await h.press(page, 'Enter');
  assert.deepStrictEqual(await cells('#items'), ['News 24', 'Sky News [lock]', 'أخبار العالم', 'الجزيرة مباشر']);
  const adult = await catIndex('Adult 18+');
  assert.strictEqual((await cells('#cats'))[adult], 'Adult 18+ [lock]');

  // the adult category: its list stays closed; Back, a wrong PIN, the right one
  await page.click(`#cats .vcell[data-i="${adult}"]`);
  await opened();
  assert.strictEqual((await dialog()).title, 'Enter the PIN');
  await h.press(page, 'Escape');
  await closed();
  assert.strictEqual((await state()).items, 0);
  assert.strictEqual(await page.$eval('#contentMsg', (e) => e.textContent), 'Locked. Press OK and enter the PIN');
  await h.press(page, 'Enter');
  await opened();
  await enter('1111');
  assert.deepStrictEqual(await dialog(), { title: 'Enter the PIN', filled: 0, msg: 'Wrong PIN', focused: 1 });
  await enter(PIN);
  await h.waitForState(page, (s) => s.items === 2, 10000);
  assert.deepStrictEqual(await cells('#items'), ['Night 18+ [lock]', 'للكبار فقط [lock]']);
  await shot('marks-en');
  // Unlock asks even in an opened session; Back keeps the lock
  await page.click(`#cats .vcell[data-i="${await catIndex('أخبار | News')}"]`);
  await h.waitForState(page, (s) => s.items === 4, 10000);
  await page.click('#items .vcell[data-i="1"]', { button: 'right' });
  assert.deepStrictEqual(await page.$$eval('#sheet .s-label', (e) => e.map((x) => x.textContent)), ['Hide', 'Unlock', 'Cancel']);
  await page.mouse.move(5, 5);
  await h.press(page, 'ArrowDown');
  await h.press(page, 'Enter');
  await opened();
  await h.press(page, 'Escape');
  await closed();
  assert.strictEqual((await cells('#items'))[1], 'Sky News [lock]');

  // a new session: zapping onto the locked channel asks, Back keeps the one playing
  await reload();
  await openLive();
  await page.click(`#cats .vcell[data-i="${await catIndex('أخبار | News')}"]`);
  await h.waitForState(page, (s) => s.items > 0, 10000);
  await page.click('#items .vcell[data-i="0"]');
  await page.waitForFunction(() => IPTV.screen === 'player' && String(IptvApp.state().player.id) === '1');
  // the channel list over the picture lists nothing of the adult category until OK and the PIN
  await page.evaluate(() => { if (!IptvApp.state().player.bar) IPTV.player.key({ keyCode: 13, preventDefault() {} }); });
  await page.waitForFunction(() => IptvApp.state().player.btn === 'list');
  await h.press(page, 'Enter');
  await page.waitForFunction(() => IptvApp.state().player.zapCat === '1');
  await h.press(page, 'ArrowRight', 4);
  await page.waitForFunction(() => IptvApp.state().player.zapCat === '5');
  assert.strictEqual(await page.$eval('#zapHint', (e) => e.textContent), 'Locked. Press OK and enter the PIN');
  assert.strictEqual(await page.$$eval('#zapList .vcell', (e) => e.length), 0);
  await h.press(page, 'Enter');
  await opened();
  await h.press(page, 'Escape');
  await closed();
  await page.click('#zapList');
  await opened();
  await h.press(page, 'Escape');
  await closed();
  await h.press(page, 'Escape');
  await page.waitForFunction(() => !IptvApp.state().player.zap);
  await h.press(page, 'ArrowUp');
  await opened();
  await h.press(page, 'Escape');
  await closed();
  assert.strictEqual(await playing(), '1');
  // a number onto it asks; the right PIN plays it
  await h.press(page, '2');
  await opened();
  await enter(PIN);
  await page.waitForFunction(() => String(IptvApp.state().player.id) === '2', null, { timeout: 10000 });
  // once opened, zapping back and forth asks no more
  await h.press(page, 'ArrowDown');
  await page.waitForFunction(() => String(IptvApp.state().player.id) === '1', null, { timeout: 10000 });
  await h.press(page, 'ArrowUp');
  await page.waitForFunction(() => String(IptvApp.state().player.id) === '2', null, { timeout: 10000 });
  assert.strictEqual(await dialog(), null);
  await page.evaluate(() => IPTV.player.close());
  await h.waitForState(page, (s) => s.screen === 'browse', 10000);

  // Show hidden asks in a new session
  await reload();
  row = await settingsRow('Show hidden');
  await page.click(row);
  await opened();
  await h.press(page, 'Escape');
  await closed();
  assert.strictEqual(await page.$eval(row + ' .svalue', (e) => e.textContent), '‹ No ›');
  assert.deepStrictEqual(h.pageErrors(page).filter((e) => !/CORS|Failed to load resource|ERR_FAILED/.test(e)), []);
}));

test('Continue watching and search show locked ones marked and ask on open; five wrong PINs make it wait, also after a reload; no PIN kept in clear', async (t) => h.step(t, page, async () => {
  // an adult film left unfinished
  await page.evaluate(() => localStorage.setItem('iptv.a.' + IPTV.dataOwner() + '.continue', JSON.stringify([
    { kind: 'vod', id: 5009, name: 'Adult Film One', ext: 'mp4', pos: 600, dur: 5400, cat: '14', adult: true, t: Date.now() }])));
  await reload();
  await home();
  await page.waitForSelector('#contRow:not([hidden]) .hcell .lk-mark', { timeout: 10000 });
  await shot('home-en');
  await page.click('#contRow .hcell');
  await opened();
  await h.press(page, 'Escape');
  await closed();
  assert.strictEqual((await state()).screen, 'browse');
  // the marks and the dialog in Arabic
  await page.evaluate(() => { IPTV.settings.lang = 'ar'; IPTV.app.applyLang(); });
  await openLive();
  await page.click(`#cats .vcell[data-i="${await catIndex('Adult 18+')}"]`);
  await opened();
  await typed('9');
  // the pad is worked by the arrows as drawn, in Arabic too: 1, right 2, down 5
  await h.press(page, 'ArrowRight');
  await h.press(page, 'ArrowDown');
  await h.press(page, 'Enter');
  assert.deepStrictEqual(await dialog(), { title: 'اكتب الرقم السري', filled: 2, msg: '', focused: 1 });
  assert.strictEqual(await page.$eval('#pinPad .pkey.focused', (e) => e.textContent), '5');
  await shot('dialog-ar');
  await h.press(page, 'Escape');
  await closed();
  await shot('marks-ar');
  await page.evaluate(() => { IPTV.settings.lang = 'en'; IPTV.app.applyLang(); });

  async function searchNight() {
    await openTab('search');
    await page.evaluate(() => IptvApp.search('night'));
    await page.waitForSelector('#sr-live:not([hidden]) .hcell', { timeout: 30000 });
    return page.$$eval('#sr-live .hcell', (e) => e.map((c) => c.querySelector('.t-name').textContent + (c.querySelector('.lk-mark') ? ' [lock]' : '')));
  }
  assert.deepStrictEqual(await searchNight(), ['Night 18+ [lock]']);
  await shot('search-en');
  await page.click('#sr-live .hcell');
  await opened();
  await h.press(page, 'Escape');
  await closed();
  assert.strictEqual(await playing(), null);
  await page.click('#sr-live .hcell');
  await opened();
  for (let i = 0; i < 4; i++) {
    await enter('0000');
    assert.strictEqual((await dialog()).msg, 'Wrong PIN');
  }
  await enter('0000');
  assert.match((await dialog()).msg, /^Too many wrong PINs\. Wait (60|59) s$/);
  // no digit is taken while it waits, not even the right PIN
  await typed(PIN);
  assert.strictEqual((await dialog()).filled, 0);
  await shot('wait-en');
  await h.press(page, 'Escape');
  await closed();
  assert.strictEqual(await playing(), null);

  await reload();
  await searchNight();
  await page.click('#sr-live .hcell');
  await opened();
  assert.match((await dialog()).msg, /^Too many wrong PINs\. Wait \d+ s$/);
  await h.press(page, 'Escape');

  // the PIN is nowhere in clear: local storage, the page's log, the host's log
  await page.evaluate(() => IPTV.diagFlush && IPTV.diagFlush());
  const stored = await page.evaluate(() => JSON.stringify(Object.assign({}, localStorage)));
  assert.ok(stored.includes('iptv.lock'));
  assert.ok(!stored.includes(PIN), 'local storage');
  const lines = await page.evaluate(() => IPTV.diagLines.join('\n'));
  assert.ok(!lines.includes(PIN), 'support log');
  assert.ok(!h.readLog(host).includes(PIN), 'host log');
  assert.deepStrictEqual(h.pageErrors(page).filter((e) => !/CORS|Failed to load resource|ERR_FAILED/.test(e)), []);
}));
