import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { flushPromises, mount } from '@vue/test-utils';
import { defineComponent, h } from 'vue';
import { createMemoryHistory, createRouter } from 'vue-router';
import { VApp } from 'vuetify/components';
import { installFakeHost, removeFakeHost } from '../../host/fakeHost.js';
import { entryIcon, iconPath, parentPath, sizeText, visibleEntries } from '../localFiles.js';
import { mdiFileOutline, mdiFolder } from '../../icons.js';

const { default: LocalFileBrowser } = await import('./LocalFileBrowser.vue');
const { vuetify } = await import('../../tenant/plugins/vuetify.js');

const file = (dir, name, size = 10) => ({ name, path: `${dir}/${name}`, is_dir: false, size, modified: 0 });
const folder = (dir, name) => ({ name, path: `${dir}/${name}`, is_dir: true, size: 4096, modified: 0 });

const HOME = '/home/ann';
const HOME_LIST = [
  file(HOME, 'apple.txt', 1023),
  file(HOME, '.bashrc'),
  folder(HOME, '.cache'),
  file(HOME, 'b.bin', 1024),
  folder(HOME, 'Zebra'),
  file(HOME, 'c.log', 1536),
  file(HOME, 'd.iso', 1048576),
];

let fake;
let wrapper;

beforeEach(() => {
  fake = installFakeHost(window, { answers: { get_home_dir: HOME, list_directory: HOME_LIST } });
});

afterEach(() => {
  if (wrapper) wrapper.unmount();
  wrapper = null;
  removeFakeHost(window);
  document.body.innerHTML = '';
});

async function mountBrowser() {
  const router = createRouter({
    history: createMemoryHistory(),
    routes: [{ path: '/files', component: LocalFileBrowser }],
  });
  await router.push('/files');
  const Host = defineComponent({ render: () => h(VApp, () => h(LocalFileBrowser)) });
  wrapper = mount(Host, { attachTo: document.body, global: { plugins: [vuetify, router] } });
  await flushPromises();
}

const rows = () =>
  wrapper
    .findAll('.file-row')
    .map((r) => [
      r.find('.v-list-item-title').text(),
      r.find('.file-size').exists() ? r.find('.file-size').text() : '',
    ]);
const title = () => wrapper.find('[data-test=files-path]').text();
const upDisabled = () => wrapper.find('[data-test=files-up]').attributes('disabled') !== undefined;
const row = (name) => wrapper.findAll('.file-row').find((r) => r.find('.v-list-item-title').text() === name);
const drawerText = () => document.querySelector('.preview-text')?.textContent;

describe('LocalFileBrowser', () => {
  test('lists the home folder: dot-names hidden, folders first, size texts', async () => {
    await mountBrowser();
    expect(title()).toBe(HOME);
    expect(fake.callsOf('list_directory').map((c) => c.args)).toEqual([{ path: HOME }]);
    expect(rows()).toEqual([
      ['Zebra', ''],
      ['apple.txt', '1023 B'],
      ['b.bin', '1.0 KB'],
      ['c.log', '1.5 KB'],
      ['d.iso', '1.0 MB'],
    ]);
  });

  test('Up walks /home/ann to /home to / and is disabled there', async () => {
    await mountBrowser();
    expect(upDisabled()).toBe(false);
    fake.setAnswer('list_directory', [folder('/home', 'ann')]);
    await wrapper.find('[data-test=files-up]').trigger('click');
    await flushPromises();
    expect(title()).toBe('/home');
    expect(rows()).toEqual([['ann', '']]);
    fake.setAnswer('list_directory', [folder('', 'home')]);
    await wrapper.find('[data-test=files-up]').trigger('click');
    await flushPromises();
    expect(title()).toBe('/');
    expect(upDisabled()).toBe(true);
    expect(fake.callsOf('list_directory').map((c) => c.args.path)).toEqual([HOME, '/home', '/']);
  });

  test('double-clicks: a folder opens, a folder that cannot be listed keeps the rows', async () => {
    await mountBrowser();
    fake.setAnswer('list_directory', [file(`${HOME}/Zebra`, 'stripe.md')]);
    await row('Zebra').trigger('dblclick');
    await flushPromises();
    expect(title()).toBe(`${HOME}/Zebra`);
    expect(rows()).toEqual([['stripe.md', '10 B']]);

    fake.setAnswer('list_directory', { __error: 'Failed to read directory /x: Permission denied (os error 13)' });
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    await wrapper.find('[data-test=files-refresh]').trigger('click');
    await flushPromises();
    expect(errors).toHaveBeenCalledWith(
      'Failed to list directory:',
      'Failed to read directory /x: Permission denied (os error 13)',
    );
    errors.mockRestore();
    expect(rows()).toEqual([['stripe.md', '10 B']]);
  });

  test('a file previews in the drawer; an unreadable one says why', async () => {
    await mountBrowser();
    fake.setAnswer('read_local_file', 'first line\n  indented');
    await row('apple.txt').trigger('click');
    await row('apple.txt').trigger('dblclick');
    await flushPromises();
    expect(fake.callsOf('read_local_file').map((c) => c.args)).toEqual([{ path: `${HOME}/apple.txt` }]);
    expect(drawerText()).toBe('first line\n  indented');
    expect(document.querySelector('.v-navigation-drawer').textContent).toContain('apple.txt');

    const refusal = `Failed to read ${HOME}/d.iso: Permission denied (os error 13)`;
    fake.setAnswer('read_local_file', { __error: refusal });
    await row('d.iso').trigger('dblclick');
    await flushPromises();
    expect(drawerText()).toBe(`Cannot preview: ${refusal}`);
  });
});

