'use strict';
// The account store in jsdom with the real scripts: the move of an older
// profile's one sign-in into the first account, the same server and user as
// one account, removing one account without touching another's data, and
// the backup's round trip and its refusals.
const test = require('node:test');
const assert = require('node:assert');
const { webcrypto } = require('node:crypto');
const { open, closeAll, plain } = require('./dom');

test.after(closeAll);

const SCRIPTS = ['brand.js', 'core.js', 'xtream.js', 'data.js', 'guide.js', 'accounts.js'];
function win(storage) {
  const w = open({ html: 'minimal', scripts: SCRIPTS, storage, url: 'http://127.0.0.1:9/', before: (x) => { Object.defineProperty(x, 'crypto', { value: webcrypto, configurable: true }); } });
  assert.deepStrictEqual(w.errors, []);
  return w;
}
const stored = (w, k) => JSON.parse(w.localStorage.getItem(k));
const eq = (a, b, msg) => assert.deepStrictEqual(plain(a), b, msg);

const DEMO = { server: 'http://panel.example:8080', username: 'demo', password: 'pw1' };
const OTHER = { server: 'http://panel.example:8080', username: 'other', password: 'pw2' };

test('first start after the version before: its sign-in becomes the first account with all its lists', () => {
  // the scrambled sign-in of that version, written by its own code
  const old = win();
  old.IPTV.saveAccount(DEMO);
  const account = stored(old, 'iptv.account');
  const lists = {
    'iptv.favs': [{ kind: 'live', id: 1, name: 'A' }], 'iptv.recent': [{ kind: 'live', id: 2 }],
    'iptv.resume': { 'vod:3': 120 }, 'iptv.continue': [{ kind: 'vod', id: 3, pos: 120, dur: 600 }],
    'iptv.watched': { 'vod:4': 1 }, 'iptv.last': { live: { kind: 'live', id: 2 }, cat_live: '7' },
  };
  const w = win({ ...lists, 'iptv.account': account, 'iptv.settings': { lang: 'en', guideUrls: ['http://g/x.xml'], agents: { k: 'UA' } },
    'iptv.mine': { any: { cats: {} } } });
  const I = w.IPTV, id = I.accounts.idOf(DEMO);
  eq(I.accounts.list().map((e) => [e.id, e.kind, e.server, I.accounts.label(e)]), [[id, 'xtream', 'http://panel.example:8080', 'demo']]);
  assert.strictEqual(I.accounts.current(), id);
  eq(I.accounts.account(id), DEMO);
  assert.doesNotMatch(w.localStorage.getItem('iptv.accounts'), /pw1/, 'the password stays scrambled');
  eq([I.favs, I.recent, I.resumeAt, I.cont, I.watched, I.last], Object.values(lists));
  for (const k of Object.keys(lists)) {
    assert.strictEqual(w.localStorage.getItem(k), null, k + ' moved');
    eq(stored(w, 'iptv.a.' + id + '.' + k.slice(5)), lists[k], k);
  }
  eq(I.settings.guides, { [id]: ['http://g/x.xml'] });
  assert.strictEqual(I.settings.guideUrls, undefined);
  eq(stored(w, 'iptv.mine'), { any: { cats: {} } }, 'others rely on it as it is');
  eq(I.settings.agents, { k: 'UA' });

  // a second start changes nothing more; a profile with no sign-in gets none
  const again = win(Object.fromEntries(Object.keys(w.localStorage).map((k) => [k, stored(w, k)])));
  eq(again.IPTV.favs, lists['iptv.favs']);
  eq(again.IPTV.accounts.list().length, 1);
  eq(win({ 'iptv.favs': lists['iptv.favs'] }).IPTV.accounts.list(), []);
});

test('the same server and user are one account; removing one keeps every other account\'s data', () => {
  const w = win();
  const I = w.IPTV, A = I.accounts;
  const rows = [
    [DEMO, true, 'new'],
    [OTHER, true, 'another user on the same server'],
    [{ ...DEMO, password: 'changed' }, false, 'same server and user, a new password'],
    [{ server: 'http://panel.example:8080', username: '', password: '', m3u: 'http://panel.example:8080/list.m3u' }, true, 'a playlist on that server'],
  ];
  for (const [acc, isNew, what] of rows) assert.strictEqual(A.save(acc), isNew, what);
  eq(A.list().map((e) => A.label(e)), ['demo', 'other', 'panel.example:8080']);
  eq(A.account(A.idOf(DEMO)).password, 'changed');
  A.rename(A.idOf(OTHER), '  Family\n ');
  eq(A.list()[1].name, 'Family');

  const d = A.idOf(DEMO), o = A.idOf(OTHER);
  for (const [id, acc] of [[d, DEMO], [o, OTHER]]) {
    w.Xtream.setAccount(acc);
    I.useAccountData(id);
    I.toggleFav({ kind: 'live', id: id, name: id });
    I.setCatHidden('live', '1', true);
  }
  I.settings.agents = { [d]: 'A', [o]: 'B' };
  I.settings.guides = { [d]: ['http://g/d'], [o]: ['http://g/o'] };
  A.setCurrent(o);
  A.remove(o);
  eq(A.list().map((e) => e.id).includes(o), false);
  assert.strictEqual(A.current(), '');
  assert.strictEqual(w.localStorage.getItem('iptv.a.' + o + '.favs'), null);
  eq(Object.keys(stored(w, 'iptv.mine')), [d]);
  eq([I.settings.agents, I.settings.guides], [{ [d]: 'A' }, { [d]: ['http://g/d'] }]);
  eq(stored(w, 'iptv.a.' + d + '.favs').map((f) => f.id), [d]);
});

