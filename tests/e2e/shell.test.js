'use strict';
// The page shell through the real host in Chromium: every file the page asks
// for is served, no script fails, the support log stays free of errors, and
// the layout mirrors between Arabic (right to left) and English. Screenshots
// of each screen in both directions go to tests/out/ for people to look at.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const h = require('../lib/harness');

const OUT = path.join(__dirname, '..', 'out');

// Sample markup in the style sheet's vocabulary, so that the regions, cells
// and overlays have something to show while the screens draw nothing yet.
function dressStage(dir) {
  /* global IPTV */
  const I = IPTV;
  const $ = (id) => document.getElementById(id);
  const esc = I.esc;
  const ar = dir === 'rtl';
  I.settings.lang = ar ? 'ar' : 'en';
  if (I.app && I.app.applyLang) I.app.applyLang();
  else { $('app').dir = dir; $('app').lang = I.settings.lang; }
  const T = I.t();
  const names = ar ? ['الجزيرة', 'MBC مصر', 'beIN Sports 1', 'أون تايم سبورت', 'CBC', 'الحياة', 'Nile Drama']
    : ['Al Jazeera', 'MBC Masr', 'beIN Sports 1', 'ON Time Sports', 'CBC', 'Al Hayah', 'Nile Drama'];
  const cats = ar ? ['شاهدت مؤخراً', 'القنوات المفضلة', 'أخبار', 'رياضة', 'أفلام', 'كل القنوات']
    : ['Recently watched', 'Favorite channels', 'News', 'Sports', 'Movies', 'All channels'];
  const bar = (pct, cls) => '<div class="' + cls + '"><i style="width:' + pct + '%"></i></div>';
  const row = (n, name, i) => '<div class="vcell row' + (i === 1 ? ' focused' : '') + (i === 2 ? ' playing' : '') +
    '" style="top:' + (i * 96) + 'px"><div class="r-num">' + n + '</div><div class="r-logo"><span class="r-letter">' +
    esc(name.charAt(0)) + '</span></div><div class="r-main"><div class="r-name" dir="auto">' + esc(name) +
    '</div><div class="r-now" dir="auto">' + esc(ar ? 'نشرة الأخبار' : 'Evening news') + '</div>' +
    bar(40 + i * 7, 'r-prog') + '</div>' + (i % 3 === 0 ? '<div class="r-star">' + I.icon('star') + '</div>' : '') + '</div>';
  const cat = (name, i) => '<div class="vcell cat' + (i === 3 ? ' current' : '') + (i === 2 ? ' focused' : '') +
    '" style="top:' + (i * 72) + 'px"><span class="c-name" dir="auto">' + esc(name) + '</span></div>';

  $('cats').innerHTML = '<div class="vlist" style="height:100%"><div class="vlist-inner">' + cats.map(cat).join('') + '</div></div>';
  $('items').className = 'rows';
  $('items').innerHTML = '<div class="vlist" style="height:100%"><div class="vlist-inner">' +
    names.map((n, i) => row(i + 1, n, i)).join('') + '</div></div>';
  $('side').innerHTML = '<div class="sd-logo"><span class="sd-letter">' + esc(names[1].charAt(0)) + '</span></div>' +
    '<div class="sd-name"><span class="sd-num">2</span><span dir="auto">' + esc(names[1]) + '</span></div>' +
    '<div class="sd-block"><div class="sd-label">' + esc(T.now) + ' · <span class="epg-time">20:00 - 21:00</span></div>' +
    '<div class="sd-title" dir="auto">' + esc(ar ? 'برنامج المساء' : 'Evening show') + '</div>' + bar(35, 'sd-prog') +
    '<div class="sd-desc" dir="auto">' + esc(ar ? 'حلقة جديدة مع ضيوف البرنامج.' : 'A new episode with the guests of the show.') +
    '</div></div><div class="sd-block"><div class="sd-label">' + esc(T.next) + ' · <span class="epg-time">21:00</span></div>' +
    '<div class="sd-title" dir="auto">' + esc(ar ? 'فيلم السهرة' : 'Late movie') + '</div></div>' +
    '<div class="sd-hint">' + I.icon('play') + esc(T.chInfo) + '</div>';
  $('title').textContent = T.liveTv + ' · ' + cats[3];
  $('clock').textContent = '21:35';
  $('date').textContent = '5/3/2025';
  $('hints').textContent = T.hintsLiveList;

  const tile = (id, icon, label, big, i, sub) => '<div class="dtile ' + (big ? 'big t-' + id : 'small') +
    (i === 0 && big ? ' focused' : '') + '" data-id="' + id + '"><div class="dico">' + I.icon(icon) +
    '</div><div class="dlabel">' + esc(label) + '</div>' + (sub ? '<div class="dsub" dir="auto">' + esc(sub) + '</div>' : '') + '</div>';
  $('dash').innerHTML = '<div class="dash-row">' + tile('live', 'tv', T.liveTv, true, 0) + tile('movies', 'film', T.movies, true, 1) +
    tile('series', 'series', T.series, true, 2) + '</div><div class="dash-row">' + tile('favorites', 'star', T.favorites, false, 0) +
    tile('search', 'search', T.search, false, 1) + tile('lastch', 'history', T.lastCh, false, 2, names[2]) +
    tile('settings', 'gear', T.settings, false, 3) + '</div>';
  const card = (name, sub, i) => '<div class="hcell' + (i === 0 ? ' focused' : '') + '" style="' + (ar ? 'right' : 'left') + ':' +
    (i * 400) + 'px"><div class="w-pic"><div class="w-shade"></div><div class="w-play">' + I.icon('play') + '</div>' +
    '<div class="w-name" dir="auto">' + esc(name) + '</div><div class="w-sub">' + esc(sub) + '</div>' + bar(30 + 20 * i, 'w-prog') +
    '<button class="wmore">' + I.icon('more') + '</button></div></div>';
  $('contRow').querySelector('.hrow-title').textContent = T.continueRow;
  $('contRow').querySelector('.hrow').innerHTML = '<div class="hrow-strip">' +
    card(ar ? 'الفيل الأزرق' : 'The Blue Elephant', I.dur(727) + ' / ' + I.dur(6300), 0) +
    card(ar ? 'الاختيار' : 'The Choice', (ar ? 'الاختيار · ' : 'The Choice · ') + T.s + '2 ' + T.ep + '5', 1) + '</div>';
  $('contRow').hidden = false;
  $('dash').className = '';

  $('mTitle').textContent = ar ? 'الفيل الأزرق 2' : 'The Blue Elephant 2';
  $('mMeta').textContent = '2019 · ' + (ar ? 'غموض' : 'Mystery') + ' · 02:14:00 · ★ 7.9';
  $('mPlot').textContent = ar
    ? 'بعد خمس سنين، الدكتور يحيى بيرجع لمستشفى العباسية علشان حالة غريبة بتقلب حياته من تاني.'
    : 'Five years later, Dr. Yehia returns to the Abbasiya hospital for a strange case that turns his life upside down again.';
  $('mCast').innerHTML = '<b>' + esc(T.cast) + ':</b> ' + esc(ar ? 'كريم عبد العزيز، نيللي كريم' : 'Karim Abdel Aziz, Nelly Karim');
  $('mBtns').innerHTML = '<button class="dbtn main focused" data-b="0">' + I.icon('play') + '<span>' + esc(T.resume + '12:07') +
    '</span></button><button class="dbtn" data-b="1">' + I.icon('restart') + '<span>' + esc(T.fromStart) +
    '</span></button><button class="dbtn" data-b="2">' + I.icon('star') + '<span>' + esc(T.addFav) + '</span></button>';

  $('osd').hidden = true;
  $('ctrl').innerHTML = '<div class="osd-head"><span class="osd-num">2</span><span class="osd-name" dir="auto">' + esc(names[1]) +
    '</span><span class="osd-star">' + I.icon('star') + '</span><span class="osd-behind">' + esc(I.fill(T.behind, { n: 15 })) +
    '</span><span class="osd-clock">21:35</span></div><div class="osd-epg"><div class="epg-row"><span class="epg-label">' +
    esc(T.now) + '</span><span class="epg-time">20:00 - 21:00</span><span class="epg-title" dir="auto">' +
    esc(ar ? 'برنامج المساء' : 'Evening show') + '</span></div>' + bar(35, 'epg-bar') + '</div><div class="c-btns">' +
    [['list', 'list', true], ['up', 'chUp'], ['down', 'chDown'], ['history', 'prevCh'], ['rew', 'lrew'], ['star', 'fav', false, true],
      ['aspect', 'aspect']].map(([icon, label, focused, on]) => '<button class="cbtn' + (focused ? ' focused' : '') + (on ? ' on' : '') +
      '"><span class="cico">' + I.icon(icon) + '</span><span class="clabel">' + esc(T[label]) + '</span></button>').join('') +
    '</div><div class="c-hint">' + esc(T.hintsLive) + '</div>';
  $('zapHead').innerHTML = '<span class="z-arrow">‹</span><span class="z-name" dir="auto">' + esc(cats[3]) +
    '</span><span class="z-arrow">›</span>';
  $('zapList').innerHTML = '<div class="vlist" style="height:100%"><div class="vlist-inner">' +
    names.map((n, i) => row(i + 1, n, i).replace(/top:\d+px/, 'top:' + (i * 92) + 'px')).join('') + '</div></div>';
  $('zapHint').textContent = T.zapHint;
  $('nextCard').innerHTML = '<div class="n-label">' + esc(T.nextEpisode) + '</div><div class="n-name" dir="auto">' +
    esc(T.s + '2 ' + T.ep + '6') + '</div><div class="n-count">' + esc(I.fill(T.nextIn, { n: 7 })) + '</div>';
  $('numBox').textContent = '12';

  const letters = ar ? 'ا ب ت ث ج ح خ د ذ ر ز س ش ص ض ط ظ ع غ ف ق ك ل م ن ه و ي ة ى ء أ إ آ ؤ ئ'.split(' ')
    : 'abcdefghijklmnopqrstuvwxyz1234567890'.split('');
  const key = (label, span, act, focused) => '<div class="kbd-key span' + span + (act ? ' kbd-act' : '') +
    (focused ? ' focused' : '') + '">' + esc(label) + '</div>';
  let keys = '';
  for (let r = 0; r < 6; r++) keys += '<div class="kbd-row">' + letters.slice(r * 6, r * 6 + 6).map((c, i) => key(c, 1, false, r === 1 && i === 2)).join('') + '</div>';
  keys += '<div class="kbd-row">' + key(T.space, 2, true) + key('⌫', 1, true) + key(T.clear, 1, true) + key(ar ? 'ABC' : 'أبج', 2, true) + '</div>';
  $('kbd').className = 'kbd kbd-on';
  $('kbd').innerHTML = '<div class="kbd-box"><span class="kbd-text" dir="auto">' + esc(ar ? 'الجزي' : 'al jaz') +
    '</span><span class="kbd-caret"></span></div><div class="kbd-keys" dir="' + (ar ? 'rtl' : 'ltr') + '">' + keys + '</div>';
  const tileCard = (n, name, i) => '<div class="hcell' + (i === 0 ? '' : '') + '" style="' + (ar ? 'right' : 'left') + ':' + (i * 280) +
    'px"><div class="t-pic"><span class="t-letter">' + esc(name.charAt(0)) + '</span><span class="t-num">' + n +
    '</span></div><div class="t-name" dir="auto">' + esc(name) + '</div></div>';
  const poster = (name, i) => '<div class="hcell' + (i === 1 ? ' focused' : '') + '" style="' + (ar ? 'right' : 'left') + ':' + (i * 218) +
    'px"><div class="p-pic"><div class="p-ph">' + esc(name) + '</div><span class="p-rate">★ 7.5</span>' + bar(40, 'p-prog') +
    '</div><div class="p-name" dir="auto">' + esc(name) + '</div></div>';
  const fill = (id, title, cards) => {
    $(id).querySelector('.hrow-title').textContent = title;
    $(id).querySelector('.hrow').innerHTML = '<div class="hrow-strip">' + cards + '</div>';
    $(id).hidden = false;
  };
  $('sTitle').textContent = ar ? 'الاختيار' : 'The Choice';
  $('sMeta').textContent = '2020 · ' + (ar ? 'دراما' : 'Drama') + ' · ★ 8.6';
  $('sPlot').textContent = $('mPlot').textContent;
  $('sBtns').innerHTML = '<button class="dbtn main" data-b="0">' + I.icon('play') + '<span>' +
    esc(T.continueEp + T.season + ' 2 · ' + T.episode + ' 5') + '</span></button><button class="dbtn" data-b="1">' +
    I.icon('star') + '<span>' + esc(T.inFav) + '</span></button>';
  $('sSeasons').innerHTML = ['1', '2', '3'].map((k) => '<span class="season' + (k === '2' ? ' current focused' : '') + '">' +
    esc(T.season + ' ' + k) + '</span>').join('');
  $('epTitle').textContent = T.episodes + ' · ' + T.season + ' 2';
  $('sEpisodes').innerHTML = '<div class="vlist" style="height:100%"><div class="vlist-inner">' + [1, 2, 3, 4, 5, 6].map((n, i) =>
    '<div class="vcell row ep' + (n < 3 ? ' seen' : '') + (n === 4 ? ' focused' : '') + '" style="top:' + (i * 84) + 'px">' +
    '<div class="r-num">' + n + '</div><div class="r-main"><div class="r-name" dir="auto">' + esc(T.episode + ' ' + n) + '</div>' +
    (n === 5 ? bar(35, 'r-prog') : '') + '</div><div class="r-dur">42:00</div><div class="r-check">✓</div></div>').join('') + '</div></div>';
  $('sHints').textContent = T.hintsSeries;

  fill('sr-live', T.live, names.slice(0, 5).map((n, i) => tileCard(i + 1, n, i)).join(''));
  fill('sr-vod', T.movies, names.slice(2, 8).map((n, i) => poster(n, i)).join(''));
}

