// The one way tests start things: the real host binary, the sample provider
// and Debian's Chromium driven by playwright-core. Use it from node:test files:
//
//   const test = require('node:test');
//   const assert = require('node:assert');
//   const h = require('../lib/harness');
//
//   test('live channel plays', async (t) => {
//     const provider = await h.startProvider();          // tools/provider
//     const host = await h.startHost();                  // $TAVRIN_BIN or build/tavrin-iptv
//     t.after(() => Promise.all([host.stop(), provider.stop()]));
//     await h.withBrowser(t, async ({ page }) => {       // screenshot on failure
//       await h.openApp(host, { page });                 // host.origin + '/'
//       await h.press(page, 'ArrowDown', 3);
//       const s = await h.waitForState(page, (st) => st && st.screen === 'browse', 10000);
//       assert.match(h.readLog(host), /Tavrin IPTV for PC/);
//     });
//   });
//
// startHost(opts) -> { port, origin, proc, localAppData, dataDir, logPath, exited,
//                      out, err, output(), log(), running(), stop(), allowServer() }
//     opts: bin; args (default none); env (merged over a clean environment,
//     undefined deletes a name); port (first port to try; default a free
//     one); localAppData (LOCALAPPDATA, default a fresh temp folder, whose
//     TavrinIPTV child is dataDir); window (true: leave TAVRIN_NO_WINDOW
//     unset so the host opens a browser from PATH; default it runs with
//     TAVRIN_NO_WINDOW=1); waitStart (false: return at once, port 0);
//     keep (leave the temp folder at stop); timeout (start, ms); native
//     (run bin as a Linux program also when the tests target Windows).
//     Started, it has printed its start line, written it to its log file
//     (when LOCALAPPDATA is set) and answered /ping. exited resolves
//     { code, signal }; stop() ends it (TERM, then KILL after 3 s).
//     allowServer(url) names url's scheme, host and port as the signed-in
//     account's server, as the page does when it signs in: the relay reaches
//     addresses on this machine (the sample provider, a test's upstream)
//     only on such a server.
// startProvider(opts) -> the sample provider (tools/provider/server.js);
//     opts.size: 'small' (default), 'large' or 'huge'
// openBrowser(opts) -> { context, page, close() }: headless Chromium with a
//     fresh profile and a 1920x1080 viewport. opts.args adds switches.
// openApp(host, { page, path }) -> page, loaded at host.origin + (path || '/')
// signIn(page, provider, { lang, user, pass, store }) -> page on the browse
//     screen: a fresh local storage with the language ('en' by default) and the
//     values of store (key -> value, stored as JSON), then the sign-in form
//     filled with the provider's account (demo / demo by default).
// recordToasts(page): from now on window.toasts lists every toast text shown.
// press(page, key, times = 1, gapMs = 50): playwright key names ('ArrowDown', 'Enter', ...)
// appState(page) -> IptvApp.state() when the page has it, else null
// waitForState(page, predicate, timeoutMs = 10000) -> the first state the predicate accepts
// readLog(host) -> the host's log file as text ('' before it exists)
// pageErrors(page) -> uncaught errors and console.error lines seen on the page
//     (the sample provider sends no CORS headers, so the browser's refusal of
//     a direct request shows up here by design before the app uses the relay)
// withBrowser(t, fn, opts): opens a browser, runs fn({ context, page }), and when
//     fn throws saves tests/out/<test name>.png before passing the error on.
// step(t, page, fn): runs fn with a browser shared by a whole file; the same
//     screenshot and page errors when it throws.
// fetchFor(url, ms, opts) -> { status, headers, bytes, first, chunks, ended, aborted, body }:
//     reads a (possibly endless) body for ms milliseconds, then lets go;
//     ended: the body ended properly, aborted: the server broke it off;
//     body: the first opts.keep bytes.
// request(port, path, { method, headers, body }) -> { status, headers, rawHeaders, body }:
//     one request to the host on a fresh connection (Host: 127.0.0.1:port).
// waitFor(cond, ms = 5000, what) polls cond (may be async) until it holds.
// freePort() -> a loopback port nobody listens on right now;
// freePorts(count) -> the first of count consecutive free ports.
// tempDir(prefix) -> a fresh folder, removed when the test process ends.
// fakePrograms({ name: script }) -> a folder of executable scripts, for a PATH.
// ROOT, BIN: the repository and the host binary.
// target: which build the tests start and how (tests/lib/target.js): with
//     TAVRIN_TARGET=windows, BIN is the Windows executable, run under Wine.
'use strict';

