import { describe, expect, test } from 'vitest';
import { BLOCK_CHARS, BLOCK_LINES, blockStarts, blockText } from './previewBlocks.js';

const blocksOf = async (text, options) => {
  const starts = await blockStarts(text, options);
  return Array.from({ length: starts.length - 1 }, (_, i) => blockText(text, starts, i));
};
const lineCount = (block) => block.split('\n').length - (block.endsWith('\n') ? 1 : 0);

describe('preview blocks', () => {
  const long = `${'word '.repeat(2000)}end`;
  const pair = `${'x'.repeat(BLOCK_CHARS - 1)}\u{1F600}${'y'.repeat(10)}`;
  test.each([
    ['the empty text', '', ['']],
    ['a text without a line break', 'abc', ['abc']],
    ['short lines', 'a\nb\nc\n', ['a\nb\nc\n']],
    ['lines past a block', 'x\n'.repeat(BLOCK_LINES + 1), ['x\n'.repeat(BLOCK_LINES), 'x\n']],
    [
      'a line that does not fit after others',
      `a\n${'b'.repeat(BLOCK_CHARS - 1)}\nc`,
      ['a\n', `${'b'.repeat(BLOCK_CHARS - 1)}\n`, 'c'],
    ],
    ['a surrogate pair at the cut', pair, [`${'x'.repeat(BLOCK_CHARS - 1)}`, `\u{1F600}${'y'.repeat(10)}`]],
  ])('%s', async (_what, text, expected) => {
    expect(await blocksOf(text)).toEqual(expected);
  });

  // The page cuts where its drawn rows break; a cut outside the block's reach is not taken.
  test.each([
    ['where the cut says', (_text, start) => start + 700, [700, 1400, 2000]],
    ['at the limit', (_text, _start, limit) => limit, [1024, 2000]],
    ['without a drawing (0)', () => 0, [1024, 2000]],
    ['past the limit', (_text, _start, limit) => limit + 5, [1024, 2000]],
  ])('a long line is cut %s', async (_what, cut, ends) => {
    const text = 'q'.repeat(2000);
    const starts = await blockStarts(text, { cut });
    expect(Array.from(starts.slice(1))).toEqual(ends);
  });

  test.each([
    ['a line up to the piece is one block', `${'p'.repeat(3000)}\nq`, [3001, 3002]],
    ['a longer line is cut into pieces', 'p'.repeat(9000), [4096, 8192, 9000]],
  ])('with pieces of 4,096 characters, %s', async (_what, text, ends) => {
    const starts = await blockStarts(text, { pieceChars: 4096 });
    expect(Array.from(starts.slice(1))).toEqual(ends);
  });

  test('a long line is cut after a blank, and the blocks give back the text', async () => {
    const blocks = await blocksOf(long);
    expect(blocks.length).toBeGreaterThan(2);
    for (const block of blocks.slice(0, -1)) {
      expect(block.length).toBeLessThanOrEqual(BLOCK_CHARS);
      expect(block.endsWith(' ')).toBe(true);
    }
    expect(blocks.join('')).toBe(long);
  });

  test('a text of mixed lines is cut into bounded blocks that give it back whole', async () => {
    const text = Array.from(
      { length: 5000 },
      (_, i) => 'ab '.repeat(i % 37) + (i % 500 === 0 ? 'z'.repeat(9000) : ''),
    ).join('\n');
    const blocks = await blocksOf(text);
    expect(blocks.join('')).toBe(text);
    for (const block of blocks) {
      expect(block.length).toBeLessThanOrEqual(BLOCK_CHARS);
      expect(lineCount(block)).toBeLessThanOrEqual(BLOCK_LINES);
    }
  });

  test('a long text is cut in slices with pauses between them', async () => {
    let pauses = 0;
    const text = 'line of text\n'.repeat(200000);
    const starts = await blockStarts(text, { sliceMs: 0, pause: async () => pauses++ });
    expect(pauses).toBeGreaterThan(100);
    expect(starts.at(-1)).toBe(text.length);
  });

  // Reading the rest of the line again for each of its 32,768 blocks would take minutes.
  test('a line of 32 MiB is cut without reading it again for every block', { timeout: 60000 }, async () => {
    const text = 'x'.repeat(32 * 1024 * 1024);
    const began = performance.now();
    const starts = await blockStarts(text);
    expect(performance.now() - began).toBeLessThan(20000);
    expect(starts.length - 1).toBe(Math.ceil(text.length / BLOCK_CHARS));
  });
});
