// The browser session view against a scripted workspace (the API client), a fake
// screencast socket and a stand-in image decoder.
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { flushPromises, mount } from '@vue/test-utils';
import { createPinia, setActivePinia } from 'pinia';

vi.mock('@/tenant/http/apiClient.js', () => ({
  default: { get: vi.fn(), post: vi.fn(), delete: vi.fn() },
}));

import apiClient from '@/tenant/http/apiClient.js';
import { i18n } from '@/i18n/index.js';
import { useTabsStore } from '@/tenant/stores/tabs.js';
import BrowserSessionView from './BrowserSessionView.vue';
import { addToHistory, normaliseAddress, withoutScheme } from './browserAddress.js';

const JPEG = new Uint8Array([0xff, 0xd8, 0xff, 0xe0, 0x00, 0x10, 0xff, 0xd9]);

class FakeSocket {
  static all = [];
  constructor(url) {
    this.url = url;
    this.sent = [];
    this.closed = false;
    FakeSocket.all.push(this);
  }
  send(data) {
    this.sent.push(data);
  }
  close() {
    this.closed = true;
  }
}

class FakeImage {
  static decoded = [];
  set src(address) {
    this.address = address;
    FakeImage.decoded.push(address);
    Promise.resolve().then(() => {
      this.naturalWidth = 640;
      this.naturalHeight = 400;
      if (this.onload) this.onload();
    });
  }
}

let server;
let drawn;
let objectUrls;

function scriptServer(overrides = {}) {
  server = {
    session: { success: true, data: { data: { current_url: 'https://start.test/page' } } },
    screenshot: { success: true, data: { base64: 'AAAA', format: 'png' } },
    screencast: { success: true, data: { url: 'wss://127.0.0.1:9/screencast/s1' } },
    navigate: { success: true },
    ...overrides,
  };
  apiClient.get.mockImplementation((path) => {
    if (path.endsWith('/screenshot')) return Promise.resolve({ data: server.screenshot });
    if (path.endsWith('/screencast-url')) return Promise.resolve({ data: server.screencast });
    return Promise.resolve({ data: server.session });
  });
  apiClient.post.mockImplementation((path) =>
    Promise.resolve({ data: path.endsWith('/navigate') ? server.navigate : { success: true } }),
  );
  apiClient.delete.mockResolvedValue({ data: { success: true } });
}

const posts = (suffix) => apiClient.post.mock.calls.filter((c) => c[0].endsWith(suffix)).map((c) => c[1]);
const gets = (suffix) => apiClient.get.mock.calls.filter((c) => c[0].endsWith(suffix));

async function mountView(props = {}) {
  const wrapper = mount(BrowserSessionView, {
    props: { sessionId: 's1', ...props },
    global: { plugins: [i18n] },
    attachTo: document.body,
  });
  await flushPromises();
  return wrapper;
}

async function tick(ms) {
  await vi.advanceTimersByTimeAsync(ms);
  await flushPromises();
}

// A frame arrives on the open socket and is decoded and drawn.
async function deliverFrame(socket) {
  socket.onmessage({ data: JPEG.buffer });
  await flushPromises();
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'] });
  setActivePinia(createPinia());
  apiClient.get.mockReset();
  apiClient.post.mockReset();
  apiClient.delete.mockReset();
  scriptServer();
  FakeSocket.all = [];
  FakeImage.decoded = [];
  drawn = [];
  objectUrls = { made: [], released: [] };
  vi.stubGlobal('WebSocket', FakeSocket);
  vi.stubGlobal('Image', FakeImage);
  let n = 0;
  vi.spyOn(URL, 'createObjectURL').mockImplementation((blob) => {
    n += 1;
    const address = `blob:frame-${n}`;
    objectUrls.made.push({ address, blob });
    return address;
  });
  vi.spyOn(URL, 'revokeObjectURL').mockImplementation((address) => objectUrls.released.push(address));
  vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockImplementation(function () {
    return { drawImage: (img, x, y) => drawn.push({ canvas: this, img, x, y }) };
  });
});

