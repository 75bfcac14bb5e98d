#!/usr/bin/env node
// The guide grid in Chromium through the real host and the sample provider,
// its guide loaded, opened over a live channel whose list holds 2 000
// channels (the provider's channels over and over, so that every row has
// programmes):
//   - G to the first frame that shows the grid, median of 7 (target: under
//     300 ms)
//   - a focus move (Up, Down, Left, Right in turn, 200 moves): the key's
//     handling and the layout it causes, median (target: under 8 ms) and
//     worst (target: under 16 ms)
// Prints each figure beside its target and the ratio of the two, and the
// machine's load average, which stretches every time on the clock.
//
//   node bench/guide-grid-bench.js        (TAVRIN_BIN picks the host binary)
'use strict';

const os = require('os');
const h = require('../tests/lib/harness');
const { line, teardown, run } = require('./table');

const ROWS = 2000;
const median = (a) => a.slice().sort((x, y) => x - y)[Math.floor(a.length / 2)];

async function main() {
  console.log(`Tavrin guide grid benchmarks (${os.cpus().length} cores, load average ${os.loadavg().map((v) => v.toFixed(1)).join(' ')})`);
  const provider = await h.startProvider();
  const host = await h.startHost();
  const browser = await h.openBrowser();
  try {
    const page = browser.page;
    await h.openApp(host, { page });
    await h.signIn(page, provider, { timeout: 60000 });
    await page.waitForFunction(() => IPTV.guide.state().state === 'ready', null, { timeout: 60000 });
    await page.evaluate((n) => new Promise((resolve) => {
      IPTV.loadItems('live', '__all', (err, all) => {
        const list = [];
        for (let i = 0; i < n; i++) list.push(all[i % all.length]);
        IPTV.player.play(list[n / 2], list, n / 2, { from: 'browse', catId: '__all' });
        resolve();
      });
    }), ROWS);
    await h.sleep(2000);

    // G, through the page's own key routing, to the frame after the grid is drawn.
    const open = () => page.evaluate(() => new Promise((resolve) => {
      const e = new KeyboardEvent('keydown', { bubbles: true, cancelable: true });
      Object.defineProperty(e, 'keyCode', { get: () => 71 });
      const t0 = performance.now();
      document.dispatchEvent(e);
      requestAnimationFrame(() => setTimeout(() => resolve(performance.now() - t0), 0));
    }));
    const opens = [];
    for (let i = 0; i < 7; i++) {
      await page.keyboard.press('Escape');
      await h.sleep(300);
      opens.push(await open());
      if ((await page.evaluate(() => IptvApp.state().guide.count)) !== ROWS) throw new Error('the grid did not open over the list');
    }
    await page.waitForFunction(() => IptvApp.state().guide.title !== '', null, { timeout: 20000 });
    await h.sleep(1000);
    const moves = await page.evaluate((count) => {
      const keys = [40, 40, 39, 39, 38, 37, 40, 37];
      const out = [];
      for (let i = 0; i < count; i++) {
        const code = keys[i % keys.length];
        const e = new KeyboardEvent('keydown', { bubbles: true, cancelable: true });
        Object.defineProperty(e, 'keyCode', { get: () => code });
        const t0 = performance.now();
        document.dispatchEvent(e);
        void document.getElementById('epg').offsetHeight;  // the layout the move caused
        out.push(performance.now() - t0);
      }
      return out;
    }, 200);
    line(`grid opened over ${ROWS} channels, G to first frame (median of 7)`, median(opens), 300);
    line('focus move in the grid, key and layout (median of 200)', median(moves), 8);
    line('focus move in the grid, key and layout (worst of 200)', Math.max(...moves), 16);
  } finally {
    await teardown({ browser, host, provider });
  }
}

run(main);
