import { afterEach, describe, expect, test } from 'vitest';
import { mount } from '@vue/test-utils';
import { nextTick } from 'vue';
import { blockStarts } from '../previewBlocks.js';
import FilePreviewText from './FilePreviewText.vue';

let wrapper;
afterEach(() => {
  wrapper?.unmount();
  wrapper = null;
  document.body.innerHTML = '';
});

async function mountPreview(text) {
  const starts = await blockStarts(text);
  wrapper = mount(FilePreviewText, { props: { text, starts }, attachTo: document.body });
  await nextTick();
  await nextTick();
  return wrapper.element;
}

// What a copy of the current selection puts on the clipboard, or null when the page leaves
// the copy to the web view (which writes a line break between two blocks).
function copied(target) {
  const data = new Map();
  const event = new Event('copy', { bubbles: true, cancelable: true });
  event.clipboardData = { setData: (type, value) => data.set(type, value) };
  target.dispatchEvent(event);
  return event.defaultPrevented ? data.get('text/plain') : null;
}

function select(startNode, startOffset, endNode, endOffset) {
  const range = document.createRange();
  range.setStart(startNode, startOffset);
  range.setEnd(endNode, endOffset);
  const selection = window.getSelection();
  selection.removeAllRanges();
  selection.addRange(range);
}

describe('the preview text', () => {
  const line = Array.from({ length: 400 }, (_, i) => `word${i}`).join(' ');
  const text = `first\n${line}\nlast\n`;

  test.each([
    ['across the edge of two blocks of one line', (b) => [b[1].firstChild, 20, b[2].firstChild, 15]],
    ['from one line into the next', (b) => [b[0].firstChild, 2, b[1].firstChild, 4]],
    ['from a block to the space below the last one drawn', (b, el) => [b[1].firstChild, 3, el, el.childNodes.length]],
  ])('a copy %s takes the file text as it is', async (_what, ends) => {
    const el = await mountPreview(text);
    const blocks = Array.from(el.querySelectorAll('.preview-block[data-block]'));
    expect(blocks.length).toBeGreaterThan(2);
    const [a, ai, z, zi] = ends(blocks, el);
    select(a, ai, z, zi);
    const offset = (node, i) => {
      const block = node.nodeType === Node.ELEMENT_NODE ? null : node.parentElement;
      if (!block) return text.length;
      return text.indexOf(block.textContent) + i;
    };
    const want = text.slice(offset(a, ai), z === el ? text.length : offset(z, zi));
    expect(copied(el)).toBe(want);
    expect(want).not.toContain('\n\n');
  });

  test('a copy with nothing selected, or outside the preview, is left to the web view', async () => {
    const el = await mountPreview(text);
    window.getSelection().removeAllRanges();
    expect(copied(el)).toBeNull();
    const outside = document.createElement('p');
    outside.textContent = 'elsewhere';
    document.body.append(outside);
    select(outside.firstChild, 0, outside.firstChild, 4);
    expect(copied(outside)).toBeNull();
  });
});
