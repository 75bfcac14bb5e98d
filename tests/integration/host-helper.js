'use strict';
// Starts the real host binary for integration tests and talks to it.
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const http = require('node:http');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');

const ROOT = path.resolve(__dirname, '..', '..');
const BIN = process.env.TAVRIN_BIN || path.join(ROOT, 'build', 'tavrin-iptv');

const made = [];
process.on('exit', () => {
  for (const dir of made) fs.rmSync(dir, { recursive: true, force: true });
});

function tempDir(prefix) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), prefix || 'tavrin-host-'));
  made.push(dir);
  return dir;
}

function portFree(port) {
  return new Promise((resolve) => {
    const s = net.createServer();
    s.once('error', () => resolve(false));
    s.listen(port, '127.0.0.1', () => s.close(() => resolve(true)));
  });
}

// A run of count free loopback ports; returns the first.
async function freePorts(count = 1) {
  for (let tries = 0; tries < 200; tries++) {
    const base = 20000 + Math.floor(Math.random() * 40000);
    let ok = true;
    for (let p = base; p < base + count && ok; p++) ok = await portFree(p);
    if (ok) return base;
  }
  throw new Error('no free ports');
}

const START_LINE = /Tavrin IPTV for PC 3\.0\.0 on http:\/\/127\.0\.0\.1:(\d+)\/ \(close the app window to stop\)/;

// Runs the binary. opts: args, env (merged over a clean base), port, data
// (LOCALAPPDATA), waitStart (default true).
async function startHost(opts = {}) {
  const data = opts.data || tempDir();
  const env = Object.assign({ PATH: process.env.PATH, HOME: data, LOCALAPPDATA: data }, opts.env || {});
  if (opts.port === undefined && !('TAVRIN_PORT' in env)) env.TAVRIN_PORT = String(await freePorts(1));
  else if (opts.port) env.TAVRIN_PORT = String(opts.port);
  for (const k of Object.keys(env)) if (env[k] === undefined) delete env[k];
  const proc = spawn(opts.bin || BIN, opts.args || ['--no-browser'], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  const host = {
    proc,
    data,
    dir: path.join(data, 'TavrinIPTV'),
    logPath: path.join(data, 'TavrinIPTV', 'tavrin-pc-log.txt'),
    out: '',
    err: '',
    port: 0,
    exited: null,
  };
  proc.stdout.on('data', (d) => { host.out += d; });
  proc.stderr.on('data', (d) => { host.err += d; });
  host.exited = new Promise((resolve) => proc.on('exit', (code, signal) => resolve({ code, signal })));
  host.stop = () => { if (proc.exitCode === null && proc.signalCode === null) proc.kill('SIGKILL'); return host.exited; };
  host.log = () => (fs.existsSync(host.logPath) ? fs.readFileSync(host.logPath, 'utf8') : '');
  host.running = () => proc.exitCode === null && proc.signalCode === null;
  if (opts.waitStart === false) return host;
  const deadline = Date.now() + 10000;
  while (!START_LINE.test(host.out)) {
    if (!host.running()) throw new Error('host ended before serving: ' + host.out + host.err);
    if (Date.now() > deadline) { host.stop(); throw new Error('host did not start: ' + host.out + host.err); }
    await sleep(20);
  }
  host.port = Number(START_LINE.exec(host.out)[1]);
  // The echo comes before the file append: wait for the file too.
  if (env.LOCALAPPDATA) await waitFor(() => START_LINE.test(host.log()), 5000, 'the start line in the log file');
  return host;
}

function sleep(ms) {
  return new Promise((r) => setTimeout(r, ms));
}

// One request on a fresh connection. Returns status, headers, rawHeaders
// (names as sent) and body (Buffer).
function request(port, pathName, opts = {}) {
  return new Promise((resolve, reject) => {
    const headers = Object.assign({ Host: '127.0.0.1:' + port }, opts.headers || {});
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

// Waits until cond() holds, polling; throws after ms.
async function waitFor(cond, ms = 5000, what = 'condition') {
  const deadline = Date.now() + ms;
  while (!(await cond())) {
    if (Date.now() > deadline) throw new Error('timed out waiting for ' + what);
    await sleep(25);
  }
}

// A folder holding executable shell scripts, for a PATH of fake programs.
function fakePrograms(scripts) {
  const dir = tempDir('tavrin-bin-');
  for (const [name, body] of Object.entries(scripts)) {
    const file = path.join(dir, name);
    fs.writeFileSync(file, body);
    fs.chmodSync(file, 0o755);
  }
  return dir;
}

module.exports = { ROOT, BIN, tempDir, freePorts, startHost, request, sleep, waitFor, fakePrograms };
