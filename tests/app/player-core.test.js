'use strict';
// The player core on the whole page in jsdom, with a clock the test moves and
// a video element whose playing state the test sets: the start timer and the
// format fall-back, the first picture, resume and what closing early keeps,
// adopting a list, the bar during a pause, and a long pause of a channel.
const test = require('node:test');
const assert = require('node:assert');
const { open, closeAll, fakeClock } = require('./dom');

test.after(closeAll);

async function page(formats) {
  let clock = null;
  const w = open({
    scripts: 'page',
    storage: { 'iptv.settings': { lang: 'en' } },
    before: (win) => {
      clock = fakeClock(win);
      const proto = win.HTMLMediaElement.prototype;
      proto.load = function () {};
      proto.play = function () { this.media.paused = false; return undefined; };
      proto.pause = function () { this.media.paused = true; };
      win.fetch = () => new Promise(() => {});
    },
  });
  if (w.document.readyState === 'loading') await new Promise((r) => w.document.addEventListener('DOMContentLoaded', r));
  const v = w.document.getElementById('video');
  const media = v.media = { time: 0, duration: NaN, paused: true };
  Object.defineProperty(v, 'paused', { get: () => media.paused });
  Object.defineProperty(v, 'currentTime', { get: () => media.time, set: (x) => { media.time = x; } });
  Object.defineProperty(v, 'duration', { get: () => media.duration });
  w.Xtream.setAccount({ server: 'http://p', username: 'u', password: 'x' });
  w.IPTV.info = { user_info: { allowed_output_formats: formats || ['m3u8', 'ts'] } };
  const fire = (name) => v.dispatchEvent(new w.Event(name));
  const key = (code) => w.IPTV.player.key({ keyCode: code, preventDefault() {} });
  const toast = () => (w.document.getElementById('toast').hidden ? '' : w.document.getElementById('toast').textContent);
  const src = () => (w.IPTV.player.state() || {}).src;
  return { w, v, clock, media, fire, key, toast, src };
}

const channel = (id, cat) => ({ kind: 'live', id, name: `Channel ${id}`, num: id, cat: cat || '', archive: 0, url: '' });

test('a channel that shows nothing in 15 s tries the next format, then says so', async () => {
  const rows = [
    // allowed formats, addresses tried in order, toasts in order
    [['m3u8', 'ts'], ['http://p/live/u/x/1.ts', 'http://p/live/u/x/1.m3u8'], ['Trying another format…', 'This channel is not playing right now.']],
    [['m3u8'], ['http://p/live/u/x/1.m3u8'], ['This channel is not playing right now.']],
  ];
  for (const [formats, tried, toasts] of rows) {
    const { w, clock, toast, src } = await page(formats);
    const seen = { src: [], toast: [] };
    w.IPTV.player.play(channel(1), null, 0, { from: 'browse' });
    for (let s = 0; s < 40; s++) {
      if (seen.src[seen.src.length - 1] !== src()) seen.src.push(src());
      if (toast() && seen.toast[seen.toast.length - 1] !== toast()) seen.toast.push(toast());
      clock.advance(1000);
    }
    assert.deepStrictEqual(seen, { src: tried, toast: toasts }, formats.join());
    assert.strictEqual(w.document.getElementById('spinner').hidden, true);
    assert.strictEqual(w.IPTV.screen, 'player', 'the player stays open');
  }
});

test('the format that started is remembered, and the support log says how long it took', async () => {
  const { w, clock, fire } = await page(['m3u8', 'ts']);
  w.IPTV.player.play(channel(1), null, 0, { from: 'browse' });
  clock.advance(15000);
  clock.advance(1234);
  fire('playing');
  assert.deepStrictEqual([w.IPTV.formatOk, w.localStorage.getItem('iptv.format3')], ['m3u8', '"m3u8"']);
  assert.ok(w.IPTV.diagLines.some((l) => / play live m3u8 started in 1234 ms$/.test(l)));
  assert.deepStrictEqual(Array.from(w.IPTV.liveFormats()), ['m3u8', 'ts'], 'next time the working format comes first');
  clock.advance(20000);
  assert.strictEqual(w.document.getElementById('toast').textContent, 'Trying another format…', 'no later fall-back');
});

test('a film resumes at the first picture; closing before it keeps what was saved', async () => {
  const { w, media, fire, toast } = await page();
  const film = { kind: 'vod', id: 5, name: 'Film', ext: 'mp4', url: '' };
  w.IPTV.resumeAt['vod:5'] = 600;
  w.IPTV.player.play(film, null, 0, { from: 'browse' });
  media.duration = 5400;
  media.time = 3;
  w.IPTV.player.close();
  assert.strictEqual(w.IPTV.resumeAt['vod:5'], 600, 'closed before the picture');
  w.IPTV.player.play(film, null, 0, { from: 'browse' });
  media.time = 0;
  fire('playing');
  assert.deepStrictEqual([media.time, toast()], [600, 'Resumed from 10:00']);
  media.time = 640;
  w.IPTV.player.close();
  assert.deepStrictEqual([w.IPTV.resumeAt['vod:5'], w.IPTV.cont[0].pos, w.IPTV.screen], [640, 640, 'browse']);
  assert.strictEqual(w.IPTV.player.state(), null);
});

