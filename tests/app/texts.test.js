'use strict';
// Texts of both languages: the same keys, plain texts, the same placeholders,
// every key that an app/ script reads exists; t() and rtl().
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const { open, closeAll, APP } = require('./dom');

test.after(closeAll);

test('ar and en hold the same keys, as plain texts with the same placeholders', () => {
  const { TEXT } = open().IPTV;
  assert.deepStrictEqual(Object.keys(TEXT).sort(), ['ar', 'en']);
  const ar = Object.keys(TEXT.ar).sort();
  const en = Object.keys(TEXT.en).sort();
  assert.deepStrictEqual(ar, en);
  const holders = (s) => (s.match(/\{[A-Za-z0-9_]+\}/g) || []).sort().join();
  for (const k of en) {
    for (const lang of ['ar', 'en']) {
      const s = TEXT[lang][k];
      assert.strictEqual(typeof s, 'string', lang + '.' + k);
      assert.ok(s.trim().length > 0, lang + '.' + k + ' is empty');
      assert.ok(!/[<>&]/.test(s), lang + '.' + k + ' holds markup');
    }
    assert.strictEqual(holders(TEXT.ar[k]), holders(TEXT.en[k]), 'placeholders of ' + k);
    // texts that a value follows end the same way in both languages
    assert.strictEqual(/ $/.test(TEXT.ar[k]), / $/.test(TEXT.en[k]), 'trailing blank of ' + k);
  }
  assert.ok(/[\u0600-\u06ff]/.test(TEXT.ar.settings) && !/[\u0600-\u06ff]/.test(TEXT.en.settings));
});

test('texts given for both languages are exact', () => {
  const { TEXT } = open().IPTV;
  const rows = [
    ['home', 'Home', 'الرئيسية'], ['continueRow', 'Continue watching', 'كمّل المشاهدة'],
    ['loggingIn', 'Signing in…', 'جاري الدخول…'], ['errStatus', 'Account not active: ', 'الحساب مش شغال: '],
    ['exitNo', 'Stay', 'لأ، كمّل'], ['noEpg', 'No programme guide for this channel', 'مفيش جدول برامج للقناة دي'],
    ['hintsGrid', 'OK details · Red (F1) favorite · Yellow (F3) sort: '], ['nextIn', 'in {n} s · OK to play now'],
    ['backTo', 'To {t} ({d})'], ['contClearAsk', 'Remove all {n} from Continue watching?'], ['sortAz', 'A - Z'],
    ['ep', 'E'], ['s', 'S'], ['never', 'Unlimited'],
  ];
  for (const [k, en, ar] of rows) {
    assert.strictEqual(TEXT.en[k], en, k);
    if (ar) assert.strictEqual(TEXT.ar[k], ar, k);
  }
  const I = open().IPTV;
  assert.strictEqual(TEXT.en.errStatus + 'Pending', 'Account not active: Pending');
  assert.strictEqual(I.fill(TEXT.en.nextIn, { n: 7 }), 'in 7 s · OK to play now');
});

// On a PC the colour keys are F1-F4: a text that names a colour key names
// its F key right after it, in both languages, and every hint of the
// favourite, options, sort and last-channel keys names one.
test('every colour key named in a text names its F key too', () => {
  const { TEXT } = open().IPTV;
  const colours = [
    ['F1', /\bRed\b/g, /الأحمر/g], ['F2', /\bGreen\b/g, /الأخضر/g],
    ['F3', /\bYellow\b/g, /الأصفر/g], ['F4', /\bBlue\b/g, /الأزرق/g],
  ];
  for (const lang of ['en', 'ar']) {
    for (const k of Object.keys(TEXT[lang])) {
      const s = TEXT[lang][k];
      for (const [f, en, ar] of colours) {
        const re = lang === 'en' ? en : ar;
        re.lastIndex = 0;
        let m;
        while ((m = re.exec(s))) {
          assert.strictEqual(s.substr(m.index + m[0].length, 5), ' (' + f + ')', lang + '.' + k + ': ' + s);
        }
      }
    }
  }
  for (const k of ['hintsCont', 'hintsBrowse', 'hintsLiveList', 'hintsGrid', 'hintsSeries', 'hintsSeriesEmpty', 'hintsLive']) {
    for (const lang of ['en', 'ar']) assert.match(TEXT[lang][k], /\(F[1-4]\)/, lang + '.' + k);
  }
});