const fs = require('fs');
const os = require('os');
const net = require('net');
const http = require('http');
const path = require('path');
const target = require('./target');
const { startProvider } = require('../../tools/provider/server');

const ROOT = path.resolve(__dirname, '..', '..');
const BIN = target.bin;
const OUT_DIR = path.join(ROOT, 'tests', 'out');
const CHROMIUM = process.env.TAVRIN_CHROMIUM || '/usr/bin/chromium';
const START_LINE = /Tavrin IPTV for PC \S+ on (http:\/\/127\.0\.0\.1:(\d+))\//;

const children = new Set();
const folders = [];
process.on('exit', () => {
  for (const p of children) try { p.kill('SIGKILL'); } catch (_) { /* gone */ }
  for (const dir of folders) fs.rmSync(dir, { recursive: true, force: true });
});

function hostBinary() { return BIN; }

function tempDir(prefix) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), prefix || 'tavrin-host-'));
  folders.push(dir);
  return dir;
}

function sleep(ms) { return new Promise((r) => setTimeout(r, ms)); }

function freePort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.once('error', reject);
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

function portFree(port) {
  return new Promise((resolve) => {
    const s = net.createServer();
    s.once('error', () => resolve(false));
    s.listen(port, '127.0.0.1', () => s.close(() => resolve(true)));
  });
}

async function freePorts(count = 1) {
  for (let tries = 0; tries < 200; tries++) {
    const base = 20000 + Math.floor(Math.random() * 40000);
    let ok = true;
    for (let p = base; p < base + count && ok; p++) ok = await portFree(p);
    if (ok) return base;
  }
  throw new Error('no free ports');
}

async function waitFor(cond, ms = 5000, what = 'condition') {
  const deadline = Date.now() + ms;
  while (!(await cond())) {
    if (Date.now() > deadline) throw new Error('timed out waiting for ' + what);
    await sleep(25);
  }
}

function request(port, pathName, opts = {}) {
  return new Promise((resolve, reject) => {
    const headers = { Host: '127.0.0.1:' + port, ...(opts.headers || {}) };
    for (const k of Object.keys(headers)) if (headers[k] === undefined) delete headers[k];
    const req = http.request({ host: '127.0.0.1', port, path: pathName, method: opts.method || 'GET', headers, agent: false }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, rawHeaders: res.rawHeaders, body: Buffer.concat(chunks) }));
      res.on('error', reject);
    });
    req.on('error', reject);
    if (opts.body !== undefined) req.end(opts.body); else req.end();
  });
}

function fakePrograms(scripts) {
  const dir = tempDir('tavrin-bin-');
  for (const [name, body] of Object.entries(scripts)) {
    const file = path.join(dir, name);
    fs.writeFileSync(file, body);
    fs.chmodSync(file, 0o755);
  }
  return dir;
}

// GET with a short time limit; resolves { status, body } or null when
// nothing answers.
function quickGet(url, timeoutMs = 1000) {
  return new Promise((resolve) => {
    const req = http.get(url, { timeout: timeoutMs }, (res) => {
      let body = '';
      res.setEncoding('utf8');
      res.on('data', (d) => { if (body.length < 10000) body += d; });
      res.on('end', () => resolve({ status: res.statusCode, body }));
      res.on('error', () => resolve(null));
    });
    req.on('timeout', () => req.destroy());
    req.on('error', () => resolve(null));
  });
}

