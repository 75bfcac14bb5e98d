#!/usr/bin/env node
// Provider client and data layer in Chromium, through the real host:
//   - parseM3U of a 100 000-entry playlist (target: under 1 s)
//   - search over the all-lists of the large sample catalogue (target: under
//     30 ms per query)
// Prints each figure beside its target and the ratio of the two.
//
//   node bench/app-bench.js        (TAVRIN_BIN picks the host binary)
'use strict';

const { line: row, withLarge, run } = require('./table');

const line = (what, ms, target) => row(what, ms, target, 'ms', 44);

const ENTRIES = 100000;
const QUERIES = ['news', 'a', 'sport 12', 'اخبار', 'zzzz-nothing', 'cinema 4'];

async function main() {
  await withLarge(async ({ provider, page }) => {

    const m3u = await page.evaluate((n) => {
      const names = ['قناة الأخبار', 'Sports "Max", HD', 'Kids', 'فيلم السهرة', 'Documentary'];
      const parts = ['#EXTM3U x-tvg-url="http://epg.example/guide.xml"'];
      for (let i = 0; i < n; i++) {
        const film = i % 3 === 0;
        parts.push(`#EXTINF:-1 tvg-id="id${i}" tvg-name="${names[i % 5]} ${i}" tvg-logo="http://logo.example/${i}.png" tvg-chno="${i + 1}" group-title="Group ${i % 250}",${names[i % 5]} ${i}`);
        parts.push(film ? `http://cdn.example/movie/u/p/${i}.mkv?token=abc` : `http://cdn.example/live/u/p/${i}.ts`);
      }
      const text = parts.join('\r\n');
      const times = [];
      let pl = null;
      for (let run = 0; run < 5; run++) {
        const t0 = performance.now();
        pl = Xtream.parseM3U(text);
        times.push(performance.now() - t0);
      }
      times.sort((a, b) => a - b);
      return { median: times[2], best: times[0], live: pl.items.live.length, films: pl.items.movies.length, mb: text.length / 1048576 };
    }, ENTRIES);
    console.log(`playlist: ${ENTRIES} entries, ${m3u.mb.toFixed(1)} MB of text (${m3u.live} live, ${m3u.films} films)`);
    line('parseM3U, median of 5', m3u.median, 1000);
    line('parseM3U, best of 5', m3u.best, 1000);

    await page.evaluate(() => localStorage.clear());
    await page.reload({ waitUntil: 'load' });
    await page.fill('#fServer', provider.url);
    await page.fill('#fUser', 'demo');
    await page.fill('#fPass', 'demo');
    await page.click('#fLogin');
    await page.waitForFunction(() => IPTV.screen === 'browse', null, { timeout: 60000 });
    const all = await page.evaluate(() => new Promise((resolve) => {
      const t0 = performance.now();
      IPTV.loadAll(() => resolve({
        ms: performance.now() - t0,
        live: (IPTV.cache['all:live'] || []).length,
        vod: (IPTV.cache['all:vod'] || []).length,
        series: (IPTV.cache['all:series'] || []).length,
      }));
    }));
    console.log(`all-lists: ${all.live} live, ${all.vod} films, ${all.series} series, gathered in ${all.ms.toFixed(0)} ms (through the relay)`);

    const res = await page.evaluate((qs) => qs.map((q) => {
      const times = [];
      let found = 0;
      for (let run = 0; run < 9; run++) {
        const t0 = performance.now();
        const r = IPTV.search(q, 120);
        times.push(performance.now() - t0);
        found = r.live.length + r.vod.length + r.series.length;
      }
      times.sort((a, b) => a - b);
      return { q, median: times[4], worst: times[8], found };
    }), QUERIES);
    for (const r of res) {
      line(`search "${r.q}" (${r.found} found), median of 9`, r.median, 30);
      line(`search "${r.q}", worst of 9`, r.worst, 30);
    }
  }, { signIn: false });
}

run(main);
