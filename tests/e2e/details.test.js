'use strict';
// The film and series pages against the sample provider, in Chromium through
// the real host: what the details replies become, the buttons, the seasons and
// the keys. One provider, host and browser for the whole file.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const h = require('../lib/harness');

const OUT = path.join(__dirname, '..', 'out');

// Opens a page the way the browse screen does, from a row of the provider's list.
function openSeries(page, id, episodeId) {
  return page.evaluate(([sid, ep]) => {
    IPTV.details.openSeries(IPTV.seriesItem({ series_id: sid, name: 'Series ' + sid, rating: '7' }), ep);
  }, [id, episodeId]);
}
function openFilm(page, id, ext) {
  return page.evaluate(([fid, e]) => {
    IPTV.details.openMovie(IPTV.vodItem({ stream_id: fid, name: 'Film ' + fid, rating: '6.5', container_extension: e }));
  }, [id, ext || 'mp4']);
}
const state = (page) => page.evaluate(() => IPTV.details.state());
const loaded = (page, id) => page.waitForFunction((sid) => {
  const s = IPTV.details.state();
  return s.series === String(sid) && document.getElementById('sPlot').textContent !== IPTV.t().loading;
}, id, { timeout: 10000 });
const text = (page, id) => page.evaluate((i) => document.getElementById(i).textContent, id);
const labels = (page, box) => page.evaluate((b) => [...document.querySelectorAll('#' + b + ' .dbtn')].map((x) => x.textContent), box);

