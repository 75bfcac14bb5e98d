'use strict';
// Several accounts and the backup in Chromium through the real host against
// the sample provider: adding (Back returns, the same account twice is one),
// switching both ways with lists and favourites apart, the chooser at start,
// removing (asked first; the account in use gives its place), a playlist
// file and a file that is not one, a server down at a switch, and a backup
// exported and imported into a clean profile with and without passwords.
// Screenshots go to tests/out/accounts-*.png.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const h = require('../lib/harness');

const OUT = path.join(h.ROOT, 'tests', 'out');
let provider, spare, host, browser, page, T;

test.before(async () => {
  provider = await h.startProvider();
  spare = await h.startProvider();   // a second server, stopped in one test
  host = await h.startHost();
  browser = await h.openBrowser();
  page = browser.page;
  fs.mkdirSync(OUT, { recursive: true });
  await h.openApp(host, { page });
  await h.signIn(page, provider, { lang: 'en' });
  await h.recordToasts(page);
  T = await page.evaluate(() => IPTV.TEXT.en);
});

test.after(async () => {
  if (browser) await browser.close();
  await Promise.all([host && host.stop(), provider && provider.stop(), spare && spare.stop()]);
});

const state = () => h.appState(page);

async function settings(p = page) {
  for (let i = 0; i < 4 && (await h.appState(p)).tab !== 'home'; i++) await h.press(p, 'Escape');
  await h.waitForState(p, (s) => s.screen === 'browse' && s.tab === 'home', 15000);
  await p.$eval('.dtile[data-id="settings"]', (e) => e.click());
  await h.waitForState(p, (s) => s.tab === 'settings', 10000);
}

// The Accounts list in Settings: each row's name, kind and server, and
// which is in use.
async function accountsList() {
  await settings();
  await page.$eval('#settingsPane .srow[data-row="13"]', (e) => e.click());
  await page.waitForSelector('#settingsPane .arow.add');
  return rows('#settingsPane');
}

function rows(where) {
  return page.$$eval(where + ' .arow', (list) => list.map((r) => (r.classList.contains('add') ? r.textContent :
    r.querySelector('.acc-name').textContent + ' | ' + r.querySelector('.acc-where').textContent +
    (r.classList.contains('current') ? ' *' : ''))));
}

async function fillSignIn(server, user, pass) {
  await page.fill('#fServer', server);
  await page.fill('#fUser', user);
  await page.fill('#fPass', pass);
  await page.click('#fLogin');
}

// The names of the first live channels and the favourites of the account
// in use.
function lists() {
  return page.evaluate(() => new Promise((resolve) => {
    IPTV.loadItems('live', '__all', (err, list) => resolve({
      err, first: list.slice(0, 2).map((c) => c.name), favs: IPTV.favs.map((f) => f.name),
    }));
  }));
}

async function addFav() {
  await page.evaluate(() => new Promise((resolve) => {
    IPTV.loadItems('live', '__all', (err, list) => { IPTV.toggleFav(list[0]); resolve(); });
  }));
}

async function useRow(i) {
  await page.click(`#settingsPane .arow[data-acc="${i}"] .acc-main`);
  await h.waitForState(page, (s) => s.screen === 'browse' && s.tab === 'home', 15000);
}

