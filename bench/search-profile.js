#!/usr/bin/env node
// Where a search keystroke's time goes, in figures that the machine's load
// does not stretch: the 50 queries of home-bench (large sample catalogue,
// about 250 000 items searched), typed twice with the search's pause cut
// short, first under Chromium's CPU profiler, then under a timeline trace.
// Prints per keystroke the functions with the most self time, and the
// style recalculations, layouts, elements restyled, objects laid out,
// parsed markup, image requests and garbage collections.
//
//   node bench/search-profile.js        (TAVRIN_BIN picks the host binary)
'use strict';

const { firstSearch, withLarge, run, QUERIES } = require('./table');

// The keystrokes alone: the search runs at once instead of after its pause,
// then the page's style and layout are brought up to date, as the frame
// after the key would.
function armKey() {
  const pane = document.getElementById('searchPane');
  window.__key = (q) => {
    let fn = null;
    const st = window.setTimeout;
    window.setTimeout = (f, ms) => { if (ms === 350) { fn = f; return 0; } return st(f, ms); };
    IptvApp.search(q);
    window.setTimeout = st;
    fn();
    void pane.offsetHeight;
  };
}

async function typeAll(page) {
  for (const q of QUERIES) await page.evaluate((x) => window.__key(x), q);
}

// The CPU profile's self time per function (name and place), in ms.
function selfTimes(profile) {
  const byId = new Map(profile.nodes.map((n) => [n.id, n]));
  const self = new Map();
  const dt = profile.timeDeltas;
  for (let i = 0; i < profile.samples.length; i++) {
    const n = byId.get(profile.samples[i]);
    const f = n.callFrame;
    const k = `${f.functionName || '(anonymous)'} ${f.url ? f.url.replace(/^.*\//, '') + ':' + (f.lineNumber + 1) : ''}`.trim();
    self.set(k, (self.get(k) || 0) + (dt[i + 1] || 0) / 1000);
  }
  return [...self.entries()].sort((a, b) => b[1] - a[1]);
}

async function trace(cdp, fn) {
  const events = [];
  cdp.on('Tracing.dataCollected', (e) => events.push(...e.value));
  const done = new Promise((resolve) => cdp.once('Tracing.tracingComplete', resolve));
  await cdp.send('Tracing.start', {
    transferMode: 'ReportEvents',
    traceConfig: { includedCategories: ['devtools.timeline', 'disabled-by-default-devtools.timeline', 'v8', 'blink', 'disabled-by-default-devtools.timeline.stack'] },
  });
  await fn();
  await cdp.send('Tracing.end');
  await done;
  return events;
}