async function showScreen(page, screen, setup) {
  await page.evaluate(([s, code]) => {
    IPTV.show(s);
    if (code) (0, eval)('(' + code + ')')();
  }, [screen, setup ? setup.toString() : '']);
}

const rect = (page, sel) => page.evaluate((s) => {
  const r = document.querySelector(s).getBoundingClientRect();
  return { left: Math.round(r.left), right: Math.round(r.right), top: Math.round(r.top), bottom: Math.round(r.bottom) };
}, sel);

test('the shell loads through the host and mirrors between Arabic and English', async (t) => {
  const host = await h.startHost();
  t.after(() => host.stop());
  fs.mkdirSync(OUT, { recursive: true });
  await h.withBrowser(t, async ({ page }) => {
    const failed = [];
    page.on('response', (r) => { if (r.status() >= 400) failed.push(r.status() + ' ' + r.url()); });
    page.on('requestfailed', (r) => failed.push('failed ' + r.url()));
    await h.openApp(host, { page });
    await page.waitForFunction(() => window.IPTV && IPTV.screen === 'login' && IPTV.diagLines.length > 0, null, { timeout: 10000 });

    const first = await page.evaluate(() => ({
      title: document.title,
      dir: document.getElementById('app').dir,
      marks: [...document.querySelectorAll('.brand-mark')].map((m) => m.className + ' ' + !!m.querySelector('svg.ico path')),
      names: [...document.querySelectorAll('.brand-name')].map((m) => m.textContent),
      icon: document.querySelector('link[rel=icon]').href,
      font: getComputedStyle(document.body).fontSize,
      sheet: [...document.styleSheets].some((s) => /style\.css$/.test(s.href || '')),
    }));
    assert.strictEqual(first.title, 'Tavrin IPTV');
    assert.strictEqual(first.dir, 'rtl', 'first start: Arabic, right to left');
    assert.ok(first.marks.length >= 2 && first.marks.every((m) => m === 'brand-mark mark-tavrin true'), first.marks.join());
    assert.ok(first.names.every((n) => n === 'Tavrin IPTV'));
    assert.strictEqual(first.font, '30px');
    assert.ok(first.sheet);
    const icon = await page.evaluate((u) => fetch(u).then((r) => r.status + ' ' + r.headers.get('content-type')), first.icon);
    assert.strictEqual(icon, '200 image/png');

    for (const dir of ['rtl', 'ltr']) {
      const tag = dir === 'rtl' ? 'ar' : 'en';
      await page.evaluate(dressStage, dir);

      await showScreen(page, 'login');
      await page.screenshot({ path: path.join(OUT, `shell-login-${tag}.png`) });
      const cap = await page.evaluate(() => getComputedStyle(document.getElementById('lServer')).textAlign);
      assert.strictEqual(cap, dir === 'rtl' ? 'right' : 'left');

      await showScreen(page, 'browse', () => {
        const b = document.getElementById('browse');
        b.className = 'tab-live';
        for (const id of ['items', 'side']) document.getElementById(id).hidden = false;
        for (const id of ['homePane', 'kbd', 'searchPane', 'settingsPane']) document.getElementById(id).hidden = true;
        document.getElementById('cats').hidden = false;
      });
      await page.screenshot({ path: path.join(OUT, `shell-live-${tag}.png`) });
      const cats = await rect(page, '#cats');
      const side = await rect(page, '#side');
      const content = await rect(page, '#content');
      if (dir === 'rtl') {
        assert.deepStrictEqual([cats.left, cats.right, side.left, side.right], [1460, 1860, 60, 620]);
        assert.deepStrictEqual([content.left, content.right], [640, 1440]);
      } else {
        assert.deepStrictEqual([cats.left, cats.right, side.left, side.right], [60, 460, 1300, 1860]);
        assert.deepStrictEqual([content.left, content.right], [480, 1280]);
      }
      assert.deepStrictEqual([cats.top, cats.bottom, side.top, side.bottom], [130, 1010, 130, 1010]);
      const rowName = await page.evaluate(() => getComputedStyle(document.querySelector('.r-name')).textAlign);
      assert.strictEqual(rowName, dir === 'rtl' ? 'right' : 'left', 'names follow the language, not their script');

      await showScreen(page, 'browse', () => {
        document.getElementById('browse').className = 'tab-home';
        for (const id of ['items', 'side', 'cats']) document.getElementById(id).hidden = true;
        document.getElementById('homePane').hidden = false;
      });
      await page.screenshot({ path: path.join(OUT, `shell-home-${tag}.png`) });
      const home = await rect(page, '#content');
      assert.deepStrictEqual([home.left, home.right, home.top, home.bottom], [60, 1860, 130, 1020]);
      const tiles = await page.evaluate(() => {
        const big = document.querySelector('.dtile.big').getBoundingClientRect().height;
        document.getElementById('dash').className = 'tall';
        document.getElementById('contRow').hidden = true;
        const tall = [document.querySelector('.dtile.big').getBoundingClientRect().height,
          document.querySelector('.dtile.small').getBoundingClientRect().height];
        document.getElementById('dash').className = '';
        document.getElementById('contRow').hidden = false;
        return [big].concat(tall);
      });
      assert.deepStrictEqual(tiles, [360, 470, 200]);

      await showScreen(page, 'browse', () => {
        document.getElementById('browse').className = 'tab-search';
        for (const id of ['items', 'side', 'cats', 'homePane']) document.getElementById(id).hidden = true;
        for (const id of ['kbd', 'searchPane']) document.getElementById(id).hidden = false;
      });
      await page.screenshot({ path: path.join(OUT, `shell-search-${tag}.png`) });
      const kbd = await rect(page, '#kbd');
      const rowWidths = await page.evaluate(() => [...document.querySelectorAll('.kbd-row')].map((r) => {
        const rs = [...r.children].map((k) => k.getBoundingClientRect());
        return Math.round(Math.max(...rs.map((x) => x.right)) - Math.min(...rs.map((x) => x.left)));
      }));
      assert.ok(rowWidths.every((w) => w === rowWidths[0]), 'the action row lines up with the letters: ' + rowWidths);
      const results = await rect(page, '#content');
      if (dir === 'rtl') assert.ok(kbd.right === 1860 && kbd.left >= results.right + 20, JSON.stringify([kbd, results]));
      else assert.ok(kbd.left === 60 && kbd.right <= results.left - 20, JSON.stringify([kbd, results]));

      await showScreen(page, 'movie');
      await page.screenshot({ path: path.join(OUT, `shell-movie-${tag}.png`) });
      const poster = await rect(page, '#mPoster');
      assert.deepStrictEqual([poster.left, poster.top], dir === 'rtl' ? [1440, 110] : [100, 110]);

      await showScreen(page, 'seriesPage');
      await page.screenshot({ path: path.join(OUT, `shell-series-${tag}.png`) });
      const eps = await rect(page, '#sEpisodes');
      assert.ok(eps.bottom <= 1080 - 60 && eps.bottom - eps.top >= 240, JSON.stringify(eps));

      await showScreen(page, 'player', () => {
        for (const id of ['ctrl', 'zap', 'nextCard', 'numBox', 'spinner']) document.getElementById(id).hidden = false;
        IPTV.toast(IPTV.t().favAdded, 60000);
      });
      await page.screenshot({ path: path.join(OUT, `shell-player-${tag}.png`) });
      const zap = await rect(page, '#zap');
      const next = await rect(page, '#nextCard');
      const num = await rect(page, '#numBox');
      const toast = await rect(page, '#toast');
      if (dir === 'rtl') {
        assert.deepStrictEqual([zap.left, zap.right, next.left, num.left], [1180, 1920, 80, 80]);
      } else {
        assert.deepStrictEqual([zap.left, zap.right, next.right, num.right], [0, 740, 1840, 1840]);
      }
      assert.strictEqual(toast.top, 50, 'over the player the toast sits at the top');
      await page.evaluate(() => {
        for (const id of ['ctrl', 'zap', 'nextCard', 'numBox', 'spinner']) document.getElementById(id).hidden = true;
        IPTV.show('login');
      });
      const low = await rect(page, '#toast');
      assert.strictEqual(low.bottom, 1080 - 110, 'elsewhere at the bottom');
      await page.evaluate(() => { document.getElementById('toast').hidden = true; });
    }

    // The zoom picture size overflows the stage evenly on all four sides.
    const zoom = await page.evaluate(() => {
      IPTV.show('player');
      const v = document.getElementById('video');
      v.className = 'ar-zoom';
      const r = v.getBoundingClientRect();
      v.className = 'ar-fit';
      return [r.left, r.top, 1920 - r.right, 1080 - r.bottom];
    });
    assert.deepStrictEqual(zoom, [-240, -135, -240, -135]);

    // An element with the hidden attribute stays hidden whatever its rules say.
    const hidden = await page.evaluate(() => getComputedStyle(document.getElementById('infoBar')).display);
    assert.strictEqual(hidden, 'none');

    assert.deepStrictEqual(failed, [], 'every file the page asked for was served');
    assert.deepStrictEqual(h.pageErrors(page), []);
    const errors = await page.evaluate(() => IPTV.diagLines.filter((l) => /^\d\d:\d\d:\d\d ERROR/.test(l)));
    assert.deepStrictEqual(errors, [], 'no ERROR line in the support log');
  });
});
