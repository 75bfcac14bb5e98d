'use strict';
// Sign-in end to end: Chromium, the real host and the sample provider (which
// sends no CORS headers, so the page has to go through the host's relay).
const test = require('node:test');
const assert = require('node:assert');
const h = require('../lib/harness');

const SIGNING = 'Signing in…';

async function env(t) {
  const provider = await h.startProvider();
  const host = await h.startHost();
  t.after(() => Promise.all([host.stop(), provider.stop()]));
  return { provider, host };
}

// English texts make the failures readable; the language is the user's choice.
async function openEnglish(host, page) {
  await h.openApp(host, { page });
  await page.evaluate(() => { localStorage.setItem('iptv.settings', JSON.stringify({ lang: 'en' })); });
  await page.reload({ waitUntil: 'load' });
}

async function signIn(page, server, user, pass) {
  await page.fill('#fServer', server);
  await page.fill('#fUser', user);
  await page.fill('#fPass', pass);
  await page.click('#fLogin');
  await page.waitForFunction(() => IPTV.screen === 'browse' ||
    (document.getElementById('loginMsg').textContent && document.getElementById('loginMsg').textContent !== 'Signing in…'),
  null, { timeout: 15000 });
  return page.evaluate(() => ({ screen: IPTV.screen, msg: document.getElementById('loginMsg').textContent }));
}

async function waitLog(host, re, ms = 8000) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    if (re.test(h.readLog(host))) return h.readLog(host);
    await h.sleep(100);
  }
  assert.fail(`host log never matched ${re}:\n${h.readLog(host)}`);
}

test('each sign-in error shows its text; nothing is saved', async (t) => {
  const { provider, host } = await env(t);
  await h.withBrowser(t, async ({ page }) => {
    await openEnglish(host, page);
    const T = await page.evaluate(() => IPTV.TEXT.en);
    const closed = await h.freePort();
    const rows = [
      ['', 'demo', 'demo', T.errFields],
      [provider.url, 'demo', 'wrong', T.errAuth],
      [provider.url, 'expired', 'expired', T.errExpired],
      [provider.url, 'shout', 'shout', T.errExpired],
      [provider.url, 'banned', 'banned', T.errBanned],
      [provider.url, 'pending', 'pending', 'Account not active: Pending'],
      [provider.url, 'htmlerror', 'htmlerror', T.errNet],
      [`http://127.0.0.1:${closed}`, 'demo', 'demo', T.errNet],
      [`${provider.playlistUrl}?htmlerror=1`, '', '', T.errM3u],
    ];
    for (const [server, user, pass, want] of rows) {
      const r = await signIn(page, server, user, pass);
      assert.deepStrictEqual(r, { screen: 'login', msg: want }, `${server} ${user}`);
    }
    // a provider that does not answer in time: the bridge's limit (shortened
    // here; requests go through the bridge by now) ends it with the network
    // text, and the page stays usable
    assert.strictEqual(await page.evaluate(() => Xtream.usingService()), true);
    await page.evaluate(() => { Xtream._limits.service = 1000; });
    assert.deepStrictEqual(await signIn(page, provider.url, 'slow', 'slow'), { screen: 'login', msg: T.errNet });
    // OK tries again: the focus is on the button
    assert.ok(await page.evaluate(() => /focused/.test(document.getElementById('fLogin').parentNode.className)));
    assert.strictEqual(await page.evaluate(() => localStorage.getItem('iptv.account')), null);
  });
});

