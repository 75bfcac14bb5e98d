#!/usr/bin/env node
// The browse screen with the huge sample catalogue (a live category of
// 200 000 channels, a film category of 50 000) in Chromium through the host:
//   - cells in the page in the 200 000-row list and the 50 000-poster grid
//   - one Down key in the 200 000-row list, through the page's own key
//     routing, from the key event to the next frame, over 2000 presses
//     (median and worst)
//   - opening the 200 000-channel category, from the category timer firing
//     to the first rows drawn (download through the relay included)
//   - JavaScript heap after opening it (after a garbage collection)
//   - after a reload (the lists were downloaded before): the Down key that
//     moves onto the 200 000-channel category to the frame after its rows,
//     and the first search keystroke to its results, beyond the search's
//     own pause (about 270 000 items to search)
// Prints each figure beside its target and the ratio of the two.
//
//   node bench/browse-bench.js [presses]     (TAVRIN_BIN picks the host binary)
'use strict';

const { firstSearch, teardown, run } = require('./table');
const h = require('../tests/lib/harness');

const PRESSES = Number(process.argv[2]) || 2000;

function row(what, figure, unit, target) {
  const ratio = figure / target;
  console.log(`${what.padEnd(58)} ${figure.toFixed(1).padStart(9)} ${unit.padEnd(4)} ${('< ' + target).padStart(7)} ${unit.padEnd(4)} ${ratio.toFixed(3).padStart(7)}${ratio >= 1 ? '  MISSED' : ''}`);
}

// Presses Down n times through the page's own key routing, one press per
// frame, and times each from the key event to the moment after the next
// frame's rendering.
function pressDown(n) {
  return new Promise((resolve) => {
    const times = [], work = [];
    const ch = new MessageChannel();
    let t0 = 0;
    ch.port1.onmessage = () => {
      times.push(performance.now() - t0);
      if (times.length < n) setTimeout(press, 0); else resolve({ times, work });
    };
    function press() {
      const e = new KeyboardEvent('keydown', { key: 'ArrowDown', bubbles: true, cancelable: true });
      Object.defineProperty(e, 'keyCode', { get: () => 40 });
      Object.defineProperty(e, 'which', { get: () => 40 });
      t0 = e.timeStamp;
      document.dispatchEvent(e);
      work.push(performance.now() - t0);
      requestAnimationFrame(() => ch.port2.postMessage(0));
    }
    press();
  });
}

// Times the next items request from its start (the category timer fires and
// asks at once) to the frame after the rows were drawn.
function armOpenClock() {
  window.__open = null;
  const load = IPTV.loadItems;
  IPTV.loadItems = function (tab, cat, cb) {
    IPTV.loadItems = load;
    const t0 = performance.now();
    return load.call(IPTV, tab, cat, (err, list) => {
      const t1 = performance.now();
      cb(err, list);
      const t2 = performance.now();
      requestAnimationFrame(() => setTimeout(() => {
        window.__open = { total: performance.now() - t0, fetch: t1 - t0, draw: t2 - t1, n: list.length };
      }, 0));
    });
  };
}

// The next Down key, dispatched through the page's own key routing, to the
// frame after the list shows n rows.
function keyToRows(n) {
  return new Promise((resolve) => {
    const e = new KeyboardEvent('keydown', { key: 'ArrowDown', bubbles: true, cancelable: true });
    Object.defineProperty(e, 'keyCode', { get: () => 40 });
    Object.defineProperty(e, 'which', { get: () => 40 });
    const t0 = performance.now();
    document.dispatchEvent(e);
    (function wait() {
      if (IptvApp.state().items === n) requestAnimationFrame(() => setTimeout(() => resolve(performance.now() - t0), 0));
      else requestAnimationFrame(wait);
    }());
  });
}

// The page reloaded as the viewer left it, with the live tab set to open on
// category 7 again; resolves once the dashboard is up.
async function reload(page) {
  await page.evaluate(() => {
    const k = Object.keys(localStorage).find((x) => /^iptv\.a\..*\.last$/.test(x));
    const v = JSON.parse(localStorage.getItem(k));
    v.cat_live = '7';
    localStorage.setItem(k, JSON.stringify(v));
  });
  await page.reload({ waitUntil: 'load' });
  await h.waitForState(page, (s) => s.screen === 'browse' && s.tab === 'home', 60000);
}

async function heapMiB(page) {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('HeapProfiler.collectGarbage');
  const { usedSize } = await cdp.send('Runtime.getHeapUsage');
  await cdp.detach();
  return usedSize / 1048576;
}

function cellsIn(page) { return page.evaluate(() => document.querySelectorAll('#items .vcell').length); }

