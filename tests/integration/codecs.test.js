'use strict';
// Live transport streams in formats the browser cannot decode, relayed by
// the real host from the sample provider and read back with ffprobe.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const http = require('node:http');
const { execFileSync } = require('node:child_process');
const h = require('../lib/harness');
const { ensureCodecMedia } = require('../../tools/media');

// The MPEG-2 systems CRC-32: a whole section, CRC included, gives 0.
function crc32(bytes) {
  let crc = 0xffffffff;
  for (const b of bytes) {
    crc ^= b << 24;
    for (let k = 0; k < 8; k++) crc = (crc & 0x80000000) ? ((crc << 1) ^ 0x04c11db7) >>> 0 : (crc << 1) >>> 0;
  }
  return crc >>> 0;
}

// The PMT sections (single-packet) of a transport stream, on PID 0x1000.
function pmtSections(buf) {
  const out = [];
  for (let o = 0; o + 188 <= buf.length; o += 188) {
    const pid = ((buf[o + 1] & 0x1f) << 8) | buf[o + 2];
    if (pid !== 0x1000 || !(buf[o + 1] & 0x40)) continue;
    const at = o + 5 + buf[o + 4];
    const len = 3 + (((buf[at + 1] & 0x0f) << 8) | buf[at + 2]);
    out.push(buf.subarray(at, at + len));
  }
  return out;
}

function probe(buf) {
  const file = path.join(os.tmpdir(), `tavrin-codecs-${process.pid}-${Date.now()}.ts`);
  fs.writeFileSync(file, buf);
  try {
    const json = execFileSync('ffprobe', ['-v', 'error', '-show_streams', '-of', 'json', file], { encoding: 'utf8' });
    return JSON.parse(json).streams.map((s) => s.codec_name);
  } finally {
    fs.rmSync(file, { force: true });
  }
}

test('the relay removes AC-3 beside AAC from a live stream, with a valid PMT, and tells what it carries', async (t) => {
  const provider = await h.startProvider();
  const host = await h.startHost();
  t.after(() => Promise.all([host.stop(), provider.stop()]));
  await host.allowServer(provider.url);
  const live = (id) => `${provider.url}/live/demo/demo/${id}.ts`;
  const relay = (id) => h.fetchFor(`${host.origin}/p?u=${encodeURIComponent(live(id))}`, 2500, { keep: 4 << 20 });

  // Straight from the provider the channel carries AC-3 first.
  const direct = await h.fetchFor(live(23), 1500, { keep: 4 << 20 });
  assert.deepStrictEqual(probe(direct.body), ['h264', 'ac3', 'aac']);

  // Another web site can neither tell the host what the browser decodes
  // nor read what the viewer watches.
  const foreign = await h.request(host.port, '/decoders', { method: 'POST', body: 'h264,aac,ac3', headers: { Origin: 'http://evil.example' } });
  assert.strictEqual(foreign.status, 403);
  const peek = await h.request(host.port, '/media?u=' + encodeURIComponent(live(23)), { headers: { 'Sec-Fetch-Site': 'cross-site' } });
  assert.strictEqual(peek.status, 403);

  const cases = [
    // [channel, what the browser decodes (null: the page has not said, or
    // only another site did), streams out, media]
    [23, null, ['h264', 'aac'], 'video=h264;audio=ac3,aac'],
    [24, null, ['h264', 'aac'], 'video=h264;audio=eac3,aac'],
    // Nothing to filter: AC-3 alone and MPEG-2 are converted (below).
    [25, 'h264,aac,mp3,ac3', ['h264', 'ac3'], 'video=h264;audio=ac3'],
    [23, 'h264,aac,mp3,ac3', ['h264', 'ac3', 'aac'], 'video=h264;audio=ac3,aac'],
    [24, 'h264,aac,mp3,ac3', ['h264', 'aac'], 'video=h264;audio=eac3,aac'],
  ];
  for (const [id, decodes, streams, media] of cases) {
    if (decodes) {
      const said = await h.request(host.port, '/decoders', { method: 'POST', body: decodes });
      assert.strictEqual(said.status, 200);
      assert.strictEqual(said.body.toString(), decodes);
    }
    const out = await relay(id);
    assert.strictEqual(out.status, 200, `channel ${id}`);
    assert.deepStrictEqual(probe(out.body), streams, `channel ${id} with ${decodes}`);
    const pmts = pmtSections(out.body);
    assert.ok(pmts.length > 0, `channel ${id}: a PMT`);
    for (const s of pmts) assert.strictEqual(crc32(s), 0, `channel ${id}: the PMT's CRC`);
    const said = await h.request(host.port, '/media?u=' + encodeURIComponent(live(id)));
    assert.strictEqual(said.body.toString(), media, `channel ${id}`);
  }
  const unknown = await h.request(host.port, '/media?u=' + encodeURIComponent(live(99)));
  assert.strictEqual(unknown.body.toString(), '');
});

