// Page-level actions that tests replace: a reload starts the desktop entry over.
export const pageControl = {
  reload() {
    window.location.reload();
  },
};