async function startHost(opts = {}) {
  const bin = opts.bin || BIN;
  if (!fs.existsSync(bin)) {
    throw new Error(`host binary ${bin} is missing: run make build${target.windows ? ' and make windows' : ''} or set TAVRIN_BIN`);
  }
  const ownFolder = !opts.localAppData;
  const localAppData = opts.localAppData || tempDir('tavrin-host-');
  const env = {
    PATH: process.env.PATH,
    HOME: localAppData,
    LOCALAPPDATA: localAppData,
    ...(opts.window ? {} : { TAVRIN_NO_WINDOW: '1' }),
    ...(opts.env || {}),
  };
  if (!('TAVRIN_PORT' in env) || opts.port) env.TAVRIN_PORT = String(opts.port || await freePort());
  for (const k of Object.keys(env)) if (env[k] === undefined) delete env[k];
  const proc = target.launch(bin, opts.args || [], env, (d) => { host.out += d; }, (d) => { host.err += d; },
    { native: opts.native });
  children.add(proc);
  const exited = new Promise((resolve) => proc.once('exit', (code, signal) => {
    children.delete(proc);
    resolve({ code, signal });
  }));
  const running = () => proc.exitCode === null && proc.signalCode === null;
  const dataDir = path.join(localAppData, 'TavrinIPTV');
  const host = {
    port: 0,
    origin: '',
    proc,
    localAppData,
    dataDir,
    logPath: path.join(dataDir, 'tavrin-pc-log.txt'),
    exited,
    out: '',
    err: '',
    output: () => host.out + host.err,
    log: () => readLog(host),
    running,
    async allowServer(url) {
      const res = await request(host.port, '/server', { method: 'POST', body: String(url) });
      if (res.status !== 200) throw new Error(`/server refused ${url}: ${res.status} ${res.body}`);
    },
    async stop() {
      if (running()) {
        proc.kill('SIGTERM');
        const t = setTimeout(() => { if (running()) proc.kill('SIGKILL'); }, 3000);
        await exited;
        clearTimeout(t);
      }
      if (ownFolder && !opts.keep) fs.rmSync(localAppData, { recursive: true, force: true });
      return exited;
    },
  };
  if (opts.waitStart === false) return host;
  // The host may move up from the port it was given; its start line says
  // where it ended up, and /ping proves it serves. The echo on standard
  // output comes before the append to the file: wait for the file too.
  const deadline = Date.now() + (opts.timeout || 15000) + (opts.native ? 0 : target.startSlack);
  for (;;) {
    const m = START_LINE.exec(host.out);
    if (m && (!env.LOCALAPPDATA || START_LINE.test(host.log()))) {
      const ping = await quickGet(`${m[1]}/ping`);
      if (ping && ping.body === 'tavrin-pc') {
        host.port = Number(m[2]);
        host.origin = m[1];
        return host;
      }
    }
    if (!running()) {
      await host.stop();
      throw new Error(`host ended before serving:\n${host.output()}`);
    }
    if (Date.now() > deadline) {
      await host.stop();
      throw new Error(`host did not answer /ping in time:\n${host.output()}`);
    }
    await sleep(25);
  }
}

const BROWSER_ARGS = ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
  '--autoplay-policy=no-user-gesture-required', '--enable-blink-features=AudioVideoTracks'];

async function openBrowser(opts = {}) {
  const { chromium } = require('playwright-core');
  const profile = tempDir('tavrin-chromium-');
  let context;
  try {
    context = await chromium.launchPersistentContext(profile, {
      executablePath: CHROMIUM,
      headless: opts.headless !== false,
      args: [...BROWSER_ARGS, ...(opts.args || [])],
      viewport: { width: 1920, height: 1080 },
    });
  } catch (e) {
    fs.rmSync(profile, { recursive: true, force: true });
    throw e;
  }
  const page = context.pages()[0] || await context.newPage();
  watchErrors(page);
  context.on('page', watchErrors);
  return {
    context,
    page,
    async close() {
      await context.close().catch(() => {});
      fs.rmSync(profile, { recursive: true, force: true });
    },
  };
}

function watchErrors(page) {
  if (page.__tavrinErrors) return;
  page.__tavrinErrors = [];
  page.on('pageerror', (e) => page.__tavrinErrors.push(`pageerror: ${e.message}`));
  page.on('console', (m) => { if (m.type() === 'error') page.__tavrinErrors.push(`console: ${m.text()}`); });
}

function pageErrors(page) { return (page && page.__tavrinErrors) || []; }

