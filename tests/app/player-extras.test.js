'use strict';
// The player's seek, menus and next-episode card on a video element whose
// duration, position and track lists the test sets: what real files in
// Chromium rarely show (no duration, a single track, the last half-second).
const test = require('node:test');
const assert = require('node:assert');
const { open, closeAll } = require('./dom');

test.after(closeAll);

async function page() {
  const w = open({
    scripts: 'page',
    before: (win) => {
      const proto = win.HTMLMediaElement.prototype;
      proto.load = function () {};
      proto.play = function () { return undefined; };
      proto.pause = function () {};
      win.fetch = () => Promise.resolve({ status: 200, headers: { get: () => 'video/mp4' }, text: () => Promise.resolve('') });
    },
  });
  // The entry code starts the screens once the document is parsed.
  if (w.document.readyState === 'loading') await new Promise((r) => w.document.addEventListener('DOMContentLoaded', r));
  const v = w.document.getElementById('video');
  const media = { time: 0, duration: NaN, seekEnd: 0, audio: [], text: [] };
  Object.defineProperty(v, 'paused', { get: () => false });
  Object.defineProperty(v, 'currentTime', { get: () => media.time, set: (x) => { media.time = x; } });
  Object.defineProperty(v, 'duration', { get: () => media.duration });
  Object.defineProperty(v, 'seekable', {
    get: () => ({ length: media.seekEnd ? 1 : 0, start: () => 0, end: () => media.seekEnd }),
  });
  Object.defineProperty(v, 'audioTracks', { get: () => media.audio });
  Object.defineProperty(v, 'textTracks', { get: () => media.text });
  const key = (code) => w.IPTV.player.key({ keyCode: code, preventDefault() {} });
  const button = (id) => {
    const i = w.IPTV.player.state() && [...w.document.querySelectorAll('#ctrl .cbtn')]
      .findIndex((b) => b.querySelector('.clabel').textContent === w.IPTV.t()[id]);
    w.document.querySelectorAll('#ctrl .cbtn')[i].click();
  };
  const toast = () => w.document.getElementById('toast').textContent;
  return { w, v, media, key, button, toast };
}

function episode(w, id, num) {
  return { kind: 'episode', id, name: 'Episode ' + num, num, season: '1', ext: 'mp4', seriesId: 7, url: 'http://p/series/u/p/' + id + '.mp4' };
}

test('the next-episode card counts down in the last 20 s and goes in the last half-second', async () => {
  const { w, media } = await page();
  w.IPTV.settings.lang = 'en';
  const next = episode(w, 12, 2);
  w.IPTV.details.nextAfter = (ep) => (String(ep.id) === '11' ? { item: next, list: [next], index: 0 } : null);
  w.IPTV.player.play(episode(w, 11, 1), null, 0, { from: 'seriesPage' });
  media.duration = 100;
  const card = w.document.getElementById('nextCard');
  const rows = [
    // position, card shown, countdown text
    [79.9, false, ''],
    [88.7, true, 'in 12 s · OK to play now'],
    [99.0, true, 'in 1 s · OK to play now'],
    [99.6, false, ''],
  ];
  for (const [pos, shown, count] of rows) {
    media.time = pos;
    w.IPTV.player.tick();
    assert.strictEqual(!card.hidden, shown, `at ${pos}`);
    assert.strictEqual(w.IPTV.player.state().next, shown, `state at ${pos}`);
    if (shown) {
      assert.strictEqual(card.querySelector('.n-count').textContent, count);
      assert.strictEqual(card.querySelector('.n-name').textContent, 'S1 E2 · Episode 2');
    }
  }
  // A film never shows it.
  w.IPTV.player.play({ kind: 'vod', id: 5, name: 'F', ext: 'mp4', url: 'http://p/movie/u/p/5.mp4' }, null, 0, {});
  media.time = 90;
  w.IPTV.player.tick();
  assert.strictEqual(card.hidden, true);
});

test('without a known duration a seek still moves and jumps, stopping at what can be sought, with no preview', async () => {
  const { w, media, key } = await page();
  w.IPTV.player.play({ kind: 'vod', id: 6, name: 'F', ext: 'mkv', url: 'http://p/movie/u/p/6.mkv' }, null, 0, {});
  media.time = 100;
  media.seekEnd = 150;
  key(39);
  key(39);
  assert.strictEqual(w.IPTV.player.state().seek, 120);
  assert.strictEqual(w.document.querySelector('#ctrl .c-mark').hidden, true);
  assert.strictEqual(w.document.querySelector('#ctrl .c-tip').hidden, true);
  for (let i = 0; i < 5; i++) key(39);
  assert.strictEqual(w.IPTV.player.state().seek, 150);
  key(13);
  assert.deepStrictEqual([w.IPTV.player.state().seek, media.time], [null, 150]);
  // No seekable range either: back still stops at 0:00.
  media.seekEnd = 0;
  for (let i = 0; i < 9; i++) key(37);
  key(13);
  assert.strictEqual(media.time, 0);
});

test('menus offer only what can be chosen; labels shared by every track give way to the language', async () => {
  const { w, media, button, toast, key } = await page();
  w.IPTV.settings.lang = 'en';
  w.IPTV.player.play({ kind: 'vod', id: 7, name: 'F', ext: 'mp4', url: 'http://p/movie/u/p/7.mp4' }, null, 0, {});
  media.audio = [{ label: 'SoundHandler', language: 'eng', enabled: true }];
  button('audio');
  assert.deepStrictEqual([w.IPTV.player.state().menu, toast()], [null, 'No other choices in this video']);
  button('subs');
  assert.deepStrictEqual([w.IPTV.player.state().menu, toast()], [null, 'No other choices in this video']);

  media.audio = [
    { label: 'SoundHandler', language: 'eng', enabled: true },
    { label: 'SoundHandler', language: 'ara', enabled: false },
    { label: '', language: '', enabled: false },
  ];
  media.text = [
    { kind: 'metadata', label: 'id3', language: '', mode: 'hidden' },
    { kind: 'subtitles', label: '', language: '', mode: 'disabled' },
    { kind: 'captions', label: 'English CC', language: 'en', mode: 'showing' },
  ];
  const labels = () => [...w.document.querySelectorAll('#menu .mopt')].map((o) =>
    (o.classList.contains('sel') ? '*' : '') + o.querySelector('.m-label').textContent +
    (o.classList.contains('focused') ? '<' : ''));
  button('audio');
  assert.deepStrictEqual(labels(), ['*English<', 'Arabic', 'Track 3'], 'language codes read as names');
  key(40);
  key(13);
  assert.deepStrictEqual(media.audio.map((t) => t.enabled), [false, true, false]);
  assert.deepStrictEqual([w.IPTV.player.state().menu, toast()], [null, 'Arabic']);

  button('subs');
  assert.deepStrictEqual(labels(), ['Off', 'Subtitles 1', '*English CC<']);
  key(38);
  key(38);
  key(13);
  assert.deepStrictEqual(media.text.map((t) => t.mode), ['hidden', 'disabled', 'disabled']);
  // Left, Right and Back close without a choice.
  for (const code of [37, 39, 461]) {
    button('aspect');
    key(40);
    key(code);
    assert.strictEqual(w.IPTV.player.state().menu, null);
    assert.strictEqual(w.IPTV.settings.aspect, 'fit');
  }
});
