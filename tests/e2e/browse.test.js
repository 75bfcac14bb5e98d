'use strict';
// The browse screen in Chromium through the real host against the sample
// provider (large catalogue, for its 200 extra live categories): categories
// and what opens first, fetching only where the focus rests, the details
// panel and its guide, sort and favourite keys, markup in names, and the
// mirrored layout. Screenshots of every tab in both languages go to
// tests/out/browse-<lang>-<tab>.png.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const h = require('../lib/harness');

const OUT = path.join(h.ROOT, 'tests', 'out');
let provider, host, browser, page;

test.before(async () => {
  provider = await h.startProvider({ size: 'large' });
  host = await h.startHost();
  browser = await h.openBrowser();
  page = browser.page;
  await h.openApp(host, { page });
  await page.fill('#fServer', provider.url);
  await page.fill('#fUser', 'demo');
  await page.fill('#fPass', 'demo');
  await page.click('#fLogin');
  await h.waitForState(page, (s) => s.screen === 'browse', 20000);
});

test.after(async () => {
  if (browser) await browser.close();
  await Promise.all([host && host.stop(), provider && provider.stop()]);
});

// Runs a test body; a failure leaves a screenshot in tests/out.
function check(name, fn) {
  test(name, async (t) => {
    try {
      await fn(t);
    } catch (e) {
      fs.mkdirSync(OUT, { recursive: true });
      const file = path.join(OUT, 'browse-failed-' + name.replace(/[^A-Za-z0-9]+/g, '_').slice(0, 60) + '.png');
      await page.screenshot({ path: file }).catch(() => {});
      e.message += `\n(screenshot: ${path.relative(h.ROOT, file)})\npage errors:\n${h.pageErrors(page).join('\n')}`;
      throw e;
    }
  });
}

// A fresh start of the page with these stored values (the saved sign-in
// stays): it signs in quietly and opens on the dashboard.
async function fresh(store) {
  await page.evaluate((s) => {
    const keep = ['iptv.account', 'iptv.accountId'].map((k) => [k, localStorage.getItem(k)]);
    localStorage.clear();
    for (const [k, v] of keep) if (v !== null) localStorage.setItem(k, v);
    for (const k of Object.keys(s)) localStorage.setItem(k, JSON.stringify(s[k]));
  }, store || {});
  await page.reload({ waitUntil: 'load' });
  await h.waitForState(page, (s) => s.screen === 'browse' && s.tab === 'home', 20000);
}

// Opens a tab by a click on its dashboard tile. The click is the element's
// own, without moving the pointer: a pointer that has just moved would
// rightly take the focus to whatever is drawn under it.
async function openTab(tab, ready) {
  await page.$eval(`.dtile[data-id="${tab}"]`, (e) => e.click());
  return h.waitForState(page, (s) => s.tab === tab && (!ready || ready(s)), 20000);
}

function text(sel) {
  return page.evaluate((s) => { const e = document.querySelector(s); return e ? e.textContent : null; }, sel);
}

// The names in the list or grid, by index, of the cells in the page.
function shownNames(sel) {
  return page.evaluate((s) => Array.from(document.querySelectorAll('#items .vcell'))
    .sort((a, b) => a.getAttribute('data-i') - b.getAttribute('data-i'))
    .map((c) => c.querySelector(s).textContent), sel);
}

function focusedIndex() {
  return page.evaluate(() => {
    const c = document.querySelector('#items .vcell.focused');
    return c ? Number(c.getAttribute('data-i')) : -1;
  });
}

