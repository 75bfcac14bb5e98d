'use strict';
// What only the Windows build has to show: the zip and the executable as a
// viewer gets them, and a relay that gives the same bytes as the Linux build.
// Run by tests/windows/run.sh (TAVRIN_TARGET=windows, under Wine).
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const h = require('../lib/harness');
const target = require('../lib/target');

const ROOT = path.resolve(__dirname, '..', '..');
const ZIP = path.join(ROOT, 'dist', 'TavrinIPTV-3.0.0-win64.zip');
const LINUX_BIN = path.join(ROOT, 'build', 'tavrin-iptv');

// The names in a zip file's central directory.
function zipNames(buf) {
  const end = buf.lastIndexOf(Buffer.from([0x50, 0x4b, 0x05, 0x06]));
  assert.ok(end >= 0, 'a zip file');
  const count = buf.readUInt16LE(end + 10);
  let at = buf.readUInt32LE(end + 16);
  const names = [];
  for (let i = 0; i < count; i++) {
    const nameLen = buf.readUInt16LE(at + 28);
    names.push(buf.toString('utf8', at + 46, at + 46 + nameLen));
    at += 46 + nameLen + buf.readUInt16LE(at + 30) + buf.readUInt16LE(at + 32);
  }
  return names;
}

// The PNG images of an .ico file.
function icoImages(buf) {
  const images = [];
  for (let i = 0; i < buf.readUInt16LE(4); i++) {
    const e = 6 + 16 * i;
    images.push({ size: buf[e] || 256, png: buf.subarray(buf.readUInt32LE(e + 12), buf.readUInt32LE(e + 12) + buf.readUInt32LE(e + 8)) });
  }
  return images;
}

test('the zip holds TavrinIPTV.exe with its licence and notices: 64-bit, GUI, no DLL of its own, with icon, manifest and version', () => {
  assert.ok(fs.existsSync(ZIP), `${ZIP} is missing: run make windows`);
  assert.deepStrictEqual(zipNames(fs.readFileSync(ZIP)).sort(), ['LICENSE.txt', 'THIRD-PARTY-NOTICES.txt', 'TavrinIPTV.exe']);
  const exe = fs.readFileSync(target.bin);
  const pe = exe.readUInt32LE(0x3c);
  assert.strictEqual(exe.toString('latin1', pe, pe + 4), 'PE\0\0');
  assert.strictEqual(exe.readUInt16LE(pe + 4), 0x8664, 'x86-64');
  assert.strictEqual(exe.readUInt16LE(pe + 24), 0x20b, 'PE32+');
  assert.strictEqual(exe.readUInt16LE(pe + 24 + 68), 2, 'the GUI subsystem: no console window');

  const dump = execFileSync('x86_64-w64-mingw32-objdump', ['-p', target.bin], { maxBuffer: 256 << 20 }).toString();
  const dlls = [...dump.matchAll(/DLL Name: (\S+)/g)].map((m) => m[1].toLowerCase()).sort();
  const system = ['advapi32.dll', 'bcrypt.dll', 'crypt32.dll', 'iphlpapi.dll', 'kernel32.dll', 'msvcrt.dll',
    'mswsock.dll', 'normaliz.dll', 'secur32.dll', 'user32.dll', 'ws2_32.dll', 'wldap32.dll'];
  for (const dll of dlls) assert.ok(system.includes(dll) || dll.startsWith('api-ms-win-'), `imports ${dll}, which Windows does not bring`);
  assert.ok(!dlls.includes('user32.dll'), 'user32 is bound late, for the message box only');

  // Every image of the icon, byte for byte, at its seven sizes.
  const icon = icoImages(fs.readFileSync(path.join(ROOT, 'cmake', 'windows', 'tavrin.ico')));
  assert.deepStrictEqual(icon.map((i) => i.size), [16, 24, 32, 48, 64, 128, 256]);
  for (const { size, png } of icon) assert.ok(exe.includes(png), `the ${size} px icon image`);
  // The manifest as written, and the version record in UTF-16.
  const manifest = fs.readFileSync(path.join(ROOT, 'cmake', 'windows', 'tavrin.manifest'));
  assert.ok(exe.includes(manifest), 'the manifest');
  for (const [name, value] of [['ProductVersion', '3.0.0'], ['FileVersion', '3.0.0'], ['ProductName', 'Tavrin IPTV'],
    ['OriginalFilename', 'Tavrin IPTV.exe']]) {
    assert.ok(exe.includes(Buffer.from(name + '\0', 'utf16le')) && exe.includes(Buffer.from(value + '\0', 'utf16le')), name);
  }
});

