'use strict';
// Films whose sound the browser cannot decode, read by the real host through
// ranged requests and converted; the output read back with ffprobe.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const http = require('node:http');
const { execFileSync } = require('node:child_process');
const h = require('../lib/harness');
const { ensureCodecFilms, CODEC_FILM_SECONDS } = require('../../tools/media');

// Codecs, the picture's first time and the duration of a transport stream.
function probe(buf) {
  const file = path.join(os.tmpdir(), `tavrin-films-${process.pid}-${Date.now()}.ts`);
  fs.writeFileSync(file, buf);
  try {
    const json = execFileSync('ffprobe', ['-v', 'error', '-show_streams', '-show_format', '-of', 'json', file], { encoding: 'utf8' });
    const p = JSON.parse(json);
    return { codecs: p.streams.map((s) => s.codec_name), channels: p.streams.map((s) => s.channels || 0), duration: Number(p.format.duration) };
  } finally {
    fs.rmSync(file, { force: true });
  }
}

const threadsOf = (pid) => Number(/Threads:\s+(\d+)/.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'))[1]);
const descriptorsOf = (pid) => fs.readdirSync(`/proc/${pid}/fd`).length;

test('a film tells what it carries and what this browser needs converted', async (t) => {
  const provider = await h.startProvider();
  const host = await h.startHost();
  t.after(() => Promise.all([host.stop(), provider.stop()]));
  await host.allowServer(provider.url);
  const ask = async (u) => JSON.parse((await h.request(host.port, '/film/probe?u=' + encodeURIComponent(u))).body.toString());
  const film = (id, ext) => `${provider.url}/movie/demo/demo/${id}.${ext}`;
  const cases = [
    // [film, convert, sound codecs, duration]
    [film(5015, 'mkv'), 'sound', ['ac3', 'eac3'], CODEC_FILM_SECONDS],
    [film(5016, 'mp4'), 'sound', ['eac3'], CODEC_FILM_SECONDS],  // its index at the end
    [film(5017, 'mkv'), 'sound', ['dts'], CODEC_FILM_SECONDS],
    [film(5011, 'mkv'), '', ['aac', 'aac'], 120],
  ];
  for (const [u, convert, audio, seconds] of cases) {
    const f = await ask(u);
    assert.strictEqual(f.convert, convert, u);
    assert.strictEqual(f.video, 'h264', u);
    assert.deepStrictEqual(f.audio.map((a) => a.codec), audio, u);
    assert.ok(Math.abs(f.duration - seconds) < 0.5, `${u}: ${f.duration}`);
  }
  const two = await ask(film(5015, 'mkv'));
  assert.deepStrictEqual(two.audio.map((a) => [a.index, a.lang, a.title, a.channels, a.picked]),
    [[1, 'eng', 'English', 6, true], [2, 'ara', 'العربية', 2, false]]);
  assert.deepStrictEqual(two.subtitles.map((s) => [s.codec, s.lang]), [['subrip', 'ara']]);
  // A browser that says it decodes AC-3 needs nothing converted for it.
  await h.request(host.port, '/decoders', { method: 'POST', body: 'h264,aac,ac3' });
  assert.strictEqual((await ask(film(5015, 'mkv'))).convert, '');
  // What cannot be read says why; what may not be reached is not asked.
  assert.deepStrictEqual(await ask(film(99999, 'mkv')), { error: 'HTTP 404' });
  assert.deepStrictEqual(await ask('http://127.0.0.1:1/x.mkv'), { error: 'private' });
});

test('a film converts from its start and from the key picture before a later time', { timeout: 60000 }, async (t) => {
  const provider = await h.startProvider();
  const host = await h.startHost();
  t.after(() => Promise.all([host.stop(), provider.stop()]));
  await host.allowServer(provider.url);
  const cases = [
    // [film, from, where it begins (a key picture every 2 s)]
    [`${provider.url}/movie/demo/demo/5015.mkv`, 0, 0],
    [`${provider.url}/movie/demo/demo/5016.mp4`, 21.5, 20],
    [`${provider.url}/movie/demo/demo/5017.mkv`, 30, 30],
  ];
  for (const [u, from, begins] of cases) {
    const token = `k${from}`;
    const out = await h.request(host.port, `/film?u=${encodeURIComponent(u)}&t=${from}&s=${token}`);
    assert.strictEqual(out.status, 200, u);
    assert.strictEqual(out.headers['content-type'], 'video/mp2t');
    const got = probe(out.body);
    assert.deepStrictEqual(got.codecs, ['h264', 'aac'], u);
    assert.ok(Math.abs(got.duration - (CODEC_FILM_SECONDS - begins)) < 1, `${u}: ${got.duration} s`);
    const start = await h.request(host.port, `/film/start?s=${token}`);
    assert.ok(Math.abs(Number(start.body.toString()) - begins) < 0.05, `${u}: begins at ${start.body}`);
  }
  const none = await h.request(host.port, `/film?u=${encodeURIComponent(`${provider.url}/movie/demo/demo/99999.mkv`)}`);
  assert.strictEqual(none.status, 502);
  assert.strictEqual(none.body.toString(), 'film: HTTP 404');
});

test('a film\'s 5.1 sound stays 5.1 only for a page that plays 5.1', { timeout: 60000 }, async (t) => {
  const provider = await h.startProvider();
  const host = await h.startHost();
  t.after(() => Promise.all([host.stop(), provider.stop()]));
  await host.allowServer(provider.url);
  const u = `${provider.url}/movie/demo/demo/5015.mkv`;
  // The word comes with the codecs, in any order; unknown words are left out.
  const said = await h.request(host.port, '/decoders', { method: 'POST', body: 'aac51,h264,surround,aac' });
  assert.strictEqual(said.body.toString(), 'h264,aac,aac51');
  const cases = [
    // [what the page says, sound track (the AC-3 5.1 is the default), channels out]
    ['h264,aac,mp3,aac51', '', 6],
    ['h264,aac,mp3,aac51', '&a=2', 2],  // the stereo E-AC-3 stays stereo
    ['h264,aac,mp3', '', 2],
  ];
  for (const [decodes, audio, channels] of cases) {
    await h.request(host.port, '/decoders', { method: 'POST', body: decodes });
    const out = await h.request(host.port, `/film?u=${encodeURIComponent(u)}&t=${CODEC_FILM_SECONDS - 6}${audio}`);
    assert.strictEqual(out.status, 200);
    const got = probe(out.body);
    assert.deepStrictEqual([got.codecs, got.channels], [['h264', 'aac'], [0, channels]], `${decodes}${audio}`);
  }
});

// A film server of its own, without ranges: the whole file, the file with a
// stretch of noise half-way, a little of it and then nothing, or that to
// its second request only (the one that reaches for the index at the end).
async function filmServer(mode, file) {
  const body = fs.readFileSync(file);
  if (mode === 'damaged') body.fill(0x5a, body.length >> 1, (body.length >> 1) + 128 * 1024);
  const open = new Set();
  let asked = 0;
  const server = http.createServer((req, res) => {
    open.add(res);
    res.on('close', () => open.delete(res));
    res.writeHead(200, { 'Content-Type': 'video/mp4', 'Content-Length': body.length });
    if (mode === 'stall' || (mode === 'drops' && asked++ === 1)) res.write(body.subarray(0, 64 * 1024));  // and nothing more
    else res.end(body);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    url: `http://127.0.0.1:${server.address().port}/film.mp4`,
    open: () => open.size,
    stop: () => { for (const r of open) r.destroy(); return new Promise((resolve) => server.close(resolve)); },
  };
}

test('a server without ranges is read through, noise half-way is passed over, a dropped transfer is asked again, a stalled server is let go when the viewer leaves', { timeout: 60000 }, async (t) => {
  const dir = await ensureCodecFilms();
  const plain = await filmServer('whole', path.join(dir, 'codec-eac3.mp4'));
  const drops = await filmServer('drops', path.join(dir, 'codec-eac3.mp4'));
  const stall = await filmServer('stall', path.join(dir, 'codec-eac3.mp4'));
  const damaged = await filmServer('damaged', path.join(dir, 'codec-ac3.mkv'));
  const host = await h.startHost();
  t.after(() => Promise.all([host.stop(), plain.stop(), drops.stop(), stall.stop(), damaged.stop()]));
  await host.allowServer(plain.url);
  await host.allowServer(drops.url);
  await host.allowServer(damaged.url);
  await host.allowServer(stall.url);
  // The index at the end of a film without ranges: reached by reading through.
  const f = JSON.parse((await h.request(host.port, '/film/probe?u=' + encodeURIComponent(plain.url))).body.toString());
  assert.strictEqual(f.convert, 'sound');
  const out = await h.request(host.port, `/film?u=${encodeURIComponent(plain.url)}&t=10`);
  assert.deepStrictEqual(probe(out.body).codecs, ['h264', 'aac']);
  assert.ok(Math.abs(probe(out.body).duration - (CODEC_FILM_SECONDS - 10)) < 1);
  // A transfer that goes quiet for good is asked again from where it was.
  const again = await h.request(host.port, `/film?u=${encodeURIComponent(drops.url)}&t=10`);
  assert.strictEqual(again.status, 200);
  assert.ok(Math.abs(probe(again.body).duration - (CODEC_FILM_SECONDS - 10)) < 1);
  assert.match(host.log(), /film read quiet at \d+ .*: asking again/);

  // Noise half-way: the demuxer and the decoders find their feet again.
  const hurt = await h.request(host.port, `/film?u=${encodeURIComponent(damaged.url)}`);
  assert.strictEqual(hurt.status, 200);
  const got = probe(hurt.body);
  assert.deepStrictEqual(got.codecs, ['h264', 'aac']);
  assert.ok(got.duration > CODEC_FILM_SECONDS - 8, `past the noise: ${got.duration} s`);

  const counted = !h.target.windows;
  await h.waitFor(() => plain.open() === 0 && drops.open() === 0 && damaged.open() === 0, 5000, 'the plain transfers ended');
  const threads = counted && threadsOf(host.proc.pid), descriptors = counted && descriptorsOf(host.proc.pid);
  // The viewer leaves while the worker waits for bytes that never come.
  for (let i = 0; i < 3; i++) {
    const cut = await h.fetchFor(`${host.origin}/film?u=${encodeURIComponent(stall.url)}`, 500);
    assert.strictEqual(cut.bytes, 0);
  }
  if (counted) {
    await h.waitFor(() => threadsOf(host.proc.pid) <= threads, 5000, `threads back to ${threads}`);
    await h.waitFor(() => descriptorsOf(host.proc.pid) <= descriptors, 5000, `descriptors back to ${descriptors}`);
  }
  await h.waitFor(() => stall.open() === 0, 5000, 'the stalled transfers dropped');
  const state = JSON.parse((await h.request(host.port, '/film/probe?u=' + encodeURIComponent(plain.url))).body.toString());
  assert.strictEqual(state.convert, 'sound', 'the host still answers');
});
