#!/usr/bin/env node
// The player in Chromium through the real host, against the sample provider:
//   - time from IPTV.player.play to the picture (the first `playing` event;
//     for a resumed film, playing at the saved position), ten runs each,
//     median and worst, for live .ts (mpegts.js), live HLS (hls.js), an mp4
//     film, and a 40-minute mp4 film resumed at 30:00;
//   - the host's CPU time and the renderer's CPU share while one HLS channel
//     plays for 60 s.
// Prints each figure beside its target and the ratio of the two.
//
//   node bench/player-bench.js        (TAVRIN_BIN picks the host binary)
'use strict';

const { teardown, run } = require('./table');
const fs = require('fs');
const h = require('../tests/lib/harness');
const { ensureLongFilm } = require('../tools/media');

const RUNS = 10;
const WATCH_SECONDS = 60;
const TICK = 100;   // clock ticks per second in /proc

function line(what, figure, unit, target, extra = '') {
  const ratio = figure / target;
  console.log(`${what.padEnd(40)} ${figure.toFixed(1).padStart(8)} ${unit.padEnd(3)} target ${String(target).padStart(5)} ${unit.padEnd(3)} ratio ${ratio.toFixed(2)}${ratio > 1 ? '  OVER' : '      '}${extra}`);
}

// CPU ticks (user + system) of a process, 0 once it is gone.
function cpuTicks(pid) {
  try {
    const f = fs.readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
    return Number(f[11]) + Number(f[12]);
  } catch (_) {
    return 0;
  }
}

// The renderer processes among this process's descendants.
function renderers() {
  const kids = new Map();
  for (const d of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const ppid = Number(fs.readFileSync(`/proc/${d}/stat`, 'utf8').split(') ')[1].split(' ')[1]);
      if (!kids.has(ppid)) kids.set(ppid, []);
      kids.get(ppid).push(Number(d));
    } catch (_) { /* gone */ }
  }
  const out = [];
  const walk = (pid) => {
    for (const k of kids.get(pid) || []) {
      try {
        if (fs.readFileSync(`/proc/${k}/cmdline`, 'utf8').includes('--type=renderer')) out.push(k);
      } catch (_) { /* gone */ }
      walk(k);
    }
  };
  walk(process.pid);
  return out;
}

async function startTimes(page, make, resumeAt) {
  const times = [];
  for (let run = 0; run < RUNS; run++) {
    const ms = await page.evaluate(({ make, resumeAt, run }) => new Promise((resolve, reject) => {
      /* global IPTV */
      const item = new Function('run', `return (${make})(run)`)(run);
      if (resumeAt) IPTV.resumeAt[IPTV.key(item)] = resumeAt;
      else delete IPTV.resumeAt[IPTV.key(item)];
      const v = document.getElementById('video');
      const check = () => {
        if (v.paused || v.seeking || v.readyState < 3 || v.currentTime < resumeAt) return;
        v.removeEventListener('playing', check);
        v.removeEventListener('timeupdate', check);
        clearTimeout(limit);
        resolve(performance.now() - t0);
      };
      const limit = setTimeout(() => reject(new Error('no picture in 20 s')), 20000);
      v.addEventListener('playing', check);
      v.addEventListener('timeupdate', check);
      const t0 = performance.now();
      IPTV.player.play(item, null, 0, { from: 'browse' });
    }), { make: make.toString(), resumeAt, run });
    times.push(ms);
    await page.evaluate(() => IPTV.player.close());
    await h.sleep(300);
  }
  times.sort((a, b) => a - b);
  return { median: (times[RUNS / 2 - 1] + times[RUNS / 2]) / 2, worst: times[RUNS - 1] };
}