test('a channel from a list of one takes over its category when the list arrives', async () => {
  const list = [channel(7, '5'), channel(8, '5'), channel(9, '5')];
  const rows = [
    // list key, playback category, adopted
    ['live:5', '', true],
    ['live:5', '5', true],
    ['live:6', '5', false],
    ['live:__fav', '', false],
    ['live:__recent', '', false],
  ];
  for (const [key, catId, adopted] of rows) {
    const { w } = await page();
    w.IPTV.player.play(channel(8, '5'), null, 0, { from: 'browse', catId });
    w.IPTV.player.adoptList(list, key);
    w.IPTV.player.adoptList([channel(1)], 'live:5');      // a later list without it changes nothing
    // Up flips through the list only once it was adopted.
    w.IPTV.player.key({ keyCode: w.IPTV.K.UP, preventDefault() {} });
    const s = w.IPTV.player.state();
    const moved = s.pending >= 0 || String(s.id) !== '8';
    assert.strictEqual(moved, adopted, `${key} ${catId}`);
  }
});

test('the bar stays while a film is paused; a channel paused for long starts again', async () => {
  const { w, clock, media, fire, key, src } = await page();
  const K = w.IPTV.K;
  w.IPTV.player.play({ kind: 'vod', id: 5, name: 'Film', ext: 'mp4', url: '' }, null, 0, { from: 'browse' });
  media.duration = 5400;
  fire('playing');
  key(K.PLAYPAUSE);
  clock.advance(20000);
  assert.deepStrictEqual([media.paused, w.IPTV.player.state().bar], [true, true]);
  key(K.PLAYPAUSE);
  clock.advance(7000);
  assert.deepStrictEqual([media.paused, w.IPTV.player.state().bar], [false, false]);

  // A channel without recordings: a short pause plays on, a long one loads live again.
  const loads = [];
  w.IPTV.player.play(channel(3), null, 0, { from: 'browse' });
  fire('playing');
  const v = w.document.getElementById('video');
  const set = Object.getOwnPropertyDescriptor(v, 'src').set;
  Object.defineProperty(v, 'src', { configurable: true, get: () => src(), set: (x) => { loads.push(x); set(x); } });
  for (const [pausedFor, reloaded] of [[10000, 0], [30000, 1]]) {
    loads.length = 0;
    key(K.PAUSE);
    clock.advance(pausedFor);
    key(K.PLAY);
    assert.strictEqual(loads.length, reloaded, `paused ${pausedFor} ms`);
    assert.strictEqual(media.paused, false);
  }
});

test('a paused channel says so and how far behind live it falls, while the pause lasts', async () => {
  const { w, clock, fire, key } = await page();
  const K = w.IPTV.K;
  const osd = w.document.getElementById('osd');
  const badge = () => (osd.hidden ? null : (osd.querySelector('.osd-behind') || {}).textContent || '');
  w.IPTV.player.play(channel(3), null, 0, { from: 'browse' });
  fire('playing');
  key(27);                                   // the bar away: the quick info panel shows
  key(K.PAUSE);
  assert.strictEqual(badge(), 'Paused');
  const seen = [];
  for (let s = 0; s < 130; s++) {
    clock.advance(1000);
    if (seen[seen.length - 1] !== badge()) seen.push(badge());
  }
  assert.deepStrictEqual(seen, ['Paused', 'Paused · 1 min behind', 'Paused · 2 min behind']);
  w.IPTV.settings.lang = 'ar';
  clock.advance(60000);
  assert.strictEqual(badge(), 'متوقف · متأخر 3 دقائق', 'three minutes take the Arabic plural');
  w.IPTV.settings.lang = 'en';
  key(K.PLAY);
  assert.strictEqual(badge(), '', 'playing again: no badge');
  clock.advance(6000);
  assert.strictEqual(badge(), null, 'and the panel goes');
});