check('live tab: the first provider category on a first visit, "Recently watched" once a channel was watched', async () => {
  await fresh({ 'iptv.settings': { lang: 'en' } });
  await openTab('live', (s) => s.items > 0 && s.zone === 'cats');
  assert.strictEqual(await text('#cats .vcell.current .c-name'), 'أخبار | News');
  assert.deepStrictEqual(await shownNames('.r-name'), ['News 24', 'Sky News', 'أخبار العالم', 'الجزيرة مباشر']);
  const watched = { kind: 'live', id: 3, name: 'أخبار العالم', icon: '', num: 3, cat: '1' };
  await fresh({ 'iptv.settings': { lang: 'en' }, 'iptv.recent': [watched], 'iptv.last': { live: watched } });
  await openTab('live', (s) => s.items === 1);
  assert.strictEqual(await text('#cats .vcell.current .c-name'), 'Recently watched');
  assert.strictEqual(await text('#items .vcell.playing .r-name'), 'أخبار العالم');
  assert.deepStrictEqual(h.pageErrors(page).filter((e) => !/CORS|Failed to load resource/.test(e)), []);
});

// A change of account empties the personal lists and leaves the category
// last open, which may also be one the new account does not have.
check('live tab: a remembered list that is empty or unknown opens the first provider category', async () => {
  for (const cat of ['__recent', '__fav', 'gone-42']) {
    await fresh({ 'iptv.settings': { lang: 'en' }, 'iptv.last': { cat_live: cat } });
    await openTab('live', (s) => s.items > 0 && s.zone === 'cats');
    assert.strictEqual(await text('#cats .vcell.current .c-name'), 'أخبار | News', cat);
    assert.strictEqual(await text('#side .sd-name span[dir]'), 'News 24', cat);
  }
});

check('the details panel shows the guide title; "no guide" only after the guide answered empty', async () => {
  const T = await page.evaluate(() => IPTV.TEXT.en);
  await fresh({ 'iptv.settings': { lang: 'en' }, 'iptv.last': { cat_live: '1' } });
  // the panel's short guide, as for an account without an XMLTV guide
  await page.evaluate(() => { IPTV.guide.stop(); IPTV.epgForget(); });
  await openTab('live', (s) => s.items > 0);
  await h.press(page, 'ArrowRight');
  await h.waitForState(page, (s) => s.zone === 'items');
  await page.waitForSelector('#side .sd-title', { timeout: 10000 });
  // the channel's row shows the programme now on once the guide is in
  await page.waitForFunction(() => {
    const now = document.querySelector('#items .vcell.focused .r-now');
    return now && now.textContent === document.querySelector('#side .sd-title').textContent;
  }, null, { timeout: 10000 });
  assert.strictEqual(await text('#side .sd-name span[dir]'), 'News 24');
  assert.strictEqual(await text('#side .sd-hint'), T.chInfo);

  provider.setFaults({ noepg: 1, slow: 2500 });
  try {
    await h.press(page, 'ArrowDown');
    await page.waitForFunction(() => /Sky News/.test(document.getElementById('side').textContent));
    const waiting = await page.evaluate(() => ({
      empty: !!document.querySelector('#side .sd-empty'), blocks: document.querySelectorAll('#side .sd-block').length,
    }));
    assert.deepStrictEqual(waiting, { empty: false, blocks: 0 }, 'nothing about the guide while it is asked for');
    await page.waitForSelector('#side .sd-empty', { timeout: 15000 });
    assert.strictEqual(await text('#side .sd-empty'), T.noEpg);
  } finally {
    provider.setFaults({});
  }
});

check('holding Down through ten categories fetches only the one the focus stops on', async () => {
  await fresh({ 'iptv.last': { cat_live: '1000' } });
  await openTab('live', (s) => s.items > 0);
  assert.strictEqual(await text('#cats .vcell.current .c-name'), 'Live 1 | فئة 1');
  provider.apiCalls.length = 0;
  await h.press(page, 'ArrowDown', 10, 0);
  await page.waitForFunction(() => document.querySelector('#cats .vcell.current .c-name').textContent === 'Live 11 | فئة 11');
  await h.waitForState(page, (s) => s.items > 0);
  await h.sleep(700);   // past any category timer that could still be running
  const lists = provider.apiCalls.filter((c) => c.action === 'get_live_streams').map((c) => c.category_id);
  assert.deepStrictEqual(lists, ['1010']);
});

