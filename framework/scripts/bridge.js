// The page's end of the host bridge, run at document start in the top frame of
// packaged pages. It talks to the page channel (the isolated world that holds
// the message handler) through DOM events on the top document:
//   "vemo-bridge:call"   detail "<id> <message JSON>", cancelled when taken;
//   "vemo-bridge:reply"  detail "<id> r<reply JSON>" or "<id> e<error text>";
//   "vemo-bridge:events" detail: the host's events, each record
//                        "<name length>:<payload length>:<name><payload>"
//                        with the lengths in UTF-16 code units.
// It exposes window.__VEMO_IPC__ {invoke, listen, dispatch}, frozen.
(function () {
  if (window.__VEMO_IPC__) return;
  var CALL = 'vemo-bridge:call',
    REPLY = 'vemo-bridge:reply',
    EVENTS = 'vemo-bridge:events';
  var doc = window.document;
  var pending = new Map();
  var seq = 0;
  var listeners = new Map();
  function invoke(cmd, args) {
    if (!doc) return Promise.reject('the host bridge is not available');
    var text;
    try {
      text = JSON.stringify({ cmd: String(cmd), args: args === undefined ? {} : args });
    } catch (e) {
      return Promise.reject('the command arguments cannot be sent: ' + e);
    }
    var id = ++seq;
    return new Promise(function (resolve, reject) {
      pending.set(id, [resolve, reject]);
      var taken = !doc.dispatchEvent(new CustomEvent(CALL, { detail: id + ' ' + text, cancelable: true }));
      if (!taken && pending.delete(id)) reject('the host bridge is not available');
    }).then(function (reply) {
      var r = JSON.parse(reply);
      if (r[0]) return r[1];
      throw r[1];
    });
  }
  function onReply(e) {
    var d = e.detail;
    if (typeof d !== 'string') return;
    var cut = d.indexOf(' ');
    var id = +d.slice(0, cut);
    var p = pending.get(id);
    if (!p) return;
    pending.delete(id);
    if (d.charAt(cut + 1) === 'r') p[0](d.slice(cut + 2));
    else p[1](new Error(d.slice(cut + 2)));
  }
  function listen(event, handler) {
    if (typeof handler !== 'function') return Promise.reject('listen needs a handler function');
    return invoke('plugin:event|listen', { event: event }).then(function (id) {
      listeners.set(id, { event: event, handler: handler });
      return function () {
        if (!listeners.delete(id)) return Promise.resolve();
        return invoke('plugin:event|unlisten', { event: event, eventId: id }).catch(function () {});
      };
    });
  }
  function dispatch(event, payloadJson) {
    var payload = null;
    try {
      payload = JSON.parse(payloadJson);
    } catch (e) {
      return;
    }
    listeners.forEach(function (l, id) {
      if (l.event !== event) return;
      try {
        l.handler({ event: event, id: id, payload: payload });
      } catch (e) {
        setTimeout(function () {
          throw e;
        });
      }
    });
  }
  // Cuts a batch of events apart and dispatches each as its own, in order; a
  // record that does not read ends the batch.
  function onEvents(e) {
    var d = e.detail;
    if (typeof d !== 'string') return;
    var i = 0,
      end = d.length;
    while (i < end) {
      var a = d.indexOf(':', i);
      var b = a < 0 ? -1 : d.indexOf(':', a + 1);
      if (b < 0) return;
      var n = Number(d.slice(i, a)),
        m = Number(d.slice(a + 1, b)),
        s = b + 1;
      if (!(n > 0 && m >= 0) || s + n + m > end) return;
      dispatch(d.substr(s, n), d.substr(s + n, m));
      i = s + n + m;
    }
  }
  if (doc) {
    doc.addEventListener(REPLY, onReply);
    doc.addEventListener(EVENTS, onEvents);
  }
  Object.defineProperty(window, '__VEMO_IPC__', {
    value: Object.freeze({ invoke: invoke, listen: listen, dispatch: dispatch }),
    enumerable: false,
    writable: false,
    configurable: false,
  });
})();