test('live seek: quick presses step by the table, catch-up starts in the provider\'s wall-clock time, the ends hold', async () => {
  const { w, clock, key, src, toast } = await page(['ts']);
  const st = () => w.IPTV.player.state();
  // 22:13:30 UTC, and the provider's own clock says 00:13:30 the next day.
  clock.advance(Date.UTC(2023, 10, 14, 22, 13, 30) - clock.now);
  w.IPTV.info = { user_info: { allowed_output_formats: ['ts'] },
    server_info: { time_now: '2023-11-15 00:13:30', timestamp_now: clock.now / 1000 } };
  w.IPTV.player.play({ ...channel(1), archive: 3 }, null, 0, { from: 'browse' });
  key(27);                                   // the bar away: Left is a live seek
  key(37);
  assert.strictEqual(st().lseek, Date.UTC(2023, 10, 14, 22, 12, 30), 'one press: a minute back');
  for (let i = 0; i < 6; i++) { clock.advance(100); key(37); }
  assert.strictEqual(st().lseek, Date.UTC(2023, 10, 14, 21, 40, 30), '1 + 1 + 1 + 5 + 5 + 10 + 10 minutes');
  assert.match(w.document.querySelector('#ctrl .osd-behind').textContent, /\(-33 min\)$/);
  clock.advance(1200);
  assert.deepStrictEqual([st().shift, st().lseek, src()],
    [Date.UTC(2023, 10, 14, 21, 40), 0, 'http://p/timeshift/u/x/36/2023-11-14:23-40/1.ts'], '34 minutes begun, plus 2');

  // Far back stops at three days less five minutes; Right past now stops at
  // now, and a choice within a minute of now is live again.
  key(27);
  for (let i = 0; i < 80; i++) { clock.advance(50); key(37); }
  assert.strictEqual(st().lseek, clock.now - 3 * 86400000 + 300000);
  clock.advance(1200);
  assert.match(src(), /\/timeshift\/u\/x\/4318\//);
  key(27);
  for (let i = 0; i < 80; i++) { clock.advance(50); key(39); }
  assert.strictEqual(st().lseek, clock.now);
  clock.advance(1200);
  assert.deepStrictEqual([st().shift, src()], [0, 'http://p/live/u/x/1.ts']);

  // A channel without recordings only says so.
  w.IPTV.player.play(channel(2), null, 0, { from: 'browse' });
  key(412);
  assert.deepStrictEqual([st().lseek, toast()], [0, w.IPTV.t().noArchive]);
});

test('sleep timer: the choices, a warning a minute before with OK to keep watching, then the player closes', async () => {
  const { w, clock, fire, key, toast } = await page();
  const K = w.IPTV.K;
  const box = w.document.getElementById('sleepBox');
  const menuLabels = () => [...w.document.querySelectorAll('#menu .mopt')].map((o) =>
    (o.classList.contains('sel') ? '*' : '') + o.querySelector('.m-label').textContent);
  const openSleep = () => {
    const btns = [...w.document.querySelectorAll('#ctrl .cbtn')];
    btns[btns.findIndex((b) => b.querySelector('.clabel').textContent === w.IPTV.t().sleep)].click();
  };
  const choose = (label) => {
    const opts = [...w.document.querySelectorAll('#menu .mopt')];
    opts[opts.findIndex((o) => o.querySelector('.m-label').textContent === label)].click();
  };
  let backs = 0;
  w.IPTV.browse.back = () => { backs++; };

  // a channel without a programme: no "end of the programme"
  w.IPTV.player.play(channel(1), null, 0, { from: 'browse' });
  fire('playing');
  openSleep();
  assert.deepStrictEqual(menuLabels(), ['*Off', '15 min', '30 min', '60 min', '90 min']);
  choose('15 min');
  assert.strictEqual(toast(), '15 min');
  // changing channel keeps the timer
  w.IPTV.player.play(channel(2), null, 0, { from: 'browse' });
  fire('playing');
  clock.advance(14 * 60000 - 1000);
  assert.strictEqual(box.hidden, true, 'no warning before the last minute');
  clock.advance(1000);
  assert.deepStrictEqual([box.hidden, box.textContent], [false, 'The player stops in a minute · OK to keep watching']);
  key(K.OK);
  assert.deepStrictEqual([box.hidden, toast(), w.IPTV.player.state().sleep], [true, 'Sleep timer off', null]);
  clock.advance(5 * 60000);
  assert.strictEqual(w.IPTV.screen, 'player', 'kept watching');

  // the programme on air ends the night; in Arabic the counts take their forms
  w.IPTV.settings.lang = 'ar';
  const start = clock.now - 600000, stop = clock.now + 3 * 60000;
  w.Xtream.shortEpg = (id, cb) => cb(null, [{ start, stop, title: 'News' }]);
  w.IPTV.player.play(channel(3), null, 0, { from: 'browse' });
  fire('playing');
  openSleep();
  assert.deepStrictEqual(menuLabels(), ['*مقفولة', '15 دقيقة', '30 دقيقة', '60 دقيقة', '90 دقيقة', 'آخر البرنامج']);
  choose('آخر البرنامج');
  assert.strictEqual(w.IPTV.player.state().sleep.at, stop);
  clock.advance(2 * 60000);
  assert.strictEqual(box.hidden, false);
  clock.advance(60000);
  assert.deepStrictEqual([w.IPTV.player.state(), box.hidden, backs], [null, true, 1], 'closed, back to where it came from');
});