async function openApp(host, opts = {}) {
  const page = opts.page;
  if (!page) throw new Error('openApp needs { page } (from openBrowser or withBrowser)');
  watchErrors(page);
  const res = await page.goto(host.origin + (opts.path || '/'), { waitUntil: 'load', timeout: opts.timeout || 15000 });
  if (!res || res.status() !== 200) throw new Error(`the page answered ${res ? res.status() : 'nothing'}`);
  return page;
}

async function signIn(page, provider, opts = {}) {
  await page.evaluate(([lang, store]) => {
    localStorage.clear();
    localStorage.setItem('iptv.settings', JSON.stringify({ lang }));
    for (const k of Object.keys(store)) localStorage.setItem(k, JSON.stringify(store[k]));
  }, [opts.lang || 'en', opts.store || {}]);
  await page.reload({ waitUntil: 'load' });
  await page.fill('#fServer', provider.url);
  await page.fill('#fUser', opts.user || 'demo');
  await page.fill('#fPass', opts.pass || 'demo');
  await page.click('#fLogin');
  await page.waitForFunction(() => IPTV.screen === 'browse', null, { timeout: opts.timeout || 60000 });
  return page;
}

function recordToasts(page) {
  return page.evaluate(() => {
    const el = document.getElementById('toast');
    window.toasts = [];
    new MutationObserver(() => {
      if (!el.hidden && window.toasts[window.toasts.length - 1] !== el.textContent) window.toasts.push(el.textContent);
    }).observe(el, { attributes: true, childList: true, characterData: true, subtree: true });
  });
}

async function press(page, key, times = 1, gapMs = 50) {
  for (let i = 0; i < times; i++) {
    await page.keyboard.press(key);
    if (gapMs && i + 1 < times) await sleep(gapMs);
  }
}

function appState(page) {
  return page.evaluate(() => {
    /* global IptvApp */
    if (typeof IptvApp === 'undefined' || !IptvApp || typeof IptvApp.state !== 'function') return null;
    return IptvApp.state();
  });
}

async function waitForState(page, predicate, timeoutMs = 10000) {
  const deadline = Date.now() + timeoutMs;
  let last = null;
  for (;;) {
    last = await appState(page);
    if (predicate(last)) return last;
    if (Date.now() > deadline) {
      throw new Error(`state not reached in ${timeoutMs} ms; last state: ${JSON.stringify(last)}`);
    }
    await sleep(100);
  }
}

function readLog(host) {
  try {
    return fs.readFileSync(host.logPath, 'utf8');
  } catch (_) {
    return '';
  }
}

function safeName(name) {
  return String(name || 'test').replace(/[^A-Za-z0-9._-]+/g, '_').slice(0, 120);
}

// Adds a screenshot of the page and its errors to a failure of test t.
async function describeFailure(t, page, e) {
  try {
    fs.mkdirSync(OUT_DIR, { recursive: true });
    const file = path.join(OUT_DIR, `${safeName(t && t.name)}.png`);
    await page.screenshot({ path: file, timeout: 5000 });
    const errs = pageErrors(page);
    e.message += `\n(screenshot: ${path.relative(ROOT, file)})` + (errs.length ? `\npage errors:\n${errs.join('\n')}` : '');
  } catch (_) { /* the page may be gone */ }
}

async function withBrowser(t, fn, opts = {}) {
  const b = await openBrowser(opts);
  try {
    return await fn(b);
  } catch (e) {
    await describeFailure(t, b.page, e);
    throw e;
  } finally {
    await b.close();
  }
}

async function step(t, page, fn) {
  try {
    return await fn();
  } catch (e) {
    await describeFailure(t, page, e);
    throw e;
  }
}

function fetchFor(url, ms, opts = {}) {
  return new Promise((resolve, reject) => {
    const t0 = Date.now();
    const out = { status: 0, headers: {}, bytes: 0, first: null, chunks: [], ended: false, aborted: false, body: Buffer.alloc(0) };
    const kept = [];
    let stopped = false;
    const req = http.get(url, { headers: opts.headers || {} }, (res) => {
      out.status = res.statusCode;
      out.headers = res.headers;
      res.on('data', (d) => {
        if (!out.first) out.first = Buffer.from(d.subarray(0, 188));
        if (out.bytes < (opts.keep || 0)) {
          kept.push(Buffer.from(d.subarray(0, opts.keep - out.bytes)));
          out.body = Buffer.concat(kept);
        }
        out.bytes += d.length;
        out.chunks.push({ at: Date.now() - t0, size: d.length });
      });
      res.on('end', () => { out.ended = true; clearTimeout(timer); resolve(out); });
      // Broken off by the server before the end of the body.
      res.on('close', () => { if (!out.ended) { out.aborted = !stopped; clearTimeout(timer); resolve(out); } });
      res.on('error', () => {});
    });
    const timer = setTimeout(() => { stopped = true; req.destroy(); resolve(out); }, ms);
    req.on('error', (e) => { clearTimeout(timer); if (out.status) resolve(out); else reject(e); });
  });
}

