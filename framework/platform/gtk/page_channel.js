// The page end of the command channel, in the isolated script world that only
// this script joins, in the top frame of packaged pages only. The message
// handler exists in this world alone: no page script and no frame can post to
// it. The page's bridge (framework/scripts/bridge.js) reaches it through DOM
// events on the top document, which only same-origin script can touch:
//   "vemo-bridge:call"  detail "<id> <message JSON>", cancelled when taken;
//   "vemo-bridge:reply" detail "<id> r<reply JSON>" or "<id> e<error text>";
//   "vemo-bridge:events" detail: the host's events, see __vemoDeliverAll.
// Every detail is a string, the one kind of value that crosses worlds as is.
(function () {
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers.vemo;
  if (!channel || window.__vemoDeliverAll) return;
  var post = channel.postMessage.bind(channel);
  var parts = handlers["vemo-part"];
  var postPart = parts ? parts.postMessage.bind(parts) : null;
  var doc = document;
  // A message longer than PART code units goes in parts, each its own script
  // message "<id> <index> <count> <text>", the next sent once the host has
  // taken the one before (answered ""): the host reads each script message on
  // its main loop, and one of 15 MB held the loop for a tenth of a second.
  // The last part's answer is the call's. A cut never splits a surrogate pair.
  // `handedOver` runs once the last part is posted, or the message refused.
  var PART = 262144;
  var session = Math.random().toString(36).slice(2, 10) + Date.now().toString(36);
  var longMessages = 0;
  function postLong(text, handedOver) {
    var cuts = [];
    for (var at = 0; at < text.length; ) {
      var end = Math.min(at + PART, text.length);
      var c = text.charCodeAt(end - 1);
      if (end < text.length && c >= 0xd800 && c <= 0xdbff) end--;
      cuts.push(end);
      at = end;
    }
    var id = session + "." + ++longMessages;
    var head = " " + cuts.length + " ";
    function send(i) {
      var part = id + " " + i + head + text.slice(i ? cuts[i - 1] : 0, cuts[i]);
      var last = i + 1 === cuts.length;
      var sent;
      try {
        sent = postPart(part);
      } finally {
        if (last) handedOver();
      }
      return Promise.resolve(sent).then(function (reply) {
        if (last) return reply;
        if (reply === "") return send(i + 1);
        handedOver();
        return reply;
      }, function (err) {
        handedOver();
        throw err;
      });
    }
    return send(0);
  }
  // Messages go to the host in the order of the page's calls, and the host
  // handles them in the order they come: a message waits while a long one
  // ahead of it is still on its way in parts. So long messages also go one
  // after another, never more at once than the host keeps open.
  var waiting = [];
  var handingOver = false;
  function nextAfterLong() {
    var once = false;
    return function () {
      if (once) return;
      once = true;
      handingOver = false;
      pump();
    };
  }
  function pump() {
    while (!handingOver && waiting.length) {
      var item = waiting.shift();
      var sent;
      try {
        if (postPart && item[0].length > PART) {
          handingOver = true;
          sent = postLong(item[0], nextAfterLong());
        } else {
          sent = post(item[0]);
        }
      } catch (err) {
        handingOver = false;
        sent = Promise.reject(err);
      }
      Promise.resolve(sent).then(item[1], item[2]);
    }
  }
  // Answers that come after the message's own reply ("~<number>"), by number:
  // the call waiting for one, or the text already come in parts. A long
  // answer comes in parts, each with its index; a part that does not follow
  // the ones gathered is dropped, and a part 0 starts the answer over (the
  // host's error in place of an answer it gave up).
  var later = new Map();
  function awaitLater(number) {
    return new Promise(function (resolve) {
      var got = later.get(number);
      if (got && got.done) {
        later.delete(number);
        resolve(got.parts.join(""));
        return;
      }
      if (!got) later.set(number, (got = { parts: [], done: false }));
      got.resolve = resolve;
    });
  }
  function postMessage(text) {
    return new Promise(function (resolve, reject) {
      waiting.push([text, resolve, reject]);
      pump();
    }).then(function (reply) {
      return typeof reply === "string" && reply.charAt(0) === "~" ? awaitLater(+reply.slice(1)) : reply;
    });
  }
  Object.defineProperty(window, "__vemoReply", {
    value: function (number, text, more, index) {
      if (typeof number !== "number" || typeof text !== "string") return;
      var got = later.get(number);
      if (!index) {
        if (!got) later.set(number, (got = { parts: [], done: false }));
        got.parts = [text];
        got.done = false;
      } else if (got && !got.done && got.parts.length === index) {
        got.parts.push(text);
      } else {
        if (got && !got.resolve) later.delete(number);
        return;
      }
      if (more) return;
      got.done = true;
      if (!got.resolve) return;
      later.delete(number);
      got.resolve(got.parts.length === 1 ? got.parts[0] : got.parts.join(""));
    },
    writable: false,
    configurable: false,
  });
  function answer(id, text) {
    doc.dispatchEvent(new CustomEvent("vemo-bridge:reply", { detail: id + " " + text }));
  }
  doc.addEventListener("vemo-bridge:call", function (e) {
    var d = e.detail;
    if (typeof d !== "string") return;
    var cut = d.indexOf(" ");
    if (cut < 1) return;
    e.preventDefault();
    var id = d.slice(0, cut);
    var sent;
    try {
      sent = postMessage(d.slice(cut + 1));
    } catch (err) {
      sent = Promise.reject(err);
    }
    Promise.resolve(sent).then(
      function (reply) { answer(id, "r" + reply); },
      function (err) { answer(id, "e" + String(err && err.message ? err.message : err)); });
  });
  // The host's events, called in this world only, never in the page's: one
  // or more events in one call, as one DOM event whose detail the bridge
  // cuts into the events, each then dispatched as its own, in order. For
  // each: "<name length>:<payload length>:<name><payload>", the lengths
  // counted as page scripts count them.
  // A long batch comes in parts, in order, each but the last with `more` set,
  // each with the batch's id and its index. Only the parts of the batch being
  // gathered are joined: a part of any other (one cut out of a batch sent to
  // the document before this one) is dropped, never read as records.
  var gathering = null;
  Object.defineProperty(window, "__vemoDeliverAll", {
    value: function (text, more, id, index) {
      if (typeof text !== "string") return;
      if (!index) {
        gathering = more ? { id: id, parts: [text] } : null;
        if (more) return;
      } else if (gathering && gathering.id === id && gathering.parts.length === index) {
        gathering.parts.push(text);
        if (more) return;
        text = gathering.parts.join("");
        gathering = null;
      } else {
        gathering = null;
        return;
      }
      if (text === "") return;
      doc.dispatchEvent(new CustomEvent("vemo-bridge:events", { detail: text }));
    },
    writable: false,
    configurable: false,
  });
})();
