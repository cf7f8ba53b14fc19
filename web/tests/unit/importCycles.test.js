// The import circle check of npm run lint, on small source trees of its own.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { afterEach, expect, test } from 'vitest';
import { findImportCircles } from '../../tools/import_cycles.mjs';

let dirs = [];

function tree(files) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'vemo-cycles-'));
  dirs.push(root);
  for (const [name, text] of Object.entries(files)) {
    fs.mkdirSync(path.dirname(path.join(root, name)), { recursive: true });
    fs.writeFileSync(path.join(root, name), text);
  }
  return root;
}

function names(root, circles) {
  return circles.map((circle) => circle.map((file) => path.relative(root, file)));
}

afterEach(() => {
  for (const dir of dirs) fs.rmSync(dir, { recursive: true, force: true });
  dirs = [];
});

test('a tree whose imports only go down has no circle', () => {
  const root = tree({
    'a.js': "import { b } from './lib/b.js';\nimport axios from 'axios';\nexport const a = b;\n",
    'lib/b.js': "export * from './c';\nexport const b = 1;\n",
    'lib/c.js': '// import x from "../a.js" in a comment is no import\nexport const c = 2;\n',
  });
  expect(findImportCircles(root)).toEqual({ modules: 3, circles: [] });
});

test('a circle through several modules is reported once, in import order', () => {
  const root = tree({
    'i18n/index.js': "import { client } from '../http/client.js';\n",
    'http/client.js': "import { useSession } from '../stores/session.js';\n",
    'stores/session.js': "import { useInit } from './init.js';\n",
    'stores/init.js': "import { merge } from '../i18n/index.js';\n",
  });
  expect(names(root, findImportCircles(root).circles)).toEqual([
    ['http/client.js', 'stores/session.js', 'stores/init.js', 'i18n/index.js', 'http/client.js'],
  ]);
});

test.each([
  ['a re-export', "export { b } from './b.js';"],
  ['a dynamic import', "const load = () => import('./b.js');"],
  ['the source alias', "import { b } from '@/b';"],
])('%s closes a circle', (_name, line) => {
  const root = tree({
    'a.js': `${line}\nexport const a = 1;\n`,
    'b.js': "import { a } from './a.js';\nexport const b = a;\n",
  });
  expect(names(root, findImportCircles(root).circles)).toEqual([['a.js', 'b.js', 'a.js']]);
});

test('the script blocks of a component count, and a module importing itself is a circle', () => {
  const root = tree({
    'Page.vue': "<template><div /></template>\n<script setup>\nimport { useStore } from './store.js';\n</script>\n",
    'store.js': "const page = () => import('./Page.vue');\n",
    'self.js': "import './self.js';\n",
  });
  expect(names(root, findImportCircles(root).circles).sort()).toEqual([
    ['Page.vue', 'store.js', 'Page.vue'],
    ['self.js', 'self.js'],
  ]);
});