// The drawn outline of every icon under `root`: a path of the SVG set starts with a move
// command; a name the set does not know is drawn as a "path" of that name, which shows nothing.
const iconPaths = (root) => Array.from(root.querySelectorAll('.v-icon svg path'), (p) => p.getAttribute('d'));

test('a name that is not UTF-8 opens through its raw path; the title shows it as the host does', async () => {
  await mountBrowser();
  const rawFolder = `${HOME}/dir\u0000ff`;
  const odd = { ...folder(HOME, 'dir\uFFFD'), raw_path: rawFolder };
  fake.setAnswer('list_directory', [odd]);
  await wrapper.find('[data-test=files-refresh]').trigger('click');
  await flushPromises();
  const rawFile = `${rawFolder}/caf\u0000e9.txt`;
  fake.setAnswer('list_directory', [{ ...file(`${HOME}/dir\uFFFD`, 'caf\uFFFD.txt'), raw_path: rawFile }]);
  await row('dir\uFFFD').trigger('dblclick');
  await flushPromises();
  expect(fake.callsOf('list_directory').at(-1).args).toEqual({ path: rawFolder });
  expect(title()).toBe(`${HOME}/dir\uFFFD`);
  fake.setAnswer('read_local_file', 'latin-1 name');
  await row('caf\uFFFD.txt').trigger('dblclick');
  await flushPromises();
  expect(fake.callsOf('read_local_file').at(-1).args).toEqual({ path: rawFile });
  expect(drawerText()).toBe('latin-1 name');
  // Up from the raw folder lists its parent.
  await wrapper.find('[data-test=files-up]').trigger('click');
  await flushPromises();
  expect(fake.callsOf('list_directory').at(-1).args).toEqual({ path: HOME });
});

test('a file past the largest read previews by its first part, with a line saying so', async () => {
  const limit = 32 * 1024 * 1024;
  fake.setAnswer('list_directory', [file(HOME, 'big.log', 50 * 1024 * 1024), file(HOME, 'edge.txt', limit)]);
  await mountBrowser();
  fake.setAnswer('read_local_file', 'first part');
  await row('big.log').trigger('dblclick');
  await flushPromises();
  expect(fake.callsOf('read_local_file').at(-1).args).toEqual({ path: `${HOME}/big.log`, maxBytes: limit });
  expect(drawerText()).toBe('Showing the first 32.0 MB of 50.0 MB.\n\nfirst part');
  // Up to the limit a file is shown whole.
  fake.setAnswer('read_local_file', 'whole');
  await row('edge.txt').trigger('dblclick');
  await flushPromises();
  expect(fake.callsOf('read_local_file').at(-1).args).toEqual({ path: `${HOME}/edge.txt` });
  expect(drawerText()).toBe('whole');
});

test('a long text renders only the blocks of lines in view', async () => {
  fake.setAnswer('list_directory', [file(HOME, 'long.txt', 5 * 1024 * 1024)]);
  await mountBrowser();
  const lines = Array.from({ length: 65536 }, (_, i) => `line ${String(i + 1).padStart(6, '0')}`);
  fake.setAnswer('read_local_file', `${lines.join('\n')}\n`);
  await row('long.txt').trigger('dblclick');
  await flushPromises();
  await new Promise((r) => setTimeout(r, 50));
  const shown = drawerText();
  expect(shown.startsWith('line 000001\nline 000002\n')).toBe(true);
  expect(shown.length).toBeGreaterThan(0);
  expect(shown.length).toBeLessThan(64 * 1024);
  expect(shown).not.toContain('line 065536');
});

