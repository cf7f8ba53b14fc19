// Heights of the preview's blocks (see previewBlocks.js) and where each one begins. A block
// drawn once keeps its measured height; one not drawn yet is estimated from the lengths of its
// lines, scaled by how the measured blocks compared with their own estimates, so the scroll
// range is about the text's real height from the first frame and grows exact as blocks are seen.

// How many rows block `i` takes when `charsPerRow` characters fill a row.
function estimatedRows(text, from, to, charsPerRow) {
  let rows = 0;
  let at = from;
  while (at < to) {
    const newline = text.indexOf('\n', at);
    const lineEnd = newline === -1 || newline >= to ? to : newline;
    rows += Math.max(1, Math.ceil((lineEnd - at) / charsPerRow));
    at = lineEnd + 1;
  }
  return Math.max(1, rows);
}

export class BlockHeights {
  // `charsPerRow` and `rowHeight` are what a row of the preview holds and how high it is drawn.
  constructor(text, starts, { charsPerRow, rowHeight }) {
    const count = Math.max(0, starts.length - 1);
    const perRow = Math.max(1, Math.floor(charsPerRow));
    this.estimates = new Float64Array(count);
    for (let i = 0; i < count; i++) {
      this.estimates[i] = estimatedRows(text, starts[i], starts[i + 1], perRow) * rowHeight;
    }
    this.measured = new Float64Array(count);
    this.offsets = new Float64Array(count + 1);
    this.measuredSum = 0;
    this.estimatedSum = 0;
    this.scale = 1;
    this.layout();
  }

  get count() {
    return this.estimates.length;
  }

  get total() {
    return this.offsets[this.count];
  }

  height(i) {
    return this.measured[i] || this.estimates[i] * this.scale;
  }

  top(i) {
    return this.offsets[Math.max(0, Math.min(this.count, i))];
  }

  layout() {
    for (let i = 0; i < this.count; i++) this.offsets[i + 1] = this.offsets[i] + this.height(i);
  }

  // Takes the drawn heights (block index to pixels); true when any differs from the one used.
  // A height of 0 is a block not laid out (a hidden drawer) and changes nothing.
  measure(drawn) {
    let changed = false;
    for (const [i, px] of drawn) {
      if (!(px > 0) || i < 0 || i >= this.count || Math.abs(this.measured[i] - px) < 0.5) continue;
      if (this.measured[i] === 0) this.estimatedSum += this.estimates[i];
      this.measuredSum += px - this.measured[i];
      this.measured[i] = px;
      changed = true;
    }
    if (!changed) return false;
    if (this.estimatedSum > 0) this.scale = this.measuredSum / this.estimatedSum;
    this.layout();
    return true;
  }

  // The block that holds the point `y` from the text's top (the last one past its end).
  indexAt(y) {
    let lo = 0;
    let hi = this.count - 1;
    while (lo < hi) {
      const mid = (lo + hi + 1) >> 1;
      if (this.offsets[mid] <= y) lo = mid;
      else hi = mid - 1;
    }
    return Math.max(0, lo);
  }

  // The blocks to draw for a view of `height` pixels from `top`, `margin` pixels more on each
  // side: [first, last).
  range(top, height, margin) {
    if (this.count === 0) return [0, 0];
    const first = this.indexAt(Math.max(0, top - margin));
    const last = Math.min(this.count, this.indexAt(top + height + margin) + 1);
    return [first, Math.max(first + 1, last)];
  }
}