afterEach(() => {
  document.body.innerHTML = '';
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe('addresses', () => {
  test.each([
    ['news', 'https://news.com'],
    ['  my-site  ', 'https://my-site.com'],
    ['HTTPS://Example.test/a', 'HTTPS://Example.test/a'],
    ['http://plain.test', 'http://plain.test'],
    ['shop.example.org/cart', 'https://shop.example.org/cart'],
    ['cheap flights', 'https://cheap flights'],
    ['   ', null],
  ])('%j is sent as %j', (typed, sent) => {
    expect(normaliseAddress(typed)).toBe(sent);
  });

  test('the bar shows addresses without their scheme', () => {
    expect(withoutScheme('HTTPS://a.test/x')).toBe('a.test/x');
    expect(withoutScheme('ftp://a.test')).toBe('ftp://a.test');
  });

  test('the history keeps the 50 most recent addresses, each once', () => {
    let history = [];
    for (let i = 0; i < 60; i += 1) history = addToHistory(history, `https://site${i % 55}.test`);
    expect(history).toHaveLength(50);
    expect(new Set(history).size).toBe(50);
    expect(history[0]).toBe('https://site4.test');
    history = addToHistory(history, 'https://site30.test');
    expect(history[0]).toBe('https://site30.test');
    expect(history.filter((h) => h === 'https://site30.test')).toHaveLength(1);
    expect(history).toHaveLength(50);
  });
});

describe('BrowserSessionView', () => {
  test('mounting reads the session, asks for the screencast and a screenshot', async () => {
    const wrapper = await mountView({ tabData: { session: { current_url: 'https://old.test/' } } });
    expect(wrapper.find('.bsv-address-input').element.value).toBe('start.test/page');
    expect(gets('/screencast-url')[0][1]).toEqual({ params: { quality: 80, maxWidth: 1280, fps: 15 } });
    expect(FakeSocket.all.map((s) => s.url)).toEqual(['wss://127.0.0.1:9/screencast/s1']);
    expect(wrapper.find('.bsv-screenshot').attributes('src')).toBe('data:image/png;base64,AAAA');
    expect(wrapper.find('.bsv-connecting').exists()).toBe(true);
    wrapper.unmount();
  });

  test('the screencast draws each JPEG frame at its natural size and releases it', async () => {
    const wrapper = await mountView();
    const socket = FakeSocket.all[0];
    expect(socket.binaryType).toBe('arraybuffer');
    socket.onopen();
    await flushPromises();
    expect(wrapper.find('.bsv-live').exists()).toBe(true);
    expect(wrapper.find('.bsv-connecting').exists()).toBe(false);
    await deliverFrame(socket);
    const [{ blob }] = objectUrls.made;
    expect(blob.type).toBe('image/jpeg');
    expect(new Uint8Array(await blob.arrayBuffer())).toEqual(JPEG);
    const canvas = wrapper.find('canvas').element;
    expect([canvas.width, canvas.height]).toEqual([640, 400]);
    expect(drawn).toHaveLength(1);
    expect(drawn[0].canvas).toBe(canvas);
    expect(objectUrls.released).toEqual(['blob:frame-1']);
    expect(wrapper.find('canvas').isVisible()).toBe(true);
    expect(wrapper.find('.bsv-screenshot').exists()).toBe(false);
    wrapper.unmount();
    expect(socket.closed).toBe(true);
  });

  test('input reaches the server only while the user is in control, in canvas pixels', async () => {
    const wrapper = await mountView();
    const socket = FakeSocket.all[0];
    socket.onopen();
    await deliverFrame(socket);
    const canvas = wrapper.find('canvas').element;
    // Shown at half size, 20 px in from the viewport's corner.
    canvas.getBoundingClientRect = () => ({ left: 20, top: 10, width: 320, height: 200, right: 340, bottom: 210 });
    const viewport = wrapper.find('.bsv-viewport');
    const root = wrapper.find('.bsv');

    const act = async () => {
      await viewport.trigger('click', { clientX: 120, clientY: 60 });
      await viewport.trigger('wheel', { deltaX: 0.4, deltaY: 119.6 });
      await root.trigger('keydown', { key: 'a' });
      await root.trigger('keydown', { key: 'ArrowUp' });
      await flushPromises();
    };
    await act();
    expect(apiClient.post).not.toHaveBeenCalled();

    await wrapper.find('.bsv-control').trigger('click');
    await act();
    expect(posts('/click-at')).toEqual([{ x: 200, y: 100 }]);
    expect(posts('/scroll')).toEqual([{ deltaX: 0, deltaY: 120 }]);
    expect(posts('/keyboard')).toEqual([{ text: 'a' }, { key: 'ArrowUp' }]);

    apiClient.post.mockClear();
    const field = wrapper.find('.bsv-keys-input');
    await field.trigger('keydown', { key: 'Enter' });
    const long = 'x'.repeat(40);
    await field.setValue(long);
    await field.trigger('keydown', { key: 'Enter' });
    await field.trigger('keydown', { key: 'Tab' });
    await flushPromises();
    expect(posts('/keyboard')).toEqual([{ key: 'Enter' }, { text: long }, { key: 'Tab' }]);
    expect(field.element.value).toBe('');
    const logged = wrapper.vm.$.setupState.actionLog.map((e) => [e.action, e.detail]);
    expect(logged).toContainEqual(['Type', `${'x'.repeat(30)}…`]);
    // Keys typed into the keyboard field are not sent a second time by the view.
    expect(posts('/keyboard').filter((b) => b.text === 'a')).toEqual([]);
    wrapper.unmount();
  });

  test('a closed stream reconnects; a failed one falls back to polled screenshots', async () => {
    const wrapper = await mountView();
    const first = FakeSocket.all[0];
    first.onopen();
    first.onclose();
    await tick(2900);
    expect(FakeSocket.all).toHaveLength(1);
    await tick(200);
    expect(FakeSocket.all).toHaveLength(2);

    const second = FakeSocket.all[1];
    const shotsBefore = gets('/screenshot').length;
    second.onerror();
    await flushPromises();
    expect(wrapper.find('.bsv-stream-error').exists()).toBe(true);
    expect(gets('/screenshot').length).toBe(shotsBefore + 1);
    await tick(3000);
    await tick(3000);
    expect(gets('/screenshot').length).toBe(shotsBefore + 3);

    // Clicking the error overlay connects again; once open, polling stops.
    await wrapper.find('.bsv-stream-error').trigger('click');
    await flushPromises();
    FakeSocket.all[2].onopen();
    const shotsConnected = gets('/screenshot').length;
    await tick(9000);
    expect(gets('/screenshot').length).toBe(shotsConnected);
    wrapper.unmount();
  });

  test('navigating: the typed address goes out normalised; the overlay clears by stream or screenshot', async () => {
    const cases = [
      { name: 'stream up', open: true, typed: 'news', sent: 'https://news.com', shotsAfter: 0 },
      { name: 'no stream', open: false, typed: 'a.test/x', sent: 'https://a.test/x', shotsAfter: 1 },
    ];
    for (const c of cases) {
      apiClient.post.mockClear();
      const wrapper = await mountView();
      if (c.open) FakeSocket.all.at(-1).onopen();
      await flushPromises();
      const shots = gets('/screenshot').length;
      const field = wrapper.find('.bsv-address-input');
      await field.setValue(c.typed);
      await field.trigger('keydown', { key: 'Enter' });
      await flushPromises();
      expect(posts('/navigate'), c.name).toEqual([{ url: c.sent }]);
      expect(field.element.value, c.name).toBe(withoutScheme(c.sent));
      expect(wrapper.find('.bsv-navigating').exists(), c.name).toBe(true);
      await tick(1600);
      expect(wrapper.find('.bsv-navigating').exists(), c.name).toBe(false);
      expect(gets('/screenshot').length - shots, c.name).toBe(c.shotsAfter);
      wrapper.unmount();
    }
  });

  test('failures land in the action log with the server text', async () => {
    scriptServer({ screenshot: { success: true, data: {} }, navigate: { success: false, error: 'Blocked site' } });
    const wrapper = await mountView();
    const field = wrapper.find('.bsv-address-input');
    await field.setValue('blocked.test');
    await field.trigger('keydown', { key: 'Enter' });
    await flushPromises();
    const logged = wrapper.vm.$.setupState.actionLog.map((e) => [e.action, e.success, e.detail]);
    expect(logged).toEqual([
      ['Navigate', false, 'Blocked site'],
      ['Screenshot', false, 'No image data'],
    ]);
    wrapper.unmount();
  });

  test('after a press on the viewport, keys reach the session with no field focused', async () => {
    const wrapper = await mountView();
    await wrapper.find('.bsv-control').trigger('click');
    await flushPromises();
    apiClient.post.mockClear();
    // A press on the viewport takes the focus from the keyboard field, as a browser does.
    if (document.activeElement) document.activeElement.blur();
    await wrapper.find('.bsv-viewport').trigger('mousedown');
    const focused = document.activeElement;
    expect(wrapper.element.contains(focused)).toBe(true);
    for (const key of ['b', 'Enter']) focused.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true }));
    await flushPromises();
    expect(posts('/keyboard')).toEqual([{ text: 'b' }, { key: 'Enter' }]);
    wrapper.unmount();
  });

  test('suggestions come back while the field keeps its focus after a navigation', async () => {
    const wrapper = await mountView();
    const field = wrapper.find('.bsv-address-input');
    await field.trigger('focus');
    await field.setValue('shop.test');
    await field.trigger('keydown', { key: 'Enter' });
    await flushPromises();
    expect(wrapper.findAll('.bsv-suggestion')).toHaveLength(0);
    await field.setValue('sho');
    expect(wrapper.findAll('.bsv-suggestion').map((b) => b.text())).toEqual(['https://shop.test']);
    wrapper.unmount();
  });

  test('suggestions come from the history, matching the text, each address once', async () => {
    const wrapper = await mountView();
    const field = wrapper.find('.bsv-address-input');
    for (const typed of ['shop.test', 'news.test', 'shop.test']) {
      await field.setValue(typed);
      await field.trigger('keydown', { key: 'Enter' });
      await flushPromises();
    }
    await field.trigger('focus');
    await field.setValue('SHOP');
    const shown = wrapper.findAll('.bsv-suggestion').map((b) => b.text());
    expect(shown).toEqual(['https://shop.test']);
    wrapper.unmount();
  });

  test('ending the session closes the stream, deletes it and closes the tab', async () => {
    const tabs = useTabsStore();
    tabs.openTab({ type: 'browser_session', resourceId: 's1' });
    const wrapper = await mountView();
    await wrapper.find('.bsv-end').trigger('click');
    await flushPromises();
    expect(apiClient.delete).toHaveBeenCalledWith('/browser-tab/sessions/s1');
    expect(FakeSocket.all[0].closed).toBe(true);
    expect(tabs.tabs).toEqual([]);
    wrapper.unmount();
  });
});
