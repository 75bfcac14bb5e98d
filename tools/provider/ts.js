// MPEG transport stream surgery for the sample provider: one short recorded
// loop (tools/media/live.ts) becomes an endless live stream, catch-up
// recordings and HLS segments, with timestamps that keep running forward and
// continuity counters that never jump, the way a real head-end sends them.
'use strict';

const PACKET = 188;
const WRAP = 2 ** 33;  // PTS, DTS and the PCR base are 33-bit counters

function pidOf(b, o) { return ((b[o + 1] & 0x1f) << 8) | b[o + 2]; }
function payloadStart(b, o) {
  const afc = (b[o + 3] >> 4) & 3;
  if (!(afc & 1)) return -1;
  return afc & 2 ? o + 5 + b[o + 4] : o + 4;
}
function hasPcr(b, o) {
  return ((b[o + 3] >> 4) & 2) && b[o + 4] >= 7 && (b[o + 5] & 0x10);
}
function readPcrBase(b, o) {
  return b[o + 6] * 2 ** 25 + b[o + 7] * 2 ** 17 + b[o + 8] * 2 ** 9 + b[o + 9] * 2 + (b[o + 10] >> 7);
}
function writePcrBase(b, o, v) {
  b[o + 6] = Math.floor(v / 2 ** 25) & 0xff;
  b[o + 7] = Math.floor(v / 2 ** 17) & 0xff;
  b[o + 8] = Math.floor(v / 2 ** 9) & 0xff;
  b[o + 9] = Math.floor(v / 2) & 0xff;
  b[o + 10] = ((v % 2) << 7) | (b[o + 10] & 0x7f);
}
function readTs(b, p) {
  return ((b[p] >> 1) & 7) * 2 ** 30 + (b[p + 1] << 22) + ((b[p + 2] >> 1) << 15) + (b[p + 3] << 7) + (b[p + 4] >> 1);
}
function writeTs(b, p, v) {
  const hi = Math.floor(v / 2 ** 30) & 7;
  const lo = v % 2 ** 30;
  b[p] = (b[p] & 0xf1) | (hi << 1);
  b[p + 1] = (lo >>> 22) & 0xff;
  b[p + 2] = (((lo >>> 15) & 0x7f) << 1) | 1;
  b[p + 3] = (lo >>> 7) & 0xff;
  b[p + 4] = ((lo & 0x7f) << 1) | 1;
}
// Offset of the PES header's PTS in a packet that starts a PES, else -1;
// the flags say whether a DTS follows it.
function pesTimes(b, o) {
  if (!(b[o + 1] & 0x40)) return null;
  const p = payloadStart(b, o);
  if (p < 0 || p + 19 > o + PACKET) return null;
  if (b[p] !== 0 || b[p + 1] !== 0 || b[p + 2] !== 1) return null;
  const flags = (b[p + 7] >> 6) & 3;
  if (!(flags & 2)) return null;
  return { sid: b[p + 3], pts: p + 9, dts: flags === 3 ? p + 14 : -1 };
}

// The PMT's pid: the first program of the PAT in the packet at o.
function patProgramPid(b, o) {
  const p = payloadStart(b, o);
  const t = p + 1 + b[p];
  const end = Math.min(t + 3 + (((b[t + 1] & 0x0f) << 8) | b[t + 2]) - 4, o + PACKET);
  for (let x = t + 8; x + 4 <= end; x += 4) {
    if ((b[x] << 8 | b[x + 1]) !== 0) return ((b[x + 2] & 0x1f) << 8) | b[x + 3];
  }
  return -1;
}

