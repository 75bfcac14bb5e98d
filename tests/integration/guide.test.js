'use strict';
// The programme guide of the real host against the sample provider: the
// gzip XMLTV read for an account's channels, now and next, a window, the
// stored guide read back after a restart, and guides that are not there.
const test = require('node:test');
const assert = require('node:assert');
const http = require('node:http');
const h = require('../lib/harness');

const ACCOUNT = 'demo@sample';

async function post(host, body) {
  const r = await h.request(host.port, '/guide/load', {
    method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body),
  });
  return { status: r.status, json: r.status === 200 ? JSON.parse(r.body.toString('utf8')) : null };
}

async function get(host, path) {
  const r = await h.request(host.port, path);
  assert.strictEqual(r.status, 200, path);
  return JSON.parse(r.body.toString('utf8'));
}

async function settled(host, account = ACCOUNT) {
  let s;
  await h.waitFor(async () => {
    s = await get(host, '/guide/state?account=' + encodeURIComponent(account));
    return s.state !== 'loading';
  }, 20000, 'the guide to settle');
  return s;
}

// The provider's channels as the app would pass them: [key, tvgId, tvgName, name, catchupDays, shift].
function channels(provider) {
  return provider.catalog.live.map((c) => [String(c.stream_id), c.epg_channel_id, c.name, c.name,
    Number(c.tv_archive_duration) || 0, 0]);
}

test('the provider\'s gzip guide: loaded, answered, stored and read back after a restart', async (t) => {
  const provider = await h.startProvider();
  const folder = h.tempDir('tavrin-guide-');
  let host = await h.startHost({ localAppData: folder });
  t.after(async () => { await host.stop(); await provider.stop(); });
  await host.allowServer(provider.url);
  const source = provider.url + '/xmltv.php?username=demo&password=demo';
  const list = channels(provider);
  list.push(['shifted', 'ch1.sample', '', '', 0, 2]);  // News 24 two hours later
  list.push(['none', 'no.such.channel', 'Nowhere', 'Nowhere', 0, 0]);
  const first = await post(host, { account: ACCOUNT, sources: [source], channels: list });
  assert.strictEqual(first.json.account, ACCOUNT);
  const s = await settled(host);
  assert.strictEqual(s.state, 'ready', JSON.stringify(s));
  assert.strictEqual(s.channels, provider.catalog.live.length + 1);
  assert.ok(s.programmes > 1000, JSON.stringify(s));
  assert.ok(s.bytes > 0 && s.updated > 0);

  const now = Math.floor(Date.now() / 1000);
  const nn = await get(host, '/guide/now?account=' + ACCOUNT + '&ids=1,3,shifted,none');
  assert.strictEqual(nn.account, ACCOUNT);
  for (const key of ['1', '3', 'shifted']) {
    const { now: on, next } = nn.channels[key];
    assert.ok(on.start <= now && on.stop > now, key);
    assert.strictEqual(next.start, on.stop, key);
    assert.ok(on.title.length > 0);
  }
  assert.match(nn.channels['3'].now.title, /[\u0600-\u06FF]/, 'Arabic titles stay UTF-8');
  assert.deepStrictEqual(nn.channels.none, { now: null, next: null });
  const one = nn.channels['1'].now;
  const later = nn.channels.shifted.now;
  assert.notStrictEqual(later.id, one.id, 'a shifted channel shows what the guide lists two hours earlier');
  const two = await get(host, `/guide/window?account=${ACCOUNT}&ids=1,shifted&from=${one.start}&to=${one.start + 1}`);
  assert.strictEqual(two.channels.shifted[0].start, two.channels['1'][0].start);
  assert.strictEqual(two.channels.shifted[0].title, (await get(host,
    `/guide/window?account=${ACCOUNT}&ids=1&from=${one.start - 7200}&to=${one.start - 7199}`)).channels['1'][0].title);

  const win = await get(host, `/guide/window?account=${ACCOUNT}&ids=1,2&from=${now - 2 * 86400}&to=${now + 86400}`);
  for (const key of ['1', '2']) {
    const progs = win.channels[key];
    assert.ok(progs.length > 40, key);
    assert.ok(progs[0].start <= now - 2 * 86400 + 3600, 'channels with recordings keep days back');
    for (let i = 1; i < progs.length; i++) assert.strictEqual(progs[i].start, progs[i - 1].stop);
  }
  const plain = await get(host, `/guide/window?account=${ACCOUNT}&ids=7&from=${now - 2 * 86400}&to=${now}`);
  assert.ok(plain.channels['7'][0].start >= now - 5 * 3600, 'channels without recordings keep a few hours back');
  const details = await get(host, `/guide/programme?account=${ACCOUNT}&channel=1&id=${one.id}`);
  assert.match(details.programme.desc, /^وصف البرنامج \d+ على News 24$/);
  assert.strictEqual(details.programme.category, 'أخبار');
  assert.strictEqual((await get(host, `/guide/now?account=other&ids=1`)).channels['1'].now, null,
    'nothing of one account is answered for another');

  // Restarted: the stored guide answers at once, without a new download.
  const calls = provider.guideCalls.length;
  await host.stop();
  host = await h.startHost({ localAppData: folder });
  await host.allowServer(provider.url);
  const again = await post(host, { account: ACCOUNT, sources: [source], channels: list });
  assert.strictEqual(again.json.state, 'ready');
  assert.strictEqual(provider.guideCalls.length, calls);
  const back = await get(host, '/guide/now?account=' + ACCOUNT + '&ids=1');
  assert.strictEqual(back.channels['1'].now.id, one.id);

  // Reload: the provider's guide has not changed, its 304 keeps the stored one.
  await post(host, { account: ACCOUNT, sources: [source], channels: list, reload: true });
  const reloaded = await settled(host);
  assert.strictEqual(reloaded.state, 'ready');
  assert.deepStrictEqual(provider.guideCalls.slice(calls).map((c) => c.status), [304]);
  assert.strictEqual((await get(host, '/guide/now?account=' + ACCOUNT + '&ids=1')).channels['1'].now.id, one.id);
});

