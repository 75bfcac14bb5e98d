#!/usr/bin/env node
// Switching between two accounts whose lists were loaded before, in Chromium
// through the host and two large sample providers (each account 50 000 films
// and about 20 000 channels, its whole lists loaded once): from the Enter on
// the other account's row of Settings, Accounts to the frame after its first
// screen was drawn, back and forth many times. Prints the median and the
// slowest against the target (1000 ms) and the load average.
//
//   node bench/accounts-bench.js [switches]     (TAVRIN_BIN picks the host binary)
'use strict';

const os = require('node:os');
const { line, run } = require('./table');
const h = require('../tests/lib/harness');

const SWITCHES = Number(process.argv[2]) || 20;

// From the Accounts list, Enter on the row of account id; the time to the
// frame after the first screen of that account was drawn.
function switchTo(id) {
  return new Promise((resolve, reject) => {
    IPTV.browse.openAccounts();
    const rows = IPTV.accounts.list().map((e) => e.id);
    const key = (code) => document.dispatchEvent(new KeyboardEvent('keydown', { keyCode: code, bubbles: true, cancelable: true }));
    for (let i = 0; i < rows.length; i++) key(38);
    for (let i = 0; i < rows.indexOf(id); i++) key(40);
    const t0 = performance.now();
    key(13);
    requestAnimationFrame(() => setTimeout(() => {
      const ms = performance.now() - t0, s = IptvApp.state();
      if (IPTV.dataOwner() !== id || s.screen !== 'browse' || s.tab !== 'home') reject(new Error('not switched: ' + JSON.stringify(s)));
      else resolve(ms);
    }, 0));
  });
}

function loadAll() {
  return new Promise((resolve, reject) => {
    let n = 0, films = 0;
    const done = (err) => { if (err) reject(new Error(err)); else if (++n === 2) resolve(films); };
    IPTV.loadItems('movies', '__all', (err, list) => { films = list ? list.length : 0; done(err); });
    IPTV.loadItems('live', '__all', done);
  });
}

async function main() {
  const providers = [await h.startProvider({ size: 'large' }), await h.startProvider({ size: 'large' })];
  const host = await h.startHost();
  const browser = await h.openBrowser();
  try {
    const page = browser.page;
    await h.openApp(host, { page });
    await h.signIn(page, providers[0], { lang: 'en', timeout: 120000 });
    const films = [await page.evaluate(loadAll)];
    await page.evaluate(() => IPTV.app.addAccount());
    await page.fill('#fServer', providers[1].url);
    await page.fill('#fUser', 'demo');
    await page.fill('#fPass', 'demo');
    await page.click('#fLogin');
    await h.waitForState(page, (s) => s.screen === 'browse', 120000);
    films.push(await page.evaluate(loadAll));
    const ids = await page.evaluate(() => IPTV.accounts.list().map((e) => e.id));
    const times = [];
    for (let i = 0; i < SWITCHES; i++) times.push(await page.evaluate(switchTo, ids[i % 2]));
    times.sort((a, b) => a - b);
    console.log(`two accounts, ${films.join(' and ')} films each, both loaded once; ${SWITCHES} switches`);
    line('switch to the other account, Enter to first screen (median)', times[Math.floor(times.length / 2)], 1000);
    line('switch to the other account, Enter to first screen (slowest)', times[times.length - 1], 1000);
    console.log(`load average ${os.loadavg().map((x) => x.toFixed(2)).join(' ')}`);
  } finally {
    await browser.close();
    await host.stop();
    await Promise.all(providers.map((p) => p.stop()));
  }
}

run(main);