test('add a second account, Back returns, the same account twice is one, switch both ways with lists apart', async (t) => h.step(t, page, async () => {
  await addFav();
  const demo = await lists();
  assert.strictEqual(demo.favs.length, 1);
  assert.deepStrictEqual(await accountsList(), [`demo | Xtream ${provider.url} *`, `+ ${T.accAdd}`]);
  await page.mouse.move(5, 5);
  await page.screenshot({ path: path.join(OUT, 'accounts-list-en.png') });

  // Add account, then Back: the same account, its Accounts list
  await page.click('#settingsPane .arow.add .acc-main');
  await page.waitForFunction(() => IPTV.screen === 'login');
  assert.deepStrictEqual(await page.evaluate(() => [fServer.value, fUser.value, fPass.value]), ['', '', '']);
  await page.evaluate(() => document.activeElement.blur());
  await h.press(page, 'Escape');
  await page.waitForSelector('#settingsPane .arow.add');
  assert.strictEqual((await rows('#settingsPane')).length, 2);

  // the second account, its own lists
  await page.click('#settingsPane .arow.add .acc-main');
  await fillSignIn(provider.url, 'other', 'other');
  await h.waitForState(page, (s) => s.screen === 'browse' && s.tab === 'home', 15000);
  const other = await lists();
  assert.ok(other.first.every((n) => n.startsWith('Other ')), other.first.join());
  assert.deepStrictEqual(other.favs, []);
  await addFav();
  assert.deepStrictEqual(await accountsList(), [`demo | Xtream ${provider.url}`, `other | Xtream ${provider.url} *`, `+ ${T.accAdd}`]);

  // demo added again: said, and switched to; no second row
  await page.click('#settingsPane .arow.add .acc-main');
  await page.evaluate(() => { window.toasts.length = 0; });
  await fillSignIn(`${provider.url}/`, 'demo', 'demo');
  await h.waitForState(page, (s) => s.screen === 'browse' && s.tab === 'home', 15000);
  assert.ok((await page.evaluate(() => window.toasts)).includes(T.accSame));
  assert.deepStrictEqual(await lists(), demo);

  // switching with the keys: the lists in memory, no new download
  await accountsList();
  await page.mouse.move(5, 5);
  const calls = provider.apiCalls.length;
  await h.press(page, 'ArrowDown');
  await h.press(page, 'Enter');
  await h.waitForState(page, (s) => s.screen === 'browse' && s.tab === 'home', 15000);
  const back = await lists();
  assert.deepStrictEqual(back.first, other.first);
  assert.strictEqual(back.favs.length, 1);
  assert.notDeepStrictEqual(back.favs, demo.favs);
  assert.deepStrictEqual(provider.apiCalls.slice(calls).map((c) => c.action).filter((a) => /_streams$|_categories$|^get_series$/.test(a)), [],
    'lists came from memory');
  await accountsList();
  await useRow(0);
  assert.deepStrictEqual(await lists(), demo);

  // a name of one's own, with the keys: Right (reading order) to Rename
  await accountsList();
  await page.mouse.move(5, 5);
  await h.press(page, 'ArrowRight');
  await h.press(page, 'Enter');
  await page.waitForSelector('#guideBox:not([hidden])');
  assert.strictEqual(await page.inputValue('#fGuide'), 'demo');
  await page.fill('#fGuide', '<b>Family</b>');
  await h.press(page, 'Enter');
  assert.deepStrictEqual((await rows('#settingsPane'))[0], `<b>Family</b> | Xtream ${provider.url} *`);
  await page.click('#settingsPane .arow[data-acc="0"] .acc-btn[data-col="1"]');
  await page.fill('#fGuide', '');
  await h.press(page, 'Enter');
  assert.deepStrictEqual((await rows('#settingsPane'))[0], `demo | Xtream ${provider.url} *`);
}));

test('the chooser at start: keys and pointer, the names in both languages', async (t) => h.step(t, page, async () => {
  await page.reload({ waitUntil: 'load' });
  await page.waitForFunction(() => IPTV.screen === 'chooser');
  assert.deepStrictEqual(await rows('#chooserList'), [`demo | Xtream ${provider.url} *`, `other | Xtream ${provider.url}`, `+ ${T.accAdd}`]);
  assert.strictEqual(await page.$$eval('#chooserList .focused', (e) => e.length), 1);
  await page.mouse.move(5, 5);
  await page.screenshot({ path: path.join(OUT, 'accounts-chooser-en.png') });
  await page.evaluate(() => { IPTV.settings.lang = 'ar'; IPTV.app.applyLang(); });
  await page.screenshot({ path: path.join(OUT, 'accounts-chooser-ar.png') });
  await page.evaluate(() => { IPTV.settings.lang = 'en'; IPTV.app.applyLang(); });
  await h.press(page, 'ArrowDown');
  await h.press(page, 'Enter');
  await h.waitForState(page, (s) => s.screen === 'browse', 15000);
  assert.ok((await lists()).first[0].startsWith('Other '));
  // the pointer chooses too
  await page.reload({ waitUntil: 'load' });
  await page.waitForFunction(() => IPTV.screen === 'chooser');
  await page.click('#chooserList .arow[data-acc="0"] .acc-main');
  await h.waitForState(page, (s) => s.screen === 'browse', 15000);
  assert.ok(!(await lists()).first[0].startsWith('Other '));
}));

