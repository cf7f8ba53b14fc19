// Pure helpers that build and merge message trees. Tables come from the workspace
// server as well as from the bundle, so keys that would reach an object's prototype
// ("__proto__", "constructor", "prototype") are skipped wherever a tree is written.

const UNSAFE_SEGMENTS = new Set(['__proto__', 'constructor', 'prototype']);

export function isPlainObject(value) {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

function isUnsafeKey(key) {
  return UNSAFE_SEGMENTS.has(key);
}

function hasOwn(obj, key) {
  return Object.prototype.hasOwnProperty.call(obj, key);
}

// A deep copy of plain objects (arrays and texts are kept), without prototype keys.
function cloneTree(value) {
  if (!isPlainObject(value)) return value;
  const out = {};
  for (const key of Object.keys(value)) {
    if (!isUnsafeKey(key)) out[key] = cloneTree(value[key]);
  }
  return out;
}

function segmentCount(key) {
  return key.split('.').length;
}

// Turns a table with flat dotted keys into a nested tree. A text that is also the
// prefix of deeper keys is kept under `_self`. Keys with fewer segments are placed
// first (a stable sort keeps the input order among equals); values are taken as they are.
export function unflattenMessages(table) {
  const tree = {};
  if (!isPlainObject(table)) return tree;
  const keys = Object.keys(table)
    .map((key, index) => ({ key, index, depth: segmentCount(key) }))
    .sort((a, b) => a.depth - b.depth || a.index - b.index)
    .map((entry) => entry.key);

  for (const key of keys) {
    const segments = key.split('.');
    if (segments.some(isUnsafeKey)) continue;
    let node = tree;
    for (let i = 0; i < segments.length - 1; i += 1) {
      const seg = segments[i];
      if (!hasOwn(node, seg) || node[seg] === null || typeof node[seg] !== 'object') {
        node[seg] = hasOwn(node, seg) && node[seg] !== undefined && node[seg] !== null ? { _self: node[seg] } : {};
      }
      node = node[seg];
    }
    const last = segments[segments.length - 1];
    const value = cloneTree(table[key]);
    if (hasOwn(node, last) && node[last] !== null && typeof node[last] === 'object') {
      node[last]._self = value;
    } else {
      node[last] = value;
    }
  }
  return tree;
}

// A new object with base's own properties, then top's: objects on both sides merge,
// anything else from top wins (texts, arrays, null, empty texts).
export function deepMergeMessages(base, top) {
  const out = {};
  if (isPlainObject(base)) {
    for (const key of Object.keys(base)) {
      if (!isUnsafeKey(key)) out[key] = base[key];
    }
  }
  if (!isPlainObject(top)) return out;
  for (const key of Object.keys(top)) {
    if (isUnsafeKey(key)) continue;
    const value = top[key];
    if (isPlainObject(value) && hasOwn(out, key) && isPlainObject(out[key])) {
      out[key] = deepMergeMessages(out[key], value);
    } else {
      out[key] = value;
    }
  }
  return out;
}

// Flattens one section of a tree into dotted keys prefixed with the section name.
export function flattenSection(section, prefix) {
  const out = {};
  const walk = (node, path) => {
    for (const key of Object.keys(node)) {
      if (isUnsafeKey(key)) continue;
      const value = node[key];
      const full = `${path}.${key}`;
      if (isPlainObject(value)) walk(value, full);
      else out[full] = value;
    }
  };
  if (isPlainObject(section)) walk(section, prefix);
  return out;
}

// Looks a key up as a nested path first, then as one flat property of the tree.
// Only own properties count, so no key reaches built-in members of objects.
export function resolveMessagePath(tree, path) {
  if (!isPlainObject(tree) || typeof path !== 'string') return null;
  let node = tree;
  let found = true;
  for (const seg of path.split('.')) {
    if (node !== null && typeof node === 'object' && hasOwn(node, seg)) {
      node = node[seg];
    } else {
      found = false;
      break;
    }
  }
  if (found && node !== undefined && node !== null && !isPlainObject(node) && !Array.isArray(node)) {
    return node;
  }
  if (hasOwn(tree, path)) {
    const flat = tree[path];
    if (flat !== undefined && flat !== null && !isPlainObject(flat) && !Array.isArray(flat)) return flat;
  }
  return null;
}
