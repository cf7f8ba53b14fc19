import { describe, expect, test } from 'vitest';
import { deepMergeMessages, flattenSection, resolveMessagePath, unflattenMessages } from './messageTree.js';

describe('unflattenMessages', () => {
  test.each([
    ['text then deeper key', { a: 'A', 'a.b': 'B' }, { a: { _self: 'A', b: 'B' } }],
    ['deeper key then text', { 'a.b': 'B', a: 'A' }, { a: { _self: 'A', b: 'B' } }],
    [
      'three levels with texts on the way',
      { 'x.y.z': 'Z', x: 'X', 'x.y': 'Y' },
      { x: { _self: 'X', y: { _self: 'Y', z: 'Z' } } },
    ],
    [
      'flat key replaces a text inside a namespace object',
      { ns: { inner: 'I' }, 'ns.inner': 'T' },
      { ns: { inner: 'T' } },
    ],
    ['flat key ends at a namespace object', { x: { y: { z: 'Z' } }, 'x.y': 'T' }, { x: { y: { z: 'Z', _self: 'T' } } }],
    [
      'flat key before the namespace object it ends at (shallow keys are placed first)',
      { 'x.y': 'T', x: { y: { z: 'Z' } } },
      { x: { y: { z: 'Z', _self: 'T' } } },
    ],
    [
      'deeper keys listed first still nest under a namespace given later',
      { 'n.a.b': 'B', 'n.a': 'A', n: { c: 'C' } },
      { n: { c: 'C', a: { _self: 'A', b: 'B' } } },
    ],
    [
      'flat key ending at a namespace given under a shorter key',
      { ns: { k: 'K' }, 'a.ns': 'x' },
      { ns: { k: 'K' }, a: { ns: 'x' } },
    ],
    ['object values are not split', { 'a.b': { 'c.d': 'E' } }, { a: { b: { 'c.d': 'E' } } }],
    ['same depth keeps input order, later replaces text', { 'k.a': '1', 'k.b': '2' }, { k: { a: '1', b: '2' } }],
    ['arrays and null taken as they are', { list: [1, 2], none: null }, { list: [1, 2], none: null }],
    ['not an object', 'text', {}],
    ['null', null, {}],
  ])('%s', (_name, input, expected) => {
    expect(unflattenMessages(input)).toEqual(expected);
  });

  test('the input table is not changed', () => {
    const input = { x: { y: { z: 'Z' } }, 'x.y': 'T', 'x.y.w': 'W' };
    unflattenMessages(input);
    expect(input.x).toEqual({ y: { z: 'Z' } });
  });

  test('prototype keys are skipped and Object.prototype stays untouched', () => {
    const hostile = JSON.parse(
      '{"__proto__": {"polluted": "yes"}, "__proto__.polluted2": "yes", "constructor.prototype.polluted3": "yes", "a.prototype": "p", "ok": "fine"}',
    );
    const tree = unflattenMessages(hostile);
    expect(tree).toEqual({ ok: 'fine' });
    expect({}.polluted).toBeUndefined();
    expect({}.polluted2).toBeUndefined();
    expect({}.polluted3).toBeUndefined();
    expect(Object.getPrototypeOf(tree)).toBe(Object.prototype);
  });
});

describe('deepMergeMessages', () => {
  test.each([
    ['top text wins', { a: 'base' }, { a: 'top' }, { a: 'top' }],
    ['empty top text wins', { a: 'base' }, { a: '' }, { a: '' }],
    ['null top wins', { a: 'base' }, { a: null }, { a: null }],
    ['objects merge', { n: { a: '1', b: '2' } }, { n: { b: 'B', c: 'C' } }, { n: { a: '1', b: 'B', c: 'C' } }],
    ['top object replaces base text', { n: 'text' }, { n: { a: '1' } }, { n: { a: '1' } }],
    ['top text replaces base object', { n: { a: '1' } }, { n: 'text' }, { n: 'text' }],
    ['arrays are replaced, not merged', { l: [1, 2] }, { l: [3] }, { l: [3] }],
    ['non-object top keeps base', { a: '1' }, 'x', { a: '1' }],
  ])('%s', (_name, base, top, expected) => {
    expect(deepMergeMessages(base, top)).toEqual(expected);
  });

  test('inputs are not changed', () => {
    const base = { n: { a: '1' } };
    const top = { n: { b: '2' } };
    deepMergeMessages(base, top);
    expect(base).toEqual({ n: { a: '1' } });
    expect(top).toEqual({ n: { b: '2' } });
  });

  test('prototype keys of either side are skipped', () => {
    const top = JSON.parse('{"__proto__": {"polluted": 1}, "constructor": {"prototype": {"polluted": 1}}}');
    const merged = deepMergeMessages({ __proto__: null, safe: 1 }, top);
    expect(merged).toEqual({ safe: 1 });
    expect({}.polluted).toBeUndefined();
  });
});

describe('flattenSection and resolveMessagePath', () => {
  test('flattens nested sections with the prefix', () => {
    expect(flattenSection({ a: 'A', n: { b: 'B', _self: 'S' }, l: ['x'] }, 'ext_demo')).toEqual({
      'ext_demo.a': 'A',
      'ext_demo.n.b': 'B',
      'ext_demo.n._self': 'S',
      'ext_demo.l': ['x'],
    });
  });

  const tree = {
    a: { b: 'nested', _self: 'self' },
    'flat.key': 'flat',
    ns: { 'inner.dotted': 'no' },
    obj: { only: { deeper: 'x' } },
  };
  test.each([
    ['a.b', 'nested'],
    ['a._self', 'self'],
    ['flat.key', 'flat'],
    ['a', null],
    ['obj.only', null],
    ['missing.path', null],
    ['constructor', null],
    ['toString', null],
    ['a.constructor', null],
    ['__proto__', null],
  ])('%s', (path, expected) => {
    expect(resolveMessagePath(tree, path)).toBe(expected);
  });
});
