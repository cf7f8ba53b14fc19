// The saved branding, read before the app's entry runs.
(function () {
  try {
    var raw = window.localStorage.getItem('vemo_sector_meta');
    if (raw !== null) window.__sector__ = JSON.parse(raw);
  } catch (e) {
    // No storage or no valid branding: the defaults apply.
  }
})();
