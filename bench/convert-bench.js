#!/usr/bin/env node
// Live streams converted by the real host, each served from loopback at its
// own pace as a provider sends a live channel:
//   - H.264 720p + AC-3 5.1 to AAC stereo, the picture copied: the host's
//     CPU as a share of one core (target: under 5 %)
//   - MPEG-2 720x576 25 fps + MP2 to H.264 + AAC: the host's CPU as a share
//     of one core (target: under 60 %) and whether it keeps up with real time
//   - the host's peak memory added by one converted stream (target: under 40 MiB)
//   - the first program table of a converted stream (what a player starts
//     from) against the same stream relayed
//     plain (target: under 300 ms later)
// The streams are made with ffmpeg in a temp folder at each run and removed
// after it. Prints each figure beside its target and the ratio of the two,
// and the machine's load average: on a loaded machine these figures are not
// evidence.
//
//   node bench/convert-bench.js      (TAVRIN_BIN picks the host binary)
'use strict';

const fs = require('fs');
const os = require('os');
const path = require('path');
const http = require('http');
const { execFileSync } = require('child_process');
const h = require('../tests/lib/harness');
const { line, run } = require('./table');

const SECONDS = 20;
const TICK_MS = 40;

function cpuSeconds(pid) {
  const f = fs.readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
  return (Number(f[11]) + Number(f[12])) / 100;  // utime + stime, in clock ticks of 1/100 s
}
function memKiB(pid, field) {
  return Number(new RegExp(`^${field}:\\s+(\\d+)`, 'm').exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'))[1]);
}

function make(file, args) {
  execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', `testsrc2=size=${args.size}:rate=25`,
    '-f', 'lavfi', '-i', `sine=frequency=440:sample_rate=48000`, '-t', String(SECONDS), ...args.codecs,
    '-f', 'mpegts', file]);
}

// Serves each file at its own bit rate, a slice every TICK_MS.
function serve(files) {
  const server = http.createServer((req, res) => {
    const body = files[path.basename(req.url)];
    if (!body) { res.writeHead(404); res.end(); return; }
    res.writeHead(200, { 'Content-Type': 'video/mp2t' });
    const slice = Math.ceil(body.length / (SECONDS * 1000 / TICK_MS));
    let at = 0;
    const timer = setInterval(() => {
      if (at >= body.length) { clearInterval(timer); res.end(); return; }
      res.write(body.subarray(at, at + slice));
      at += slice;
    }, TICK_MS);
    res.on('close', () => clearInterval(timer));
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

// When the answer's first program table (PAT) came, in ms from the request:
// what a player can start from. Packets before it (ffmpeg writes its service
// description first) pass on at once and are no start at all.
function tableAt(out) {
  const b = out.body;
  let i = 0;
  while (i + 188 <= b.length && !(b[i] === 0x47 && (b[i + 1] & 0x1f) === 0 && b[i + 2] === 0)) i += 188;
  if (i + 188 > b.length) return Infinity;
  for (let c = 0, seen = 0; c < out.chunks.length; c++) {
    seen += out.chunks[c].size;
    if (seen > i) return out.chunks[c].at;
  }
  return Infinity;
}

// Relays one stream to its end: the host's CPU, its peak memory added, the
// first program table's time and the whole by the clock.
async function relay(host, url) {
  const pid = host.proc.pid;
  const rss0 = memKiB(pid, 'VmRSS');
  const cpu0 = cpuSeconds(pid);
  const t0 = Date.now();
  const out = await h.fetchFor(`${host.origin}/p?u=${encodeURIComponent(url)}`, SECONDS * 3000, { keep: 256 * 1024 });
  if (out.status !== 200 || !out.ended) throw new Error(`${url}: status ${out.status}, ended ${out.ended}`);
  return {
    cpu: cpuSeconds(pid) - cpu0,
    peak: (memKiB(pid, 'VmHWM') - rss0) / 1024,
    first: tableAt(out),
    wall: (Date.now() - t0) / 1000,
  };
}

async function main() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tavrin-convert-bench-'));
  const servers = [];
  try {
    make(path.join(dir, 'ac3.ts'), { size: '1280x720', codecs: ['-c:v', 'libx264', '-preset', 'veryfast', '-g', '50',
      '-b:v', '3000k', '-pix_fmt', 'yuv420p', '-c:a', 'ac3', '-ac', '6', '-b:a', '384k'] });
    make(path.join(dir, 'mpeg2.ts'), { size: '720x576', codecs: ['-c:v', 'mpeg2video', '-g', '12', '-b:v', '4000k',
      '-pix_fmt', 'yuv420p', '-c:a', 'mp2', '-ac', '2', '-b:a', '192k'] });
    const files = { 'ac3.ts': fs.readFileSync(path.join(dir, 'ac3.ts')), 'mpeg2.ts': fs.readFileSync(path.join(dir, 'mpeg2.ts')) };
    const server = await serve(files);
    servers.push(server);
    const base = `http://127.0.0.1:${server.address().port}/`;
    const figures = {};
    // A fresh host for each, so that its peak memory is the stream's own.
    for (const [name, decodes] of [['ac3', null], ['ac3 plain', 'h264,aac,mp3,ac3'], ['mpeg2', null]]) {
      const host = await h.startHost();
      try {
        await host.allowServer(base);
        if (decodes) await h.request(host.port, '/decoders', { method: 'POST', body: decodes });
        figures[name] = await relay(host, base + name.split(' ')[0] + '.ts');
      } finally {
        await host.stop();
      }
    }
    console.log(`Live stream conversion, ${SECONDS} s streams paced from loopback ` +
      `(${os.cpus().length} cores, load average ${os.loadavg().map((l) => l.toFixed(2)).join(' ')}; ` +
      'figures taken under load are not evidence)');
    line('AC-3 5.1 to AAC stereo, 720p picture copied: host CPU', 100 * figures.ac3.cpu / SECONDS, 5, '%');
    line('MPEG-2 720x576 25 fps to H.264 (and MP2 to AAC): host CPU', 100 * figures.mpeg2.cpu / SECONDS, 60, '%');
    line('  the same stream by the clock, against its own length', 100 * figures.mpeg2.wall / SECONDS, 110, '%');
    line('peak memory added by one converted stream (MPEG-2)', figures.mpeg2.peak, 40, 'MiB');
    line('peak memory added by one converted stream (AC-3)', figures.ac3.peak, 40, 'MiB');
    line('first table of the converted AC-3 stream, later than plain', figures.ac3.first - figures['ac3 plain'].first, 300, 'ms');
  } finally {
    for (const s of servers) s.close();
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

run(main);