check('a list that arrives after the viewer moved on is not shown', async () => {
  await fresh({ 'iptv.last': { cat_live: '1000' } });
  await openTab('live', (s) => s.items > 0);
  provider.setFaults({ slow: 2500 });
  try {
    await h.press(page, 'ArrowDown');   // Live 2: asked for once the focus rests
    await h.waitFor(() => provider.apiCalls.some((c) => c.category_id === '1001'), 10000, 'the request for Live 2');
    await h.press(page, 'ArrowDown');   // Live 3, while Live 2 is still on its way
    await page.waitForFunction(() => IPTV.cache['live:1001'], null, { timeout: 15000, polling: 50 });
    const late = await h.appState(page);
    assert.strictEqual(late.items, 0, 'the late list of Live 2 stays out of Live 3');
    await h.waitForState(page, (s) => s.items > 0, 15000);
    const first = await page.evaluate(() => IPTV.cache['live:1002'][0].name);
    assert.strictEqual((await shownNames('.r-name'))[0], first);
    assert.strictEqual(await text('#cats .vcell.current .c-name'), 'Live 3 | فئة 3');
  } finally {
    provider.setFaults({});
  }
});

// How often the whole live list was asked of the provider.
function wholeLive() {
  return provider.apiCalls.filter((c) => c.action === 'get_live_streams' && c.category_id === null).length;
}

// The whole live list's channels in their order.
function liveIds() { return page.evaluate(() => IPTV.cached('live:__all').map((c) => c.id).join(',')); }

// The page reloaded once its whole live list is at hand: whether that
// asked the provider, and the list.
async function reloaded() {
  provider.apiCalls.length = 0;
  await page.reload({ waitUntil: 'load' });
  await h.waitForState(page, (s) => s.screen === 'browse' && s.tab === 'home', 20000);
  await page.waitForFunction(() => IPTV.cached('live:__all'), null, { timeout: 30000, polling: 100 });
  return { asked: wholeLive(), n: await page.evaluate(() => IPTV.cached('live:__all').length), ids: await liveIds() };
}

check('a reload reads the whole lists kept on this PC; Settings refresh and a cleared storage ask the provider again', async () => {
  const T = await page.evaluate(() => IPTV.TEXT.en);
  const kept = () => page.waitForFunction(() => Object.values(JSON.parse(localStorage.getItem('iptv.lists') || '{}')).some((a) => a.live),
    null, { timeout: 30000, polling: 100 });
  // the channels in their order, records read back in any order of answer
  const ids = liveIds;
  await fresh({ 'iptv.settings': { lang: 'en' } });
  await kept();
  const n = await page.evaluate(() => IPTV.cached('live:__all').length);
  assert.ok(n > 20000, String(n));
  const order = await ids();
  assert.deepStrictEqual(await reloaded(), { asked: 0, n, ids: order });

  await openTab('settings');
  provider.apiCalls.length = 0;
  await page.click(`#settingsPane .srow:has(.slabel:text-is("${T.refresh}"))`);
  await page.waitForFunction(() => IPTV.cached('live:__all'), null, { timeout: 30000, polling: 100 });
  assert.strictEqual(wholeLive(), 1, 'refresh asks again');
  await kept();
  assert.deepStrictEqual(await reloaded(), { asked: 0, n, ids: order });

  provider.apiCalls.length = 0;
  await fresh({ 'iptv.settings': { lang: 'en' } });
  await page.waitForFunction(() => IPTV.cached('live:__all'), null, { timeout: 30000, polling: 100 });
  assert.strictEqual(wholeLive(), 1, 'a cleared storage keeps no lists');
});