test('a guide that is not there: 404, an HTML page, a refused address; another account cancels', async (t) => {
  const provider = await h.startProvider();
  // A guide that sends its head and a first piece, then nothing.
  const silent = http.createServer((req, res) => { res.writeHead(200); res.write('<tv>'); });
  await new Promise((r) => silent.listen(0, '127.0.0.1', r));
  const host = await h.startHost({ env: { TAVRIN_TEST_GUIDE_STALL_MS: '300' } });
  t.after(async () => {
    await host.stop();
    await provider.stop();
    silent.closeAllConnections();
    silent.close();
  });
  await host.allowServer(provider.url);
  const list = channels(provider);
  const cases = [
    ['silent', `http://127.0.0.1:${silent.address().port}/guide.xml`, 'timed out'],
    ['404', provider.url + '/xmltv.php?noguide=1', 'HTTP 404'],
    ['HTML', provider.url + '/xmltv.php?noguide=1&htmlerror=1', 'not a guide'],
    ['another machine\'s service', 'http://127.0.0.2:9/guide.xml', 'private'],
  ];
  for (const [name, source, error] of cases) {
    const account = 'acct-' + name;
    if (name === 'silent') await host.allowServer(source);
    assert.strictEqual((await post(host, { account, sources: [source], channels: list })).status, 200);
    const s = await settled(host, account);
    assert.strictEqual(s.state, 'unavailable', name);
    assert.strictEqual(s.error, error, name);
  }
  // A slow guide is left for another account's: the old one never answers again.
  await post(host, { account: 'slow', sources: [provider.url + '/xmltv.php?slow=3000'], channels: list });
  await post(host, { account: ACCOUNT, sources: [provider.url + '/epg.xml.gz'], channels: list });
  assert.strictEqual((await settled(host)).state, 'ready');
  assert.strictEqual((await get(host, '/guide/state?account=slow')).state, 'idle');
  const bad = await h.request(host.port, '/guide/load', { method: 'POST', body: '{"account":' });
  assert.strictEqual(bad.status, 400);
  const odd = await post(host, { account: ACCOUNT, sources: [provider.url + '/epg.xml.gz'], channels: list, more: 'yes', reload: 1 });
  assert.strictEqual(odd.json.state, 'ready', 'flags that are not true or false count as false');
  const foreign = await h.request(host.port, '/guide/state?account=' + ACCOUNT, { headers: { 'Sec-Fetch-Site': 'cross-site' } });
  assert.strictEqual(foreign.status, 403);
});

test('several addresses: one down, one answering 304 unasked, and a reload where one answers 304 and the other changed', async (t) => {
  // Two guides of one channel each; "a" answers 304 to its ETag, "b" changes at every request.
  const seen = [];
  let round = 0;
  const day = Math.floor(Date.now() / 86400000) * 86400;
  const xml = (ch, title) => '<tv><channel id="' + ch + '"><display-name>' + ch + '</display-name></channel>' +
    [-1, 0, 1].map((d) => {
      const t = (s) => new Date(s * 1000).toISOString().replace(/[-:T]/g, '').slice(0, 14) + ' +0000';
      const start = day + d * 86400;
      return `<programme channel="${ch}" start="${t(start)}" stop="${t(start + 86400)}"><title>${title}</title></programme>`;
    }).join('') + '</tv>';
  const server = http.createServer((req, res) => {
    const cond = req.headers['if-none-match'] || '';
    seen.push(req.url + (cond ? ' ' + cond : ''));
    if (req.url === '/a.xml') {
      if (cond === '"a1"') { res.writeHead(304); res.end(); return; }
      res.writeHead(200, { etag: '"a1"' });
      res.end(xml('a', 'A'));
    } else if (req.url === '/odd.xml') {
      res.writeHead(304);  // whatever was asked
      res.end();
    } else if (req.url === '/b.xml') {
      res.writeHead(200, { etag: `"b${++round}"` });
      res.end(xml('b', 'B' + round));
    } else {
      res.writeHead(404);
      res.end();
    }
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const base = `http://127.0.0.1:${server.address().port}`;
  const host = await h.startHost();
  t.after(async () => { await host.stop(); server.close(); });
  await host.allowServer(base);
  const body = { account: 'two', sources: [base + '/gone.xml', base + '/odd.xml', base + '/a.xml', base + '/b.xml'],
    channels: [['ka', 'a', '', '', 0, 0], ['kb', 'b', '', '', 0, 0]] };
  await post(host, body);
  let s = await settled(host, 'two');
  assert.strictEqual(s.state, 'ready');
  assert.strictEqual(s.error, 'HTTP 404', 'an address that is down is named, the others still read');
  const titles = async () => {
    const nn = await get(host, '/guide/now?account=two&ids=ka,kb');
    return [nn.channels.ka.now && nn.channels.ka.now.title, nn.channels.kb.now && nn.channels.kb.now.title];
  };
  assert.deepStrictEqual(await titles(), ['A', 'B1']);
  seen.length = 0;
  await post(host, { ...body, reload: true });
  s = await settled(host, 'two');
  assert.strictEqual(s.state, 'ready');
  assert.deepStrictEqual(await titles(), ['A', 'B2'], 'the guide that answered 304 is read again, not lost');
  assert.deepStrictEqual(seen, ['/gone.xml', '/odd.xml', '/a.xml "a1"', '/b.xml "b1"', '/a.xml'],
    'a 304 that nothing asked for is not read again');
});