// Reads a recorded loop once. loopSeconds is its exact length: the timestamp
// step from one pass to the next.
function indexLoop(buf, loopSeconds) {
  const n = Math.floor(buf.length / PACKET);
  for (let i = 0; i < n; i++) {
    if (buf[i * PACKET] !== 0x47) throw new Error(`live loop: lost sync at packet ${i}`);
  }
  let pcr0 = -1;
  let videoPid = -1;
  let firstVideoPts = -1;
  const psi = [];  // the first PAT and PMT
  const kept = [];
  const times = [];
  const keys = [];
  const pesOpen = new Map();  // pid -> whether the PES it carries is kept
  let lastT = 0;
  let pmtPid = -1;
  for (let i = 0; i < n; i++) {
    const o = i * PACKET;
    const pid = pidOf(buf, o);
    if (hasPcr(buf, o)) {
      const v = readPcrBase(buf, o);
      if (pcr0 < 0) pcr0 = v;
      lastT = (v - pcr0) / 90000;
    }
    const pes = pesTimes(buf, o);
    if (pes && pes.sid >= 0xe0 && pes.sid <= 0xef && videoPid < 0) {
      videoPid = pid;
      firstVideoPts = readTs(buf, pes.pts);
    }
    if (pes) {
      // Audio that starts before the first picture (the encoder's priming
      // frame) would overlap the previous pass's last frame: leave it out.
      const keep = !(pid !== videoPid && firstVideoPts >= 0 && readTs(buf, pes.pts) < firstVideoPts) &&
        !(firstVideoPts < 0 && pes.sid >= 0xc0 && pes.sid <= 0xdf);
      pesOpen.set(pid, keep);
    }
    if (pid === 0 && psi.length === 0 && (buf[o + 1] & 0x40)) {
      psi.push(o);
      pmtPid = patProgramPid(buf, o);
    } else if (pid === pmtPid && psi.length === 1 && (buf[o + 1] & 0x40)) {
      psi.push(o);
    }
    if (pesOpen.get(pid) === false) continue;
    const afc = (buf[o + 3] >> 4) & 3;
    if (pid === videoPid && pes && (afc & 2) && buf[o + 4] > 0 && (buf[o + 5] & 0x40)) keys.push(kept.length);
    kept.push(o);
    times.push(lastT);
  }
  if (videoPid < 0 || keys.length === 0 || psi.length < 2) throw new Error('live loop: no H.264 key frames or tables');
  const loopTicks = Math.round(loopSeconds * 90000);
  // Segment boundaries and lengths in seconds, from the key frames' times.
  // A segment begins with the tables the muxer writes just before each key
  // frame, so that the segments laid end to end are exactly the loop.
  const tablePids = new Set([0, 0x11, pmtPid]);
  const starts = keys.map((k, j) => {
    let s = k;
    while (s > 0 && tablePids.has(pidOf(buf, kept[s - 1]))) s--;
    return j === 0 ? 0 : s;
  });
  // Continuity counters carried into each segment: payload packets per pid
  // before its start, and in a whole pass.
  const payloadBefore = [];
  const counts = new Map();
  for (let i = 0, j = 0; i <= kept.length; i++) {
    while (j < starts.length && starts[j] === i) { payloadBefore.push(new Map(counts)); j++; }
    if (i === kept.length) break;
    const o = kept[i];
    if ((buf[o + 3] >> 4) & 1) counts.set(pidOf(buf, o), (counts.get(pidOf(buf, o)) || 0) + 1);
  }
  const segments = keys.map((k, j) => {
    const start = times[k] - times[keys[0]];
    const end = j + 1 < keys.length ? times[keys[j + 1]] - times[keys[0]] : loopSeconds;
    return { from: starts[j], to: j + 1 < keys.length ? starts[j + 1] : kept.length, start,
      seconds: end - start, payloadBefore: payloadBefore[j] };
  });
  const t0 = times[keys[0]];
  return {
    buf,
    offsets: Int32Array.from(kept),
    times: Float64Array.from(times, (t) => Math.max(0, t - t0)),
    segments,
    payloadPerPass: counts,
    loopSeconds,
    loopTicks,
    count: kept.length,
  };
}

// Copies packet i of the loop into out at pos, with every timestamp moved
// forward by shift (90 kHz ticks) and the continuity counter taken from cc
// (pid -> last counter), when cc is given.
function copyPacket(loop, i, shift, out, pos, cc) {
  const b = out;
  loop.buf.copy(b, pos, loop.offsets[i], loop.offsets[i] + PACKET);
  if (shift) {
    if (hasPcr(b, pos)) writePcrBase(b, pos, (readPcrBase(b, pos) + shift) % WRAP);
    const pes = pesTimes(b, pos);
    if (pes) {
      writeTs(b, pes.pts, (readTs(b, pes.pts) + shift) % WRAP);
      if (pes.dts >= 0) writeTs(b, pes.dts, (readTs(b, pes.dts) + shift) % WRAP);
    }
  }
  if (cc) {
    const pid = pidOf(b, pos);
    const hasPayload = (b[pos + 3] >> 4) & 1;
    let c = cc.has(pid) ? cc.get(pid) : 15;
    if (hasPayload) c = (c + 1) & 15;
    cc.set(pid, c);
    b[pos + 3] = (b[pos + 3] & 0xf0) | c;
  }
}

// A running position in the endless stream made of passes of the loop.
// take(untilSeconds) returns the packets whose time is before that moment
// (measured from the stream's start), at most maxPackets of them.
// It begins at packet `start` of the loop (a viewer joining between tables).
function loopCursor(loop, start = 0) {
  let pass = 0;
  let i = start % loop.count;
  const cc = new Map();
  return {
    // seconds into the stream of the next packet
    next() { return pass * loop.loopSeconds + loop.times[i]; },
    take(untilSeconds, maxPackets = 2048) {
      const list = [];
      while (list.length < maxPackets && pass * loop.loopSeconds + loop.times[i] < untilSeconds) {
        list.push(pass, i);
        if (++i >= loop.count) { i = 0; pass++; }
      }
      const out = Buffer.allocUnsafe((list.length / 2) * PACKET);
      for (let k = 0; k < list.length; k += 2) {
        copyPacket(loop, list[k + 1], (list[k] * loop.loopTicks) % WRAP, out, (k / 2) * PACKET, cc);
      }
      return out;
    },
  };
}

// HLS segment number n of the endless timeline: the packets from the tables
// before one key frame to those before the next, of pass floor(n / segments).
// Segments n, n+1, ... laid end to end are the same bytes as the endless
// stream from that point.
function segment(loop, n) {
  const per = loop.segments.length;
  const seg = loop.segments[n % per];
  const shift = (Math.floor(n / per) * loop.loopTicks) % WRAP;
  const pass = Math.floor(n / per);
  const cc = new Map();
  for (const [pid, total] of loop.payloadPerPass) {
    const before = (pass % 16) * total + (seg.payloadBefore.get(pid) || 0);
    cc.set(pid, (before + 15) & 15);
  }
  const out = Buffer.allocUnsafe((seg.to - seg.from) * PACKET);
  for (let i = seg.from, pos = 0; i < seg.to; i++, pos += PACKET) copyPacket(loop, i, shift, out, pos, cc);
  return out;
}

module.exports = { indexLoop, loopCursor, segment, PACKET, readTs, readPcrBase, pesTimes, hasPcr, pidOf };