// A viewer who keeps pressing keys leaves the page no idle moment: the list
// must be kept all the same, in a few turns that each hold a key briefly.
check('a list downloaded while keys are pressed without pause is kept before the reload; a reload midway reads it whole', async () => {
  const downloaded = async () => {
    await fresh({ 'iptv.settings': { lang: 'en' } });
    await page.waitForFunction(() => IPTV.cached('live:__all'), null, { timeout: 30000, polling: 100 });
  };
  await downloaded();
  const n = await page.evaluate(() => IPTV.cached('live:__all').length), order = await liveIds();
  // a reload while the records are being written reads a complete list or downloads it
  const midway = await reloaded();
  assert.deepStrictEqual({ n: midway.n, ids: midway.ids }, { n, ids: order }, 'reloaded while writing');
  assert.ok(midway.asked <= 1, String(midway.asked));
  await downloaded();
  // Right and Left on the dashboard in tasks of 20 ms of keys, each task
  // right after the one before, as a slow PC's frames with a key held,
  // until the list is kept (or 30 s of keys).
  const kept = await page.evaluate(() => new Promise((resolve) => {
    const ch = new MessageChannel(), end = Date.now() + 30000;
    let i = 0;
    const isKept = () => Object.values(JSON.parse(localStorage.getItem('iptv.lists') || '{}')).some((a) => a.live);
    ch.port1.onmessage = () => {
      if (isKept() || Date.now() > end) { resolve(isKept()); return; }
      for (const t0 = Date.now(); Date.now() - t0 < 20;) {
        const code = i++ % 2 ? 37 : 39;
        const e = new KeyboardEvent('keydown', { key: code === 39 ? 'ArrowRight' : 'ArrowLeft', bubbles: true, cancelable: true });
        Object.defineProperty(e, 'keyCode', { get: () => code });
        Object.defineProperty(e, 'which', { get: () => code });
        document.dispatchEvent(e);
      }
      ch.port2.postMessage(0);
    };
    ch.port2.postMessage(0);
  }));
  assert.ok(kept, 'the list is kept while the keys go on');
  assert.deepStrictEqual(await reloaded(), { asked: 0, n, ids: order });
});

check('Yellow cycles the sort of a film grid and refocuses the first film; the favourites tab keeps its order', async () => {
  const T = await page.evaluate(() => IPTV.TEXT.en);
  await fresh({ 'iptv.settings': { lang: 'en' }, 'iptv.last': { cat_movies: '15' } });
  await openTab('movies', (s) => s.items === 4);
  await h.press(page, 'ArrowRight', 3);
  assert.strictEqual(await focusedIndex(), 2);
  const XSS = '<script>window.__xss=1</script> Film', A = 'Tracks & Subtitles (2 audio, subs)',
    MP4 = 'Tracks & Subtitles MP4', HLS = 'Tracks & Subtitles HLS';
  assert.deepStrictEqual(await shownNames('.p-name'), [XSS, A, MP4, HLS], 'server order at first');
  const rows = [
    [T.sortNew, [HLS, MP4, A, XSS]],
    [T.sortAz, [XSS, A, HLS, MP4]],
    [T.sortDefault, [XSS, A, MP4, HLS]],
  ];
  for (const [name, order] of rows) {
    await h.press(page, 'F3');
    await page.waitForFunction((n) => document.getElementById('toast').textContent === 'Sort: ' + n, name);
    assert.deepStrictEqual(await shownNames('.p-name'), order, name);
    assert.strictEqual(await focusedIndex(), 0, name);
    assert.strictEqual(await text('#hints'), T.hintsGrid + name);
  }
  assert.strictEqual(await page.evaluate(() => JSON.parse(localStorage.getItem('iptv.settings')).sort.movies), 'default');
});

check('Red in the favourites tab removes the item and keeps the focus place', async () => {
  const film = (id, name) => ({ kind: 'vod', id, name, icon: '', ext: 'mp4', cat: '11', rating: '7' });
  const favs = [film(5003, 'The Long Road'), film(5004, 'Action Hero'), film(5005, 'Night Chase')];
  await fresh({ 'iptv.settings': { lang: 'en' }, 'iptv.favs': favs, 'iptv.last': { cat_favorites: 'vod' } });
  await openTab('favorites', (s) => s.items === 3);
  assert.strictEqual(await text('#cats .vcell.current .c-name'), 'Movies');
  await h.press(page, 'ArrowRight', 2);
  assert.strictEqual(await focusedIndex(), 1);
  // no sort in the favourites tab: Yellow is the favourite's options there
  await h.press(page, 'F3');
  assert.deepStrictEqual((await h.appState(page)).sheet, { index: 0, n: 3 });
  await h.press(page, 'Escape');
  await h.press(page, 'F1');
  await h.waitForState(page, (s) => s.items === 2);
  assert.deepStrictEqual(await shownNames('.p-name'), ['The Long Road', 'Night Chase']);
  assert.strictEqual(await focusedIndex(), 1, 'the focus stays in its place');
  await h.press(page, 'F1');
  await h.waitForState(page, (s) => s.items === 1);
  assert.strictEqual(await focusedIndex(), 0, 'the new last item');
  assert.deepStrictEqual(await page.evaluate(() => JSON.parse(localStorage.getItem(IPTV.dataKey('favs'))).map((f) => f.id)), [5003]);
});