// A profile with two accounts, favourites, an arrangement, settings and a
// lock, as a backup file's text.
async function exported(passwords, pass) {
  const w = win({ 'iptv.lock': { salt: 's', hash: 'h' } });
  const I = w.IPTV, A = I.accounts;
  A.save({ server: 'http://p', username: 'u', password: '', m3u: 'http://p/get.php?username=u&password=secret&type=m3u' });
  A.save(DEMO);
  w.Xtream.setAccount(DEMO);
  I.useAccountData(A.idOf(DEMO));
  I.toggleFav({ kind: 'vod', id: 9, name: 'Film' });
  I.setCatHidden('movies', '3', true);
  I.settings.clock = '12';
  I.saveSettings();
  const text = await new Promise((resolve, reject) => A.backupText(passwords, pass, (err, t) => (err ? reject(err) : resolve(t))));
  return text;
}

function readBack(w, text, pass) {
  return new Promise((resolve) => w.IPTV.accounts.readBackup(text, pass, (err, b) => resolve({ err, b })));
}

test('backup round trip into a clean profile: readable without passwords, wholly encrypted with them', async () => {
  const plainText = await exported(false);
  assert.ok(!/pw1|secret/.test(plainText), 'no password, none in a playlist link either');
  const locked = await exported(true, 'open sesame');
  assert.ok(!/demo|panel|Film/.test(locked), 'not even a user name');
  eq(Object.keys(JSON.parse(locked)).sort(), ['data', 'format', 'iv', 'salt', 'version']);

  for (const [text, pass, password] of [[plainText, null, ''], [locked, 'open sesame', 'pw1']]) {
    const w = win();
    const I = w.IPTV, A = I.accounts;
    const { err, b } = await readBack(w, text, pass);
    assert.strictEqual(err, null);
    assert.strictEqual(A.restore(b), 2);
    const id = A.idOf(DEMO);
    eq(A.account(id), { ...DEMO, password });
    eq(stored(w, 'iptv.a.' + id + '.favs').map((f) => f.name), ['Film']);
    eq(stored(w, 'iptv.mine')[id].cats.movies, ['3']);
    eq([I.settings.clock, stored(w, 'iptv.lock')], ['12', { salt: 's', hash: 'h' }]);
    // again: merged by account, nothing twice
    A.restore(b);
    eq([A.list().length, stored(w, 'iptv.a.' + id + '.favs').length], [2, 1]);
  }
});

test('backup refusals: damaged, newer, no or wrong passphrase change nothing', async () => {
  const plainText = await exported(false);
  const locked = await exported(true, 'right');
  const doc = JSON.parse(plainText), outer = JSON.parse(locked);
  const rows = [
    ['not JSON', plainText.slice(0, 30), null, 'damaged'],
    ['another file', '{"name":"x"}', null, 'damaged'],
    ['no accounts', JSON.stringify({ format: 'tavrin-backup', version: 1 }), null, 'damaged'],
    ['newer version', JSON.stringify({ ...doc, version: 2 }), null, 'newer'],
    ['newer, encrypted', JSON.stringify({ ...outer, version: 2 }), 'right', 'newer'],
    ['encrypted, no passphrase', locked, null, 'passphrase'],
    ['wrong passphrase', locked, 'wrong', 'wrong'],
    ['ciphertext changed', JSON.stringify({ ...outer, data: 'AAAA' + outer.data.slice(4) }), 'right', 'wrong'],
    ['salt not Base64', JSON.stringify({ ...outer, salt: '%%' }), 'right', 'damaged'],
  ];
  const w = win();
  for (const [what, text, pass, want] of rows) {
    const { err, b } = await readBack(w, text, pass);
    assert.deepStrictEqual([err, b], [want, undefined], what);
  }
  eq(w.IPTV.accounts.list(), []);
});
