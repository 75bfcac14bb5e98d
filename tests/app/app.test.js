'use strict';
// Entry code in jsdom with the real page and scripts, signing in against a
// small local provider that allows cross-origin reads.
const test = require('node:test');
const assert = require('node:assert');
const http = require('node:http');
const { open, closeAll } = require('./dom');

const windows = [];
test.after(() => { windows.forEach((w) => { w.close = w.realClose; }); closeAll(); });

// The whole page; `storage` seeds local storage before the scripts run.
function page(storage) {
  const w = open({
    html: 'page', scripts: 'page', storage, url: 'http://127.0.0.1:9/',
    before: (win) => {
      win.fetches = [];
      win.fetch = (url, init) => { win.fetches.push([url, init]); return Promise.resolve({ status: 200, text: () => Promise.resolve('ok') }); };
      win.closed_ = 0;
      win.realClose = win.close.bind(win);
      win.close = () => { win.closed_++; };
    },
  });
  windows.push(w);
  assert.deepStrictEqual(w.errors, []);
  if (w.document.readyState !== 'loading') return Promise.resolve(w);
  return new Promise((resolve) => w.document.addEventListener('DOMContentLoaded', () => resolve(w)));
}

function provider() {
  const hits = [];
  let hold = null;
  const server = http.createServer((req, res) => {
    res.setHeader('Access-Control-Allow-Origin', '*');
    const u = new URL(req.url, 'http://x');
    hits.push(req.url);
    if (u.pathname.endsWith('.m3u')) {
      return res.end(u.pathname === '/ok.m3u' ? '#EXTM3U\n#EXTINF:-1,One\nhttp://s/1.ts\n' : '<html>nope</html>');
    }
    const user = u.searchParams.get('username');
    if (user === 'hold') { hold = res; return; }
    const status = { expired: 'Expired', banned: 'Banned', disabled: 'Disabled', pending: 'Pending' }[user];
    if (user === 'down') { res.statusCode = 503; return res.end('busy'); }
    if (user === 'wrong') return res.end('{"user_info":{"auth":0}}');
    res.end(JSON.stringify({ user_info: { auth: 1, status: status || 'Active', username: user }, server_info: {} }));
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({
    base: 'http://127.0.0.1:' + server.address().port,
    hits,
    release: (body) => { const r = hold; hold = null; if (r) r.end(body); },
    close: () => { server.closeAllConnections(); server.close(); },
  })));
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
async function until(f, what) {
  for (let i = 0; i < 400; i++) { if (f()) return; await sleep(10); }
  assert.fail('timed out waiting for ' + what);
}
function key(w, code, target) {
  const e = new w.KeyboardEvent('keydown', { keyCode: code, bubbles: true, cancelable: true });
  (target || w.document.body).dispatchEvent(e);
  return e.defaultPrevented;
}
function $(w, id) { return w.document.getElementById(id); }
function focused(w) {
  return ['fServer', 'fUser', 'fPass', 'fLogin', 'fFileBtn', 'fRestoreBtn'].findIndex((id) => / focused/.test(' ' + $(w, id).parentNode.className));
}
function fill(w, s, u, p) { $(w, 'fServer').value = s; $(w, 'fUser').value = u; $(w, 'fPass').value = p; }
const EN = { 'iptv.settings': { lang: 'en' } };

test('first start: brand, empty sign-in screen, keys and typing', async () => {
  const w = await page();
  const I = w.IPTV;
  assert.strictEqual(I.screen, 'login');
  assert.strictEqual($(w, 'login').hidden, false);
  assert.strictEqual(w.document.title, 'Tavrin IPTV');
  assert.match($(w, 'login').querySelector('.brand-mark').className, /^brand-mark mark-tavrin$/);
  assert.match($(w, 'login').querySelector('.brand-mark').innerHTML, /<svg/);
  assert.strictEqual($(w, 'app').getAttribute('dir'), 'rtl');
  assert.strictEqual($(w, 'fLogin').textContent, I.TEXT.ar.login);
  assert.strictEqual($(w, 'loginMsg').textContent, '');
  assert.strictEqual(focused(w), 0);
  assert.match(I.diagLines[0], /--- IPTV 3\.0\.0 started \| .* \| screen (\d+x\d+|\?) \| window \d+x\d+$/);

  const K = I.K;
  key(w, K.UP); assert.strictEqual(focused(w), 0);
  key(w, K.DOWN); key(w, K.DOWN); key(w, K.DOWN); assert.strictEqual(focused(w), 3);
  // below the sign-in button: the playlist file, then a backup to restore
  key(w, K.DOWN); key(w, K.DOWN); key(w, K.DOWN); assert.strictEqual(focused(w), 5);
  key(w, K.UP); key(w, K.UP); key(w, K.UP); key(w, K.UP); assert.strictEqual(focused(w), 1);
  // OK on a field starts typing in it; Escape stays with the input, Down ends it
  assert.strictEqual(key(w, K.OK), true);
  assert.strictEqual(w.document.activeElement, $(w, 'fUser'));
  assert.strictEqual(key(w, K.ESC, $(w, 'fUser')), false);
  assert.strictEqual(w.document.activeElement, $(w, 'fUser'));
  assert.strictEqual($(w, 'exitBox').hidden, true);
  assert.strictEqual(key(w, K.DOWN, $(w, 'fUser')), true);
  assert.notStrictEqual(w.document.activeElement, $(w, 'fUser'));
  assert.strictEqual(focused(w), 2);
  // a click into a field moves the focus index there
  $(w, 'fServer').focus();
  assert.strictEqual(focused(w), 0);
  key(w, K.BACK, $(w, 'fServer'));
  assert.strictEqual(focused(w), 0);
  // an empty server box
  key(w, K.DOWN); key(w, K.DOWN); key(w, K.DOWN);
  key(w, K.OK);
  assert.strictEqual($(w, 'loginMsg').textContent, I.TEXT.ar.errFields);
});

// A password field is what makes the browser offer to save the sign-in over
// the picture; the page has none, and its password is still drawn as dots.
test('the sign-in form holds no password field for the browser to offer to save', async () => {
  const w = await page();
  assert.deepStrictEqual([...w.document.querySelectorAll('input')].map((e) => [e.id, e.type, e.getAttribute('autocomplete')]),
    [['fServer', 'text', 'off'], ['fUser', 'text', 'off'], ['fPass', 'text', 'off'], ['fFile', 'file', null], ['fRestore', 'file', null], ['fRestorePass', 'text', 'off'], ['fBackup', 'file', null], ['fGuide', 'text', 'off']]);
  assert.match(require('node:fs').readFileSync(require('node:path').join(__dirname, '../../app/style.css'), 'utf8'),
    /\.field input\.secret \{ -webkit-text-security: disc; \}/);
  assert.strictEqual($(w, 'fPass').className, 'secret');
});

test('exit question: Stay first, arrows, OK and Back; other keys reach no screen', async () => {
  const w = await page(EN);
  const I = w.IPTV, K = I.K;
  key(w, K.ESC);
  assert.strictEqual($(w, 'exitBox').hidden, false);
  assert.strictEqual($(w, 'exitTitle').textContent, 'Exit the app?');
  assert.match($(w, 'exitNo').className, /focused/);
  assert.strictEqual(key(w, K.DOWN), true);
  assert.strictEqual(focused(w), 0, 'Down went to the question, not the sign-in screen');
  key(w, K.OK);
  assert.strictEqual($(w, 'exitBox').hidden, true);
  assert.strictEqual(w.closed_, 0);
  key(w, K.BACK);
  key(w, K.RIGHT);
  assert.match($(w, 'exitYes').className, /focused/);
  key(w, K.LEFT);
  assert.match($(w, 'exitNo').className, /focused/);
  key(w, K.BACK);
  assert.strictEqual(w.closed_, 1);
  assert.strictEqual($(w, 'exitBox').hidden, true);
  I.app.exitApp();
  $(w, 'exitNo').click();
  assert.strictEqual($(w, 'exitBox').hidden, true);
  I.app.exitApp();
  $(w, 'exitYes').click();
  assert.strictEqual(w.closed_, 2);
});

test('sign-in errors show their texts and leave the focus on the button', async () => {
  const srv = await provider();
  try {
    const w = await page(EN);
    const T = w.IPTV.TEXT.en;
    const rows = [
      ['wrong', T.errAuth], ['expired', T.errExpired], ['banned', T.errBanned], ['disabled', T.errBanned],
      ['pending', 'Account not active: Pending'], ['down', T.errNet],
    ];
    for (const [user, want] of rows) {
      fill(w, srv.base, user, 'pw');
      $(w, 'fLogin').click();
      assert.strictEqual($(w, 'loginMsg').textContent, T.loggingIn);
      await until(() => $(w, 'loginMsg').textContent !== T.loggingIn, user);
      assert.strictEqual($(w, 'loginMsg').textContent, want, user);
      assert.strictEqual(focused(w), 3);
      assert.strictEqual(w.IPTV.screen, 'login');
    }
    fill(w, srv.base + '/bad.m3u', '', '');
    $(w, 'fLogin').click();
    await until(() => $(w, 'loginMsg').textContent !== T.loggingIn, 'm3u');
    assert.strictEqual($(w, 'loginMsg').textContent, T.errM3u);
    assert.strictEqual(w.localStorage.getItem('iptv.account'), null);
  } finally { srv.close(); }
});

test('sign-in: one attempt for two OKs, account identity, quiet sign-in, Change account', async () => {
  const srv = await provider();
  try {
    const fav = { kind: 'live', id: 1, name: 'x' };
    const w = await page({ 'iptv.settings': { lang: 'en' }, 'iptv.accountId': JSON.stringify('http://old|someone'), 'iptv.favs': [fav] });
    const I = w.IPTV, K = I.K;
    fill(w, ' ' + srv.base + '/get.php?username=alice&password=s3cret&type=m3u', '', '');
    key(w, K.DOWN); key(w, K.DOWN); key(w, K.DOWN);
    key(w, K.OK); key(w, K.OK);
    assert.deepStrictEqual([$(w, 'fServer').value, $(w, 'fUser').value, $(w, 'fPass').value], [srv.base, 'alice', 's3cret']);
    await until(() => I.screen === 'browse', 'browse');
    assert.strictEqual(srv.hits.length, 1, 'one sign-in for two OKs');
    assert.strictEqual(I.info.user_info.username, 'alice');
    assert.strictEqual(JSON.parse(w.localStorage.getItem('iptv.accountId')), srv.base + '|alice');
    assert.strictEqual(I.favs.length, 0, 'another account has lists of its own');
    assert.doesNotMatch(w.localStorage.getItem('iptv.account'), /s3cret/);
    assert.deepStrictEqual(JSON.parse(JSON.stringify(I.loadAccount())), { server: srv.base, username: 'alice', password: 's3cret' });
    assert.ok(I.diagLines.some((l) => / signed in in \d+ ms \(direct\)$/.test(l)));
    assert.ok(I.diagLines.every((l) => l.indexOf('s3cret') < 0));

    // a reload signs in quietly with the saved account and keeps the lists
    const w2 = await page({ 'iptv.settings': { lang: 'en' }, 'iptv.accountId': JSON.stringify(srv.base + '|alice'), 'iptv.favs': [fav], 'iptv.account': JSON.parse(w.localStorage.getItem('iptv.account')) });
    assert.strictEqual($(w2, 'loginMsg').textContent, 'Signing in…');
    assert.strictEqual($(w2, 'fPass').value, 's3cret');
    assert.strictEqual(focused(w2), 3);
    await until(() => w2.IPTV.screen === 'browse', 'quiet sign-in');
    assert.strictEqual(w2.IPTV.favs.length, 1);

    // Change account during a sign-in: the late answer is dropped
    fill(w2, srv.base, 'hold', 'pw');
    w2.IPTV.app.logout();
    assert.strictEqual(w2.IPTV.screen, 'login');
    assert.strictEqual(w2.localStorage.getItem('iptv.account'), null);
    assert.strictEqual(w2.IPTV.info, null);
    assert.strictEqual($(w2, 'fPass').value, '');
    assert.strictEqual($(w2, 'fServer').value, srv.base);
    assert.strictEqual(focused(w2), 3);
    $(w2, 'fPass').value = 'pw';
    $(w2, 'fLogin').click();
    await until(() => srv.hits.some((h) => h.indexOf('username=hold') >= 0), 'held request');
    w2.IPTV.app.logout();
    srv.release('{"user_info":{"auth":1}}');
    await sleep(100);
    assert.strictEqual(w2.IPTV.screen, 'login');
    assert.strictEqual($(w2, 'loginMsg').textContent, '');
  } finally { srv.close(); }
});

test('playlist sign-in and a saved plain record from an older version', async () => {
  const srv = await provider();
  try {
    const w = await page({ 'iptv.settings': { lang: 'en' }, 'iptv.account': { server: srv.base, username: '', password: '', m3u: srv.base + '/ok.m3u' } });
    await until(() => w.IPTV.screen === 'browse', 'browse');
    assert.strictEqual(w.IPTV.info.m3u, true);
    assert.strictEqual($(w, 'fServer').value, srv.base + '/ok.m3u');
    assert.match(w.localStorage.getItem('iptv.account'), /"v":2/);
    assert.strictEqual(JSON.parse(w.localStorage.getItem('iptv.accountId')), srv.base + '/ok.m3u|');
  } finally { srv.close(); }
});

test('key handler errors are logged; the wheel steps once per 150 ms; language', async () => {
  const w = await page(EN);
  const I = w.IPTV, K = I.K;
  I.browse = I.browse || {};
  I.browse.key = () => { throw new Error('boom'); };
  I.show('browse');
  key(w, K.OK);
  assert.match(I.diagLines[I.diagLines.length - 1], /ERROR key 13 on browse: boom$/);
  I.browse.key = (e) => { seen.push(e.keyCode); };
  const seen = [];
  key(w, 40);
  assert.deepStrictEqual(seen, [40], 'the next key is handled normally');

  I.show('login');
  for (let i = 0; i < 10; i++) {
    const e = new w.WheelEvent('wheel', { deltaY: 100, bubbles: true, cancelable: true });
    w.document.body.dispatchEvent(e);
  }
  assert.strictEqual(focused(w), 1);
  w.document.body.dispatchEvent(new w.WheelEvent('wheel', { deltaX: 100, bubbles: true, cancelable: true }));

  I.settings.lang = 'ar';
  I.app.applyLang();
  assert.strictEqual($(w, 'app').getAttribute('dir'), 'rtl');
  assert.strictEqual($(w, 'app').getAttribute('lang'), 'ar');
  assert.strictEqual($(w, 'fLogin').textContent, I.TEXT.ar.login);
  const st = w.IptvApp.state();
  assert.strictEqual(st.screen, 'login');
  assert.strictEqual(st.player, null);
});

test('support log reaches the host only once armed, in one batch, masked', async () => {
  const w = await page(EN);
  const I = w.IPTV;
  const sent = () => w.fetches.filter(([u]) => u === '/log').map(([, i]) => JSON.parse(i.body));
  I.diag('quiet line');
  await sleep(50);
  assert.deepStrictEqual(sent(), []);
  I.diag('failed GET http://h/live/bob/pass1/1.ts?username=bob&password=pass1');
  I.diag('after');
  await until(() => sent().length === 1, 'batch');
  const batch = sent()[0];
  assert.match(batch[0], /--- IPTV/);
  assert.deepStrictEqual(batch.slice(-3).map((l) => l.slice(9)), [
    'quiet line', 'failed GET http://h/live/***/***/1.ts?username=***&password=***', 'after',
  ]);
  assert.ok(batch.every((l) => l.indexOf('pass1') < 0 && l.indexOf('bob') < 0));
  I.diag('one more');
  I.diagFlush();
  assert.deepStrictEqual(sent()[1].map((l) => l.slice(9)), ['one more']);

  // opening the support information arms a quiet page with the whole log,
  // lines from before forwarding was installed included
  const w2 = await page(EN);
  w2.IPTV.diagLines.unshift('00:00:00 early line'); // never seen by the sink
  w2.IPTV.diag('quiet');
  w2.IPTV.diagFlush();
  const first = w2.fetches.filter(([u]) => u === '/log').map(([, i]) => JSON.parse(i.body));
  assert.deepStrictEqual(first.length, 1);
  assert.strictEqual(first[0][0], '00:00:00 early line');
  assert.match(first[0][1], /--- IPTV/);
  assert.strictEqual(first[0][first[0].length - 1].slice(9), 'quiet');
});