async function main() {
  await ensureLongFilm();
  const provider = await h.startProvider();
  const host = await h.startHost();
  const browser = await h.openBrowser();
  try {
    const page = browser.page;
    await h.openApp(host, { page });
    await h.signIn(page, provider, { timeout: 60000 });
    // One unmeasured start of each engine: the libraries' workers and the
    // decoders come up once per page.
    await startTimes(page, () => IPTV.liveItem({ stream_id: 1, name: 'warm' }), 0).catch(() => {});

    const live = (fmt) => `(run) => { IPTV.settings.liveFormat = '${fmt}'; return IPTV.liveItem({ stream_id: 1 + run % 8, name: 'ch' }); }`;
    const long = `${provider.url}/media/long.mp4`;
    const cases = [
      ['live .ts (mpegts.js)', live('ts'), 0, 500],
      ['live HLS (hls.js)', live('m3u8'), 0, 1000],
      ['mp4 film', '(run) => IPTV.vodItem({ stream_id: 5001, name: "film", container_extension: "mp4" })', 0, 500],
      ['mp4 film resumed at 30:00', `(run) => IPTV.vodItem({ stream_id: 'long', name: 'long', container_extension: 'mp4', _url: '${long}' })`, 1800, 500],
    ];
    const os = require('os');
    console.log(`player start, play() to picture, ${RUNS} runs each (${os.cpus().length} cores, load average ${os.loadavg()[0].toFixed(1)}, loopback)`);
    let films = 0;
    const only = process.env.BENCH_ONLY ? new RegExp(process.env.BENCH_ONLY) : null;
    for (const [what, make, resumeAt, target] of cases) {
      if (only && !only.test(what)) continue;
      const r = await startTimes(page, make, resumeAt);
      line(`${what}, median`, r.median, 'ms', target, `   worst ${r.worst.toFixed(0)} ms`);
      if (what === 'mp4 film') films = r.median;
    }
    if (only) return;

    // The reference: the same film in a bare video element straight from the
    // provider (a video may play another origin's file), no player, no host.
    const direct = [];
    for (let run = 0; run < RUNS; run++) {
      direct.push(await page.evaluate((url) => new Promise((resolve, reject) => {
        const v = document.createElement('video');
        v.muted = true;
        document.body.appendChild(v);
        const limit = setTimeout(() => reject(new Error('no picture in 20 s')), 20000);
        v.addEventListener('playing', () => {
          clearTimeout(limit);
          const ms = performance.now() - t0;
          v.removeAttribute('src');
          v.load();
          v.remove();
          resolve(ms);
        }, { once: true });
        const t0 = performance.now();
        v.src = url;
        v.play().catch(() => {});
      }), `${provider.url}/movie/demo/demo/5001.mp4`));
      await h.sleep(300);
    }
    direct.sort((a, b) => a - b);
    const ref = (direct[RUNS / 2 - 1] + direct[RUNS / 2]) / 2;
    console.log(`${'  reference: bare video, no host, median'.padEnd(40)} ${ref.toFixed(1).padStart(8)} ms  (mp4 film through the player ${(films / ref).toFixed(2)}x that)`);

    // One HLS channel for a minute: what it costs the host and the page.
    await page.evaluate(() => {
      IPTV.settings.liveFormat = 'm3u8';
      IPTV.player.play(IPTV.liveItem({ stream_id: 1, name: 'ch' }), null, 0, { from: 'browse' });
    });
    await page.waitForFunction(() => IPTV.player.state() && IPTV.player.state().started, null, { timeout: 20000 });
    const pids = renderers();
    const h0 = cpuTicks(host.proc.pid);
    const r0 = pids.reduce((n, p) => n + cpuTicks(p), 0);
    const t0 = Date.now();
    await h.sleep(WATCH_SECONDS * 1000);
    const secs = (Date.now() - t0) / 1000;
    const hostCpu = (cpuTicks(host.proc.pid) - h0) / TICK;
    const rendCpu = (pids.reduce((n, p) => n + cpuTicks(p), 0) - r0) / TICK;
    const played = await page.evaluate(() => IPTV.player.state().time);
    console.log(`one HLS channel for ${secs.toFixed(0)} s (played to ${played.toFixed(0)} s), CPU of one core:`);
    line('  host CPU time', hostCpu * 1000, 'ms', 1200);
    line('  host CPU share', (100 * hostCpu) / secs, '%', 2);
    line(`  renderer CPU share (${pids.length} process${pids.length === 1 ? '' : 'es'})`, (100 * rendCpu) / secs, '%', 30);
    console.log('engine settings: mpegts.js runs without its IO stash (enableStashBuffer false): with the');
    console.log('  default 384 KiB stash a 450 kbit/s channel waited 1 to 7 s for its first picture, without it');
    console.log('  0.4 s; the media buffer (up to 30 s ahead, at least 10 s kept) still rides out a late piece.');
    console.log('  hls.js keeps its start 4 segments behind the live edge and 30 s of buffer: the first');
    console.log('  picture needs the playlist and one segment either way, and the distance is the cushion');
    console.log('  for a segment that comes late.');
  } finally {
    await teardown({ browser, host, provider });
  }
}

run(main);
