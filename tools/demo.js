#!/usr/bin/env node
// make demo: the sample provider and the player host side by side, so the
// player can be tried without a subscription. Ctrl-C ends both; closing the
// app window ends the host and with it the demo.
//
//   node tools/demo.js [--provider-port N] [--size small|large|huge] [--no-browser]
//
// The provider keeps one port from run to run (7700 unless told otherwise;
// a free one if that is taken), so the account the player remembers stays
// valid. --no-browser is handed to the host: it then opens no window and
// runs until Ctrl-C; open the page address it prints in any browser.
'use strict';

const fs = require('fs');
const path = require('path');
const { spawn } = require('child_process');
const { startProvider } = require('./provider/server');
const { ensureMedia } = require('./media');

const ROOT = path.resolve(__dirname, '..');
const DEFAULT_PROVIDER_PORT = 7700;

function option(args, name) {
  const i = args.indexOf(name);
  return i >= 0 ? args[i + 1] : undefined;
}

async function main() {
  const args = process.argv.slice(2);
  const bin = process.env.TAVRIN_BIN || path.join(ROOT, 'build', 'tavrin-iptv');
  if (!fs.existsSync(bin)) {
    console.error(`demo: ${path.relative(ROOT, bin)} is missing: run make build first`);
    process.exit(1);
  }
  const t0 = Date.now();
  const media = ensureMedia();
  const slow = setTimeout(() => console.log('demo: making the test media with ffmpeg (first run only)...'), 500);
  await media;
  clearTimeout(slow);
  if (Date.now() - t0 > 500) console.log(`demo: media ready in ${((Date.now() - t0) / 1000).toFixed(0)} s`);

  const wanted = Number(option(args, '--provider-port')) || DEFAULT_PROVIDER_PORT;
  const size = ['large', 'huge'].indexOf(option(args, '--size')) >= 0 ? option(args, '--size') : 'small';
  let provider;
  try {
    provider = await startProvider({ port: wanted, size, fullLength: true });
  } catch (e) {
    if (e.code !== 'EADDRINUSE') throw e;
    console.log(`demo: port ${wanted} is taken; the provider takes a free one (a saved sign-in must be typed again)`);
    provider = await startProvider({ port: 0, size, fullLength: true });
  }

  console.log('');
  console.log('Tavrin IPTV demo');
  console.log(`  Server (Xtream Codes): ${provider.url}`);
  console.log('  User name:             demo');
  console.log('  Password:              demo');
  console.log(`  Or the M3U playlist:   ${provider.playlistUrl}`);
  console.log(`  (the account's own M3U: ${provider.m3uUrl()})`);
  console.log('  A second account (Settings, Accounts, Add account): user other, password other');
  console.log(`  A playlist whose streams need their own User-Agent, Referer or cookie: ${provider.url}/guarded.m3u`);
  console.log('  Live TV, "Codecs": AC-3, E-AC-3, MPEG-2 and HEVC channels the host filters or converts');
  console.log('  Accounts that show sign-in errors and faults: user = password = expired, banned,');
  console.log('  disabled, pending, drop, freeze, slow, notfound (see tools/provider/accounts.js).');
  console.log('  Ctrl-C ends the demo.');
  console.log('');

  const hostArgs = args.includes('--no-browser') ? ['--no-browser'] : [];
  const host = spawn(bin, hostArgs, { stdio: ['ignore', 'inherit', 'inherit'] });
  let ending = false;
  const end = async (code) => {
    if (ending) return;
    ending = true;
    if (host.exitCode === null && host.signalCode === null) host.kill('SIGTERM');
    await provider.stop();
    process.exit(code);
  };
  host.on('exit', (code, signal) => {
    if (!ending) console.log(`demo: the player host ended (${signal || `exit code ${code}`}); stopping the provider`);
    end(code || 0);
  });
  host.on('error', (e) => {
    console.error(`demo: could not start ${bin}: ${e.message}`);
    end(1);
  });
  process.on('SIGINT', () => end(0));
  process.on('SIGTERM', () => end(0));
}

main().catch((e) => {
  console.error(`demo: ${e.message}`);
  process.exit(1);
});
