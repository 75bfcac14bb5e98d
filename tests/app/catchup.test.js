'use strict';
// Catch-up addresses: the playlist's catch-up attributes as the playlist
// reader keeps them, and the address built from them for a programme.
const test = require('node:test');
const assert = require('node:assert');
const { open, closeAll, plain } = require('./dom');

test.after(closeAll);

const w = open({ html: 'minimal', scripts: ['brand.js', 'core.js', 'xtream.js', 'catchup.js'] });
const I = w.IPTV, X = w.Xtream;

// 2024-03-05 06:07:08 UTC, a programme of 90 minutes, asked 2 hours later.
const START = Date.UTC(2024, 2, 5, 6, 7, 8);
const STOP = START + 90 * 60000;
const NOW = START + 2 * 3600000;
const S = START / 1000, E = STOP / 1000, N = NOW / 1000;

function channel(attrs, address) {
  const pl = X.parseM3U(`#EXTM3U\n#EXTINF:-1 tvg-id="c" ${attrs},Chan\n${address}\n`);
  return I.liveItem(pl.items.live[0]);
}

test('catch-up addresses by type, with the source placeholders', () => {
  const rows = [
    ['default with {utc} and {lutc}', 'catchup="default" catchup-source="http://a/rec/{utc}/{lutc}.ts"', 'http://s/live/1.ts',
      `http://a/rec/${S}/${N}.ts`],
    ['default with ${start}, ${end}, {duration} and {offset}', 'catchup="default" catchup-source="http://a/r?s=${start}&e=${end}&d={duration}&o={offset}"',
      'http://s/1.ts', `http://a/r?s=${S}&e=${E}&d=5400&o=7200`],
    ['{start} and {now}, {duration:60} in minutes', 'catchup="default" catchup-source="http://a/{start}/{now}/{duration:60}"', 'http://s/1',
      `http://a/${S}/${N}/90`],
    ['date parts of the start in UTC', 'catchup="default" catchup-source="http://a/{Y}/{m}/{d}/{H}-{M}-{S}.ts"', 'http://s/1',
      'http://a/2024/03/05/06-07-08.ts'],
    ['a formatted start and end', 'catchup="default" catchup-source="http://a/{utc:Y-m-d H:M:S}/{utcend:YmdHMS}"', 'http://s/1',
      'http://a/2024-03-05 06:07:08/20240305073708'],
    ['an unknown placeholder stays', 'catchup="default" catchup-source="http://a/{utc}/{channel}"', 'http://s/1', `http://a/${S}/{channel}`],
    ['a source without a type is default', 'catchup-source="http://a/{utc}"', 'http://s/1', `http://a/${S}`],
    ['append adds the source to the channel address', 'catchup="append" catchup-source="?utc={utc}&lutc={lutc}"', 'http://s/live/1.m3u8',
      `http://s/live/1.m3u8?utc=${S}&lutc=${N}`],
    ['shift adds utc and lutc', 'catchup="shift"', 'http://s/live/1.m3u8', `http://s/live/1.m3u8?utc=${S}&lutc=${N}`],
    ['shift after a query', 'catchup="shift"', 'http://s/live/1.m3u8?token=t', `http://s/live/1.m3u8?token=t&utc=${S}&lutc=${N}`],
    ['timeshift is shift', 'catchup="timeshift"', 'http://s/1.ts', `http://s/1.ts?utc=${S}&lutc=${N}`],
    ['flussonic HLS keeps the playlist name', 'catchup="flussonic"', 'http://f/ch1/video.m3u8?token=t',
      `http://f/ch1/video-${S}-5400.m3u8?token=t`],
    ['flussonic HLS of another name is index', 'catchup="flussonic"', 'http://f/ch1/playlist.m3u8', `http://f/ch1/index-${S}-5400.m3u8`],
    ['flussonic transport stream', 'catchup="flussonic"', 'http://f/ch1/mpegts?token=t', `http://f/ch1/archive-${S}-5400.ts?token=t`],
    ['fs is flussonic', 'catchup="fs"', 'http://f/ch1/index.m3u8', `http://f/ch1/index-${S}-5400.m3u8`],
    ['xc from a live address', 'catchup="xc"', 'http://p:8080/live/us/pw/77.ts', 'http://p:8080/timeshift/us/pw/90/2024-03-05:06-07/77.ts'],
    ['xc from a short address', 'catchup="xc"', 'http://p/us/pw/77', 'http://p/timeshift/us/pw/90/2024-03-05:06-07/77.ts'],
    ['xc from an address of another form', 'catchup="xc"', 'http://p/77.ts', ''],
    ['type in capitals, catchup-type', 'catchup-type="SHIFT"', 'http://s/1', `http://s/1?utc=${S}&lutc=${N}`],
  ];
  for (const [what, attrs, address, want] of rows) {
    assert.strictEqual(I.catchupUrl(channel(attrs, address), START, STOP, NOW), want, what);
  }
});

test('which playlist channels keep recordings, and for how long', () => {
  const rows = [
    ['days given', 'catchup="shift" catchup-days="5"', 5],
    ['timeshift gives the days', 'catchup="shift" timeshift="3"', 3],
    ['no days: one', 'catchup="shift"', 1],
    ['no catch-up', 'tvg-name="x"', 0],
    ['default without a source', 'catchup="default" catchup-days="7"', 0],
    ['append without a source', 'catchup="append"', 0],
    ['a type nobody knows', 'catchup="vod" catchup-source="http://a/{utc}"', 0],
  ];
  for (const [what, attrs, days] of rows) {
    const it = channel(attrs, 'http://s/1.ts');
    assert.strictEqual(it.archive, days, what);
    assert.strictEqual(I.catchupUrl(it, START, STOP, NOW) !== '', days > 0, what);
  }
  // the header's rule stands for the channels without one of their own
  const pl = X.parseM3U('#EXTM3U url-tvg="http://g/1.xml, http://g/2.xml.gz" x-tvg-url="http://g/1.xml" catchup="shift" catchup-days="2"\n' +
    '#EXTINF:-1 tvg-shift="-1.5",A\nhttp://s/a\n#EXTINF:-1 catchup="append" catchup-source="?t={utc}" catchup-days="4",B\nhttp://s/b\n');
  assert.deepStrictEqual(plain(pl.guides), ['http://g/1.xml', 'http://g/2.xml.gz']);
  const a = I.liveItem(pl.items.live[0]), b = I.liveItem(pl.items.live[1]);
  assert.deepStrictEqual([a.archive, a.shift, a.cu.type, b.archive, b.cu.type], [2, -1.5, 'shift', 4, 'append']);
});

test('a panel channel uses the panel timeshift form in the panel clock', () => {
  X.setAccount({ server: 'http://p', username: 'u', password: 'p w' });
  I.info = { server_info: { time_now: '2024-03-05 09:07:08', timestamp_now: S } };
  const it = I.liveItem({ stream_id: 9, tv_archive: 1, tv_archive_duration: 3 });
  assert.strictEqual(I.catchupUrl(it, START, STOP, NOW), 'http://p/timeshift/u/p%20w/90/2024-03-05:09-07/9.ts');
  assert.strictEqual(I.catchupUrl(I.liveItem({ stream_id: 9 }), START, STOP, NOW), '');
  I.info = null;
});
