'use strict';
// The parental lock's keeping of the PIN and its wait after wrong PINs, with
// the real scripts in jsdom and Node's WebCrypto in place of the browser's.
const test = require('node:test');
const assert = require('node:assert');
const http = require('node:http');
const { webcrypto } = require('node:crypto');
const { open, closeAll } = require('./dom');

test.after(closeAll);

function page(storage) {
  return open({
    html: 'minimal',
    scripts: ['brand.js', 'core.js', 'xtream.js', 'data.js', 'lock.js'],
    storage,
    before: (w) => Object.defineProperty(w, 'crypto', { value: webcrypto, configurable: true }),
  });
}

test('the PIN kept as a salted PBKDF2 hash: same PIN and salt agree, another salt or PIN does not, no PIN in the record', async () => {
  const L = page().IPTV.lock;
  const salt = Buffer.alloc(16, 7).toString('base64');
  const other = Buffer.alloc(16, 8).toString('base64');
  const a = await L.hash('2580', salt, 1000);
  assert.strictEqual(await L.hash('2580', salt, 1000), a, 'same PIN and salt');
  assert.notStrictEqual(await L.hash('2580', other, 1000), a, 'another salt');
  assert.notStrictEqual(await L.hash('2581', salt, 1000), a, 'another PIN');
  assert.notStrictEqual(await L.hash('2580', salt, 1001), a, 'other rounds');
  // the standard derivation, so that a stored lock reads the same anywhere
  const key = await webcrypto.subtle.importKey('raw', Buffer.from('2580'), 'PBKDF2', false, ['deriveBits']);
  const bits = await webcrypto.subtle.deriveBits({ name: 'PBKDF2', hash: 'SHA-256', salt: Buffer.from(salt, 'base64'), iterations: 1000 }, key, 256);
  assert.strictEqual(a, Buffer.from(bits).toString('base64'));

  const r = await L.make('2580');
  const r2 = await L.make('2580');
  assert.deepStrictEqual(Object.keys(r).sort(), ['hash', 'iter', 'salt', 'v']);
  assert.strictEqual(r.v, 1);
  assert.strictEqual(r.iter, 100000);
  assert.strictEqual(Buffer.from(r.salt, 'base64').length, 16);
  assert.strictEqual(Buffer.from(r.hash, 'base64').length, 32);
  assert.notStrictEqual(r.salt, r2.salt, 'a salt of its own each time');
  assert.ok(!JSON.stringify(r).includes('2580'));
  assert.strictEqual(await L.check(r, '2580'), true);
  assert.strictEqual(await L.check(r, '0852'), false);
  assert.strictEqual(await L.check(r2, '2580'), true);
});

test('a stored lock read safely: damaged values count as no PIN', () => {
  const good = { v: 1, salt: 'c2FsdA==', iter: 100000, hash: 'aGFzaA==' };
  const cases = [
    ['good', good, true],
    ['good with a wait', Object.assign({ until: 5, fails: 2 }, good), true],
    ['another version', Object.assign({}, good, { v: 2 }), false],
    ['no salt', Object.assign({}, good, { salt: '' }), false],
    ['salt not base64', Object.assign({}, good, { salt: 'not base64!' }), false],
    ['hash of odd type', Object.assign({}, good, { hash: 5 }), false],
    ['rounds as text', Object.assign({}, good, { iter: '100000' }), false],
    ['too few rounds', Object.assign({}, good, { iter: 1 }), false],
    ['a list', [good], false],
    ['text', 'on', false],
  ];
  for (const [what, v, on] of cases) {
    const w = page({ 'iptv.lock': v });
    assert.strictEqual(w.IPTV.lock.on(), on, what);
  }
  assert.strictEqual(page({ 'iptv.lock': 'not json' }).IPTV.lock.on(), false, 'not json');
  assert.strictEqual(page().IPTV.lock.on(), false, 'nothing stored');
});