test('a folder of 10,000 entries renders only the rows in view', async () => {
  const many = Array.from({ length: 10000 }, (_, i) => file(HOME, `f${String(i).padStart(5, '0')}.txt`));
  fake.setAnswer('list_directory', many);
  await mountBrowser();
  const shown = wrapper.findAll('.file-row');
  expect(shown.length).toBeGreaterThan(0);
  expect(shown.length).toBeLessThan(200);
  expect(shown[0].find('.v-list-item-title').text()).toBe('f00000.txt');
  expect(row('f09999.txt')).toBeUndefined();
});

describe('LocalFileBrowser icons', () => {
  test('the toolbar, the drawer and every row draw their icons from the SVG set', async () => {
    await mountBrowser();
    fake.setAnswer('read_local_file', 'x');
    await row('apple.txt').trigger('dblclick');
    await flushPromises();
    const drawn = iconPaths(document.body);
    // Back, Up, Refresh, five rows and the drawer's Close.
    expect(drawn).toHaveLength(9);
    for (const d of drawn) expect(d).toMatch(/^M[\d.]+,[\d.]+/);
    const rowIcon = (name) => row(name).find('.v-icon svg path').attributes('d');
    expect(rowIcon('Zebra')).toBe(mdiFolder.slice(4));
    expect(rowIcon('apple.txt')).toBe(mdiFileOutline.slice(4));
  });
});

describe('local file helpers', () => {
  test.each([
    ['', null],
    ['/', null],
    ['/home', '/'],
    ['/home/ann', '/home'],
    ['/home/ann/docs', '/home/ann'],
    ['C:\\Users\\ann', '/'],
  ])('parent of %j is %j', (path, parent) => {
    expect(parentPath(path)).toBe(parent);
  });

  test.each([
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1536, '1.5 KB'],
    [1048575, '1024.0 KB'],
    [1048576, '1.0 MB'],
    [5 * 1024 ** 3, '5120.0 MB'],
  ])('%d bytes show as %s', (n, text) => {
    expect(sizeText(n)).toBe(text);
  });

  test.each([
    [{ name: 'src', is_dir: true }, 'mdi-folder', 'primary'],
    [{ name: 'Makefile' }, 'mdi-file-outline', 'grey'],
    [{ name: 'report.PDF' }, 'mdi-file-pdf-box', 'grey'],
    [{ name: 'archive.tar.gz' }, 'mdi-file-outline', 'grey'],
    [{ name: 'photo.jpeg' }, 'mdi-file-image', 'grey'],
    [{ name: 'app.vue' }, 'mdi-vuejs', 'grey'],
    [{ name: 'constructor' }, 'mdi-file-outline', 'grey'],
  ])('icon of %o', (entry, icon, color) => {
    expect(entryIcon(entry)).toEqual({ icon, color });
    expect(iconPath(icon)).toMatch(/^svg:M/);
  });

  test('the locale orders the names, not the host', () => {
    const names = visibleEntries([
      { name: 'zebra.txt', is_dir: false },
      { name: 'Äpfel.txt', is_dir: false },
      { name: '.hidden', is_dir: true },
      { name: 'b', is_dir: true },
    ]).map((e) => e.name);
    expect(names).toEqual(['b', 'Äpfel.txt', 'zebra.txt']);
  });
});

describe('LocalFileBrowser keys', () => {
  const press = async (el, key) => {
    el.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true }));
    await flushPromises();
    await new Promise((r) => setTimeout(r, 50));
    await flushPromises();
  };
  const focusedRow = () => document.activeElement?.closest('.file-row')?.dataset.path ?? null;

  test('Enter opens a folder and previews a file; Escape closes the preview back to its row', async () => {
    await mountBrowser();
    const rowEl = (name) => row(name).element;
    rowEl('Zebra').focus();
    fake.setAnswer('list_directory', [file(`${HOME}/Zebra`, 'stripe.md'), file(`${HOME}/Zebra`, 'tail.md')]);
    await press(rowEl('Zebra'), 'Enter');
    expect(title()).toBe(`${HOME}/Zebra`);
    expect(focusedRow()).toBe(`${HOME}/Zebra/stripe.md`);

    fake.setAnswer('read_local_file', 'stripes');
    await press(rowEl('tail.md'), 'Enter');
    expect(fake.callsOf('read_local_file').at(-1).args).toEqual({ path: `${HOME}/Zebra/tail.md` });
    expect(drawerText()).toBe('stripes');
    expect(document.activeElement).toBe(document.querySelector('.preview-text'));
    await press(document.activeElement, 'Escape');
    expect(document.querySelector('.v-navigation-drawer--active')).toBeNull();
    expect(focusedRow()).toBe(`${HOME}/Zebra/tail.md`);
  });
});