// Every text key read by an app/ script: `.t().key`, `.t()['key']`, and
// `alias.key` / `alias['key']` where the alias was set from `.t()`.
function usedKeys(src) {
  const keys = new Set();
  const add = (re) => { let m; while ((m = re.exec(src))) keys.add(m[1]); };
  add(/\bt\(\)\s*\.\s*([A-Za-z_$][\w$]*)/g);
  add(/\bt\(\)\s*\[\s*['"]([^'"]+)['"]\s*\]/g);
  add(/TEXT\.(?:ar|en)\.([A-Za-z_$][\w$]*)/g);
  const aliases = new Set();
  let m;
  const re = /([A-Za-z_$][\w$]*)\s*=\s*(?:[A-Za-z_$][\w$]*\.)*t\(\)(?!\s*[.[])/g;
  while ((m = re.exec(src))) aliases.add(m[1]);
  for (const a of aliases) {
    add(new RegExp('(?<![\\w$.])' + a.replace(/\$/g, '\\$') + '\\.([A-Za-z_$][\\w$]*)', 'g'));
    add(new RegExp('(?<![\\w$.])' + a.replace(/\$/g, '\\$') + '\\[\\s*[\'"]([^\'"]+)[\'"]\\s*\\]', 'g'));
  }
  return keys;
}

test('every text key that an app/ script reads exists in both languages', () => {
  const { TEXT } = open().IPTV;
  const files = fs.readdirSync(APP).filter((f) => f.endsWith('.js'));
  const missing = [];
  let seen = 0;
  for (const f of files) {
    for (const k of usedKeys(fs.readFileSync(path.join(APP, f), 'utf8'))) {
      seen++;
      if (!Object.prototype.hasOwnProperty.call(TEXT.en, k) || !Object.prototype.hasOwnProperty.call(TEXT.ar, k)) {
        missing.push(f + ': ' + k);
      }
    }
  }
  assert.deepStrictEqual(missing, []);
  assert.ok(seen > 0, 'the scan found the keys that core.js itself reads');
});

test('the key scan sees the usual ways of reading texts', () => {
  const src = [
    'var T = I.t(), h = "";', 'h += T.now + T["next"];', 'x = IPTV.t().loading;', 'y = I.t()[\'empty\'];',
    'var t2 = I.t(); t2.cancel;', 'X.T.notAText; oT.notEither;',
  ].join('\n');
  assert.deepStrictEqual([...usedKeys(src)].sort(), ['cancel', 'empty', 'loading', 'next', 'now']);
});

test('t() and rtl() follow the language setting', () => {
  const rows = [
    [undefined, 'ar', true],
    [{ lang: 'en' }, 'en', false],
    [{ lang: 'ar' }, 'ar', true],
    [{ lang: 'fr' }, 'ar', true],
    [{ lang: 'constructor' }, 'ar', true],
    [{ lang: null }, 'ar', true],
  ];
  for (const [settings, lang, rtl] of rows) {
    const I = open({ storage: settings ? { 'iptv.settings': settings } : {} }).IPTV;
    assert.strictEqual(I.t(), I.TEXT[lang], JSON.stringify(settings));
    assert.strictEqual(I.rtl(), rtl, JSON.stringify(settings));
  }
  const I = open().IPTV;
  I.settings.lang = 'en';
  assert.strictEqual(I.t().home, 'Home', 'read at every call');
  assert.strictEqual(I.rtl(), false);
});
