'use strict';
// Which build of the host the tests start, and how. By default the Linux
// binary (build/tavrin-iptv). With TAVRIN_TARGET=windows the Windows
// executable (build/win/TavrinIPTV.exe) under Debian's Wine, in the prefix and
// server session that tests/windows/run.sh prepares once per run.
//
// Under Wine two things differ from a Linux process:
// - LOCALAPPDATA from the Linux environment never reaches the program: Wine
//   takes it from HKCU\Volatile Environment, so it is written there first.
// - Wine's helper processes inherit the standard streams of whichever
//   program started them, so a pipe from the host would never end: its
//   output goes to a file that is read as it grows.
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawn, spawnSync } = require('node:child_process');

const ROOT = path.resolve(__dirname, '..', '..');
const windows = process.env.TAVRIN_TARGET === 'windows';
const WINE = '/usr/lib/wine/wine64';

const bin = process.env.TAVRIN_BIN ||
  (windows ? path.join(ROOT, 'build', 'win', 'TavrinIPTV.exe') : path.join(ROOT, 'build', 'tavrin-iptv'));

if (windows && !process.env.WINEPREFIX) {
  throw new Error('TAVRIN_TARGET=windows runs through tests/windows/run.sh, which prepares the Wine prefix');
}

// A Linux path as the Windows program sees it (Wine maps / to drive Z:).
function winPath(p) {
  return 'Z:' + path.resolve(p).replace(/\//g, '\\');
}

// The environment every Wine process of a run shares.
function wineEnv(extra) {
  const env = {
    PATH: process.env.PATH,
    LANG: 'C.UTF-8',
    WINEPREFIX: process.env.WINEPREFIX,
    WINEDEBUG: '-all',
    WINEDLLOVERRIDES: 'mscoree,mshtml=',
    DISPLAY: process.env.DISPLAY,
    XAUTHORITY: process.env.XAUTHORITY,
    ...extra,
  };
  for (const k of Object.keys(env)) if (env[k] === undefined) delete env[k];
  return env;
}

// Runs a Windows program to its end with its output in a file; returns its exit code.
function wineRun(args) {
  const r = spawnSync(WINE, args, { env: wineEnv(), stdio: 'ignore', timeout: 60000 });
  return r.status;
}

let lastLocalAppData = null;
function setLocalAppData(value) {
  if (value === lastLocalAppData) return;
  const key = 'HKCU\\Volatile Environment';
  const code = value
    ? wineRun(['reg', 'add', key, '/v', 'LOCALAPPDATA', '/t', 'REG_SZ', '/d', winPath(value), '/f'])
    : wineRun(['reg', 'delete', key, '/v', 'LOCALAPPDATA', '/f']);
  if (value && code !== 0) throw new Error('could not set LOCALAPPDATA in the Wine registry');
  lastLocalAppData = value;
}

// Starts the host (or another program of the build) with args and env.
// onOut and onErr receive its output as text. Returns the child process;
// its 'exit' event carries the program's exit code. opts.native: a Linux
// program, also when the tests target Windows.
function launch(program, args, env, onOut, onErr, opts = {}) {
  return start(program, args, env, onOut, onErr, { host: true, ...opts });
}

function start(program, args, env, onOut, onErr, { host, native }) {
  if (!fs.existsSync(program)) {
    throw new Error(`${program} is missing: run make build` + (windows ? ' and make windows' : ''));
  }
  if (!windows || native) {
    const proc = spawn(program, args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
    proc.stdout.on('data', (d) => onOut(d.toString()));
    proc.stderr.on('data', (d) => onErr(d.toString()));
    return proc;
  }
  if (host) setLocalAppData(env.LOCALAPPDATA || '');
  const winEnv = { ...env };
  delete winEnv.LOCALAPPDATA;
  delete winEnv.HOME;
  delete winEnv.PATH;
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tavrin-wine-out-'));
  const files = [path.join(dir, 'out'), path.join(dir, 'err')];
  const fds = files.map((f) => fs.openSync(f, 'w+'));
  const proc = spawn(WINE, [program, ...args], { env: wineEnv(winEnv), stdio: ['ignore', fds[0], fds[1]] });
  const read = [0, 0];
  const sinks = [onOut, onErr];
  const drain = () => {
    fds.forEach((fd, i) => {
      const size = fs.fstatSync(fd).size;
      if (size <= read[i]) return;
      const buf = Buffer.alloc(size - read[i]);
      fs.readSync(fd, buf, 0, buf.length, read[i]);
      read[i] = size;
      sinks[i](buf.toString());
    });
  };
  const timer = setInterval(drain, 20);
  // The first 'exit' listener: the callers' listeners then see all output.
  proc.once('exit', () => {
    clearInterval(timer);
    drain();
    for (const fd of fds) fs.closeSync(fd);
    fs.rmSync(dir, { recursive: true, force: true });
  });
  return proc;
}

// Runs the host (or another program of the build, which then leaves
// LOCALAPPDATA as it is) to its end: { code, out, err }.
function runToEnd(args, env, program = bin) {
  return new Promise((resolve, reject) => {
    let out = '';
    let err = '';
    const proc = start(program, args, env, (d) => { out += d; }, (d) => { err += d; }, { host: program === bin });
    proc.on('error', reject);
    proc.on('exit', (code) => resolve({ code, out, err }));
  });
}

// Under Wine a start costs a second or more on a loaded machine: limits that
// include a start grow by this much.
const startSlack = windows ? 4000 : 0;

module.exports = { windows, bin, launch, runToEnd, winPath, wineRun, startSlack, WINE };
