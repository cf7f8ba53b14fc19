// Fails when the modules under resources/js import each other in a circle.
// Static imports and re-exports count, and so do dynamic import() calls with a
// literal path: a lazily loaded page that imports its loader back is still a
// circle once both are loaded. Run from web/: node tools/import_cycles.mjs
// (part of npm run lint).
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { babelParse, parse as parseSfc } from 'vue/compiler-sfc';

const webDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const EXTENSIONS = ['', '.js', '.mjs', '.vue', '.json', '/index.js'];

function sourceFiles(dir) {
  const out = [];
  for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
    const full = path.join(dir, entry.name);
    if (entry.isDirectory()) out.push(...sourceFiles(full));
    else if (/\.(js|mjs|vue)$/.test(entry.name)) out.push(full);
  }
  return out;
}

// The script blocks of a single-file component, or the whole file.
function scripts(file) {
  const text = fs.readFileSync(file, 'utf8');
  if (!file.endsWith('.vue')) return [text];
  const { descriptor } = parseSfc(text, { filename: file });
  return [descriptor.script, descriptor.scriptSetup].filter(Boolean).map((block) => block.content);
}

function specifiers(code, file) {
  const ast = babelParse(code, { sourceType: 'module', plugins: ['typescript'], errorRecovery: true });
  const found = [];
  const visit = (node) => {
    if (!node || typeof node.type !== 'string') return;
    if (
      (node.type === 'ImportDeclaration' ||
        node.type === 'ExportNamedDeclaration' ||
        node.type === 'ExportAllDeclaration') &&
      node.source
    ) {
      found.push(node.source.value);
    } else if (node.type === 'ImportExpression' && node.source.type === 'StringLiteral') {
      found.push(node.source.value);
    } else if (
      node.type === 'CallExpression' &&
      node.callee.type === 'Import' &&
      node.arguments[0] &&
      node.arguments[0].type === 'StringLiteral'
    ) {
      found.push(node.arguments[0].value);
    }
    for (const [key, value] of Object.entries(node)) {
      if (key === 'loc' || key === 'start' || key === 'end') continue;
      if (Array.isArray(value)) value.forEach(visit);
      else if (value && typeof value === 'object') visit(value);
    }
  };
  if (ast.errors && ast.errors.length) throw new Error(`${file}: ${ast.errors[0].message}`);
  visit(ast.program);
  return found;
}

// Only the project's own modules matter; packages cannot import back into it.
// "@/" is the alias of the source root, as in the Vite configuration.
function resolve(spec, from, root) {
  let base = null;
  if (spec.startsWith('@/')) base = path.join(root, spec.slice(2));
  if (base === null && (spec.startsWith('./') || spec.startsWith('../'))) {
    base = path.resolve(path.dirname(from), spec);
  }
  if (base === null) return null;
  base = base.replace(/\?.*$/, '');
  for (const ext of EXTENSIONS) {
    const candidate = base + ext;
    if (fs.existsSync(candidate) && fs.statSync(candidate).isFile()) return candidate;
  }
  return null;
}

function buildGraph(root) {
  const graph = new Map();
  for (const file of sourceFiles(root)) {
    const targets = new Set();
    for (const code of scripts(file)) {
      for (const spec of specifiers(code, file)) {
        const target = resolve(spec, file, root);
        if (target && target.startsWith(root + path.sep)) targets.add(target);
      }
    }
    graph.set(file, [...targets].sort());
  }
  return graph;
}

// Tarjan's strongly connected components; every component of more than one
// module, or a module importing itself, holds a circle.
function circles(graph) {
  let counter = 0;
  const index = new Map();
  const low = new Map();
  const stack = [];
  const onStack = new Set();
  const found = [];
  const connect = (node) => {
    index.set(node, counter);
    low.set(node, counter);
    counter += 1;
    stack.push(node);
    onStack.add(node);
    for (const next of graph.get(node) || []) {
      if (!index.has(next)) {
        connect(next);
        low.set(node, Math.min(low.get(node), low.get(next)));
      } else if (onStack.has(next)) {
        low.set(node, Math.min(low.get(node), index.get(next)));
      }
    }
    if (low.get(node) === index.get(node)) {
      const component = [];
      let member;
      do {
        member = stack.pop();
        onStack.delete(member);
        component.push(member);
      } while (member !== node);
      if (component.length > 1 || (graph.get(node) || []).includes(node)) found.push(component);
    }
  };
  for (const node of graph.keys()) if (!index.has(node)) connect(node);
  return found;
}

// One concrete circle through the component, for the message.
function pathThrough(graph, component) {
  const members = new Set(component);
  const start = [...component].sort()[0];
  const seen = new Map([[start, null]]);
  const queue = [start];
  while (queue.length) {
    const node = queue.shift();
    for (const next of graph.get(node) || []) {
      if (next === start) {
        const chain = [start];
        for (let at = node; at !== start; at = seen.get(at)) chain.splice(1, 0, at);
        return [...chain, start];
      }
      if (members.has(next) && !seen.has(next)) {
        seen.set(next, node);
        queue.push(next);
      }
    }
  }
  return [start, start];
}

// One circle (a list of files, first and last the same) per group of modules
// that reach each other, and the number of modules read.
export function findImportCircles(root) {
  const graph = buildGraph(path.resolve(root));
  return { modules: graph.size, circles: circles(graph).map((component) => pathThrough(graph, component)) };
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const root = path.join(webDir, 'resources/js');
  const { modules, circles: found } = findImportCircles(root);
  const show = (file) => path.relative(webDir, file);
  for (const circle of found) console.error(`import circle: ${circle.map(show).join(' -> ')}`);
  if (found.length) process.exit(1);
  console.log(`no import circles among ${modules} modules under ${show(root)}`);
}
