#!/usr/bin/env node
// Live TV in Chromium through the real host and the sample provider:
//   - zap: from the end of the 550 ms flip wait (the new channel is asked
//     to play) to its first picture, .ts and HLS, median of 10
//   - the channel list opened over 200 000 channels (--size huge), from the
//     key to the first frame that shows it, median of 7
//   - 100 zaps in a row: the host's open relays (streams the provider still
//     sends) and descriptors back to their start, renderer heap growth
// Prints each figure beside its target and the ratio of the two.
//
//   node bench/live-bench.js        (TAVRIN_BIN picks the host binary)
'use strict';

const fs = require('fs');
const h = require('../tests/lib/harness');

function line(what, value, target, unit) {
  const ratio = target ? value / target : (value === 0 ? 0 : Infinity);
  console.log(`${what.padEnd(56)} ${value.toFixed(unit === 'ms' || unit === 'MiB' ? 1 : 0).padStart(8)} ${unit.padEnd(4)}` +
    ` target ${target ? '< ' + target : '= 0'} ${unit.padEnd(4)} ratio ${Number.isFinite(ratio) ? ratio.toFixed(3) : 'inf'}` +
    `${(target ? ratio >= 1 : value !== 0) ? '  OVER' : ''}`);
}

const median = (a) => a.slice().sort((x, y) => x - y)[Math.floor(a.length / 2)];
const fds = (pid) => fs.readdirSync(`/proc/${pid}/fd`).length;

async function signIn(page, host, provider) {
  await h.openApp(host, { page });
  await h.signIn(page, provider, { timeout: 60000 });
  // The moment the player is asked to start an item, and each first picture.
  await page.evaluate(() => {
    const play = IPTV.player.play;
    window.__zap = { asked: 0, pictures: [] };
    IPTV.player.play = function () { window.__zap.asked = performance.now(); return play.apply(this, arguments); };
    document.getElementById('video').addEventListener('playing', () => { window.__zap.pictures.push(performance.now()); });
  });
}

function playFrom(page, catId, index) {
  return page.evaluate(([c, i]) => new Promise((resolve) => {
    IPTV.loadItems('live', c, (err, list) => { IPTV.player.play(list[i], list, i, { from: 'browse', catId: c }); resolve(list.length); });
  }), [catId, index]);
}

// Presses Up and waits for the new channel's first picture: ms from the
// flip timer's end to the picture.
async function zapOnce(page) {
  const before = await page.evaluate(() => window.__zap.pictures.length);
  await page.keyboard.press('ArrowUp');
  const h2 = await page.waitForFunction((n) => window.__zap.pictures.length > n && window.__zap.asked > 0 &&
    window.__zap.pictures[window.__zap.pictures.length - 1] > window.__zap.asked &&
    window.__zap.pictures[window.__zap.pictures.length - 1] - window.__zap.asked, before, { timeout: 20000, polling: 20 });
  return h2.jsonValue();
}

// Zaps n times; beside the clock, the page's main-thread CPU time for each
// whole zap (key to picture), which a machine shared with other work does
// not stretch.
async function zaps(page, format, n) {
  await page.evaluate((f) => { IPTV.settings.liveFormat = f; }, format);
  await playFrom(page, '1', 0);
  await page.waitForFunction(() => window.__zap.pictures.length > 0 && !document.getElementById('video').paused, null, { timeout: 20000 });
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Performance.enable', { timeDomain: 'threadTicks' });
  const thread = async () => (await cdp.send('Performance.getMetrics')).metrics.find((m) => m.name === 'ThreadTime').value * 1000;
  const times = [], cpu = [];
  for (let i = 0; i < n; i++) {
    const c0 = await thread();
    times.push(await zapOnce(page));
    cpu.push(await thread() - c0);
  }
  await cdp.detach();
  console.log(`  (${format}: page main-thread CPU time per zap, median ${median(cpu).toFixed(1)} ms)`);
  return times;
}

async function main() {
  console.log(`Tavrin live TV benchmarks (${require('os').cpus().length} cores, load average ${require('os').loadavg()[0].toFixed(1)})`);
  const provider = await h.startProvider();
  const host = await h.startHost();
  const browser = await h.openBrowser();
  try {
    const page = browser.page;
    await signIn(page, host, provider);
    line('zap, flip wait end to first picture, .ts (median of 10)', median(await zaps(page, 'ts', 10)), 500, 'ms');
    line('zap, flip wait end to first picture, HLS (median of 10)', median(await zaps(page, 'm3u8', 10)), 1000, 'ms');

    await page.evaluate(() => { IPTV.settings.liveFormat = 'ts'; });
    await zapOnce(page);
    await h.sleep(2000);
    const cdp = await page.context().newCDPSession(page);
    const heap = async () => {
      await cdp.send('HeapProfiler.collectGarbage');
      return (await cdp.send('Runtime.getHeapUsage')).usedSize;
    };
    const start = { relays: provider.openStreams(), fds: fds(host.proc.pid), heap: await heap() };
    for (let i = 0; i < 100; i++) await zapOnce(page);
    await h.sleep(3000);
    const end = { relays: provider.openStreams(), fds: fds(host.proc.pid), heap: await heap() };
    console.log(`100 zaps: open relays ${start.relays} -> ${end.relays}, host descriptors ${start.fds} -> ${end.fds}`);
    line('100 zaps: host open relays above the start', end.relays - start.relays, 0, '');
    line('100 zaps: host descriptors above the start', Math.max(0, end.fds - start.fds), 0, '');
    line('100 zaps: renderer heap growth', (end.heap - start.heap) / 1048576, 20, 'MiB');
  } finally {
    await browser.close();
    await Promise.all([host.stop(), provider.stop()]);
  }

  const huge = await h.startProvider({ size: 'huge' });
  const host2 = await h.startHost();
  const browser2 = await h.openBrowser();
  try {
    const page = browser2.page;
    await signIn(page, host2, huge);
    const n = await playFrom(page, '9000', 150000);
    await page.waitForFunction(() => IptvApp.state().player && IptvApp.state().player.btn === 'list', null, { timeout: 20000 });
    await h.sleep(3000);
    const times = [];
    for (let i = 0; i < 7; i++) {
      // OK on the bar's "All channels" button opens the list.
      await page.evaluate(() => {
        window.__open = 0;
        document.addEventListener('keydown', function once(e) {
          document.removeEventListener('keydown', once, true);
          const t0 = e.timeStamp;
          requestAnimationFrame(() => setTimeout(() => {
            window.__open = !document.getElementById('zap').hidden ? performance.now() - t0 : -1;
          }, 0));
        }, true);
      });
      await page.keyboard.press('Enter');
      times.push(await (await page.waitForFunction(() => window.__open, null, { timeout: 20000 })).jsonValue());
      await page.keyboard.press('Escape');
      await page.waitForFunction(() => !IptvApp.state().player.zap);
      await page.keyboard.press('Enter');
      await page.waitForFunction(() => IptvApp.state().player.bar && IptvApp.state().player.btn === 'list');
    }
    console.log(`channel list over ${n} channels: ${times.map((x) => x.toFixed(1)).join(', ')} ms`);
    if (times.some((x) => x < 0)) throw new Error('the channel list did not open');
    line('channel list over 200 000 channels, key to first frame (median of 7)', median(times), 200, 'ms');
  } finally {
    await browser2.close();
    await Promise.all([host2.stop(), huge.stop()]);
  }
  console.log(`load average at the end: ${require('os').loadavg().map((l) => l.toFixed(1)).join(' ')}`);
}

main().catch((e) => { console.error(e); process.exit(1); });
