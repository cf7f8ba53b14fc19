// The file browser's preview draws a text by blocks, and only the blocks in view: a block is a
// run of whole lines, at most BLOCK_LINES lines and BLOCK_CHARS characters, so every block lays
// out in a moment. A line longer than BLOCK_CHARS is cut into blocks of its own; the preview cuts
// it where its drawn rows break anyway (see `cut` below), so a block edge never shows as a line end.

export const BLOCK_LINES = 16;
export const BLOCK_CHARS = 1024;
// How far back from a long line's cut a blank is looked for.
const BLANK_REACH = 128;

function isBlank(code) {
  return code === 0x20 || code === 0x09;
}

// Where a block cut inside a line falls without a drawing to ask: after the last blank within
// reach, else at `limit`, never between the halves of a surrogate pair.
export function cutInLine(text, start, limit) {
  for (let i = limit; i > limit - BLANK_REACH && i > start + 1; i--) {
    if (isBlank(text.charCodeAt(i - 1))) return i;
  }
  const code = text.charCodeAt(limit - 1);
  return code >= 0xd800 && code <= 0xdbff ? limit - 1 : limit;
}

// The blocks of `text` as their starts, with the text's length after the last: block `i` is
// text.slice(starts[i], starts[i + 1]). The empty text is one empty block. Work is cut into
// slices of about `sliceMs` between which `pause` is awaited, so a text of tens of megabytes
// never holds the page up for long. A line longer than BLOCK_CHARS is a block of its own when it
// has at most `pieceChars` characters, else it is cut into pieces of at most that many:
// `cut(text, start, limit)` says where a piece that begins at `start` ends, in (start, limit].
export async function blockStarts(
  text,
  { sliceMs = 20, pause = () => new Promise((r) => setTimeout(r, 0)), cut = cutInLine, pieceChars = BLOCK_CHARS } = {},
) {
  const length = text.length;
  let starts = new Uint32Array(Math.max(16, Math.ceil(length / 512) + 2));
  let count = 0;
  const push = (at) => {
    if (count === starts.length) {
      const grown = new Uint32Array(starts.length * 2);
      grown.set(starts);
      starts = grown;
    }
    starts[count++] = at;
  };

  push(0);
  let start = 0;
  // The first line break at or after the scan position; -1 once there is none.
  let newline = text.indexOf('\n');
  let sliceEnd = performance.now() + sliceMs;
  while (start < length) {
    let end = start;
    let lines = 0;
    for (;;) {
      if (newline !== -1 && newline < end) newline = text.indexOf('\n', end);
      const lineEnd = newline === -1 ? length : newline + 1;
      if (lineEnd - start > BLOCK_CHARS) {
        // The block holds the lines before this one, or, when this line is the first, its cut part.
        if (end === start) {
          const limit = start + Math.max(BLOCK_CHARS, pieceChars);
          if (lineEnd <= limit) {
            end = lineEnd;
          } else {
            const at = cut(text, start, limit);
            end = at > start && at <= limit ? at : cutInLine(text, start, limit);
          }
        }
        break;
      }
      end = lineEnd;
      lines += 1;
      if (end >= length || lines >= BLOCK_LINES) break;
    }
    push(end);
    start = end;
    if (performance.now() >= sliceEnd) {
      await pause();
      sliceEnd = performance.now() + sliceMs;
    }
  }
  if (count === 1) push(0);
  return starts.subarray(0, count);
}

// The text of block `index`.
export function blockText(text, starts, index) {
  return text.slice(starts[index], starts[index + 1]);
}
