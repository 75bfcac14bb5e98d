'use strict';
// Opening a stream in an external player: the host starts the program with
// the address as one argument and the stream's own headers as the player's
// options. Small scripts on PATH stand in for VLC and mpv.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const h = require('../lib/harness');

// The scripts are found on PATH and run as shell scripts: Linux only.
const SCRIPTS = { skip: h.target.windows && 'players on PATH: Linux only' };

// A player that writes its arguments, one a line, to its own name + ".args".
const player = '#!/bin/sh\nprintf "%s\\n" "$@" > "$0.tmp" && /bin/mv "$0.tmp" "$0.args"\n';

function argsOf(bin, name) {
  const file = path.join(bin, name + '.args');
  return h.waitFor(() => fs.existsSync(file), 5000, name + ' started').then(() => {
    const lines = fs.readFileSync(file, 'utf8').split('\n').slice(0, -1);
    fs.rmSync(file);
    return lines;
  });
}

test('the host starts VLC, mpv or the program named, with the address and the stream\'s headers', SCRIPTS, async (t) => {
  const bin = h.fakePrograms({ vlc: player, mpv: player, 'my player': player });
  const empty = h.fakePrograms({});
  const host = await h.startHost({ env: { PATH: bin + ':/usr/bin:/bin' } });
  const none = await h.startHost({ env: { PATH: empty } });
  t.after(() => Promise.all([host.stop(), none.stop()]));
  // Characters a shell would act on stay in the one argument.
  const url = 'http://tv.example:8080/live/u/p/7.ts?a=1&b=$(touch x);c=`y` z';
  const sent = 'http://tv.example:8080/live/u/p/7.ts?a=1&b=$(touch%20x);c=%60y%60%20z';
  const handle = (await h.request(host.port, '/stream-options', {
    method: 'POST', body: JSON.stringify({ u: 'http://tv.example:8080/live/u/p/7.ts', h: [['User-Agent', 'Own/1'], ['Referer', 'http://ref.example/'], ['Cookie', 'a=1']] }),
  })).body.toString();
  const open = (on, body, headers) => h.request(on.port, '/external', { method: 'POST', body: JSON.stringify(body), headers });

  const cases = [
    // [program, answer, the player's file, its arguments]
    ['', 'vlc', 'vlc', ['--http-user-agent=Own/1', '--http-referrer=http://ref.example/', sent]],
    ['mpv', 'mpv', 'mpv', ['--user-agent=Own/1', '--referrer=http://ref.example/', '--http-header-fields-append=Cookie: a=1', sent]],
    [path.join(bin, 'my player'), 'my player', 'my player', [sent]],
  ];
  for (const [program, answer, file, args] of cases) {
    const r = await open(host, { u: url, o: handle, program });
    assert.strictEqual(r.status, 200, program);
    assert.strictEqual(r.body.toString(), answer);
    assert.deepStrictEqual(await argsOf(bin, file), args, program);
  }
  // Without the handle, no headers.
  assert.strictEqual((await open(host, { u: url, program: 'mpv' })).status, 200);
  assert.deepStrictEqual(await argsOf(bin, 'mpv'), [sent]);

  const refused = [
    [host, { u: url, program: path.join(bin, 'missing') }, 404, 'no program'],
    [host, { u: url, program: 'missing' }, 404, 'no program'],
    [none, { u: url }, 404, 'no player'],
    [host, { u: 'file:///etc/passwd' }, 400, 'bad request'],
    [host, { program: 'vlc' }, 400, 'bad request'],
  ];
  for (const [on, body, status, word] of refused) {
    const r = await open(on, body);
    assert.deepStrictEqual([r.status, r.body.toString()], [status, word], JSON.stringify(body));
  }
  assert.match(host.log(), /external player: no program missing/);
  // Another web site cannot start a program through the viewer's browser.
  for (const headers of [{ Origin: 'http://evil.example' }, { 'Sec-Fetch-Site': 'cross-site' }]) {
    assert.strictEqual((await open(host, { u: url }, headers)).status, 403);
  }
  assert.ok(!fs.existsSync(path.join(bin, 'vlc.args')), 'nothing started for them');
});