// Waits until the video decodes both sound and picture and its time runs
// on: the browser's own counts of what it decoded grow.
async function decodesSoundAndPicture(page) {
  const decoded = () => page.evaluate(() => {
    const v = document.getElementById('video');
    return { audio: v.webkitAudioDecodedByteCount, video: v.webkitVideoDecodedByteCount, t: v.currentTime };
  });
  await page.waitForFunction(() => {
    const v = document.getElementById('video');
    return v.currentTime > 0.5 && v.webkitAudioDecodedByteCount > 0 && v.webkitVideoDecodedByteCount > 0;
  }, null, { timeout: 20000, polling: 100 });
  const first = await decoded();
  await page.waitForFunction((was) => {
    const v = document.getElementById('video');
    return v.currentTime > was.t + 1 && v.webkitAudioDecodedByteCount > was.audio && v.webkitVideoDecodedByteCount > was.video;
  }, first, { timeout: 20000, polling: 100 });
}

// Focuses a button of the player's control bar by walking the row with the
// arrows, then presses OK.
async function pressBarButton(page, id) {
  const bar = async () => (await appState(page)).player;
  await press(page, 'ArrowDown');
  if (!(await bar()).bar) await press(page, 'ArrowDown');
  const [at, to] = await page.evaluate((label) => {
    const btns = [...document.querySelectorAll('#ctrl .cbtn')];
    return [btns.findIndex((b) => b.classList.contains('focused')),
      btns.findIndex((b) => b.querySelector('.clabel').textContent === IPTV.t()[label])];
  }, id);
  await press(page, to > at ? 'ArrowRight' : 'ArrowLeft', Math.abs(to - at), 30);
  const got = (await bar()).btn;
  if (got !== id) throw new Error(`the bar's focus is on ${got}, not ${id}`);
  await press(page, 'Enter');
}

// The loudest frequency of what the video sends to the speakers (the
// sample films' sound tracks are tones that tell them apart).
function loudestTone(page) {
  return page.evaluate(async () => {
    if (!window.__an) {
      const ctx = new AudioContext();
      const an = ctx.createAnalyser();
      an.fftSize = 4096;
      ctx.createMediaElementSource(document.getElementById('video')).connect(an);
      an.connect(ctx.destination);
      window.__an = { ctx, an };
    }
    const { ctx, an } = window.__an;
    if (ctx.state !== 'running') await ctx.resume();
    await new Promise((r) => setTimeout(r, 400));
    const d = new Float32Array(an.frequencyBinCount);
    an.getFloatFrequencyData(d);
    let m = 1;
    for (let i = 1; i < d.length; i++) if (d[i] > d[m]) m = i;
    return Math.round(m * ctx.sampleRate / an.fftSize);
  });
}

async function waitTone(page, hz, what) {
  let got = 0;
  for (let i = 0; i < 20; i++) {
    got = await loudestTone(page);
    if (Math.abs(got - hz) < 20) return;
  }
  throw new Error(`${what}: the tone is ${got} Hz, not ${hz}`);
}

module.exports = {
  ROOT,
  BIN,
  target,
  startHost,
  startProvider,
  openBrowser,
  openApp,
  signIn,
  recordToasts,
  press,
  pressBarButton,
  decodesSoundAndPicture,
  waitTone,
  appState,
  waitForState,
  readLog,
  pageErrors,
  withBrowser,
  step,
  fetchFor,
  freePort,
  freePorts,
  request,
  waitFor,
  tempDir,
  fakePrograms,
  hostBinary,
  sleep,
};