test('a server down at a switch: the lists in memory with a note; never loaded: the error and Back to the Accounts list', async (t) => h.step(t, page, async () => {
  await accountsList();
  await page.click('#settingsPane .arow.add .acc-main');
  await fillSignIn(spare.url, 'demo', 'demo');
  await h.waitForState(page, (s) => s.screen === 'browse' && s.tab === 'home', 15000);
  const spareLists = await lists();
  await accountsList();
  await useRow(0);
  await spare.stop();
  await h.recordToasts(page);
  await accountsList();
  await useRow(2);
  assert.deepStrictEqual(await lists(), spareLists);
  await page.waitForFunction((say) => window.toasts.includes(say), T.accOffline, { timeout: 15000 });

  // after a reload nothing of it is in memory: the usual error, and Back
  // leads to the Accounts list of the account used before
  await page.reload({ waitUntil: 'load' });
  await page.waitForFunction(() => IPTV.screen === 'chooser');
  await page.click('#chooserList .arow[data-acc="0"] .acc-main');
  await h.waitForState(page, (s) => s.screen === 'browse', 15000);
  await accountsList();
  await page.click('#settingsPane .arow[data-acc="2"] .acc-main');
  await page.waitForFunction((net) => IPTV.screen === 'login' && loginMsg.textContent === net, T.errNet, { timeout: 20000 });
  await page.evaluate(() => document.activeElement.blur());
  await h.press(page, 'Escape');
  await page.waitForSelector('#settingsPane .arow.add');
  assert.match((await rows('#settingsPane'))[0], /^demo .* \*$/);
}));

test('remove asks first; the account in use gives its place; removing keeps the others\' data', async (t) => h.step(t, page, async () => {
  const stored = () => page.evaluate(() => Object.keys(localStorage).filter((k) => k.startsWith('iptv.a.')).map((k) => k.split('.')[2]));
  const ids = await page.evaluate(() => IPTV.accounts.list().map((e) => e.id));
  await accountsList();
  // the spare account, not in use: Back keeps it, Remove removes it
  await page.click('#settingsPane .arow[data-acc="2"] .acc-btn[data-col="2"]');
  await page.waitForSelector('#sheet');
  assert.strictEqual(await page.textContent('#sheet .sheet-title'), `Remove the account demo?`);
  await page.mouse.move(5, 5);
  await page.screenshot({ path: path.join(OUT, 'accounts-remove-en.png') });
  await h.press(page, 'Escape');
  assert.strictEqual((await rows('#settingsPane')).length, 4);
  await page.click('#settingsPane .arow[data-acc="2"] .acc-btn[data-col="2"]');
  await page.mouse.move(5, 5);
  await h.press(page, 'ArrowUp');
  await h.press(page, 'Enter');
  assert.strictEqual((await rows('#settingsPane')).length, 3);
  assert.ok(!(await stored()).includes(ids[2]));
  assert.ok((await stored()).includes(ids[0]) && (await stored()).includes(ids[1]));

  // the account in use: the other takes its place, with its own favourites
  await page.click('#settingsPane .arow[data-acc="0"] .acc-btn[data-col="2"]');
  await page.mouse.move(5, 5);
  await h.press(page, 'ArrowUp');
  await h.press(page, 'Enter');
  await h.waitForState(page, (s) => s.screen === 'browse' && s.tab === 'home', 15000);
  const left = await lists();
  assert.ok(left.first[0].startsWith('Other '));
  assert.strictEqual(left.favs.length, 1);
  assert.deepStrictEqual(await stored(), [ids[1]]);
  assert.deepStrictEqual(await page.evaluate(() => IPTV.accounts.list().length), 1);
}));

test('a playlist file: a new account read from the page\'s copy; a file that is not a playlist saves nothing', async (t) => h.step(t, page, async () => {
  const text = await (await fetch(provider.playlistUrl)).text();
  await accountsList();
  await page.click('#settingsPane .arow.add .acc-main');
  await page.setInputFiles('#fFile', { name: 'notes.txt', mimeType: 'text/plain', buffer: Buffer.from('just some notes\n') });
  await page.waitForFunction((say) => loginMsg.textContent === say, T.errM3u);
  assert.strictEqual(await page.evaluate(() => IPTV.accounts.list().length), 1);

  await page.setInputFiles('#fFile', { name: 'family.m3u', mimeType: 'audio/x-mpegurl', buffer: Buffer.from(text) });
  await h.waitForState(page, (s) => s.screen === 'browse' && s.tab === 'home', 15000);
  const file = await lists();
  assert.ok(file.first.length && !file.first[0].startsWith('Other '));
  assert.match((await accountsList())[1], /^family\.m3u \| File family\.m3u \*$/);
  // read again from the page's copy after a reload
  await page.reload({ waitUntil: 'load' });
  await page.waitForFunction(() => IPTV.screen === 'chooser');
  await page.click('#chooserList .arow[data-acc="1"] .acc-main');
  await h.waitForState(page, (s) => s.screen === 'browse', 15000);
  assert.deepStrictEqual((await lists()).first, file.first);
}));