test('Xtream sign-in through the relay, quiet sign-in after a reload, Change account, exit question', async (t) => {
  const { provider, host } = await env(t);
  await h.withBrowser(t, async ({ page }) => {
    await openEnglish(host, page);
    // the keyboard path: type, Enter ends the typing, Down to the button, Enter
    await page.click('#fServer');
    await page.keyboard.type(`${provider.url}/get.php?username=${encodeURIComponent('user@x')}&password=${encodeURIComponent('p&ss w/rd+ü')}&type=m3u_plus`);
    await h.press(page, 'Enter');
    await h.press(page, 'ArrowDown', 2);
    await h.press(page, 'Enter');
    await page.waitForFunction(() => IPTV.screen === 'browse', null, { timeout: 15000 });
    const s = await page.evaluate(() => ({
      service: Xtream.usingService(),
      user: IPTV.info.user_info.username,
      boxes: [fServer.value, fUser.value, fPass.value],
      lines: IPTV.diagLines.slice(),
      id: JSON.parse(localStorage.getItem('iptv.accountId')),
      stored: localStorage.getItem('iptv.account'),
    }));
    assert.strictEqual(s.service, true, 'the direct request was refused and the bridge took over');
    assert.strictEqual(s.user, 'user@x');
    assert.deepStrictEqual(s.boxes, [provider.url, 'user@x', 'p&ss w/rd+ü']);
    assert.ok(s.lines.some((l) => / signed in in \d+ ms \(tv service\)$/.test(l)), s.lines.join('\n'));
    assert.strictEqual(s.id, `${provider.url}|user@x`);
    assert.doesNotMatch(s.stored, /p&ss/);

    // the support log reaches the host (armed by the bridge), masked
    await page.evaluate(() => IPTV.diag('probe ' + Xtream.liveUrl(7) + ' ' + Xtream.apiUrl('get_live_streams', {})));
    const log = await waitLog(host, /app \d\d:\d\d:\d\d probe /);
    assert.match(log, /app \d\d:\d\d:\d\d --- IPTV 3\.0\.0 started/);
    assert.match(log, /app \d\d:\d\d:\d\d signed in in \d+ ms \(tv service\)/);
    assert.match(log, /probe http:\/\/127\.0\.0\.1:\d+\/live\/\*\*\*\/\*\*\*\/7\.ts .*username=\*\*\*&password=\*\*\*&action=get_live_streams/);
    for (const secret of ['p&ss', 'p%26ss', 'w/rd', 'rd+ü', 'rd%2B']) assert.ok(log.indexOf(secret) < 0, `log shows ${secret}`);

    // bridge answer records through the real relay
    const recs = await page.evaluate(async (base) => {
      const ask = (uri, params, cancelAfter) => new Promise((resolve) => {
        const b = new PalmServiceBridge();
        b.onservicecallback = (text) => resolve(JSON.parse(text));
        b.call(uri, params);
        if (cancelAfter !== undefined) setTimeout(() => b.cancel(), cancelAfter);
      });
      return {
        notFound: await ask('luna://pc/get', JSON.stringify({ url: base + '/nothing-here' })),
        api: await ask('luna://pc/get', JSON.stringify({ url: base + '/player_api.php?username=demo&password=demo&action=get_live_categories' })),
        cancelled: await ask('luna://pc/get', JSON.stringify({ url: base + '/player_api.php?username=slow&password=slow' }), 200),
        log: await ask('luna://pc/log', JSON.stringify({ lines: ['bridge check'] })),
      };
    }, provider.url);
    assert.strictEqual(recs.notFound.returnValue, true);
    assert.strictEqual(recs.notFound.status, 404);
    assert.strictEqual(typeof recs.notFound.body, 'string');
    assert.strictEqual(recs.api.status, 200);
    assert.ok(Array.isArray(JSON.parse(recs.api.body)));
    assert.strictEqual(recs.cancelled.returnValue, false);
    assert.ok(recs.cancelled.errorText);
    assert.deepStrictEqual(recs.log, { returnValue: true });
    await waitLog(host, /app bridge check/);

    // a reload signs in quietly with the saved account
    await page.reload({ waitUntil: 'load' });
    const early = await page.evaluate(() => ({ msg: loginMsg.textContent, screen: IPTV.screen }));
    assert.ok(early.screen === 'browse' || early.msg === SIGNING, JSON.stringify(early));
    await page.waitForFunction(() => IPTV.screen === 'browse', null, { timeout: 15000 });

    // Change account: back to the sign-in screen, password gone, focus on the button
    await page.evaluate(() => IPTV.app.logout());
    const after = await page.evaluate(() => ({
      screen: IPTV.screen, pass: fPass.value, server: fServer.value, info: IPTV.info,
      saved: localStorage.getItem('iptv.account'), focus: fLogin.parentNode.className, msg: loginMsg.textContent,
    }));
    assert.deepStrictEqual(after, { screen: 'login', pass: '', server: provider.url, info: null, saved: null, focus: 'field button focused', msg: '' });

    // exit question: Escape opens it on Stay, Enter stays, Escape twice leaves
    await page.evaluate(() => { window.closes = 0; window.close = () => { window.closes++; }; document.activeElement.blur(); });
    await h.press(page, 'Escape');
    assert.deepStrictEqual(await page.evaluate(() => [exitBox.hidden, exitNo.className, exitTitle.textContent]), [false, 'focused', 'Exit the app?']);
    await h.press(page, 'Enter');
    assert.deepStrictEqual(await page.evaluate(() => [exitBox.hidden, window.closes]), [true, 0]);
    await h.press(page, 'Escape');
    await h.press(page, 'Escape');
    assert.deepStrictEqual(await page.evaluate(() => [exitBox.hidden, window.closes]), [true, 1]);
  });
});