check('markup in names shows as text and runs nothing', async () => {
  await fresh({ 'iptv.last': { cat_live: '6' } });
  await openTab('live', (s) => s.items > 0);
  assert.strictEqual(await text('#cats .vcell.current .c-name'), '<i>Markup</i> & "Quotes"');
  assert.deepStrictEqual(await shownNames('.r-name'),
    ['<b>Bold</b> TV', '<script>window.__xss=1</script>', '<img src=x onerror="window.__xss=1">']);
  await h.press(page, 'ArrowLeft', 1);
  await h.press(page, 'ArrowDown', 2);
  await page.waitForFunction(() => /onerror/.test(document.getElementById('side').textContent));
  assert.strictEqual(await page.evaluate(() => window.__xss), undefined);
  assert.strictEqual(await page.evaluate(() => document.querySelectorAll('#items b, #items script, #side img[src="x"]').length), 0);
});

// The search over the large catalogue: a result row that the limit cut says
// so; the on-screen keyboard starts in the interface's language.
check('search: the keyboard in the interface language, "120+" when the limit cuts a row', async () => {
  for (const [lang, first] of [['ar', 'ا'], ['en', 'a']]) {
    await fresh({ 'iptv.settings': { lang } });
    await openTab('search');
    const keys = await page.$$eval('#kbd .kbd-key:not(.kbd-act)', (els) => els.map((e) => e.textContent).join(''));
    assert.strictEqual(keys[0], first, lang);
    if (lang === 'en') assert.match(keys, /^[a-z]{26}1234567890$/);
    await page.evaluate(() => IptvApp.search('1'));
    await page.waitForFunction(() => !document.getElementById('sr-live').hidden, null, { timeout: 60000 });
    const t = await page.$eval('#sr-live .hrow-title', (e) => e.textContent);
    assert.strictEqual(t.replace(/\s+/g, ' '), await page.evaluate(() => IPTV.t().live + ' (120+)'), lang);
  }
});