async function main() {
  await withLarge(async ({ page }) => {
    await firstSearch(page);
    await page.evaluate(armKey);
    await page.waitForFunction(() => {
      const k = JSON.parse(localStorage.getItem('iptv.lists') || '{}');
      const a = k[Object.keys(k)[0]] || {};
      return a.live && a.movies && a.series;
    }, null, { timeout: 300000, polling: 500 });
    await typeAll(page);     // once unmeasured: every poster seen once

    await page.evaluate((q) => window.__key(q), 'a');
    console.log('cards in the page per row (row width, card width): ' + (await page.evaluate(() => ['live', 'vod', 'series'].map((r) => {
      const row = document.querySelector('#sr-' + r + ' .hrow'), c = row.querySelector('.hcell');
      return `${r} ${row.querySelectorAll('.hcell').length} (${row.clientWidth}, ${c ? c.offsetWidth : 0})`;
    }).join(', '))));
    const cdp = await page.context().newCDPSession(page);
    await cdp.send('Profiler.enable');
    await cdp.send('Profiler.setSamplingInterval', { interval: 100 });
    await cdp.send('Profiler.start');
    await typeAll(page);
    const { profile } = await cdp.send('Profiler.stop');
    const n = QUERIES.length;
    const self = selfTimes(profile);
    const total = self.reduce((s, [, v]) => s + v, 0) - self.filter(([k]) => /^\(idle\)/.test(k)).reduce((s, [, v]) => s + v, 0);
    console.log(`CPU profile, ${n} keystrokes: ${(total / n).toFixed(2)} ms per key outside idle; self time per key:`);
    for (const [k, v] of self.filter(([k2]) => !/^\(idle\)/.test(k2)).slice(0, 18)) console.log(`  ${(v / n).toFixed(3).padStart(7)} ms  ${k}`);

    const events = await trace(cdp, () => typeAll(page));
    const sum = (name, f) => events.filter((e) => e.name === name && e.ph !== 'E').reduce((s, e) => s + f(e), 0);
    const count = (name) => events.filter((e) => e.name === name && (e.ph === 'X' || e.ph === 'B' || e.ph === 'I' || e.ph === 'i')).length;
    const dur = (name) => events.filter((e) => e.name === name && e.ph === 'X').reduce((s, e) => s + (e.dur || 0) / 1000, 0);
    const per = (v) => (v / n).toFixed(2).padStart(9);
    console.log(`timeline trace, per keystroke:`);
    console.log(`  style recalculations ${per(count('UpdateLayoutTree'))}, ${per(dur('UpdateLayoutTree'))} ms, elements ${per(sum('UpdateLayoutTree', (e) => (e.args && e.args.elementCount) || 0))}`);
    console.log(`  layouts              ${per(count('Layout'))}, ${per(dur('Layout'))} ms, objects laid out ${per(sum('Layout', (e) => (e.args && e.args.beginData && e.args.beginData.dirtyObjects) || 0))}`);
    console.log(`  markup parsed        ${per(count('ParseHTML'))}, ${per(dur('ParseHTML'))} ms`);
    console.log(`  image requests       ${per(count('ResourceSendRequest'))}`);
    console.log(`  garbage collections  ${per(count('MinorGC') + count('MajorGC'))}, ${per(dur('MinorGC') + dur('MajorGC'))} ms`);
    console.log(`  script (FunctionCall/EvaluateScript) ${per(dur('FunctionCall') + dur('EvaluateScript'))} ms`);
    // the main thread's own events by time (nested ones counted inside
    // their parents as well)
    const main = events.find((e) => e.ph === 'M' && e.name === 'thread_name' && e.args && e.args.name === 'CrRendererMain');
    const byName = new Map();
    for (const e of events) {
      if (!main || e.tid !== main.tid || e.pid !== main.pid || e.ph !== 'X' || !e.dur) continue;
      byName.set(e.name, (byName.get(e.name) || 0) + e.dur / 1000);
    }
    console.log('  main thread events, ms per keystroke:');
    for (const [k, v] of [...byName.entries()].sort((a, b) => b[1] - a[1]).slice(0, 16)) console.log(`  ${per(v)}  ${k}`);
    // where the style recalculations and layouts were forced from
    const forced = new Map();
    for (const e of events) {
      if ((e.name !== 'Layout' && e.name !== 'UpdateLayoutTree') || e.ph === 'E') continue;
      const st = (e.args && ((e.args.beginData && e.args.beginData.stackTrace) || e.args.stackTrace)) || [];
      const k = e.name + ' ' + (st.length ? st.slice(0, 3).map((f) => `${f.functionName || '?'}:${(f.url || '').replace(/^.*\//, '')}:${f.lineNumber}`).join(' < ') : '(frame)');
      forced.set(k, (forced.get(k) || 0) + 1);
    }
    for (const [k, v] of [...forced.entries()].sort((a, b) => b[1] - a[1]).slice(0, 12)) console.log(`  ${per(v)}  ${k}`);
    console.log(`load average: ${require('os').loadavg().map((l) => l.toFixed(1)).join(' ')} on ${require('os').cpus().length} cores`);
  });
}

run(main);
