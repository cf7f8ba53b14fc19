// The splash's diagnostics: collects load errors and shows them when the app
// does not mount. A file of its own, since the page's policy runs no inline script.
(function () {
  var boot = document.getElementById('__boot');
  var log = document.getElementById('__boot-log');
  var app = document.getElementById('app');
  function append(line) {
    if (!log) return;
    log.appendChild(document.createTextNode((log.firstChild ? '\n' : '') + line));
  }
  function reveal() {
    if (log && boot && boot.style.display !== 'none') log.style.display = 'block';
  }
  function describeTarget(target) {
    if (!target || target === window || !target.tagName) return '';
    var src = target.src || target.href || '';
    return 'failed to load <' + String(target.tagName).toLowerCase() + '>' + (src ? ' ' + src : '');
  }
  function part(value) {
    return value === undefined || value === null || value === '' || value === 0 ? '?' : String(value);
  }
  window.addEventListener(
    'error',
    function (ev) {
      var what = ev.message || ev.error || describeTarget(ev.target) || ev.type;
      var entry =
        'JS ERROR: ' +
        String(what) +
        '\n  at ' +
        part(ev.filename) +
        ':' +
        part(ev.lineno) +
        ':' +
        part(ev.colno);
      if (ev.error && ev.error.stack) entry += '\n' + ev.error.stack;
      append(entry);
      reveal();
    },
    true,
  );
  window.addEventListener('unhandledrejection', function (ev) {
    var r = ev.reason;
    var what = r && r.stack ? r.stack : r && r.message ? r.message : r;
    append('PROMISE REJECT: ' + String(what));
    reveal();
  });
  append('Vemo starting…');
  append('build v1.5.1053  ' + new Date().toISOString());
  append('UA: ' + navigator.userAgent);
  append(
    'bridge: __VEMO_IPC__=' +
      (typeof window.__VEMO_IPC__ !== 'undefined' && window.__VEMO_IPC__ !== null) +
      ' __VEMO_HOST__=' +
      (typeof window.__VEMO_HOST__ !== 'undefined' && window.__VEMO_HOST__ !== null),
  );
  var poll = setInterval(function () {
    if (app && app.childNodes.length > 0) {
      if (boot) boot.style.display = 'none';
      clearInterval(poll);
    }
  }, 150);
  setTimeout(function () {
    if (!app || app.childNodes.length === 0) {
      append('\n⚠ #app still EMPTY after 6s — the bundle did not mount. Any error above is the cause.');
      reveal();
    }
  }, 6000);
})();