test('fields of odd JSON types: dashboard, settings, Change account and a poster card all work', async (t) => {
  const { provider, host } = await env(t);
  await h.withBrowser(t, async ({ page }) => {
    await openEnglish(host, page);
    assert.strictEqual((await signIn(page, provider.url, 'odd', 'odd')).screen, 'browse');
    // the dashboard has its tiles, and says nothing of the odd end date
    await page.waitForFunction(() => document.querySelectorAll('.dtile').length > 0, null, { timeout: 15000 });
    assert.match(await page.evaluate(() => document.getElementById('title').textContent), /odd · Subscription until Unlimited$/);

    // a film whose rating is an object gets its card, without a rating
    await page.$eval('.dtile[data-id="movies"]', (e) => e.click());
    await h.waitForState(page, (s) => s.tab === 'movies' && s.items > 0, 15000);
    const card = await page.evaluate(() => {
      const c = Array.from(document.querySelectorAll('#items .vcell')).find((e) => /الطريق الطويل/.test(e.textContent));
      return c ? { name: c.querySelector('.p-ph').textContent, rate: !!c.querySelector('.p-rate') } : null;
    });
    assert.deepStrictEqual(card, { name: 'الطريق الطويل', rate: false });

    // the saved account starts again on a dashboard with tiles
    await page.reload({ waitUntil: 'load' });
    await h.waitForState(page, (s) => s.screen === 'browse' && s.tab === 'home', 15000);
    await page.waitForFunction(() => document.querySelectorAll('.dtile').length > 0, null, { timeout: 15000 });

    // Settings shows the account, its odd fields empty; the Accounts list
    // names it and adds another
    await page.$eval('.dtile[data-id="settings"]', (e) => e.click());
    await h.waitForState(page, (s) => s.tab === 'settings', 15000);
    const lines = await page.evaluate(() => Array.from(document.querySelectorAll('#settingsPane .acct-line'), (e) => e.textContent));
    assert.deepStrictEqual(lines.slice(0, 4), ['User: ', 'Status: ', 'Expires: Unlimited', 'Connections: 0 / ?']);
    await page.$eval('#settingsPane .srow[data-row="13"]', (e) => e.click());
    await page.waitForSelector('#settingsPane .arow.current');
    assert.match(await page.textContent('#settingsPane .arow.current .acc-name'), /^odd$/);
    await page.$eval('#settingsPane .arow.add .acc-main', (e) => e.click());
    await page.waitForFunction(() => IPTV.screen === 'login', null, { timeout: 15000 });
    assert.strictEqual(await page.evaluate(() => fServer.value), '');
    assert.deepStrictEqual(h.pageErrors(page).filter((e) => e.startsWith('pageerror')), []);
  });
});