async function main() {
  const provider = await h.startProvider({ size: 'huge' });
  // The provider builds each reply text once; the first asking is its own
  // cost, not the page's.
  const api = `${provider.url}/player_api.php?username=demo&password=demo&action=`;
  let t = Date.now();
  const bytes = (await (await fetch(`${api}get_live_streams&category_id=9000`)).arrayBuffer()).byteLength;
  await (await fetch(`${api}get_vod_streams&category_id=9001`)).arrayBuffer();
  console.log(`sample provider: the 200 000-channel reply is ${(bytes / 1048576).toFixed(1)} MiB (made in ${Date.now() - t} ms, before the measures)`);

  const host = await h.startHost();
  // Frames as fast as they can be made, so the next frame is not held back
  // to the display's 60 Hz.
  const browser = await h.openBrowser({ args: ['--disable-frame-rate-limit', '--disable-gpu-vsync'] });
  try {
    const page = browser.page;
    await h.openApp(host, { page });
    await page.evaluate(() => {
      localStorage.setItem('iptv.settings', JSON.stringify({ lang: 'en' }));
      localStorage.setItem('iptv.last', JSON.stringify({ cat_live: '7', cat_movies: '9001' }));
    });
    await page.reload({ waitUntil: 'load' });
    await page.fill('#fServer', provider.url);
    await page.fill('#fUser', 'demo');
    await page.fill('#fPass', 'demo');
    await page.click('#fLogin');
    await h.waitForState(page, (s) => s.screen === 'browse', 30000);

    // The live tab opens on category 7, the last small one; Down moves to the huge one, whose
    // list opens when the 300 ms timer fires.
    await page.$eval('.dtile[data-id="live"]', (e) => e.click());
    await h.waitForState(page, (s) => s.tab === 'live' && s.items > 0, 30000);
    await page.evaluate(armOpenClock);
    t = Date.now();
    await h.press(page, 'ArrowDown');
    await page.waitForFunction(() => window.__open, null, { timeout: 120000, polling: 50 });
    const open = await page.evaluate(() => window.__open);
    if (open.n !== 200000) throw new Error(`the huge category showed ${open.n} channels`);
    const heap = await heapMiB(page);
    const listLine = await page.evaluate(() => IPTV.diagLines.filter((l) => / list live:9000 /.test(l)).pop() || '');
    console.log(`opened in ${open.total.toFixed(0)} ms (${((Date.now() - t) / 1000).toFixed(1)} s on the wall)`);
    t = Date.now();

    await h.press(page, 'ArrowRight');
    await h.waitForState(page, (s) => s.zone === 'items');
    let cells = await cellsIn(page);
    const times = [], work = [];
    for (let done = 0; done < PRESSES; done += 250) {
      const r = await page.evaluate(pressDown, Math.min(250, PRESSES - done));
      times.push(...r.times);
      work.push(...r.work);
      cells = Math.max(cells, await cellsIn(page));
    }
    times.sort((a, b) => a - b);
    work.sort((a, b) => a - b);
    const focused = await page.evaluate(() => Number(document.querySelector('#items .vcell.focused').getAttribute('data-i')));
    if (focused !== PRESSES) throw new Error(`focus on ${focused} after ${PRESSES} presses`);
    console.log(`${PRESSES} presses in ${((Date.now() - t) / 1000).toFixed(1)} s`);

    await h.press(page, 'Escape');
    await h.press(page, 'Escape');
    await h.waitForState(page, (s) => s.tab === 'home');
    await page.$eval('.dtile[data-id="movies"]', (e) => e.click());
    await h.waitForState(page, (s) => s.tab === 'movies' && s.items === 50000, 120000);
    await h.press(page, 'ArrowRight');
    let posters = await cellsIn(page);
    for (let i = 0; i < 60; i++) {
      await page.keyboard.press('ArrowDown');
      posters = Math.max(posters, await cellsIn(page));
    }

    // After a reload: the Live tab on category 7, then Down onto the huge one.
    await reload(page);
    await page.$eval('.dtile[data-id="live"]', (e) => e.click());
    await h.waitForState(page, (s) => s.tab === 'live' && s.items > 0, 60000);
    const reopen = await page.evaluate(keyToRows, 200000);
    // ... and the first search keystroke.
    await reload(page);
    const first = await firstSearch(page);
    first.n = first.live + first.vod + first.series;
    const kept = await page.evaluate(() => IPTV.diagLines.filter((l) => / list \w+:__all /.test(l)).map((l) => l.replace(/^\S+ /, '')));

    console.log('');
    console.log(`${'measure'.padEnd(58)} ${'figure'.padStart(14)} ${'target'.padStart(12)} ${'ratio'.padStart(7)}`);
    row('cells in the page, 200 000-row list', cells, '', 60);
    row('cells in the page, 50 000-poster grid', posters, '', 60);
    row(`Down key to the next frame, median of ${PRESSES}`, times[Math.floor(times.length / 2)], 'ms', 4);
    row(`Down key to the next frame, worst of ${PRESSES}`, times[times.length - 1], 'ms', 16);
    row('opening the 200 000-channel category, timer to rows drawn', open.total, 'ms', 1000);
    console.log(`  of which the request through the relay and the list made ${open.fetch.toFixed(0)} ms, drawing ${open.draw.toFixed(1)} ms`);
    console.log(`  the data layer's line: ${listLine.replace(/^\S+ /, '')}`);
    console.log(`  the key handlers alone (no rendering): median ${work[Math.floor(work.length / 2)].toFixed(2)} ms, worst ${work[work.length - 1].toFixed(1)} ms`);
    row('JavaScript heap after opening it', heap, 'MiB', 150);
    row('after a reload: Down onto the 200 000 channels to rows drawn', reopen, 'ms', 1000);
    row(`after a reload: first search key, ${first.n} items, past the pause`, first.ms - 350, 'ms', 300);
    for (const l of kept) console.log(`  ${l}`);
    console.log(`load average: ${require('os').loadavg().map((l) => l.toFixed(1)).join(' ')} on ${require('os').cpus().length} cores`);
  } finally {
    await teardown({ browser, host, provider });
  }
}

run(main);