test('film and series pages', async (t) => {
  const provider = await h.startProvider();
  const host = await h.startHost();
  t.after(() => Promise.all([host.stop(), provider.stop()]));
  fs.mkdirSync(OUT, { recursive: true });

  await h.withBrowser(t, async ({ page }) => {
    await h.openApp(host, { page });
    await h.signIn(page, provider);
    // Until a player answers, playing only records what was asked.
    await page.evaluate(() => {
      window.__played = [];
      IPTV.player.play = (item, list, index, opts) => {
        window.__played.push({ id: String(item.id), ext: item.ext, list: list.map((x) => String(x.id)), index, from: opts && opts.from });
      };
    });

    await t.test('seasons as an object, a list, a bare list, from 0 with gaps and holes, or none', async () => {
      const rows = [
        [9002, ['1', '2', '10'], 3],
        [9003, ['1', '2'], 2],
        [9004, ['1', '2', '3'], 2],
        [9009, ['0', '3', '7'], 2],
        [9005, [], 0],
      ];
      for (const [id, seasons, eps] of rows) {
        await openSeries(page, id);
        await loaded(page, id);
        const s = await state(page);
        assert.deepStrictEqual(s.seasons, seasons, `series ${id}`);
        const shown = await page.evaluate(() => document.querySelectorAll('#sEpisodes .vcell').length);
        assert.strictEqual(shown, eps, `episodes of series ${id}`);
        assert.deepStrictEqual(s.btns, seasons.length ? ['cont', 'fav'] : ['fav'], `buttons of series ${id}`);
      }
      // Episodes without an extension play as mp4.
      await openSeries(page, 9009);
      await loaded(page, 9009);
      await h.press(page, 'Enter');
      const last = await page.evaluate(() => window.__played[window.__played.length - 1]);
      assert.deepStrictEqual([last.id, last.ext, last.list, last.from], ['9009001', 'mp4', ['9009001', '9009002'], 'seriesPage']);
    });

    await t.test('a series without episodes says so, in both languages, and offers no play keys', async () => {
      for (const lang of ['ar', 'en']) {
        await page.evaluate((l) => { IPTV.settings.lang = l; IPTV.app.applyLang(); }, lang);
        const T = await page.evaluate(() => IPTV.t());
        await openSeries(page, 9005);
        await loaded(page, 9005);
        assert.deepStrictEqual([await text(page, 'epTitle'), await text(page, 'sHints')], [T.noEpisodes, T.hintsSeriesEmpty], lang);
        await page.screenshot({ path: path.join(OUT, `details-empty-series-${lang}.png`) });
        await openSeries(page, 9008);
        await loaded(page, 9008);
        assert.deepStrictEqual([await text(page, 'epTitle'), await text(page, 'sHints')], [T.episodes, T.hintsSeries], lang);
      }
    });

    await t.test('a series opened twice quickly shows only the second', async () => {
      // The first details answer is held back until after the second arrived.
      let release;
      const held = new Promise((r) => { release = r; });
      await page.route((u) => /series_id%3D9001/.test(u.href), async (route) => { await held; await route.continue(); });
      await openSeries(page, 9001);
      await openSeries(page, 9008);
      await loaded(page, 9008);
      release();
      await h.sleep(1500);
      await page.unroute((u) => /series_id%3D9001/.test(u.href));
      const s = await state(page);
      assert.deepStrictEqual([s.series, s.seasons], ['9008', ['1']]);
      assert.strictEqual(await text(page, 'sTitle'), 'Series 9008');
      assert.match(await text(page, 'sPlot'), /One Episode Wonder/);
    });

    await t.test('continue target, season wrap-around and the stored season', async () => {
      await page.evaluate(() => {
        IPTV.watched['episode:9002051'] = 1;
        IPTV.watched['episode:9002052'] = 1;
      });
      await openSeries(page, 9002);
      await loaded(page, 9002);
      assert.deepStrictEqual(await labels(page, 'sBtns'), ['Watch Season 1 · Episode 3', 'Favorite']);
      await page.evaluate(() => IPTV.savePos({ kind: 'episode', id: '9002103', name: 'x', seriesId: 9002, season: '2', num: 3 }, 200, 1000));
      await openSeries(page, 9002);
      await loaded(page, 9002);
      assert.deepStrictEqual(await labels(page, 'sBtns'), ['Continue Season 2 · Episode 3', 'Favorite']);

      // Left on the first season of a left-to-right page wraps to the last.
      await h.press(page, 'ArrowDown');
      assert.strictEqual((await state(page)).zone, 'seasons');
      await h.press(page, 'ArrowLeft');
      assert.strictEqual((await state(page)).season, '10');
      assert.match(await text(page, 'epTitle'), /Episodes · Season 10$/);
      await openSeries(page, 9002);
      await loaded(page, 9002);
      assert.strictEqual((await state(page)).season, '10');

      // Watched and in-progress marks in the rows of season 1.
      await h.press(page, 'ArrowDown');
      await h.press(page, 'ArrowRight');
      await h.press(page, 'ArrowDown');
      const s = await state(page);
      assert.deepStrictEqual([s.zone, s.season, s.ep], ['eps', '1', '9002051']);
      const seen = await page.evaluate(() => [...document.querySelectorAll('#sEpisodes .vcell')].map((c) => c.classList.contains('seen')));
      assert.deepStrictEqual(seen, [true, true, false]);
    });

    await t.test('an episode to play opens its season and plays once the details arrive', async () => {
      await page.evaluate(() => { window.__played.length = 0; });
      await openSeries(page, 9001, '9001102');
      await page.waitForFunction(() => window.__played.length === 1, null, { timeout: 10000 });
      const p = await page.evaluate(() => window.__played[0]);
      assert.deepStrictEqual([p.id, p.index, p.list.length, p.from], ['9001102', 1, 4, 'seriesPage']);
      assert.strictEqual((await state(page)).season, '2');
      const next = await page.evaluate(() => {
        const n = (id, season) => IPTV.details.nextAfter({ kind: 'episode', id, season, seriesId: 9001 });
        const a = n('9001054', '1');
        return [a && [String(a.item.id), a.index], n('9001104', '2'), n('9001102', '2').item.id];
      });
      assert.deepStrictEqual(next, [['9001101', 0], null, '9001103']);
    });

    await t.test('film page: details, resume, from the start, long plot with markup', async () => {
      await page.evaluate(() => { IPTV.resumeAt['vod:5014'] = 727; window.__played.length = 0; });
      await openFilm(page, 5014);
      await page.waitForFunction(() => /6\.8/.test(document.getElementById('mMeta').textContent), null, { timeout: 10000 });
      assert.deepStrictEqual(await labels(page, 'mBtns'), ['Resume from 12:07', 'From the start', 'Favorite']);
      const plot = await page.evaluate(() => ({ text: document.getElementById('mPlot').textContent, imgs: document.querySelectorAll('#mPlot *').length, xss: window.__xss }));
      assert.ok(plot.text.startsWith('<b>Markup</b> <img') && plot.text.length > 9000, plot.text.slice(0, 80));
      assert.deepStrictEqual([plot.imgs, plot.xss], [0, undefined]);
      const box = await page.evaluate(() => document.getElementById('mPlot').getBoundingClientRect().height);
      assert.ok(box <= 252, 'the plot is cut to its box: ' + box);
      await page.screenshot({ path: path.join(OUT, 'details-film-long-plot-en.png') });

      await h.press(page, 'ArrowRight');
      await h.press(page, 'Enter');
      const p = await page.evaluate(() => ({ played: window.__played, pos: IPTV.resumeAt['vod:5014'] }));
      assert.deepStrictEqual([p.played.length, p.played[0].from, p.pos], [1, 'movie', undefined]);
      await page.evaluate(() => IPTV.details.movieBack());
      assert.deepStrictEqual(await labels(page, 'mBtns'), ['Play', 'Favorite']);

      // The extension of the details reply wins over the list's.
      await openFilm(page, 5011, 'mp4');
      await page.waitForFunction(() => document.getElementById('mPlot').textContent !== IPTV.t().loading, null, { timeout: 10000 });
      await h.press(page, 'Enter');
      assert.strictEqual(await page.evaluate(() => window.__played[1].ext), 'mkv');
      await h.press(page, 'Escape');
      assert.deepStrictEqual(await page.evaluate(() => [IPTV.screen, IPTV.details.state().film]), ['browse', '']);
    });

    await t.test('pointer: buttons, season tabs and episode rows', async () => {
      await openFilm(page, 5003);
      await page.waitForFunction(() => document.getElementById('mPlot').textContent !== IPTV.t().loading, null, { timeout: 10000 });
      await page.click('#mBtns .dbtn:last-child');
      assert.deepStrictEqual(await labels(page, 'mBtns'), ['Play', 'In favorites']);
      assert.strictEqual(await page.evaluate(() => IPTV.isFav({ kind: 'vod', id: 5003 })), true);
      await openSeries(page, 9001);
      await loaded(page, 9001);
      await page.click('#sSeasons .season:nth-child(2)');
      assert.strictEqual((await state(page)).season, '2');
      await page.evaluate(() => { window.__played.length = 0; });
      await page.click('#sEpisodes .vcell[data-i="2"]');
      assert.deepStrictEqual(await page.evaluate(() => window.__played.map((p) => p.id)), ['9001103']);
    });

    await t.test('from the grid with the keys: the film page, the player and back', async () => {
      // A fresh page with the real player: home, the Movies tile, its first category and the first poster.
      await page.reload({ waitUntil: 'load' });
      await h.waitForState(page, (s) => s.screen === 'browse' && s.tab === 'home', 20000);
      await h.press(page, 'ArrowRight');
      await h.press(page, 'Enter');
      await h.waitForState(page, (s) => s.tab === 'movies' && s.items > 0);
      await h.press(page, 'ArrowRight');
      await h.press(page, 'Enter');
      await h.waitForState(page, (s) => s.screen === 'movie');
      const film = (await state(page)).film;
      await h.press(page, 'Enter');
      let s = await h.waitForState(page, (x) => x.player && x.player.started, 20000);
      assert.strictEqual(String(s.player.id), film);
      while ((await h.appState(page)).player) { await h.press(page, 'Escape'); await h.sleep(150); }
      s = await h.waitForState(page, (x) => x.screen === 'movie');
      await h.press(page, 'Escape');
      s = await h.waitForState(page, (x) => x.screen === 'browse');
      assert.deepStrictEqual([s.tab, s.zone], ['movies', 'items']);
    });

    await t.test('screenshots in both languages', async () => {
      for (const lang of ['ar', 'en']) {
        await page.evaluate((l) => { IPTV.settings.lang = l; IPTV.app.applyLang(); }, lang);
        await page.evaluate(() => { IPTV.resumeAt['vod:5012'] = 727; });
        await openFilm(page, 5012);
        await page.waitForFunction(() => document.getElementById('mPlot').textContent !== IPTV.t().loading, null, { timeout: 10000 });
        await h.sleep(300);
        await page.screenshot({ path: path.join(OUT, `details-film-${lang}.png`) });
        await openSeries(page, 9002);
        await loaded(page, 9002);
        await h.press(page, 'ArrowDown', 2);
        await h.sleep(300);
        await page.screenshot({ path: path.join(OUT, `details-series-${lang}.png`) });
        const r = await page.evaluate(() => {
          const e = document.getElementById('sEpisodes').getBoundingClientRect();
          const b = document.getElementById('sBtns').getBoundingClientRect();
          return { eps: e.bottom, btns: b.bottom, epsTop: e.top };
        });
        assert.ok(r.eps <= 1020 && r.epsTop > r.btns, JSON.stringify(r));
      }
      assert.deepStrictEqual(h.pageErrors(page).filter((e) => /pageerror/.test(e)), []);
    });
  });
});
