import { afterEach, expect, test, vi } from 'vitest';
import { defineComponent, h, nextTick } from 'vue';
import { mount } from '@vue/test-utils';
import { useFileDrop } from './useFileDrop.js';
import { installFakeHost, removeFakeHost } from '../../host/fakeHost.js';

afterEach(() => {
  removeFakeHost(window);
  vi.restoreAllMocks();
});

function harness(...callbacks) {
  let api;
  const Comp = defineComponent({
    setup() {
      api = useFileDrop();
      callbacks.forEach((cb) => api.onFileDrop(cb));
      return () => h('div', api.isDragging.value ? 'dragging' : 'idle');
    },
  });
  const wrapper = mount(Comp);
  return { wrapper, api: () => api };
}

const flush = () => new Promise((r) => setTimeout(r, 0));

test('drag state follows enter, over, drop and leave; drops reach every callback', async () => {
  const fake = installFakeHost(window);
  const got = [];
  const error = vi.spyOn(console, 'error').mockImplementation(() => {});
  const { wrapper, api } = harness(
    () => {
      throw new Error('first fails');
    },
    (d) => got.push(d),
  );
  await flush();
  fake.emit('vemo://drag-enter', { paths: ['/x/a.png'] });
  await nextTick();
  expect(wrapper.text()).toBe('dragging');
  fake.emit('vemo://drag-leave', {});
  expect(api().isDragging.value).toBe(false);
  fake.emit('vemo://drag-over', { paths: [] });
  expect(api().isDragging.value).toBe(true);
  fake.emit('vemo://drag-drop', { paths: ['/x/Report.PDF', '/x/archive.tar.gz', '/x/Makefile'] });
  expect(api().isDragging.value).toBe(false);
  expect(got).toEqual([
    { paths: ['/x/Report.PDF', '/x/archive.tar.gz', '/x/Makefile'], types: ['pdf', 'archive', 'unknown'] },
  ]);
  expect(error.mock.calls[0][0]).toBe('Drag-drop callback error:');
});

test('an empty drop calls nothing and ends the drag', async () => {
  const fake = installFakeHost(window);
  const cb = vi.fn();
  const { api } = harness(cb);
  await flush();
  fake.emit('vemo://drag-enter', {});
  fake.emit('vemo://drag-drop', { paths: [] });
  fake.emit('vemo://drag-drop', {});
  expect(cb).not.toHaveBeenCalled();
  expect(api().isDragging.value).toBe(false);
});

test('unmounting ends the subscription', async () => {
  const fake = installFakeHost(window);
  const { wrapper } = harness(() => {});
  await flush();
  expect(fake.listenerCount('vemo://drag-drop')).toBe(1);
  wrapper.unmount();
  expect(fake.listenerCount('vemo://drag-drop')).toBe(0);
});

test('without the host nothing subscribes; a failing subscription is logged', async () => {
  harness(() => {});
  await flush();
  window.__VEMO_HOST__ = {
    core: { invoke: () => Promise.resolve(null) },
    event: { listen: () => Promise.reject('no grant') },
  };
  const error = vi.spyOn(console, 'error').mockImplementation(() => {});
  harness(() => {});
  await flush();
  expect(error).toHaveBeenCalledWith('Failed to initialize drag-drop listener:', 'no grant');
});