const threadsOf = (pid) => Number(/Threads:\s+(\d+)/.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'))[1]);
const descriptorsOf = (pid) => fs.readdirSync(`/proc/${pid}/fd`).length;

test('streams nothing can filter are converted to H.264 and AAC; leaving gives everything back', { timeout: 90000 }, async (t) => {
  const provider = await h.startProvider();
  const host = await h.startHost();
  t.after(() => Promise.all([host.stop(), provider.stop()]));
  await host.allowServer(provider.url);
  const live = (id) => `${provider.url}/live/demo/demo/${id}.ts`;
  const relayed = (id) => `${host.origin}/p?u=${encodeURIComponent(live(id))}`;

  // The outbound client's own descriptors come with its first transfer.
  await h.fetchFor(relayed(23), 300);
  await h.sleep(300);
  await h.waitFor(() => provider.openStreams() === 0, 5000, 'the first relay ended at the provider');
  // Counted in Linux's /proc: under Wine that also counts Wine's own threads
  // and descriptors, which come and go as Wine likes.
  const counted = !h.target.windows;
  const threads = counted && threadsOf(host.proc.pid), descriptors = counted && descriptorsOf(host.proc.pid);
  const cases = [
    [25, 'video=h264;audio=ac3;converted=sound'],
    [26, 'video=mpeg2;audio=mp2;converted=sound,picture'],
    [27, 'video=hevc;audio=aac;converted=picture'],
  ];
  for (const [id, media] of cases) {
    const out = await h.fetchFor(relayed(id), 3000, { keep: 4 << 20 });
    assert.strictEqual(out.status, 200, `channel ${id}`);
    assert.deepStrictEqual(probe(out.body), ['h264', 'aac'], `channel ${id}`);
    const said = await h.request(host.port, '/media?u=' + encodeURIComponent(live(id)));
    assert.strictEqual(said.body.toString(), media, `channel ${id}`);
  }
  // A viewer zapping through converted channels: each left after its first bytes.
  for (let i = 0; i < 6; i++) {
    const out = await h.fetchFor(relayed(25 + (i % 2)), 400);
    assert.strictEqual(out.status, 200);
  }
  if (counted) {
    await h.waitFor(() => threadsOf(host.proc.pid) <= threads, 5000, `threads back to ${threads}`);
    await h.waitFor(() => descriptorsOf(host.proc.pid) <= descriptors, 5000, `descriptors back to ${descriptors}`);
  }
  await h.waitFor(() => provider.openStreams() === 0, 5000, 'no stream left open at the provider');
  // Every conversion the zapping started has given its place back: as many
  // as the settings allow at once (two) convert again side by side.
  const again = await Promise.all([25, 26].map((id) => h.fetchFor(relayed(id), 3000, { keep: 4 << 20 })));
  for (const out of again) assert.deepStrictEqual(probe(out.body), ['h264', 'aac']);
});

// The packets before a stream's first PAT (a viewer joins between tables)
// pass as they came and at once: nothing can place them, and they need no
// waiting. What needs converting or filtering is still found from the first
// tables, and what follows them is converted or filtered as from the start.
test('a channel joined between its tables is converted or filtered from its first tables on', { timeout: 60000 }, async (t) => {
  const provider = await h.startProvider();
  const host = await h.startHost();
  t.after(() => Promise.all([host.stop(), provider.stop()]));
  await host.allowServer(provider.url);
  const live = (id) => `${provider.url}/live/demo/demo/${id}.ts?join=20`;
  const firstTable = (buf) => {
    for (let o = 0; o + 188 <= buf.length; o += 188) if ((((buf[o + 1] & 0x1f) << 8) | buf[o + 2]) === 0) return o;
    return -1;
  };
  const cases = [
    // [channel, streams out, media]
    [25, ['h264', 'aac'], 'video=h264;audio=ac3;converted=sound'],
    [23, ['h264', 'aac'], 'video=h264;audio=ac3,aac'],
  ];
  for (const [id, streams, media] of cases) {
    const direct = await h.fetchFor(live(id), 1500, { keep: 4 << 20 });
    const lead = firstTable(direct.body);
    assert.ok(lead >= 188, `channel ${id} begins without its tables`);
    const out = await h.fetchFor(`${host.origin}/p?u=${encodeURIComponent(live(id))}`, 3000, { keep: 4 << 20 });
    assert.strictEqual(out.status, 200, `channel ${id}`);
    assert.ok(out.body.subarray(0, lead).equals(direct.body.subarray(0, lead)), `channel ${id}: what came before the tables`);
    assert.deepStrictEqual(probe(out.body.subarray(lead)), streams, `channel ${id}`);
    const said = await h.request(host.port, '/media?u=' + encodeURIComponent(live(id)));
    assert.strictEqual(said.body.toString(), media, `channel ${id}`);
  }
});

test('past the number of conversions at once a stream passes as it is and its format is named', { timeout: 60000 }, async (t) => {
  const provider = await h.startProvider();
  const host = await h.startHost({ env: { TAVRIN_CONVERSIONS: '1' } });
  t.after(() => Promise.all([host.stop(), provider.stop()]));
  await host.allowServer(provider.url);
  const live = (id) => `${provider.url}/live/demo/demo/${id}.ts`;
  const relayed = (id) => `${host.origin}/p?u=${encodeURIComponent(live(id))}`;
  const [held, refused] = await Promise.all([
    h.fetchFor(relayed(25), 3000, { keep: 4 << 20 }),
    h.sleep(1000).then(() => h.fetchFor(relayed(26), 1500, { keep: 4 << 20 })),
  ]);
  assert.deepStrictEqual(probe(held.body), ['h264', 'aac']);
  assert.deepStrictEqual(probe(refused.body), ['mpeg2video', 'mp2']);
  const said = await h.request(host.port, '/media?u=' + encodeURIComponent(live(26)));
  assert.strictEqual(said.body.toString(), 'video=mpeg2;audio=mp2');
});

// The same stream with its PMT (single-packet sections on PID 0x1000) one
// version on, as a broadcaster sends it when the codecs change.
function nextVersion(buf) {
  const out = Buffer.from(buf);
  for (let o = 0; o + 188 <= out.length; o += 188) {
    const pid = ((out[o + 1] & 0x1f) << 8) | out[o + 2];
    if (pid !== 0x1000 || !(out[o + 1] & 0x40) || (out[o + 3] & 0x30) !== 0x10) continue;
    const at = o + 5 + out[o + 4];
    const len = 3 + (((out[at + 1] & 0x0f) << 8) | out[at + 2]);
    out[at + 5] = (out[at + 5] & 0xc1) | ((((out[at + 5] >> 1) + 1) & 0x1f) << 1);
    out.writeUInt32BE(crc32(out.subarray(at, at + len - 4)), at + len - 4);
  }
  return out;
}

test('a converted stream whose codecs change half-way ends, so that the page starts it afresh', { timeout: 60000 }, async (t) => {
  const dir = await ensureCodecMedia();
  const ac3 = fs.readFileSync(path.join(dir, 'codec-ac3.ts'));
  const mpeg2 = nextVersion(fs.readFileSync(path.join(dir, 'codec-mpeg2.ts')));
  // An advert break: AC-3 alone, then MPEG-2 + MP2 on the same PIDs, sent
  // at about its own pace so that the switch comes while the viewer watches.
  const server = http.createServer((req, res) => {
    res.writeHead(200, { 'Content-Type': 'video/mp2t' });
    const body = Buffer.concat([ac3, mpeg2]);
    let at = 0;
    const timer = setInterval(() => {
      if (at >= body.length) { clearInterval(timer); res.end(); return; }
      res.write(body.subarray(at, at + 64 * 1024));
      at += 64 * 1024;
    }, 100);
    res.on('close', () => clearInterval(timer));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const url = `http://127.0.0.1:${server.address().port}/switch.ts`;
  const host = await h.startHost();
  t.after(() => Promise.all([host.stop(), new Promise((resolve) => server.close(resolve))]));
  await host.allowServer(url);
  const out = await h.fetchFor(`${host.origin}/p?u=${encodeURIComponent(url)}`, 20000, { keep: 8 << 20 });
  assert.strictEqual(out.status, 200);
  assert.ok(out.aborted, 'the answer is cut at the switch');
  assert.deepStrictEqual(probe(out.body), ['h264', 'aac']);
  const said = await h.request(host.port, '/media?u=' + encodeURIComponent(url));
  assert.strictEqual(said.body.toString(), 'video=mpeg2;audio=mp2');
});

// Codec names and start times of a transport stream, and whether its
// picture begins with a key frame.
function probeTimes(buf) {
  const file = path.join(os.tmpdir(), `tavrin-codecs-${process.pid}-${Date.now()}.ts`);
  fs.writeFileSync(file, buf);
  try {
    const run = (args) => JSON.parse(execFileSync('ffprobe', ['-v', 'error', ...args, '-of', 'json', file], { encoding: 'utf8' }));
    const streams = run(['-show_streams']).streams.map((s) => ({ codec: s.codec_name, start: Number(s.start_time) }));
    const first = run(['-select_streams', 'v', '-show_packets', '-read_intervals', '%+#1']).packets[0];
    return { streams, key: !!first && first.flags.startsWith('K') };
  } finally {
    fs.rmSync(file, { force: true });
  }
}

test('HLS: the master names what the host delivers, and each segment is converted or filtered by its own tables', { timeout: 60000 }, async (t) => {
  const provider = await h.startProvider();
  const host = await h.startHost();
  const bare = await h.startHost({ env: { TAVRIN_CONVERSIONS: '0' } });
  t.after(() => Promise.all([host.stop(), bare.stop(), provider.stop()]));
  await host.allowServer(provider.url);
  await bare.allowServer(provider.url);
  const master = (id) => `${provider.url}/live/demo/demo/${id}.m3u8`;
  const addresses = (text) => text.split('\n').filter((l) => l.startsWith('/hls?'));
  const codecs = (text) => /CODECS="([^"]*)"/.exec(text)[1];

  const cases = [
    // [channel, CODECS converting, without conversions, segment streams, media]
    [28, 'avc1.4d401e,mp4a.40.2', 'avc1.4d401e,ac-3', ['h264', 'aac'], 'video=h264;audio=ac3;converted=sound'],
    [29, 'avc1.4d401e,mp4a.40.2', 'avc1.4d401e,mp4a.40.2', ['h264', 'aac'], 'video=h264;audio=ac3,aac'],
    [30, 'avc1.640028,mp4a.40.2', 'mp4v.61,mp4a.40.34', ['h264', 'aac'], 'video=mpeg2;audio=mp2;converted=sound,picture'],
    [9, 'avc1.42c01e,mp4a.40.2', 'avc1.42c01e,mp4a.40.2', ['h264', 'aac'], 'video=h264;audio=aac'],
  ];
  for (const [id, converting, bareCodecs, streams, media] of cases) {
    const top = await h.request(host.port, '/hls?u=' + encodeURIComponent(master(id)));
    assert.strictEqual(codecs(top.body.toString()), converting, `channel ${id}`);
    assert.strictEqual(codecs((await h.request(bare.port, '/hls?u=' + encodeURIComponent(master(id)))).body.toString()), bareCodecs);
    const variant = await h.request(host.port, addresses(top.body.toString())[0]);
    const segments = addresses(variant.body.toString());
    assert.ok(segments.length > 0 && segments.every((s) => /&s=\d+$/.test(s)), `channel ${id}: the segments carry the stream's mark`);
    const last = segments[segments.length - 1];
    const [relayed, direct] = await Promise.all([
      h.request(host.port, last),
      h.fetchFor(decodeURIComponent(/u=([^&]*)/.exec(last)[1]), 5000, { keep: 4 << 20 }),
    ]);
    assert.strictEqual(relayed.status, 200);
    const out = probeTimes(relayed.body), src = probeTimes(direct.body);
    assert.deepStrictEqual(out.streams.map((s) => s.codec), streams, `channel ${id}`);
    assert.ok(out.key, `channel ${id}: the picture begins with a key frame`);
    // hls.js lines segments up by their times: they are the source's.
    assert.ok(Math.abs(out.streams[0].start - src.streams[0].start) < 0.001, `channel ${id}: picture ${out.streams[0].start} ${src.streams[0].start}`);
    assert.ok(Math.abs(out.streams[1].start - src.streams[src.streams.length - 1].start) < 0.05, `channel ${id}: sound`);
    // Only a segment that passes as it came keeps its length.
    assert.strictEqual(relayed.headers['content-length'], id === 9 ? String(direct.body.length) : undefined, `channel ${id}`);
    const said = await h.request(host.port, '/media?u=' + encodeURIComponent(master(id)));
    assert.strictEqual(said.body.toString(), media, `channel ${id}`);
  }
  // Without conversions an AC-3 segment passes as it came, and is named.
  const top = await h.request(bare.port, '/hls?u=' + encodeURIComponent(master(28)));
  const variant = await h.request(bare.port, addresses(top.body.toString())[0]);
  const seg = await h.request(bare.port, addresses(variant.body.toString())[0]);
  assert.deepStrictEqual(probe(seg.body), ['h264', 'ac3']);
  assert.strictEqual(seg.headers['content-length'], String(seg.body.length));
  assert.strictEqual((await h.request(bare.port, '/media?u=' + encodeURIComponent(master(28)))).body.toString(), 'video=h264;audio=ac3');
});

test('a conversion that falls behind the stream is noted as slow, so that the page offers another player', { timeout: 60000 }, async (t) => {
  const provider = await h.startProvider();
  // Any working time past the stream time made counts as behind.
  const host = await h.startHost({ env: { TAVRIN_TEST_BEHIND_MS: '1' } });
  t.after(() => Promise.all([host.stop(), provider.stop()]));
  await host.allowServer(provider.url);
  const live = `${provider.url}/live/demo/demo/25.ts`;
  const out = await h.fetchFor(`${host.origin}/p?u=${encodeURIComponent(live)}`, 2500, { keep: 4 << 20 });
  assert.deepStrictEqual(probe(out.body), ['h264', 'aac'], 'it goes on converting');
  const said = await h.request(host.port, '/media?u=' + encodeURIComponent(live));
  assert.strictEqual(said.body.toString(), 'video=h264;audio=ac3;converted=sound;slow');
  assert.match(host.log(), /converting too slowly/);
});