test('/p and /hls give the same bytes from the Windows build as from the Linux build', async () => {
  const provider = await h.startProvider();
  const win = await h.startHost();
  const linux = await h.startHost({ bin: LINUX_BIN, native: true });
  try {
    for (const host of [win, linux]) await host.allowServer(provider.url);
    const base = `${provider.url}/live/demo/demo`;
    // Playlists: the sample's live HLS channels (plain, master, AES, fMP4) and an M3U.
    const playlists = [`${provider.url}/playlist.m3u`];
    const live = JSON.parse(await (await fetch(`${provider.url}/player_api.php?username=demo&password=demo&action=get_live_streams`)).text());
    for (const ch of live.slice(0, 12)) playlists.push(`${base}/${ch.stream_id}.m3u8`);
    for (const url of playlists) {
      // A live playlist moves on with every segment: two fetches that fall on
      // either side of that moment differ, so such a pair is asked again.
      for (let tries = 3; tries > 0; tries--) {
        const [a, b] = await Promise.all([win, linux].map((host) => fetch(`${host.origin}/hls?u=${encodeURIComponent(url)}`)));
        assert.strictEqual(a.status, b.status, url);
        assert.strictEqual(a.headers.get('content-type'), b.headers.get('content-type'), url);
        const [x, y] = [Buffer.from(await a.arrayBuffer()), Buffer.from(await b.arrayBuffer())];
        if (tries > 1 && !x.equals(y)) continue;
        assert.deepStrictEqual(x, y, url);
        break;
      }
    }
    // The live transport stream: the provider sends its first 3 seconds at once,
    // the same bytes to every viewer.
    const ts = `${base}/${live[0].stream_id}.ts`;
    const first = 300000;
    const [direct, viaWin, viaLinux] = await Promise.all([ts, `${win.origin}/p?u=${encodeURIComponent(ts)}`,
      `${linux.origin}/p?u=${encodeURIComponent(ts)}`].map((url) => h.fetchFor(url, 2500, { keep: first })));
    assert.strictEqual(viaWin.status, 200);
    assert.ok(viaWin.body.length >= first, `read ${viaWin.body.length} bytes`);
    assert.strictEqual(viaWin.body[0], 0x47, 'MPEG-TS sync byte');
    assert.deepStrictEqual(viaWin.body.subarray(0, first), direct.body.subarray(0, first));
    assert.deepStrictEqual(viaWin.body.subarray(0, first), viaLinux.body.subarray(0, first));
  } finally {
    await Promise.all([win.stop(), linux.stop(), provider.stop()]);
  }
});

test('a stream the provider cuts mid-way ends its relay: the farewell then ends the host', async () => {
  const provider = await h.startProvider();
  const host = await h.startHost({ env: { TAVRIN_TEST_FAREWELL_MS: '500' } });
  try {
    await host.allowServer(provider.url);
    // The "cut" account's live streams break off after a few seconds.
    const r = await h.fetchFor(`${host.origin}/p?u=${encodeURIComponent(`${provider.url}/live/cut/cut/1.ts`)}`, 15000);
    assert.strictEqual(r.status, 200);
    assert.ok(r.bytes > 0 && !r.ended, 'relayed, then broken off');
    assert.strictEqual((await fetch(`${host.origin}/bye`)).status, 200);
    const { code } = await Promise.race([host.exited, h.sleep(8000).then(() => ({ code: 'still running' }))]);
    assert.strictEqual(code, 0, 'no relay was left open');
    assert.match(h.readLog(host), /Z window closed\n$/);
  } finally {
    await Promise.all([host.stop(), provider.stop()]);
  }
});
