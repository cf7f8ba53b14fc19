// The keyboard of a modal over a page: a button that opens it, the modal with a few
// controls, and a second modal that may open over the first.
import { afterEach, describe, expect, test, vi } from 'vitest';
import { h, nextTick, ref } from 'vue';
import { mount } from '@vue/test-utils';
import { useModalFocus } from './useModalFocus.js';

const Modal = {
  props: { name: String, open: Boolean, initial: String, fallback: Function, onEscape: Function, controls: Array },
  setup(props) {
    const box = ref(null);
    useModalFocus(() => props.open, {
      container: box,
      initial: () => (props.initial ? box.value && box.value.querySelector(props.initial) : null),
      onEscape: props.onEscape ? (e) => props.onEscape(e) : undefined,
      fallback: props.fallback,
    });
    return () =>
      props.open
        ? h(
            'div',
            { ref: box, id: props.name, tabindex: '-1' },
            (props.controls || ['one', 'two', 'three']).map((id) =>
              id === 'hidden'
                ? h('button', { id: `${props.name}-${id}`, style: 'display:none' }, id)
                : h('button', { id: `${props.name}-${id}` }, id),
            ),
          )
        : null;
  },
};

const Page = {
  props: {
    lowerOpen: Boolean,
    upperOpen: Boolean,
    lower: Object,
    upper: Object,
    opener: { type: Boolean, default: true },
  },
  setup(props) {
    return () =>
      h('div', [
        props.opener ? h('button', { id: 'opener' }, 'open') : null,
        h('input', { id: 'elsewhere' }),
        h(Modal, { name: 'lower', open: props.lowerOpen, ...props.lower }),
        h(Modal, { name: 'upper', open: props.upperOpen, ...props.upper }),
      ]);
  },
};

let wrapper;
afterEach(() => {
  if (wrapper) wrapper.unmount();
  wrapper = null;
  document.body.innerHTML = '';
});

const focused = () => (document.activeElement ? document.activeElement.id : null);
const frames = () => new Promise((r) => requestAnimationFrame(() => r()));

async function openPage(props = {}) {
  wrapper = mount(Page, { attachTo: document.body, props });
  document.getElementById('opener').focus();
  await wrapper.setProps({ lowerOpen: true });
  await nextTick();
  await nextTick();
}

function press(key, options = {}) {
  const target = document.activeElement || document.body;
  const event = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true, ...options });
  target.dispatchEvent(event);
  return event;
}

describe('useModalFocus', () => {
  test.each([
    ['the first control', {}, 'lower-one'],
    ['the control named first', { initial: '#lower-two' }, 'lower-two'],
    ['the modal itself when it has no control', { controls: [] }, 'lower'],
    ['the first control shown', { controls: ['hidden', 'two'] }, 'lower-two'],
  ])('opening gives the keyboard to %s', async (_what, lower, want) => {
    await openPage({ lower });
    expect(focused()).toBe(want);
  });

  test.each([
    ['Tab on the last control goes to the first', 'lower-three', {}, 'lower-one', true],
    ['Shift+Tab on the first control goes to the last', 'lower-one', { shiftKey: true }, 'lower-three', true],
    ['Shift+Tab on the modal itself goes to the last control', 'lower', { shiftKey: true }, 'lower-three', true],
    ['Tab from outside the modal comes back to its first control', 'elsewhere', {}, 'lower-one', true],
    ['Tab between its own controls is the browser’s', 'lower-one', {}, 'lower-one', false],
  ])('%s', async (_what, from, options, want, taken) => {
    await openPage();
    document.getElementById(from).focus();
    const event = press('Tab', options);
    expect(event.defaultPrevented).toBe(taken);
    expect(focused()).toBe(want);
  });

  test('closing gives the keyboard back to what had it before', async () => {
    await openPage();
    document.getElementById('lower-two').focus();
    await wrapper.setProps({ lowerOpen: false });
    await nextTick();
    expect(focused()).toBe('opener');
  });

  test('a modal over a modal takes the keys; closing it gives the keyboard back inside the first', async () => {
    const lowerEscape = vi.fn();
    const upperEscape = vi.fn();
    await openPage({ lower: { onEscape: lowerEscape }, upper: { onEscape: upperEscape } });
    document.getElementById('lower-three').focus();
    await wrapper.setProps({ upperOpen: true });
    await nextTick();
    await nextTick();
    expect(focused()).toBe('upper-one');
    document.getElementById('upper-three').focus();
    press('Tab');
    expect(focused()).toBe('upper-one');
    press('Escape');
    expect(upperEscape).toHaveBeenCalledTimes(1);
    expect(lowerEscape).not.toHaveBeenCalled();
    await wrapper.setProps({ upperOpen: false });
    await nextTick();
    expect(focused()).toBe('lower-three');
    press('Escape');
    expect(lowerEscape).toHaveBeenCalledTimes(1);
  });

  test('an Escape that a control took for itself is left to it', async () => {
    const onEscape = vi.fn();
    await openPage({ lower: { onEscape } });
    const field = document.getElementById('lower-one');
    field.addEventListener('keydown', (e) => e.preventDefault());
    press('Escape');
    expect(onEscape).not.toHaveBeenCalled();
  });

  test('when what had the keyboard is gone, the fallback takes it', async () => {
    await openPage({ lower: { fallback: () => document.getElementById('elsewhere') } });
    await wrapper.setProps({ opener: false });
    await wrapper.setProps({ lowerOpen: false });
    await nextTick();
    expect(focused()).toBe('elsewhere');
  });

  test('a control that the closing action focused keeps the keyboard', async () => {
    await openPage();
    await wrapper.setProps({ lowerOpen: false });
    document.getElementById('elsewhere').focus();
    await nextTick();
    expect(focused()).toBe('elsewhere');
  });

  test('a modal that shows only after a frame still takes the keyboard', async () => {
    wrapper = mount(Page, { attachTo: document.body });
    document.getElementById('opener').focus();
    // The modal's element comes a frame after it opened, as a transition puts it in place.
    const late = mount(
      {
        setup() {
          const box = ref(null);
          const shown = ref(false);
          useModalFocus(true, { container: box });
          requestAnimationFrame(() => (shown.value = true));
          return () => (shown.value ? h('div', { ref: box }, [h('button', { id: 'late' }, 'late')]) : h('span'));
        },
      },
      { attachTo: document.body },
    );
    await frames();
    await frames();
    await nextTick();
    await frames();
    expect(focused()).toBe('late');
    late.unmount();
    await nextTick();
    expect(focused()).toBe('opener');
  });
});
