#!/usr/bin/env node
// The programme guide through the real host: a generated gzip XMLTV of about
// 115 MB unpacked (10 000 channels, 850 000 programmes), served from
// loopback, loaded for an account of 2 000 matching channels:
//   - the host's CPU from the request to ready: download, inflate, expat,
//     matching and the store (target: under 3 s)
//   - the host's peak memory added by the load (target: under 120 MiB)
//   - the stored guide read back by a restarted host (target: under 300 ms)
//   - now and next for 50 channels, median of 50 asks (target: under 20 ms)
// The guide is made in a temp folder at each run and removed after it.
// Prints each figure beside its target and the ratio of the two, and the
// machine's load average, which stretches every time on the clock.
//
//   node bench/guide-bench.js        (TAVRIN_BIN picks the host binary)
'use strict';

const fs = require('fs');
const os = require('os');
const path = require('path');
const http = require('http');
const zlib = require('zlib');
const h = require('../tests/lib/harness');
const { line, run } = require('./table');

const CHANNELS = 10000;
const PER_CHANNEL = 85;
const MATCHED = 2000;

const pad = (n, w = 2) => String(n).padStart(w, '0');
function xmltvTime(ms) {
  const d = new Date(ms);
  return `${d.getUTCFullYear()}${pad(d.getUTCMonth() + 1)}${pad(d.getUTCDate())}${pad(d.getUTCHours())}` +
    `${pad(d.getUTCMinutes())}00 +0000`;
}

// Programmes of two hours from three days back, each with a title and a
// short description.
async function makeGuide(file, nowMs) {
  const gz = zlib.createGzip({ level: 6 });
  const out = fs.createWriteStream(file);
  gz.pipe(out);
  let raw = 0;
  const put = (text) => { raw += Buffer.byteLength(text); return gz.write(text) ? null : new Promise((r) => gz.once('drain', r)); };
  await put('<?xml version="1.0" encoding="UTF-8"?>\n<tv generator-info-name="tavrin-bench">\n');
  for (let c = 0; c < CHANNELS; c++) {
    await put(`<channel id="c${c}"><display-name>Channel ${c}</display-name></channel>\n`);
  }
  const first = Math.floor(nowMs / 7200000) * 7200000 - 3 * 86400000;
  for (let c = 0; c < CHANNELS; c++) {
    let chunk = '';
    for (let k = 0; k < PER_CHANNEL; k++) {
      const start = first + k * 7200000;
      chunk += `<programme start="${xmltvTime(start)}" stop="${xmltvTime(start + 7200000)}" channel="c${c}">` +
        `<title>Show ${k}</title><desc>Part ${k}.</desc></programme>\n`;
    }
    const w = put(chunk);
    if (w) await w;
  }
  await put('</tv>\n');
  await new Promise((r) => { out.on('finish', r); gz.end(); });
  return raw;
}

function cpuSeconds(pid) {
  const f = fs.readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
  return (Number(f[11]) + Number(f[12])) / 100;  // utime + stime in ticks of 10 ms
}
function memKiB(pid, field) {
  return Number(new RegExp(`^${field}:\\s+(\\d+)`, 'm').exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'))[1]);
}

async function post(host, body) {
  const r = await h.request(host.port, '/guide/load', { method: 'POST', body: JSON.stringify(body) });
  return JSON.parse(r.body.toString('utf8'));
}
async function state(host, account) {
  const r = await h.request(host.port, '/guide/state?account=' + encodeURIComponent(account));
  return JSON.parse(r.body.toString('utf8'));
}

async function main() {
  const dir = h.tempDir('tavrin-guide-bench-');
  const data = h.tempDir('tavrin-guide-data-');
  const file = path.join(dir, 'guide.xml.gz');
  const nowMs = Date.now();
  process.stderr.write('  making the guide...\r');
  const raw = await makeGuide(file, nowMs);
  process.stderr.write(' '.repeat(24) + '\r');
  const packed = fs.statSync(file).size;
  const server = http.createServer((req, res) => {
    res.writeHead(200, { 'content-type': 'application/gzip', 'content-length': packed });
    fs.createReadStream(file).pipe(res);
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const source = `http://127.0.0.1:${server.address().port}/guide.xml.gz`;
  const account = 'bench';
  // Every fourth channel has a week of recordings; the rest keep a few hours back.
  const channels = [];
  for (let c = 0; c < MATCHED; c++) channels.push([String(c), `c${c * 5}`, '', `Channel ${c * 5}`, c % 4 ? 0 : 7, 0]);

  let host = await h.startHost({ localAppData: data });
  try {
    await host.allowServer(source);
    const pid = host.proc.pid;
    const rss0 = memKiB(pid, 'VmRSS');
    const cpu0 = cpuSeconds(pid);
    const t0 = Date.now();
    await post(host, { account, sources: [source], channels });
    let s;
    for (;;) {
      s = await state(host, account);
      if (s.state !== 'loading') break;
      await h.sleep(20);
    }
    const wall = (Date.now() - t0) / 1000;
    const cpu = cpuSeconds(pid) - cpu0;
    const peak = (memKiB(pid, 'VmHWM') - rss0) / 1024;
    if (s.state !== 'ready') throw new Error('the guide did not load: ' + JSON.stringify(s));
    await host.stop();

    host = await h.startHost({ localAppData: data });
    await host.allowServer(source);
    const r0 = process.hrtime.bigint();
    const back = await post(host, { account, sources: [source], channels });
    const readBack = Number(process.hrtime.bigint() - r0) / 1e6;
    if (back.state !== 'ready') throw new Error('the stored guide was not read back: ' + JSON.stringify(back));

    const ids = [];
    for (let c = 0; c < 50; c++) ids.push(String(c * 40));
    const times = [];
    for (let i = 0; i < 50; i++) {
      const q0 = process.hrtime.bigint();
      const r = await h.request(host.port, `/guide/now?account=${account}&ids=${ids.join(',')}`);
      times.push(Number(process.hrtime.bigint() - q0) / 1e6);
      if (i === 0 && !JSON.parse(r.body.toString('utf8')).channels['0'].now) throw new Error('no programme on now');
    }
    times.sort((a, b) => a - b);

    console.log(`Programme guide: ${(raw / 1e6).toFixed(0)} MB XMLTV (${(packed / 1e6).toFixed(1)} MB gzip), ` +
      `${CHANNELS} channels, ${CHANNELS * PER_CHANNEL} programmes; ${MATCHED} matched, ${s.programmes} kept ` +
      `(${os.cpus().length} cores, load average ${os.loadavg().map((l) => l.toFixed(2)).join(' ')})`);
    line('host CPU, request to ready (download, inflate, parse, store)', cpu, 3, 's');
    line('  the same by the clock', wall, 3, 's');
    line('host peak memory added by the load', peak, 120, 'MiB');
    line('stored guide read back by a restarted host', readBack, 300, 'ms');
    line('now and next for 50 channels, median of 50', times[25], 20, 'ms');
  } finally {
    await host.stop();
    server.close();
    fs.rmSync(dir, { recursive: true, force: true });
    fs.rmSync(data, { recursive: true, force: true });
  }
}

run(main);