test('playlist link sign-in; a saved plain record of an older version signs in quietly', async (t) => {
  const { provider, host } = await env(t);
  await h.withBrowser(t, async ({ page }) => {
    await openEnglish(host, page);
    const r = await signIn(page, provider.playlistUrl, '', '');
    assert.deepStrictEqual(r.screen, 'browse', r.msg);
    const s = await page.evaluate(() => new Promise((resolve) => {
      IPTV.loadCats('live', (err, cats) => resolve({ err, cats: cats.length, m3u: Xtream.isM3U(), info: IPTV.info.m3u }));
    }));
    assert.deepStrictEqual(s, { err: null, cats: s.cats, m3u: true, info: true });
    assert.ok(s.cats > 0);

    await page.evaluate((base) => {
      localStorage.setItem('iptv.account', JSON.stringify({ server: base, username: 'nostatus', password: 'nostatus' }));
    }, provider.url);
    await page.reload({ waitUntil: 'load' });
    await page.waitForFunction(() => IPTV.screen === 'browse', null, { timeout: 15000 });
    const stored = await page.evaluate(() => JSON.parse(localStorage.getItem('iptv.account')));
    assert.strictEqual(stored.v, 2, 'stored scrambled after the next sign-in');
  });
});

test('a server that accepts and never answers: Back or a corrected address ends the sign-in in flight', async (t) => {
  const { provider, host } = await env(t);
  const net = require('node:net');
  const held = [];
  const silent = net.createServer((c) => { held.push(c); c.on('error', () => {}); });
  await new Promise((r) => silent.listen(0, '127.0.0.1', r));
  t.after(() => { held.forEach((c) => c.destroy()); silent.close(); });
  const silentUrl = `http://127.0.0.1:${silent.address().port}`;
  await h.withBrowser(t, async ({ page }) => {
    await openEnglish(host, page);
    // Short limits, so that the dropped attempt's late answer comes within the test.
    await page.evaluate(() => { Xtream._limits.direct = 1500; Xtream._limits.service = 1500; });
    const look = () => page.evaluate(() => ({
      screen: IPTV.screen, msg: loginMsg.textContent, working: / working /.test(` ${loginMsg.className} `),
      color: getComputedStyle(loginMsg).color, question: !exitBox.hidden,
    }));
    const submit = async (server) => {
      await page.fill('#fServer', server);
      await page.fill('#fUser', 'demo');
      await page.fill('#fPass', 'demo');
      await page.click('#fLogin');
    };
    await page.fill('#fServer', '');
    await page.click('#fLogin');
    const error = await look();
    assert.strictEqual(error.working, false);

    await submit(silentUrl);
    const working = await look();
    assert.deepStrictEqual([working.msg, working.working, working.question], [SIGNING, true, false]);
    assert.notStrictEqual(working.color, error.color, 'working is not shown in the error colour');

    // Back (no input in use) ends it; the next Back would ask to leave.
    await page.evaluate(() => document.activeElement.blur());
    await h.press(page, 'Escape');
    assert.deepStrictEqual(await look(), { screen: 'login', msg: '', working: false, color: error.color, question: false });

    // Again, then the address corrected: the new sign-in goes ahead at once.
    await submit(silentUrl);
    assert.strictEqual((await look()).working, true);
    await submit(provider.url);
    await page.waitForFunction(() => IPTV.screen === 'browse', null, { timeout: 15000 });
    // The dropped attempts time out later; their answers change nothing.
    await h.sleep(2500);
    const after = await look();
    assert.strictEqual(after.screen, 'browse');
    assert.strictEqual(await page.evaluate(() => IPTV.info.user_info.username), 'demo');
  });
});