async function exportBackup(passwords, pass) {
  await settings();
  await page.click('#settingsPane .srow[data-row="14"]');
  if (passwords) {
    await page.click('#sheet .sopt[data-i="1"]');
    assert.match(await page.textContent('#sheet .sopt[data-i="1"]'), /: Yes$/);
  }
  await page.screenshot({ path: path.join(OUT, `accounts-backup${passwords ? '-pw' : ''}-en.png`) });
  const wait = page.waitForEvent('download');
  await page.click('#sheet .sopt[data-i="0"]');
  if (passwords) {
    await page.waitForSelector('#guideBox:not([hidden])');
    await page.fill('#fGuide', pass);
    await h.press(page, 'Enter');
  }
  const dl = await wait;
  return fs.readFileSync(await dl.path(), 'utf8');
}

// A fresh profile (a new browser) signed in to demo, the backup imported
// there from Settings, Backup, Import.
async function importFresh(text, pass) {
  const b = await h.openBrowser();
  try {
    const p = b.page;
    await h.openApp(host, { page: p });
    await h.signIn(p, provider, { lang: 'en' });
    await h.recordToasts(p);
    await settings(p);
    await p.click('#settingsPane .srow[data-row="14"]');
    const chooser = p.waitForEvent('filechooser');
    await p.click('#sheet .sopt[data-i="2"]');
    await (await chooser).setFiles({ name: 'b.json', mimeType: 'application/json', buffer: Buffer.from(text) });
    if (pass !== undefined) {
      await p.waitForSelector('#guideBox:not([hidden])');
      await p.fill('#fGuide', pass);
      await p.press('#fGuide', 'Enter');
    }
    await p.waitForFunction(() => window.toasts.length > 0, null, { timeout: 15000 });
    return await p.evaluate(() => ({
      toasts: window.toasts, accounts: IPTV.accounts.list().map((e) => IPTV.accounts.account(e.id)),
      favs: IPTV.accounts.list().map((e) => JSON.parse(localStorage.getItem('iptv.a.' + e.id + '.favs') || '[]').length),
      mine: Object.keys(JSON.parse(localStorage.getItem('iptv.mine') || '{}')), lang: IPTV.settings.lang, clock: IPTV.settings.clock,
    }));
  } finally { await b.close(); }
}

// A clean profile that never signed in: the sign-in screen's Restore a
// backup, reached with the arrow keys, takes the encrypted file; a wrong
// passphrase is said and changes nothing, the right one brings the accounts
// back and signs in.
async function restoreAtSignIn(text) {
  const b = await h.openBrowser();
  try {
    const p = b.page;
    await h.openApp(host, { page: p });
    await p.evaluate(() => { IPTV.settings.lang = 'en'; IPTV.app.applyLang(); });
    await p.waitForFunction(() => IPTV.screen === 'login');
    await h.press(p, 'ArrowDown', 6);
    assert.deepStrictEqual(await p.evaluate(() => [document.querySelector('#login .focused button').id, document.activeElement.id]), ['fRestoreBtn', 'fRestoreBtn']);
    // the file handed to the input itself: whether a headless browser's
    // chooser opens for a key comes down to a race in the test driver
    await p.setInputFiles('#fRestore', { name: 'b.json', mimeType: 'application/json', buffer: Buffer.from(text) });
    await p.waitForSelector('#restorePassBox:not([hidden])');
    assert.strictEqual(await p.evaluate(() => document.activeElement.id), 'fRestorePass');
    await p.keyboard.type('wrong');
    await h.press(p, 'Enter');
    await p.waitForFunction((say) => document.getElementById('loginMsg').textContent === say, T.bkWrong);
    assert.deepStrictEqual(await p.evaluate(() => IPTV.accounts.list().length), 0);
    await p.fill('#fRestorePass', 'open sesame');
    await h.press(p, 'Enter');
    // one account signs in at once; more open the chooser
    await h.waitForState(p, (s) => s.screen === 'browse', 15000);
    return { names: await p.evaluate(() => IPTV.accounts.list().map((e) => IPTV.accounts.account(e.id).username)), user: await p.evaluate(() => IPTV.info.user_info.username) };
  } finally { await b.close(); }
}

