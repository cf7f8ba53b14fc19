// The keys of the file browser's rows: Enter opens the focused row, the arrows, Home, End,
// Page Up and Page Down move through every row, rendered or not (the list draws only the rows
// in view). The list keeps the keyboard while a row it moves to is brought into view, and when
// the focused row scrolls out of view.
import { ref } from 'vue';

// `entries`: the rows' entries (a ref). `list()`: the list's scrolling element. `scrollToIndex`:
// brings a row into view. `rowHeight`: a row's height in pixels. `paused()`: true while the rows
// are covered (the preview is open). `onEnter(entry, index)`: Enter on a row.
export function useFileRowKeys({ entries, list, scrollToIndex, rowHeight, paused, onEnter }) {
  // The row that holds the list's place in the Tab order, and that the keys move from.
  const focusIndex = ref(0);

  function renderedRow(index) {
    return list()?.querySelector(`.file-row[data-index="${index}"]`) ?? null;
  }

  // Whether the keyboard is in the list: a row, or the scroller while a row is brought into
  // view. A focused row that scrolls out of view leaves the page's body focused; the list
  // keeps the keyboard then (see keepListKeyboard).
  let hasKeyboard = false;
  function onListFocusIn() {
    hasKeyboard = true;
  }
  function onListFocusOut(event) {
    const el = list();
    if (el && event.relatedTarget && !el.contains(event.relatedTarget)) hasKeyboard = false;
  }

  // After a scroll: a focused row that left the view leaves the keyboard with the list, and
  // while the focus is elsewhere the list's place in the Tab order moves to a row in view.
  function keepListKeyboard() {
    requestAnimationFrame(() => {
      const el = list();
      if (!el || paused()) return;
      const active = document.activeElement;
      const lost = !active || active === document.body || !active.isConnected;
      if (hasKeyboard && lost) {
        (renderedRow(focusIndex.value) ?? el).focus({ preventScroll: true });
      } else if (!el.contains(active) && !renderedRow(focusIndex.value)) {
        const top = el.getBoundingClientRect().top;
        const firstInView = Array.from(el.querySelectorAll('.file-row')).find(
          (row) => row.getBoundingClientRect().top >= top - 1,
        );
        if (firstInView) focusIndex.value = Number(firstInView.dataset.index);
      }
    });
  }

  // Moves the keyboard to row `index`: scrolls it into view (the scroller renders it on one of
  // the next frames) and focuses it. Only the newest move focuses, so held keys end on the last row.
  let newestMove = 0;
  async function focusRow(index) {
    const el = list();
    if (!el || entries.value.length === 0) return;
    index = Math.max(0, Math.min(entries.value.length - 1, index));
    const move = ++newestMove;
    const fromIndex = focusIndex.value;
    focusIndex.value = index;
    let row = renderedRow(index);
    if (!row) {
      // Keys pressed until the row is there still reach the list.
      el.focus({ preventScroll: true });
      scrollToIndex(index, index > fromIndex ? 'end' : 'start');
      for (let frame = 0; frame < 30 && !row; frame++) {
        await new Promise((resolve) => requestAnimationFrame(resolve));
        if (move !== newestMove) return;
        row = renderedRow(index);
      }
      if (!row) return;
    }
    row.scrollIntoView({ block: 'nearest' });
    row.focus({ preventScroll: true });
  }

  function rowsInView() {
    const el = list();
    return Math.max(1, Math.floor((el ? el.clientHeight : 0) / rowHeight));
  }

  function onListKey(event) {
    if (event.ctrlKey || event.altKey || event.metaKey || event.shiftKey) return;
    const count = entries.value.length;
    if (count === 0) return;
    const row = event.target.closest?.('.file-row');
    const from = row ? Number(row.dataset.index) : focusIndex.value;
    const moves = {
      ArrowDown: from + 1,
      ArrowUp: from - 1,
      Home: 0,
      End: count - 1,
      PageDown: from + rowsInView(),
      PageUp: from - rowsInView(),
    };
    if (event.key === 'Enter') {
      const entry = entries.value[from];
      if (!entry) return;
      event.preventDefault();
      event.stopPropagation();
      focusIndex.value = from;
      onEnter(entry, from);
    } else if (Object.prototype.hasOwnProperty.call(moves, event.key)) {
      event.preventDefault();
      event.stopPropagation();
      focusRow(moves[event.key]);
    }
  }

  return {
    focusIndex,
    focusRow,
    onListKey,
    onListFocusIn,
    onListFocusOut,
    keepListKeyboard,
    hasKeyboard: () => hasKeyboard,
  };
}
