#!/usr/bin/env node
// Dashboard and search in Chromium, through the real host and the large
// sample catalogue (about 20 000 channels, 50 000 films, 5 000 series):
//   - the dashboard drawn after sign-in, from the sign-in answer to the
//     first frame (target: under 300 ms)
//   - the first search keystroke to results drawn when the all-lists must
//     first be gathered (target: under 3 s)
//   - one keystroke to results drawn, median and worst over 50 queries in
//     Latin letters, Arabic and digits (targets: 4 ms and 16 ms); the 350 ms
//     pause after typing is left out, the search, the three result rows and
//     the page's style and layout are in; measured on the clock and as the
//     main thread's CPU time
//   - the page reloaded with every list kept on this PC, from the start of
//     the navigation to the frame after the dashboard's first key (target:
//     under 1 000 ms)
// Prints each figure beside its target and the ratio of the two, and the
// machine's load average, which stretches every time on the clock.
//
//   node bench/home-bench.js        (TAVRIN_BIN picks the host binary)
'use strict';

const h = require('../tests/lib/harness');
const { line, firstSearch, withLarge, run, QUERIES } = require('./table');


async function main() {
  await withLarge(async ({ provider, page }) => {
    await page.evaluate(() => { localStorage.setItem('iptv.settings', JSON.stringify({ lang: 'en' })); });
    await page.reload({ waitUntil: 'load' });

    // The sign-in answer is the moment the provider client calls back; the
    // first frame is the one painted after the dashboard was built.
    await page.evaluate(() => {
      const login = Xtream.login;
      Xtream.login = function (cb) {
        login(function (err, reply) {
          const t0 = performance.now();
          cb(err, reply);
          requestAnimationFrame(() => {
            const ch = new MessageChannel();
            ch.port1.onmessage = () => { window.__dash = performance.now() - t0; };
            ch.port2.postMessage(0);
          });
        });
      };
    });
    await page.fill('#fServer', provider.url);
    await page.fill('#fUser', 'demo');
    await page.fill('#fPass', 'demo');
    await page.click('#fLogin');
    await page.waitForFunction(() => window.__dash !== undefined, null, { timeout: 60000 });
    const dash = await page.evaluate(() => ({ ms: window.__dash, tiles: IptvApp.state().homeRows.length }));
    console.log(`dashboard: ${dash.tiles} tiles`);
    line('dashboard drawn after the sign-in answer', dash.ms, 300);

    // First keystroke in search: the all-lists are gathered through the relay.
    const first = await firstSearch(page);
    console.log(`all-lists: ${first.live} live, ${first.vod} films, ${first.series} series; ${first.items} cards for "n"`);
    line('first keystroke to results, lists gathered first', first.ms, 3000);

    // One keystroke: the search runs when its pause ends; here the pause is
    // cut short by running the timer's function at once. Beside the time on
    // the clock, the main thread's own CPU time, which a machine shared with
    // other work does not stretch.
    await page.evaluate(() => {
      const pane = document.getElementById('searchPane');
      window.__key = (q) => {
        let fn = null;
        const st = window.setTimeout;
        window.setTimeout = (f, ms) => { if (ms === 350) { fn = f; return 0; } return st(f, ms); };
        const t0 = performance.now();
        IptvApp.search(q);
        window.setTimeout = st;
        fn();
        void pane.offsetHeight;         // style and layout of the new rows
        return performance.now() - t0;
      };
    });
    // The lists the first search downloaded are written to this PC in idle
    // moments; the keystrokes are timed once that is over.
    await page.waitForFunction(() => {
      const k = JSON.parse(localStorage.getItem('iptv.lists') || '{}');
      const a = k[Object.keys(k)[0]] || {};
      return a.live && a.movies && a.series;
    }, null, { timeout: 300000, polling: 500 });
    const cdp = await page.context().newCDPSession(page);
    await cdp.send('Performance.enable', { timeDomain: 'threadTicks' });
    const thread = async () => (await cdp.send('Performance.getMetrics')).metrics.find((m) => m.name === 'ThreadTime').value * 1000;
    const wall = [], cpu = [];
    let cards = 0;
    for (let round = 0; round < 2; round++) {
      for (const q of QUERIES) {
        const c0 = await thread();
        const ms = await page.evaluate((x) => window.__key(x), q);
        const c1 = await thread();
        if (round) {
          wall.push(ms);
          cpu.push(c1 - c0);
          cards += (await h.appState(page)).items;
        }
      }
    }
    const med = (a) => a.slice().sort((x, y) => x - y)[a.length >> 1];
    const max = (a) => Math.max(...a);
    console.log(`${wall.length} queries, ${cards} result cards in all`);
    line('keystroke to results drawn, median', med(wall), 4);
    line('keystroke to results drawn, worst', max(wall), 16);
    line('the same, main thread CPU time, median', med(cpu), 4);
    line('the same, main thread CPU time, worst', max(cpu), 16);

    // The page reloaded once every list is kept on this PC: from the start
    // of the navigation to the frame after the dashboard's first key (Right)
    // moved its focus, while the kept lists are being read.
    await page.reload({ waitUntil: 'commit' });
    const back = await page.evaluate(() => new Promise((resolve) => {
      (function wait() {
        const s = window.IptvApp && IptvApp.state();
        if (!s || s.screen !== 'browse' || s.tab !== 'home' || !s.homeRows.length) { requestAnimationFrame(wait); return; }
        const before = JSON.stringify(s.dash);
        const e = new KeyboardEvent('keydown', { key: 'ArrowRight', bubbles: true, cancelable: true });
        Object.defineProperty(e, 'keyCode', { get: () => 39 });
        Object.defineProperty(e, 'which', { get: () => 39 });
        document.dispatchEvent(e);
        requestAnimationFrame(() => {
          const ch = new MessageChannel();
          ch.port1.onmessage = () => resolve({ ms: performance.now(), moved: JSON.stringify(IptvApp.state().dash) !== before });
          ch.port2.postMessage(0);
        });
      }());
    }));
    if (!back.moved) throw new Error('the dashboard did not move its focus after the reload');
    line('reloaded with the lists kept, to the dashboard answering a key', back.ms, 1000);
    await page.waitForFunction(() => IPTV.cached('all:vod') && IPTV.cached('all:series') && IPTV.cached('all:live'), null, { timeout: 120000, polling: 200 });
    console.log(`  ${(await page.evaluate(() => IPTV.diagLines.filter((l) => / list \w+:__all /.test(l)))).map((l) => l.replace(/^\S+ /, '')).join('\n  ')}`);
    console.log(`load average while measuring: ${require('os').loadavg().map((l) => l.toFixed(1)).join(' ')} on ${require('os').cpus().length} cores`);
  }, { signIn: false });
}

run(main);