test('five wrong PINs in a row start a wait of 60 s; it counts down, ends, and is never longer after a clock set back', () => {
  const L = page().IPTV.lock;
  const t0 = 1e12;
  let r = { v: 1, salt: 's', iter: 1000, hash: 'h' };
  // [case, wrong PIN at (ms after t0) or null, seconds to wait at (ms), want]
  const steps = [
    ['first wrong', 0, 0, 0],
    ['second', 1000, 1000, 0],
    ['third', 2000, 2000, 0],
    ['fourth', 3000, 3000, 0],
    ['fifth starts the wait', 4000, 4000, 60],
    ['a second later', null, 5000, 59],
    ['half a second before the end', null, 63500, 1],
    ['at the end', null, 64000, 0],
    ['a wrong PIN after it counts from one again', 70000, 70000, 0],
  ];
  for (const [what, wrong, at, want] of steps) {
    if (wrong !== null) r = L.afterWrong(r, t0 + wrong);
    assert.strictEqual(L.waitLeft(r, t0 + at), want, what);
  }
  assert.strictEqual(r.fails, 1);
  assert.ok(!('until' in r));
  const odd = [
    ['until far ahead (clock set back)', { until: t0 + 3600e3 }, 60],
    ['until as text', { until: String(t0 + 5000) }, 0],
    ['no until', {}, 0],
    ['no record', null, 0],
  ];
  for (const [what, rec, want] of odd) assert.strictEqual(L.waitLeft(rec, t0), want, what);
  // four wrong kept in storage (a reload between): the next is the fifth
  const kept = L.parse({ v: 1, salt: 'c2FsdA==', iter: 1000, hash: 'aGFzaA==', fails: 4 });
  assert.strictEqual(L.waitLeft(L.afterWrong(kept, t0), t0), 60);
});

test('the dialog: change asks the current PIN, a right PIN opens the session, forced asks still ask, off asks the PIN', async () => {
  const w = open({
    html: 'page',
    scripts: ['brand.js', 'core.js', 'xtream.js', 'data.js', 'lock.js'],
    storage: { 'iptv.settings': { lang: 'en' } },
    before: (win) => Object.defineProperty(win, 'crypto', { value: webcrypto, configurable: true }),
  });
  const I = w.IPTV;
  const L = I.lock;
  L.init();
  const $ = (id) => w.document.getElementById(id);
  const type = (s) => { for (const ch of s) L.key({ keyCode: ch.charCodeAt(0), preventDefault() {} }); };
  const shown = () => !$('pinBox').hidden;
  async function until(f, what) {
    for (let i = 0; i < 400 && !f(); i++) await new Promise((r) => setTimeout(r, 5));
    assert.ok(f(), what);
  }
  w.localStorage.setItem('iptv.lock', JSON.stringify(await L.make('1357')));
  L.load();
  let done = 0;

  L.change(() => done++);
  assert.strictEqual($('pinTitle').textContent, 'Enter the current PIN');
  type('2468');
  await until(() => $('pinMsg').textContent === 'Wrong PIN', 'wrong current PIN');
  type('1357');
  await until(() => $('pinTitle').textContent === 'Choose a PIN of 4 digits', 'right current PIN');
  type('2468');
  assert.strictEqual($('pinTitle').textContent, 'Type the new PIN again');
  type('2468');
  await until(() => done === 1 && !shown(), 'changed');
  const kept = L.parse(JSON.parse(w.localStorage.getItem('iptv.lock')));
  assert.ok(!('fails' in kept), 'the right PIN ends the count of wrong ones');
  assert.strictEqual(await L.check(kept, '2468'), true);

  // a change closes the session; a right PIN opens it for what follows
  L.ask(() => done++);
  assert.ok(shown());
  type('2468');
  await until(() => done === 2 && !shown(), 'opened');
  L.ask(() => done++);
  assert.strictEqual(done, 3, 'asked no more');
  L.ask(() => done++, true);
  assert.ok(shown(), 'a forced ask asks');
  L.key({ keyCode: I.K.ESC, preventDefault() {} });
  assert.ok(!shown() && done === 3, 'Back runs nothing');

  // a wrong PIN with Back before its answer counts all the same
  L.ask(() => done++, true);
  type('9999');
  L.key({ keyCode: I.K.ESC, preventDefault() {} });
  await until(() => L.parse(JSON.parse(w.localStorage.getItem('iptv.lock'))).fails === 1, 'counted after Back');
  assert.strictEqual(done, 3);

  L.off(() => done++);
  type('1357');
  await until(() => $('pinMsg').textContent === 'Wrong PIN', 'the old PIN is no more');
  type('2468');
  await until(() => done === 4 && !shown(), 'off');
  assert.strictEqual(L.on(), false);
  assert.strictEqual(w.localStorage.getItem('iptv.lock'), null);
  let ran = false;
  L.ask(() => { ran = true; }, true);
  assert.ok(ran && !shown(), 'without a PIN nothing asks');
});