// A search fills its cards on every pause in typing: the cards in place are
// filled again, not parsed anew from markup, and a picture shown again is
// the element that loaded it, not asked for again. What shows is the same
// as on the first drawing; a picture that failed shows the letter again.
check('search: cards are filled in place and a picture shown again is not loaded again', async () => {
  await fresh({ 'iptv.settings': { lang: 'en' } });
  await openTab('search');
  const cards = () => page.$$eval('#searchPane .hcell', (els) => els.map((c) => c.outerHTML));
  // the search's pause cut short: its timer runs at once
  const typed = (q) => page.evaluate((x) => {
    const st = window.setTimeout;
    let fn = null;
    window.setTimeout = (f, ms) => { if (ms === 350) { fn = f; return 0; } return st(f, ms); };
    try { IptvApp.search(x); } finally { window.setTimeout = st; }
    fn();
  }, q);
  const searched = async (q) => {
    await typed(q);
    assert.ok((await h.appState(page)).items > 0, q);
    // every picture loaded or failed
    await page.waitForFunction(() => Array.from(document.querySelectorAll('#searchPane .hcell img')).every((i) => i.complete), null, { timeout: 20000 });
    await page.waitForFunction(() => new Promise((r) => requestAnimationFrame(() => setTimeout(() => r(true), 0))));
  };
  await page.evaluate(() => IptvApp.search('a'));   // the lists gathered first
  await h.waitForState(page, (s) => s.items > 0, 60000);
  // each query twice, another between: the same cards, the same picture elements
  for (const [q, other] of [['news', 'sky'], ['a', 'zzzz'], ['كرتون', 'news']]) {
    await searched(q);
    const first = await cards();
    await page.evaluate(() => {
      window.__parts = Array.from(document.querySelectorAll('#searchPane .hcell .p-name, #searchPane .hcell .t-name'));
      window.__pics = Array.from(document.querySelectorAll('#searchPane .hcell img'));
    });
    if (other === 'zzzz') await typed(other);
    else await searched(other);
    if (other !== 'zzzz') {
      assert.ok(await page.evaluate(() => window.__parts.some((e) => e.isConnected)), `${q} then ${other}: the cards in place filled again`);
    }
    await searched(q);
    assert.deepStrictEqual(await cards(), first, `${q} again`);
    const again = await page.evaluate(() => {
      const now = Array.from(document.querySelectorAll('#searchPane .hcell img'));
      return { n: now.length, kept: now.filter((i) => window.__pics.includes(i)).length };
    });
    assert.strictEqual(again.kept, again.n, `${q} again: its pictures are the elements that loaded them`);
  }
  const failed = await page.$$eval('#sr-live .hcell', (els) => els.filter((c) => c.querySelector('.t-name').textContent === 'كرتون')
    .map((c) => c.querySelector('.t-pic').innerHTML));
  assert.deepStrictEqual(failed, ['<span class="t-letter">ك</span><span class="t-num">8</span>'], 'the failed picture gives way to the letter');
});

check('every tab in both languages: the layout mirrors in English (screenshots in tests/out)', async () => {
  fs.mkdirSync(OUT, { recursive: true });
  const box = (sel) => page.evaluate((s) => {
    const r = document.querySelector(s).getBoundingClientRect();
    return { left: Math.round(r.left), right: Math.round(r.right) };
  }, sel);
  for (const lang of ['ar', 'en']) {
    await fresh({
      'iptv.settings': { lang },
      'iptv.last': { cat_movies: '11' },
      'iptv.favs': [{ kind: 'live', id: 2, name: 'Sky News', icon: '', num: 2, cat: '1' }],
    });
    await page.screenshot({ path: path.join(OUT, `browse-${lang}-home.png`) });
    for (const tab of ['live', 'movies', 'series', 'favorites', 'search', 'settings']) {
      if (tab !== 'live') {
        await page.keyboard.press('Escape');   // from the tab's first zone back to the dashboard
        await h.waitForState(page, (s) => s.tab === 'home');
      }
      await openTab(tab, (s) => ['search', 'settings', 'favorites'].includes(tab) || s.items > 0);
      if (tab === 'live') {
        await h.press(page, lang === 'ar' ? 'ArrowLeft' : 'ArrowRight');
        await page.waitForSelector('#side .sd-title', { timeout: 10000 });
        const [cats, items, side] = [await box('#cats'), await box('#items'), await box('#side')];
        if (lang === 'ar') assert.ok(cats.left > items.right && items.left > side.right, `Arabic: ${JSON.stringify([cats, items, side])}`);
        else assert.ok(cats.right < items.left && items.right < side.left, `English: ${JSON.stringify([cats, items, side])}`);
        await h.press(page, 'Escape');
      }
      if (tab === 'movies') {
        const [items, first] = [await box('#items'), await box('#items .vcell[data-i="0"]')];
        if (lang === 'ar') assert.ok(Math.abs(items.right - first.right) < 20, `the first poster at the right edge: ${JSON.stringify([items, first])}`);
        else assert.ok(Math.abs(items.left - first.left) < 20, `the first poster at the left edge: ${JSON.stringify([items, first])}`);
      }
      await page.screenshot({ path: path.join(OUT, `browse-${lang}-${tab}.png`) });
    }
  }
  assert.deepStrictEqual(h.pageErrors(page).filter((e) => !/CORS|Failed to load resource/.test(e)), []);
});
