'use strict';
// The page shell and its style sheet: every element the scripts look up, the
// script order, the icon, and the style rules that old television browsers
// and the right-to-left layout depend on.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const { open, closeAll, pageScripts, APP } = require('./dom');

test.after(closeAll);

const CSS = fs.readFileSync(path.join(APP, 'style.css'), 'utf8');

// Rules of the style sheet as { sel: [selectors], decls: [[prop, value]] };
// keyframes are returned apart.
function parseCss(text) {
  const frames = [];
  let css = text.replace(/\/\*[\s\S]*?\*\//g, '');
  css = css.replace(/@(-webkit-)?keyframes\s+([\w-]+)\s*\{(?:[^{}]*\{[^{}]*\})*[^{}]*\}/g, (m, p, name) => {
    frames.push(name);
    return '';
  });
  const rules = [];
  const re = /([^{}]+)\{([^{}]*)\}/g;
  let m;
  while ((m = re.exec(css))) {
    const decls = [];
    for (const d of m[2].split(';')) {
      const i = d.indexOf(':');
      if (i > 0) decls.push([d.slice(0, i).trim(), d.slice(i + 1).trim()]);
    }
    rules.push({ sel: m[1].trim().split(',').map((s) => s.trim().replace(/\s+/g, ' ')), decls });
  }
  return { rules, frames };
}

const IDS = [
  'app', 'login', 'lServer', 'fServer', 'lUser', 'fUser', 'lPass', 'fPass', 'fLogin', 'loginMsg', 'loginHint',
  'loginTitle', 'browse', 'top', 'title', 'clockBox', 'clock', 'date', 'cats', 'kbd', 'content', 'items',
  'homePane', 'dash', 'contRow', 'searchPane', 'sr-live', 'sr-vod', 'sr-series', 'settingsPane', 'contentMsg',
  'side', 'infoBar', 'hints', 'movie', 'mBack', 'mPoster', 'mTitle', 'mMeta', 'mPlot', 'mCast', 'mBtns',
  'seriesPage', 'sBack', 'sCover', 'sInfo', 'sTitle', 'sMeta', 'sPlot', 'sBtns', 'sSeasons', 'epTitle',
  'sEpisodes', 'sHints', 'player', 'video', 'spinner', 'osd', 'ctrl', 'zap', 'zapHead', 'zapList', 'zapHint',
  'menu', 'nextCard', 'numBox', 'epg', 'epgHead', 'epgInfo', 'epgRuler', 'epgRows', 'epgNow', 'epgHint', 'guideBox',
  'guideCap', 'fGuide', 'guideKeys', 'exitBox',
  'exitTitle', 'exitYes', 'exitNo', 'pinBox', 'pinTitle', 'pinDigits', 'pinMsg', 'pinPad', 'pinKeys', 'toast',
];

test('page head, root and the order of scripts', () => {
  const w = open({ scripts: [] });
  const doc = w.document;
  assert.strictEqual(doc.characterSet, 'UTF-8');
  assert.strictEqual(doc.title, 'Tavrin IPTV');
  const icon = doc.querySelector('link[rel="icon"]');
  assert.strictEqual(icon.getAttribute('href'), 'tavrin-icon-256.png?v=2');
  assert.strictEqual(doc.querySelector('link[rel="stylesheet"]').getAttribute('href'), 'style.css');
  const png = fs.readFileSync(path.join(APP, 'tavrin-icon-256.png'));
  assert.strictEqual(png.toString('latin1', 1, 4), 'PNG');
  assert.deepStrictEqual([png.readUInt32BE(16), png.readUInt32BE(20)], [256, 256]);
  assert.match(fs.readFileSync(path.join(APP, 'tavrin-icon.svg'), 'utf8'), /#6d28d9/);

  const app = doc.getElementById('app');
  assert.strictEqual(app.parentNode, doc.body);
  assert.deepStrictEqual([app.getAttribute('dir'), app.getAttribute('lang')], ['rtl', 'ar']);
  assert.deepStrictEqual(pageScripts(), ['brand.js', '/lib/hls.min.js', '/lib/mpegts.js', 'pc.js', 'core.js',
    'xtream.js', 'data.js', 'lock.js', 'catchup.js', 'guide.js', 'accounts.js', 'vlist.js', 'hrow.js', 'keyboard.js', 'browse.js', 'details.js', 'player.js',
    'player-menus.js', 'player-live.js', 'guide-grid.js', 'app.js']);
  const scripts = [...doc.querySelectorAll('script')];
  assert.ok(scripts.every((s) => s.parentNode === doc.body && !s.async && !s.defer), 'ordinary scripts at the end of the body');
  assert.strictEqual(doc.body.lastElementChild, scripts[scripts.length - 1]);
  for (const s of pageScripts().filter((n) => !n.startsWith('/') && n !== 'app.js' && !/^(pc|xtream|data)\.js$/.test(n))) {
    assert.ok(fs.existsSync(path.join(APP, s)), s + ' exists');
  }
});

test('every element the scripts use exists, in place, hidden at start', () => {
  const doc = open({ scripts: [] }).document;
  const $ = (id) => doc.getElementById(id);
  for (const id of IDS) {
    assert.ok($(id), id);
    assert.strictEqual(doc.querySelectorAll('[id="' + id + '"]').length, 1, id + ' is unique');
  }
  const order = [...$('app').children].map((e) => e.id);
  assert.deepStrictEqual(order, ['login', 'chooser', 'browse', 'movie', 'seriesPage', 'player', 'epg', 'guideBox', 'exitBox', 'pinBox', 'toast']);
  for (const id of order) assert.strictEqual($(id).hidden, true, id + ' starts hidden');
  for (const id of ['kbd', 'homePane', 'contRow', 'searchPane', 'sr-live', 'sr-vod', 'sr-series', 'settingsPane',
    'contentMsg', 'side', 'infoBar', 'spinner', 'osd', 'ctrl', 'zap', 'menu', 'nextCard', 'numBox']) {
    assert.strictEqual($(id).hidden, true, id + ' starts hidden');
  }
  assert.strictEqual($('infoBar').textContent, '');

  // sign-in card
  const card = doc.querySelector('#login > .login-card');
  assert.ok(card.querySelector('.brand.big > .brand-mark + .brand-name'));
  // the password is a text field drawn as dots: a password field makes the browser offer to save it
  const fields = [['lServer', 'fServer', 'text'], ['lUser', 'fUser', 'text'], ['lPass', 'fPass', 'text']];
  for (const [cap, input, type] of fields) {
    const label = $(cap).parentNode;
    assert.strictEqual(label.tagName, 'LABEL');
    assert.ok(label.classList.contains('field'));
    assert.strictEqual($(input).parentNode, label);
    assert.strictEqual($(input).type, type);
    assert.strictEqual($(input).getAttribute('dir'), 'ltr');
    assert.strictEqual($(input).getAttribute('autocomplete'), 'off');
  }
  assert.strictEqual($('fServer').getAttribute('spellcheck'), 'false');
  assert.strictEqual($('fUser').getAttribute('spellcheck'), 'false');
  assert.ok($('fLogin').parentNode.matches('.field.button'));
  assert.strictEqual($('fLogin').tagName, 'BUTTON');

  // browse screen
  assert.ok(doc.querySelector('#browse > #top > .brand > .brand-mark + .brand-name'));
  assert.strictEqual($('clock').parentNode.id, 'clockBox');
  assert.strictEqual($('date').parentNode.id, 'clockBox');
  for (const id of ['items', 'homePane', 'searchPane', 'settingsPane', 'contentMsg']) assert.strictEqual($(id).parentNode.id, 'content');
  for (const [id, kind, parent] of [['contRow', 'k-wide', 'homePane'], ['sr-live', 'k-tile', 'searchPane'],
    ['sr-vod', 'k-poster', 'searchPane'], ['sr-series', 'k-poster', 'searchPane']]) {
    const el = $(id);
    assert.ok(el.classList.contains('hrow-wrap') && el.classList.contains(kind), id);
    assert.strictEqual(el.parentNode.id, parent);
    assert.deepStrictEqual([...el.children].map((c) => c.className), ['hrow-title', 'hrow'], id);
  }
  assert.strictEqual($('dash').parentNode.id, 'homePane');

  // details pages: text that may mix scripts takes its own direction
  for (const id of ['mTitle', 'mMeta', 'mPlot', 'mCast', 'sTitle', 'sMeta', 'sPlot']) {
    assert.strictEqual($(id).getAttribute('dir'), 'auto', id);
  }
  assert.ok($('sPlot').matches('.dplot.short'));
  assert.ok($('mBack').matches('.backdrop') && $('sBack').matches('.backdrop'));
  assert.ok($('mPoster').matches('.dposter') && $('sCover').matches('.dposter'));

  // player
  assert.strictEqual($('video').tagName, 'VIDEO');
  assert.ok($('video').autoplay);
  assert.strictEqual($('spinner').children.length, 1);
  assert.ok($('osd').matches('.ppanel') && $('ctrl').matches('.ppanel'));
  assert.deepStrictEqual([...$('zap').children].map((c) => c.id), ['zapHead', 'zapList', 'zapHint']);

  // exit question
  assert.ok(doc.querySelector('#exitBox > .exit-card > #exitTitle + .exit-btns > #exitYes + #exitNo'));
});

test('style sheet: nothing that slow television browsers lack', () => {
  const { rules, frames } = parseCss(CSS);
  const text = CSS.replace(/\/\*[\s\S]*?\*\//g, '');
  for (const bad of [/box-shadow/, /text-shadow/, /transition/, /var\(/, /(^|[;{\s])--[\w-]+\s*:/, /display:\s*grid/,
    /grid-template/, /@import/, /\boutline:\s*(?![0n\s])/]) {
    assert.ok(!bad.test(text), 'uses ' + bad);
  }
  assert.deepStrictEqual([...new Set(frames)], ['spin'], 'one animation');
  const animated = rules.filter((r) => r.decls.some(([p]) => /animation/.test(p))).map((r) => r.sel.join());
  assert.deepStrictEqual(animated, ['#spinner > div']);
  const hidden = rules.find((r) => r.sel.includes('[hidden]'));
  assert.ok(hidden && hidden.decls.some(([p, v]) => p === 'display' && v === 'none !important'));

  // gradients: plain colour, then the prefixed older form, then the standard one
  for (const r of rules) {
    const bg = r.decls.filter(([p]) => p === 'background').map(([, v]) => v);
    if (!bg.some((v) => /gradient/.test(v))) continue;
    assert.strictEqual(bg.length, 3, r.sel.join());
    assert.match(bg[0], /^#[0-9a-f]{3,6}$/i, r.sel.join());
    assert.match(bg[1], /^-webkit-linear-gradient\(-45deg,/, r.sel.join());
    assert.match(bg[2], /^linear-gradient\(135deg,/, r.sel.join());
  }
});

test('style sheet: colours of the palette roles and the overlay layers', () => {
  const { rules } = parseCss(CSS);
  const values = (sel, prop) => rules.filter((r) => r.sel.includes(sel))
    .flatMap((r) => r.decls.filter(([p]) => p === prop).map(([, v]) => v));
  const rows = [
    ['#cats', 'background', '#0d1830'], ['#side', 'background', '#0d1830'], ['.srow', 'background', '#0d1830'],
    ['.login-card', 'background', '#0f1a33'], ['#menu', 'background', '#0f1a33'], ['#toast', 'background', '#0f1a33'],
    ['#nextCard', 'background', '#0f1a33'], ['.kbd-key', 'background', '#13203d'], ['.dtile', 'background', '#13203d'],
    ['.field', 'background', '#16233f'], ['.dbtn', 'background', '#16233f'], ['.season', 'background', '#16233f'],
    ['.mopt', 'background', '#16233f'], ['#zap', 'background', '#0a1226'], ['.mopt.sel', 'color', '#5fd38b'],
    ['.sopt.danger', 'color', '#ff8a8a'], ['.sopt.danger.focused', 'background', '#d93a3a'],
    ['.osd-behind', 'background', '#e53935'], ['.brand-mark.mark-tavrin', 'background', '#6d28d9'],
    ['#exitBox', 'background', 'rgba(3, 6, 15, 0.75)'], ['#sheet', 'background', 'rgba(3, 6, 15, 0.78)'],
    ['.ppanel', 'background', 'rgba(6, 11, 25, 0.88)'], ['.bshade', 'background', 'rgba(6, 11, 25, 0.55)'],
    ['#toast', 'z-index', '50'], ['#exitBox', 'z-index', '60'], ['#sheet', 'z-index', '70'],
  ];
  const wrong = rows.filter(([sel, prop, want]) => !values(sel, prop).includes(want))
    .map(([sel, prop, want]) => sel + ' ' + prop + ': ' + want + ' (has ' + values(sel, prop).join() + ')');
  assert.deepStrictEqual(wrong, []);
});

test('style sheet: the classes that scripts set have rules', () => {
  const { rules } = parseCss(CSS);
  const selectors = rules.flatMap((r) => r.sel).join('\n');
  const classes = ['focused', 'current', 'playing', 'seen', 'main', 'on', 'action', 'danger', 'kbd-on', 'tall',
    'tab-home', 'tab-live', 'tab-settings', 'ar-fill', 'ar-zoom', 'mark-tavrin', 'brand-mark', 'brand-name',
    'vlist', 'vlist-inner', 'vcell', 'cat', 'row', 'ep', 'cell', 'hcell', 'hrow-strip', 'wmore', 'dash-row',
    'dtile', 'big', 'small', 'dico', 'dlabel', 'dsub', 'srow', 'slabel', 'svalue', 'kbd-box', 'kbd-text',
    'kbd-caret', 'kbd-keys', 'kbd-row', 'kbd-key', 'kbd-act', 'span1', 'span2', 'dbtn', 'season', 'osd-head',
    'osd-num', 'osd-logo', 'osd-name', 'osd-star', 'osd-behind', 'osd-clock', 'osd-epg', 'c-prog', 'c-cur',
    'c-bar', 'c-fill', 'c-mark', 'c-tip', 'c-tot', 'c-btns', 'cbtn', 'c-hint', 'mopt', 'sopt', 'epg-row',
    'epg-label', 'epg-time', 'epg-title', 'epg-bar', 'next'];
  const missing = classes.filter((c) => !new RegExp('\\.' + c + '(?![\\w-])').test(selectors));
  // kbd-keys needs no rule of its own: its rows lay themselves out
  assert.deepStrictEqual(missing, ['kbd-keys']);
});

test('style sheet: every left or right rule is mirrored for right to left', () => {
  const { rules } = parseCss(CSS);
  // Direction-neutral on purpose: these sit inside boxes that are always
  // written left to right, or are centred by their own numbers.
  const EXEMPT = new Set(['.brand-mark', '.field input', '.c-tot', '.c-mark', '.c-tip', '#spinner > div']);
  const px = (v) => (v === '0' ? 0 : /^-?\d+(\.\d+)?px$/.test(v || '') ? parseFloat(v) : null);
  const sides = (d) => {
    const hits = [];
    if (d.direction === 'ltr') return hits;
    for (const p of ['left', 'right']) {
      if (d[p] === undefined || d[p] === 'auto') continue;
      const other = d[p === 'left' ? 'right' : 'left'];
      const L = px(d[p]);
      const W = px(d.width);
      if (other === d[p]) continue;
      if (L === 0 && (d.width === '100%' || W === 1920)) continue;
      if (L !== null && W !== null && 2 * L + W === 1920) continue;
      hits.push(p);
    }
    for (const b of ['margin', 'padding', 'border']) {
      for (const [p, o] of [[b + '-left', b + '-right'], [b + '-right', b + '-left']]) {
        if (d[p] !== undefined && d[p] !== d[o]) hits.push(p);
      }
      const v = (d[b] || '').split(/\s+/);
      if (v.length === 4 && v[1] !== v[3]) hits.push(b);
    }
    if (/^(left|right)$/.test(d['text-align'] || '')) hits.push('text-align');
    if (d.float) hits.push('float');
    return hits;
  };
  const RTL = '#app[dir="rtl"] ';
  const mirrored = new Set(rules.flatMap((r) => r.sel).filter((s) => s.startsWith(RTL)).map((s) => s.slice(RTL.length)));
  const unmirrored = [];
  for (const r of rules) {
    const d = Object.fromEntries(r.decls);
    const hits = sides(d);
    if (!hits.length) continue;
    for (const s of r.sel) {
      if (s.includes('[dir="rtl"]') || EXEMPT.has(s) || mirrored.has(s)) continue;
      unmirrored.push(s + ' (' + hits.join(', ') + ')');
    }
  }
  assert.deepStrictEqual(unmirrored, []);
  // and the mirrored rules name elements that exist in the left-to-right form
  const plain = new Set(rules.flatMap((r) => r.sel).filter((s) => !s.includes('[dir=')));
  const orphans = [...mirrored].filter((s) => !plain.has(s));
  assert.deepStrictEqual(orphans, []);
});