test('a channel of an adult category without a flag of its own asks also before the categories were ever opened', async () => {
  let asked = 0;
  const server = http.createServer((req, res) => {
    res.setHeader('Access-Control-Allow-Origin', '*');
    const action = new URL(req.url, 'http://x').searchParams.get('action');
    if (action === 'get_live_categories') asked++;
    res.end(JSON.stringify(action === 'get_live_categories' ? [{ category_id: '1', category_name: 'News' }, { category_id: '5', category_name: 'Adult 18+' }] : []));
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  try {
    const w = open({
      html: 'page',
      scripts: ['brand.js', 'core.js', 'xtream.js', 'data.js', 'lock.js'],
      url: 'http://127.0.0.1:9/',
      before: (win) => Object.defineProperty(win, 'crypto', { value: webcrypto, configurable: true }),
    });
    const I = w.IPTV;
    const L = I.lock;
    L.init();
    w.Xtream.setAccount({ server: 'http://127.0.0.1:' + server.address().port, username: 'u', password: 'p' });
    w.localStorage.setItem('iptv.lock', JSON.stringify(await L.make('1357')));
    L.load();
    const shown = () => !w.document.getElementById('pinBox').hidden;
    const played = [];
    const play = (item) => { if (!L.stops('live', item, () => play(item))) played.push(item.id); };
    play({ kind: 'live', id: 9, cat: '5', name: 'Plain name' });
    for (let i = 0; i < 400 && !shown(); i++) await new Promise((r) => setTimeout(r, 5));
    assert.ok(shown(), 'asked once the categories came');
    L.key({ keyCode: I.K.ESC, preventDefault() {} });
    play({ kind: 'live', id: 1, cat: '1', name: 'News 24' });
    assert.deepStrictEqual(played, [1], 'another category plays at once, the adult one not at all');
    assert.strictEqual(asked, 1);
  } finally {
    server.close();
  }
});

test('Continue watching keeps what the lock judges a film by: its category and the provider\'s adult flag', () => {
  const w = page();
  const I = w.IPTV;
  I.adultCats['movies:14'] = true;
  I.savePos({ kind: 'vod', id: 1, name: 'Plain', ext: 'mp4', cat: '14' }, 600, 5400);
  I.savePos({ kind: 'vod', id: 2, name: 'Plain', ext: 'mp4', cat: '10', adult: true }, 600, 5400);
  I.savePos({ kind: 'vod', id: 3, name: 'Plain', ext: 'mp4', cat: '10', adult: false }, 600, 5400);
  const kept = JSON.parse(w.localStorage.getItem('iptv.continue'));
  assert.deepStrictEqual(kept.map((e) => [e.id, I.itemLocked('movies', e)]), [[3, false], [2, true], [1, true]]);
});
