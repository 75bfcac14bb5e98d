'use strict';
// The sleep timer in Chromium, on a clock the test moves forward (the
// browser's own timers and Date, through playwright's page.clock): a
// channel from the live list, the warning a minute before, OK to keep
// watching, and the end that closes the player back to the list.
const test = require('node:test');
const assert = require('node:assert');
const h = require('../lib/harness');

let provider, host;
test.before(async () => {
  provider = await h.startProvider();
  host = await h.startHost();
});
test.after(() => Promise.all([host && host.stop(), provider && provider.stop()]));

test('sleep timer: a minute\'s warning, OK keeps watching, the end goes back to the live list', async (t) => {
  await h.withBrowser(t, async ({ page }) => {
    await page.clock.install();
    await h.openApp(host, { page });
    await h.signIn(page, provider, { lang: 'en' });
    await page.$eval('.dtile[data-id="live"]', (e) => e.click());
    await h.waitForState(page, (s) => s.tab === 'live' && s.items > 0, 15000);
    await h.press(page, 'ArrowRight');
    await h.press(page, 'Enter');
    await h.waitForState(page, (s) => s.player && s.player.started, 20000);

    const sleepTo = (label) => page.evaluate((l) => {
      IPTV.player.core.showBar('btns');
      [...document.querySelectorAll('#ctrl .cbtn')].find((b) => b.querySelector('.clabel').textContent === 'Sleep timer').click();
      [...document.querySelectorAll('#menu .mopt')].find((o) => o.querySelector('.m-label').textContent === l).click();
    }, label);
    const box = () => page.evaluate(() => (sleepBox.hidden ? null : sleepBox.textContent));

    await sleepTo('15 min');
    await page.clock.fastForward('13:50');
    assert.strictEqual(await box(), null);
    await page.clock.fastForward('00:15');
    await page.waitForFunction(() => !sleepBox.hidden);
    assert.strictEqual(await box(), 'The player stops in a minute · OK to keep watching');
    await h.press(page, 'Enter');
    assert.deepStrictEqual([await box(), (await h.appState(page)).player.sleep], [null, null]);
    await page.clock.fastForward('02:00');
    assert.strictEqual((await h.appState(page)).screen, 'player', 'kept watching');

    await sleepTo('30 min');
    await page.clock.fastForward('29:30');
    await page.waitForFunction(() => !sleepBox.hidden);
    await page.clock.fastForward('00:31');
    const s = await h.waitForState(page, (st) => st.screen === 'browse' && !st.player);
    assert.deepStrictEqual([s.tab, await box()], ['live', null], 'back on the live list');
  });
});
