import { expect, test, vi } from 'vitest';
import { createLanguagePackLoader } from './languagePacks.js';

// A request client answering from a table of paths; each request is logged.
function packClient(table) {
  const asked = [];
  const client = {
    get: vi.fn(async (url) => {
      asked.push(url);
      if (!(url in table)) throw new Error(`404 ${url}`);
      return { data: { data: table[url] } };
    }),
  };
  return { client, asked };
}

const P = '/language-packs/ga-IE';

test.each([
  {
    name: 'levels apply platform, network, tenant whatever the manifest order; later levels win',
    table: {
      [`${P}/cascade-manifest`]: {
        tenant: { sources: ['core'] },
        platform: { sources: ['core'] },
        network: { sources: ['core'] },
      },
      [`${P}/file/core?level=platform`]: { a: 'platform', b: 'platform', c: 'platform' },
      [`${P}/file/core?level=network`]: { b: 'network', c: 'network' },
      [`${P}/file/core?level=tenant`]: { c: 'tenant' },
    },
    tree: { a: 'platform', b: 'network', c: 'tenant' },
    order: ['core@platform', 'core@network', 'core@tenant'],
  },
  {
    name: 'within a level the core comes first, then the sources in the manifest order',
    table: {
      [`${P}/cascade-manifest`]: { tenant: { sources: ['two', 'core', 'one'] } },
      [`${P}/file/core?level=tenant`]: { k: { x: 'core', y: 'core', z: 'core' } },
      [`${P}/file/two?level=tenant`]: { 'k.y': 'two', 'k.z': 'two' },
      [`${P}/file/one?level=tenant`]: { 'k.z': 'one' },
    },
    tree: { k: { x: 'core', y: 'two', z: 'one' } },
    order: ['core@tenant', 'two@tenant', 'one@tenant'],
  },
  {
    name: 'a missing level is skipped; the others keep their order',
    table: {
      [`${P}/cascade-manifest`]: { tenant: { sources: ['core'] }, platform: { sources: ['core'] } },
      [`${P}/file/core?level=platform`]: { a: 'platform' },
      [`${P}/file/core?level=tenant`]: { a: 'tenant' },
    },
    tree: { a: 'tenant' },
    order: ['core@platform', 'core@tenant'],
  },
])('$name', async (c) => {
  const { client, asked } = packClient(c.table);
  const tree = await createLanguagePackLoader(client).loadCustomLanguagePack('ga-IE');
  expect(tree).toEqual(c.tree);
  const files = asked
    .filter((u) => u.includes('/file/'))
    .map((u) => u.replace(/.*\/file\/([^?]+)\?level=(.*)/, '$1@$2'));
  expect(files).toEqual(c.order);
});
