#!/usr/bin/env node
// The category column of the Movies tab with the viewer's own arrangement
// against none, side by side, in Chromium through the host and the large
// sample catalogue (305 film categories once the adult one is hidden):
// from the click on the Movies tile to the frame after the column and the
// first category's grid were drawn (the same category in both), the lists
// already at hand, median of many openings. The arrangement stored: 500
// hidden ids (every other film category, the rest ids the provider no
// longer sends) and an order of 500 ids (the film categories reversed, then
// stale ones). Prints both, their ratio (target: within 10 %) and the load
// average.
//
//   node bench/own-bench.js [openings]     (TAVRIN_BIN picks the host binary)
'use strict';

const os = require('node:os');
const { line, withLarge, run } = require('./table');
const h = require('../tests/lib/harness');

const OPENINGS = Number(process.argv[2]) || 40;

// Opens the Movies tab n times from the dashboard; the time of each from the
// click to the frame after the column and the first list were drawn.
function openings([n, cat]) {
  return new Promise((resolve, reject) => {
    const times = [];
    const tile = () => document.querySelector('.dtile[data-id="movies"]');
    function once() {
      IPTV.browse.start();
      // the same category opens in both arms: one that is never hidden
      IPTV.last.cat_movies = cat;
      const t0 = performance.now();
      tile().click();
      requestAnimationFrame(() => setTimeout(() => {
        times.push(performance.now() - t0);
        if (document.querySelectorAll('#cats .vcell').length < 3) reject(new Error('no categories drawn'));
        else if (times.length < n) setTimeout(once, 0);
        else resolve(times);
      }, 0));
    }
    once();
  });
}

function median(list) {
  const s = list.slice().sort((a, b) => a - b);
  return s[Math.floor(s.length / 2)];
}

async function main() {
  await withLarge(async ({ page }) => {
    const cats = await page.evaluate(() => new Promise((resolve) => IPTV.loadCats('movies', (e, l) => resolve(l.map((c) => c.id)))));
    const stale = Array.from({ length: 500 }, (_, i) => 'gone' + i);
    const hidden = cats.filter((_, i) => i % 2 === 0).concat(stale).slice(0, 500);
    const order = cats.slice().reverse().concat(stale).slice(0, 500);

    // each arm starts from a fresh page (the arrangement is read once), and
    // the arms take turns so that a change in the machine's load hits both
    const arm = async (rec) => {
      await page.evaluate((r) => {
        const all = {};
        if (r) all[IPTV.guide._name()] = r;
        localStorage.setItem('iptv.mine', JSON.stringify(all));
      }, rec);
      await page.reload({ waitUntil: 'load' });
      await h.waitForState(page, (s) => s.screen === 'browse' && s.tab === 'home', 30000);
      await page.evaluate(() => new Promise((resolve) => IPTV.loadCats('movies', () => resolve())));
      await page.evaluate(openings, [5, cats[1]]);
      return page.evaluate(openings, [OPENINGS, cats[1]]);
    };
    const none = [], mine = [];
    for (let round = 0; round < 2; round++) {
      none.push(...await arm(null));
      mine.push(...await arm({ cats: { movies: hidden }, order: { movies: order } }));
    }
    const shown = await page.evaluate(() => document.querySelectorAll('#cats .vcell').length);
    const a = median(none), b = median(mine), real = hidden.filter((id) => cats.includes(id)).length;
    console.log(`${cats.length} film categories; ${hidden.length} hidden (${real} of them sent), ${order.length} ordered;` +
      ` ${OPENINGS * 2} openings each; ${shown} cells in the page`);
    console.log(`${'Movies tab opened, no arrangement (median, the reference)'.padEnd(58)} ${a.toFixed(1).padStart(8)} ms`);
    line('Movies tab opened, 500 hidden and ordered (median)', b, +(a * 1.1).toFixed(1));
    console.log(`ratio arranged / none ${(b / a).toFixed(3)} (target at most 1.100); load average ${os.loadavg().map((x) => x.toFixed(2)).join(' ')}`);
  });
}

run(main);
