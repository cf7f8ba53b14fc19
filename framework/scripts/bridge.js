// The page's end of the host bridge, run at document start in the top frame of
// packaged pages. It talks to the page channel (the isolated world that holds
// the message handler) through DOM events on the top document:
//   "vemo-bridge:call"   detail "<id> <message JSON>", cancelled when taken;
//   "vemo-bridge:reply"  detail "<id> r<reply JSON>" or "<id> e<error text>";
//   "vemo-bridge:events" detail: the host's events, each record
//                        "<name length>:<payload length>:<name><payload>"
//                        with the lengths in UTF-16 code units; the payload
//                        is JSON text, or, with '"' in place of the second
//                        ':', a string's text as it is.
// It exposes window.__VEMO_IPC__ {invoke, listen, dispatch}, frozen.
(function () {
  if (window.__VEMO_IPC__) return;
  var CALL = 'vemo-bridge:call',
    REPLY = 'vemo-bridge:reply',
    EVENTS = 'vemo-bridge:events';
  var doc = window.document;
  var pending = new Map();
  var seq = 0;
  // By event name: the listeners of that event, id → handler, in the order
  // they were added.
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
      var of = listeners.get(event);
      if (!of) listeners.set(event, (of = new Map()));
      of.set(id, handler);
      return function () {
        if (!of.delete(id)) return Promise.resolve();
        if (of.size === 0) listeners.delete(event);
        return invoke('plugin:event|unlisten', { event: event, eventId: id }).catch(function () {});
      };
    });
  }
  function deliver(event, payload) {
    var of = listeners.get(event);
    if (!of) return;
    of.forEach(function (handler, id) {
      try {
        handler({ event: event, id: id, payload: payload });
      } catch (e) {
        setTimeout(function () {
          throw e;
        });
      }
    });
  }
  function dispatch(event, payloadJson) {
    var payload = null;
    try {
      payload = JSON.parse(payloadJson);
    } catch (e) {
      return;
    }
    deliver(event, payload);
  }
  // The decimal number in d from i up to its first non-digit, which must be
  // one of the two marks given; -1 when there is none. Leaves `at` at the
  // character after the digits.
  var at = 0;
  function number(d, i, mark1, mark2) {
    var n = 0,
      c = d.charCodeAt(i);
    for (var k = i; c >= 48 && c <= 57; c = d.charCodeAt(++k)) n = n * 10 + (c - 48);
    at = k;
    return k > i && (c === mark1 || c === mark2) ? n : -1;
  }
  // The name of the last record: a run of events of one name takes the same
  // string again instead of cutting a new one for each.
  var lastName = '';
  // Cuts a batch of events apart and dispatches each as its own, in order; a
  // record that does not read ends the batch. A string given as its text is
  // taken as it is, without parsing it.
  function onEvents(e) {
    var d = e.detail;
    if (typeof d !== 'string') return;
    var i = 0,
      end = d.length;
    while (i < end) {
      var n = number(d, i, 58, 58);
      if (n <= 0) return;
      var m = number(d, at + 1, 58, 34);
      if (m < 0) return;
      var text = d.charCodeAt(at) === 34,
        s = at + 1;
      if (s + n + m > end) return;
      var name = n === lastName.length && d.startsWith(lastName, s) ? lastName : (lastName = d.substr(s, n));
      if (text) deliver(name, d.substr(s + n, m));
      else dispatch(name, d.substr(s + n, m));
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