test('backup: export then import on a clean profile, without and with passwords; refusals change nothing', async (t) => h.step(t, page, async () => {
  await accountsList();
  await useRow(0);
  await page.evaluate(() => { IPTV.settings.clock = '12'; IPTV.saveSettings(); IPTV.setCatHidden('live', '2', true); });
  const plain = await exportBackup(false);
  const doc = JSON.parse(plain);
  assert.strictEqual(doc.format, 'tavrin-backup');
  assert.ok(!/"password":"other"/.test(plain) && !plain.includes('password=other'), 'no password');
  assert.ok(plain.includes('"username":"other"'));
  const r1 = await importFresh(plain);
  const demo = { server: provider.url, username: 'demo', password: 'demo' };
  assert.deepStrictEqual(r1.toasts, [T.bkDone.replace('{n}', '1')]);
  assert.deepStrictEqual(r1.accounts, [demo, { server: provider.url, username: 'other', password: '' }]);
  assert.deepStrictEqual([r1.favs, r1.mine.length, r1.lang, r1.clock], [[0, 1], 1, 'en', '12']);

  const locked = await exportBackup(true, 'open sesame');
  const outer = JSON.parse(locked);
  assert.deepStrictEqual(Object.keys(outer).sort(), ['data', 'format', 'iv', 'salt', 'version']);
  assert.ok(!locked.includes('other') && !locked.includes('favs'), 'nothing readable');
  const r2 = await importFresh(locked, 'open sesame');
  assert.deepStrictEqual(r2.accounts, [demo, { server: provider.url, username: 'other', password: 'other' }]);
  assert.deepStrictEqual(r2.favs, [0, 1]);
  assert.deepStrictEqual(await restoreAtSignIn(locked), { names: ['other'], user: 'other' });

  const refusals = [
    [locked, 'wrong', T.bkWrong],
    [plain.slice(0, 40), undefined, T.bkDamaged],
    [JSON.stringify({ ...doc, version: 9 }), undefined, T.bkNewer],
  ];
  for (const [text, pass, say] of refusals) {
    const r = await importFresh(text, pass);
    assert.deepStrictEqual([r.toasts, r.accounts], [[say], [demo]], say);
  }
  await page.evaluate(() => { IPTV.settings.lang = 'ar'; IPTV.app.applyLang(); });
  await accountsList();
  await page.mouse.move(5, 5);
  await page.screenshot({ path: path.join(OUT, 'accounts-list-ar.png') });
  await h.press(page, 'Escape');
  await page.click('#settingsPane .srow[data-row="14"]');
  await page.screenshot({ path: path.join(OUT, 'accounts-backup-ar.png') });
  await h.press(page, 'Escape');
  await page.evaluate(() => { IPTV.settings.lang = 'en'; IPTV.app.applyLang(); });
}));

test('a list longer than the pane scrolls to keep the focused row in view, and back to the top', async (t) => h.step(t, page, async () => {
  const ids = await page.evaluate(() => {
    const out = [];
    for (let i = 0; i < 14; i++) {
      const a = { server: 'http://panel' + i + '.example', username: 'user' + i, password: 'p' };
      IPTV.accounts.save(a);
      out.push(IPTV.accounts.idOf(a));
    }
    return out;
  });
  await accountsList();
  await page.mouse.move(5, 5);
  const inView = () => page.evaluate(() => {
    const pane = document.getElementById('settingsPane').getBoundingClientRect();
    const f = document.querySelector('#settingsPane .focused').getBoundingClientRect();
    return f.top >= pane.top && f.bottom <= pane.bottom;
  });
  await h.press(page, 'ArrowDown', 20);
  assert.ok(await page.evaluate(() => /Add account/.test(document.querySelector('#settingsPane .focused').textContent)));
  assert.ok(await inView(), 'the last row shown');
  await h.press(page, 'ArrowUp', 20);
  assert.ok(await inView(), 'the first row shown');
  await page.evaluate((list) => {
    list.forEach((id) => IPTV.accounts.remove(id));
    IPTV.accounts.setCurrent(IPTV.dataOwner());
  }, ids);
}));
