import { describe, expect, test } from 'vitest';
import { blockStarts } from './previewBlocks.js';
import { BlockHeights } from './previewLayout.js';

const ROW = 20;
const metrics = { charsPerRow: 60, rowHeight: ROW };
const heightsOf = async (text) => new BlockHeights(text, await blockStarts(text), metrics);
// 1,600 lines of one row: 100 blocks of 16 lines, 320 px each.
const TEXT = `${'z'.repeat(50)}\n`.repeat(1600);

describe('preview block heights', () => {
  // A view that counted every unseen block at one fixed height put the end of a text of wrapping
  // lines at half its height.
  test.each([
    ['lines of one row', 'x'.repeat(40), 1],
    ['lines of two rows', 'x'.repeat(100), 2],
    ['lines of three rows', `${'word '.repeat(30)}end`, 3],
    ['empty lines', '', 1],
  ])('%s are counted at their rows before they are drawn', async (_what, line, rows) => {
    const lines = 1000;
    const heights = await heightsOf(`${line}\n`.repeat(lines));
    expect(heights.total).toBe(lines * rows * ROW);
  });

  test('a long line cut into blocks counts the rows of each piece', async () => {
    // Four pieces of 1,024 characters, each of 18 rows of 60.
    const heights = await heightsOf('y'.repeat(4096));
    expect(heights.total).toBe(4 * 18 * ROW);
  });

  test('measured blocks keep their heights and scale the estimates of those not drawn', async () => {
    const heights = await heightsOf(TEXT);
    expect(heights.count).toBe(100);
    expect(heights.total).toBe(100 * 320);
    // Drawn, the first blocks are half as high again as counted (rows wrap earlier than guessed).
    expect(heights.measure([0, 1, 2, 3].map((i) => [i, 480]))).toBe(true);
    expect(heights.top(4)).toBe(4 * 480);
    expect(heights.total).toBe(100 * 480);
    expect(heights.measure([[0, 480]])).toBe(false);
    // A block not laid out (height 0) changes nothing.
    expect(heights.measure([[50, 0]])).toBe(false);
  });

  test.each([
    [0, 0],
    [319, 0],
    [320, 1],
    [320 * 99 + 5, 99],
    [1e9, 99],
    [-5, 0],
  ])('the point %d lies in block %d', async (y, index) => {
    const heights = await heightsOf(TEXT);
    expect(heights.indexAt(y)).toBe(index);
  });

  test('the blocks drawn cover the view and its margins, and stop at the text', async () => {
    const heights = await heightsOf(TEXT);
    expect(heights.range(0, 700, 400)).toEqual([0, 4]);
    expect(heights.range(320 * 50, 700, 400)).toEqual([48, 54]);
    expect(heights.range(320 * 99, 700, 400)).toEqual([97, 100]);
  });
});
