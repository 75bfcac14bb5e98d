'use strict';
// The page's scripts must run on old television browsers: every app/ script
// parses as ECMAScript 5, runs in strict mode as one function, and calls no
// library function that came later.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const acorn = require('acorn');
const { APP } = require('./dom');

const files = fs.readdirSync(APP).filter((f) => f.endsWith('.js')).sort();

// Methods that only later editions have; called on anything.
const LATE_METHODS = new Set(['includes', 'startsWith', 'endsWith', 'padStart', 'padEnd', 'repeat', 'find',
  'findIndex', 'findLast', 'findLastIndex', 'flat', 'flatMap', 'trimStart', 'trimEnd', 'codePointAt',
  'replaceAll', 'at', 'fromEntries', 'copyWithin']);
// Static functions of later editions.
const LATE_STATIC = {
  Object: ['assign', 'values', 'entries', 'fromEntries', 'is', 'getOwnPropertySymbols', 'setPrototypeOf'],
  Array: ['from', 'of'],
  Number: ['isNaN', 'isFinite', 'isInteger', 'isSafeInteger', 'parseFloat', 'parseInt', 'EPSILON'],
  String: ['fromCodePoint', 'raw'],
  Math: ['trunc', 'sign', 'log10', 'log2', 'hypot', 'cbrt', 'clz32', 'fround', 'imul', 'expm1', 'log1p'],
};
// Constructors and objects of later editions.
const LATE_GLOBALS = new Set(['Map', 'Set', 'WeakMap', 'WeakSet', 'Symbol', 'Proxy', 'Reflect', 'Promise']);

function walk(node, visit) {
  if (!node || typeof node.type !== 'string') return;
  visit(node);
  for (const key of Object.keys(node)) {
    const v = node[key];
    if (Array.isArray(v)) v.forEach((c) => walk(c, visit));
    else if (v && typeof v.type === 'string') walk(v, visit);
  }
}

function lateCalls(src) {
  const ast = acorn.parse(src, { ecmaVersion: 5, locations: true });
  const found = [];
  const at = (n, what) => found.push(n.loc.start.line + ': ' + what);
  walk(ast, (n) => {
    if (n.type === 'CallExpression' && n.callee.type === 'MemberExpression' && !n.callee.computed) {
      const name = n.callee.property.name;
      const obj = n.callee.object;
      if (LATE_METHODS.has(name)) at(n, '.' + name + '()');
      if (obj.type === 'Identifier' && LATE_STATIC[obj.name] && LATE_STATIC[obj.name].includes(name)) {
        at(n, obj.name + '.' + name + '()');
      }
    }
    if ((n.type === 'NewExpression' || n.type === 'CallExpression') && n.callee.type === 'Identifier' &&
        LATE_GLOBALS.has(n.callee.name)) {
      at(n, n.callee.name);
    }
    if (n.type === 'MemberExpression' && n.object.type === 'Identifier' &&
        (n.object.name === 'Reflect' || n.object.name === 'Symbol')) {
      at(n, n.object.name + '.');
    }
  });
  return found;
}

test('every app/ script parses as ECMAScript 5', () => {
  assert.ok(files.includes('core.js') && files.includes('brand.js'));
  const failed = [];
  for (const f of files) {
    try {
      acorn.parse(fs.readFileSync(path.join(APP, f), 'utf8'), { ecmaVersion: 5 });
    } catch (e) {
      failed.push(f + ': ' + e.message);
    }
  }
  assert.deepStrictEqual(failed, []);
});

test('no app/ script calls a library function of a later edition', () => {
  const found = [];
  for (const f of files) {
    for (const hit of lateCalls(fs.readFileSync(path.join(APP, f), 'utf8'))) found.push(f + ':' + hit);
  }
  assert.deepStrictEqual(found, []);
});

test('every app/ script is one strict function that runs once', () => {
  const odd = [];
  for (const f of files) {
    const ast = acorn.parse(fs.readFileSync(path.join(APP, f), 'utf8'), { ecmaVersion: 5 });
    const body = ast.body;
    const call = body.length === 1 && body[0].type === 'ExpressionStatement' ? body[0].expression : null;
    const fn = call && call.type === 'CallExpression' ? call.callee : null;
    const strict = fn && fn.type === 'FunctionExpression' && fn.body.body.length > 0 &&
      fn.body.body[0].type === 'ExpressionStatement' && fn.body.body[0].directive === 'use strict';
    if (!strict) odd.push(f);
  }
  assert.deepStrictEqual(odd, []);
});

test('the checker itself catches later syntax and calls', () => {
  const bad = ['let a = 1;', 'const f = () => 1;', 'class A {}', 'var s = `t`;', 'for (var x of y) {}',
    'var {a} = b;', 'function f(a = 1) {}', 'var o = {a, b};', 'async function f() {}'];
  for (const src of bad) assert.throws(() => acorn.parse(src, { ecmaVersion: 5 }), src);
  assert.deepStrictEqual(lateCalls([
    'a.includes(b);', 's.startsWith("x");', 'Object.assign({}, b);', 's.padStart(2, "0");', 'Array.from(x);',
    'list.find(f);', 'new Map();', 'Number.isNaN(x);', 'a.indexOf(b); Object.keys(o); Array.isArray(a);',
  ].join('\n')), ['1: .includes()', '2: .startsWith()', '3: Object.assign()', '4: .padStart()',
    '5: Array.from()', '6: .find()', '7: Map', '8: Number.isNaN()']);
});
