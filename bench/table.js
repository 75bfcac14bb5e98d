// What the Chromium benchmarks share: one line of a table (the measure, its
// figure, the target and the ratio of the two, marked OVER when the figure
// misses the target), the first search keystroke, closing what a run opened,
// and running one, and the search's queries.
'use strict';

const h = require('../tests/lib/harness');

function line(what, value, target, unit = 'ms', width = 58) {
  const ratio = value / target;
  console.log(`${what.padEnd(width)} ${value.toFixed(1).padStart(8)} ${unit}   target ${String(target).padStart(5)} ${unit}` +
    `   ratio ${ratio.toFixed(3)}${ratio > 1 ? '  OVER' : ''}`);
}

// From the dashboard to the search's keyboard, then the first keystroke ('n')
// to its results on screen: { ms, items, live, vod, series }, the last three
// the lengths of the all-lists searched.
async function firstSearch(page) {
  await h.press(page, 'ArrowDown');
  await h.press(page, 'ArrowRight');      // the Search tile
  await h.press(page, 'Enter');
  await h.waitForState(page, (s) => s.tab === 'search' && s.zone === 'kbd');
  return page.evaluate(() => new Promise((resolve) => {
    const t0 = performance.now();
    IptvApp.search('n');
    (function wait() {
      const s = IptvApp.state();
      if (s.items > 0) {
        resolve({ ms: performance.now() - t0, items: s.items, live: (IPTV.cache['all:live'] || []).length,
          vod: (IPTV.cache['all:vod'] || []).length, series: (IPTV.cache['all:series'] || []).length });
      } else requestAnimationFrame(wait);
    }());
  }));
}

// The search benchmarks' queries: Latin letters, Arabic and digits, short
// and long, some that find nothing.
const QUERIES = [
  'news', 'sport', 'a', 'e', 'star', 'gold', 'river', 'night', 'desert', 'city',
  'ocean', 'storm', 'silver', 'moon', 'kids', 'film', 'hd', 'long road', 'action', 'tales',
  'st', 'go', 'ri', 'zzzz', 'qx', 'nothing here',
  'نجم', 'ذهب', 'نهر', 'ليل', 'صحراء', 'مدينة', 'بحر', 'عاصفة', 'فضة', 'قمر',
  'اخبار', 'أخبار', 'ا', 'م', 'حكايات', 'الطريق',
  '1', '2', '12', '24', '100', '2345', '7', '99',
];

// The browser, the host and the sample provider of a run, closed in that order.
async function teardown({ browser, host, provider }) {
  await browser.close();
  await host.stop();
  await provider.stop();
}

// A run on the large sample catalogue: the provider, the host and a browser
// with the app open (signed in unless told not to) are handed to fn, and
// closed after it whatever came of it.
async function withLarge(fn, { signIn = true } = {}) {
  const h = require('../tests/lib/harness');
  const provider = await h.startProvider({ size: 'large' });
  const host = await h.startHost();
  const browser = await h.openBrowser();
  try {
    const page = browser.page;
    await h.openApp(host, { page });
    if (signIn) await h.signIn(page, provider, { lang: 'en' });
    return await fn({ provider, host, browser, page });
  } finally {
    await teardown({ browser, host, provider });
  }
}

// Runs a benchmark's main; a failure prints its stack and fails the run.
function run(main) {
  main().catch((e) => {
    console.error(e && e.stack ? e.stack : e);
    process.exit(1);
  });
}

module.exports = { line, firstSearch, teardown, withLarge, run, QUERIES };
