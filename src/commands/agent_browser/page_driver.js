// The page driver of the agent views. The host installs it at the start of
// every top-level document of an agent view, before the page's own scripts.
// It describes the page's interactive elements as a capped list with
// references (window.__vemo_snapshot) and acts on an element by its reference
// (window.__vemo_action); it keeps new windows and target="_blank" links
// inside the view. Values of secret fields (passwords, one-time codes, card
// numbers and security codes, hidden fields) never reach a snapshot.
(function () {
  'use strict';
  if (window.__vemo_driver === true) return;

  var VEMO_SEL =
    'a,button,input,textarea,select,[role=button],[role=link],[role=textbox],' +
    '[role=checkbox],[role=radio],[role=combobox],[role=searchbox],[role=tab],' +
    '[role=menuitem],[role=option],[contenteditable=true]';
  var CAP = 160;
  var MAX_OPTIONS = 25;
  var MAX_NAME = 100;

  // A new window would be an operating-system window the agent cannot see:
  // navigate this view instead.
  try {
    window.open = function (url) {
      if (url !== undefined && url !== null && String(url) !== '') {
        try {
          window.location.href = String(url);
        } catch (e) {
          /* the page refused the navigation */
        }
      }
      return null;
    };
  } catch (e) {
    /* window.open is not writable here */
  }

  document.addEventListener(
    'click',
    function (ev) {
      var node = ev.target;
      while (node && node.nodeType !== 1) node = node.parentNode;
      var link = node && node.closest ? node.closest('a') : null;
      if (link && link.getAttribute('target') === '_blank') link.removeAttribute('target');
    },
    true,
  );

  function tagOf(el) {
    return String(el.tagName || '').toLowerCase();
  }

  function __vemoRoleOf(el) {
    var role = el.getAttribute && el.getAttribute('role');
    if (role) return role;
    var tag = tagOf(el);
    var type = String((el.getAttribute && el.getAttribute('type')) || '').toLowerCase();
    if (tag === 'a') return 'link';
    if (tag === 'button') return 'button';
    if (tag === 'select') return 'combobox';
    if (tag === 'input') {
      if (type === 'checkbox') return 'checkbox';
      if (type === 'radio') return 'radio';
      return 'textbox';
    }
    if (tag === 'textarea') return 'textbox';
    return tag;
  }

  // Fields whose value is a secret: a password or a one-time code, a card's
  // number, security code or expiry. Their value stays out of names.
  var SECRET_AUTOCOMPLETE = /^(current-password|new-password|one-time-code|cc-.+)$/;
  var CARD_HOLDER_AUTOCOMPLETE = /^cc-(name|given-name|additional-name|family-name)$/;
  // Matched against a field's name or id cut into lower-case words.
  var SECRET_WORDS = [
    /(^| )(password|passwd|pwd|passcode|pass|otp|totp|cvc2?|cvv2?|csc|cvn)( |$)/,
    /(^| )(cc|credit ?card|card) ?(number|num|no|nr)( |$)/,
    /(^| )(one ?time ?(code|password)|security ?code)( |$)/,
  ];

  function words(text) {
    return String(text || '')
      .replace(/([a-z0-9])([A-Z])/g, '$1 $2')
      .toLowerCase()
      .split(/[^a-z0-9]+/)
      .filter(Boolean)
      .join(' ');
  }

  function namesSecret(text) {
    var w = words(text);
    if (w === '') return false;
    if (w.replace(/ /g, '').indexOf('password') !== -1) return true;
    for (var i = 0; i < SECRET_WORDS.length; i++) {
      if (SECRET_WORDS[i].test(w)) return true;
    }
    return false;
  }

  function secretValue(el) {
    var tag = tagOf(el);
    if (tag !== 'input' && tag !== 'textarea' && tag !== 'select') return false;
    var type = String(el.getAttribute('type') || '').toLowerCase();
    if (tag === 'input' && (type === 'password' || type === 'hidden')) return true;
    var tokens = String(el.getAttribute('autocomplete') || '')
      .toLowerCase()
      .split(/\s+/);
    for (var i = 0; i < tokens.length; i++) {
      if (SECRET_AUTOCOMPLETE.test(tokens[i]) && !CARD_HOLDER_AUTOCOMPLETE.test(tokens[i])) return true;
    }
    return namesSecret(el.getAttribute('name')) || namesSecret(el.getAttribute('id'));
  }

  function __vemoNameOf(el) {
    // A text area's text is its value too.
    var secret = secretValue(el);
    var candidates = [
      el.getAttribute('aria-label'),
      el.getAttribute('placeholder'),
      secret ? null : el.value,
      secret ? null : el.innerText,
      secret ? null : el.textContent,
      el.getAttribute('title'),
      el.getAttribute('name'),
    ];
    var name = '';
    for (var i = 0; i < candidates.length; i++) {
      var c = candidates[i];
      if (typeof c === 'string' && c !== '') {
        name = c;
        break;
      }
    }
    return name.trim().replace(/\s+/g, ' ').slice(0, MAX_NAME);
  }

  function boxOf(el) {
    return el.getBoundingClientRect();
  }

  function styleOf(el) {
    var view = (el.ownerDocument && el.ownerDocument.defaultView) || window;
    return view.getComputedStyle(el);
  }

  // Every match of `selector` under `root`, also inside open shadow roots and
  // same-origin frames: the root's own matches, then each shadow tree's, then
  // each frame's.
  function __vemoDeepQuery(root, selector) {
    var out = [];
    var i;
    try {
      var matches = root.querySelectorAll(selector);
      for (i = 0; i < matches.length; i++) out.push(matches[i]);
    } catch (e) {
      /* skipped */
    }
    try {
      var all = root.querySelectorAll('*');
      for (i = 0; i < all.length; i++) {
        if (all[i].shadowRoot) out = out.concat(__vemoDeepQuery(all[i].shadowRoot, selector));
      }
    } catch (e) {
      /* skipped */
    }
    try {
      var frames = root.querySelectorAll('iframe');
      for (i = 0; i < frames.length; i++) {
        try {
          var doc = frames[i].contentDocument;
          if (doc) out = out.concat(__vemoDeepQuery(doc, selector));
        } catch (e) {
          /* a cross-origin frame */
        }
      }
    } catch (e) {
      /* skipped */
    }
    return out;
  }

  // The first element carrying data-vemo-ref="<ref>": the root, then open
  // shadow roots depth first, then same-origin frames.
  function __vemoDeepFind(root, ref) {
    var all;
    try {
      all = root.querySelectorAll('*');
    } catch (e) {
      return null;
    }
    var i;
    var hit;
    try {
      for (i = 0; i < all.length; i++) {
        if (all[i].getAttribute('data-vemo-ref') === ref) return all[i];
      }
    } catch (e) {
      /* skipped */
    }
    try {
      for (i = 0; i < all.length; i++) {
        if (all[i].shadowRoot) {
          hit = __vemoDeepFind(all[i].shadowRoot, ref);
          if (hit) return hit;
        }
      }
    } catch (e) {
      /* skipped */
    }
    try {
      for (i = 0; i < all.length; i++) {
        if (tagOf(all[i]) !== 'iframe') continue;
        try {
          var doc = all[i].contentDocument;
          hit = doc ? __vemoDeepFind(doc, ref) : null;
          if (hit) return hit;
        } catch (e) {
          /* a cross-origin frame */
        }
      }
    } catch (e) {
      /* skipped */
    }
    return null;
  }

  // A reference of the latest snapshot: by its attribute, else the element
  // the snapshot saw while it is still in its document, else the first
  // element with the same role and name (a page framework re-rendered it).
  function __vemoResolve(ref) {
    var found = __vemoDeepFind(document, ref);
    if (found) return found;
    var reg = window.__vemo_reg;
    if (!reg || !Object.prototype.hasOwnProperty.call(reg, ref)) return null;
    var entry = reg[ref];
    if (!entry) return null;
    try {
      if (entry.el && entry.el.isConnected) return entry.el;
      if (!entry.name) return null;
      var candidates = __vemoDeepQuery(document, VEMO_SEL);
      for (var i = 0; i < candidates.length; i++) {
        var box = boxOf(candidates[i]);
        if (box.width === 0 && box.height === 0) continue;
        if (
          __vemoRoleOf(candidates[i]) === entry.role &&
          __vemoNameOf(candidates[i]) === entry.name
        ) {
          return candidates[i];
        }
      }
    } catch (e) {
      /* not found */
    }
    return null;
  }

  window.__vemo_snapshot = function () {
    var reg = {};
    window.__vemo_reg = reg;
    var elements = __vemoDeepQuery(document, VEMO_SEL);
    var vh = window.innerHeight || 0;
    var vw = window.innerWidth || 0;
    var inside = [];
    var outside = [];
    var count = 0;
    for (var i = 0; i < elements.length; i++) {
      var el = elements[i];
      var box = boxOf(el);
      if (box.width === 0 && box.height === 0) continue;
      var style = styleOf(el);
      if (style.visibility === 'hidden' || style.display === 'none') continue;
      count += 1;
      var ref = 'e' + count;
      el.setAttribute('data-vemo-ref', ref);
      var role = __vemoRoleOf(el);
      var name = __vemoNameOf(el);
      try {
        reg[ref] = { el: el, role: role, name: name };
      } catch (e) {
        /* the registry is not required */
      }
      var vp = box.bottom > 0 && box.top < vh && box.right > 0 && box.left < vw;
      var node = { ref: ref, role: role, name: name };
      if (vp) node.vp = 1;
      if (el.disabled === true || el.getAttribute('aria-disabled') === 'true') node.dis = 1;
      var tag = tagOf(el);
      if (tag === 'input') {
        var itype = String(el.getAttribute('type') || 'text').toLowerCase();
        if (itype !== 'text') node.itype = itype;
      }
      if (tag === 'select') {
        var options = [];
        var all = el.options || [];
        for (var j = 0; j < all.length && j < MAX_OPTIONS; j++) {
          var option = String(all[j].text || '').trim();
          if (option) options.push(option);
        }
        node.options = options;
      }
      (vp ? inside : outside).push(node);
    }
    var nodes = inside.concat(outside).slice(0, CAP);
    return {
      url: location.href,
      title: document.title,
      nodes: nodes,
      count: count,
      shown: nodes.length,
      truncated: count > CAP,
    };
  };

  // Sets a value through the prototype's setter, so that a framework that
  // tracks the element's own value property sees the change.
  function __vemoSetValue(el, value) {
    var view = (el.ownerDocument && el.ownerDocument.defaultView) || window;
    var proto =
      tagOf(el) === 'textarea' ? view.HTMLTextAreaElement.prototype : view.HTMLInputElement.prototype;
    var desc = Object.getOwnPropertyDescriptor(proto, 'value');
    if (desc && desc.set) {
      try {
        desc.set.call(el, value);
        return;
      } catch (e) {
        /* neither an input nor a text area */
      }
    }
    el.value = value;
  }

  function fire(el, type) {
    el.dispatchEvent(new Event(type, { bubbles: true }));
  }

  function enterEvent(type) {
    var ev = new KeyboardEvent(type, {
      key: 'Enter',
      code: 'Enter',
      keyCode: 13,
      which: 13,
      bubbles: true,
    });
    // Older engines ignore the legacy codes in the initializer.
    if (ev.keyCode !== 13) {
      try {
        Object.defineProperty(ev, 'keyCode', { get: function () { return 13; } });
        Object.defineProperty(ev, 'which', { get: function () { return 13; } });
      } catch (e) {
        /* left as the engine made it */
      }
    }
    return ev;
  }

  function asText(v) {
    return v === undefined || v === null ? '' : String(v);
  }

  window.__vemo_action = function (a) {
    var el = a && a.ref ? __vemoResolve(a.ref) : null;
    var kind = a ? a.kind : undefined;
    if (kind !== 'press_enter' && kind !== 'scroll' && !el) {
      return { ok: false, error: 'ref not found' };
    }
    if (kind === 'click') {
      try {
        el.scrollIntoView({ block: 'center' });
      } catch (e) {
        /* not scrollable */
      }
      el.click();
    } else if (kind === 'fill') {
      el.focus();
      __vemoSetValue(el, asText(a.text));
      fire(el, 'input');
      fire(el, 'change');
    } else if (kind === 'type') {
      el.focus();
      __vemoSetValue(el, asText(el.value) + asText(a.text));
      fire(el, 'input');
      fire(el, 'change');
    } else if (kind === 'select') {
      var wanted = asText(a.value || a.text || '').trim();
      var lowered = wanted.toLowerCase();
      var chosen = null;
      var options = el.options || [];
      for (var i = 0; i < options.length; i++) {
        var label = String(options[i].text || '').trim();
        if (options[i].value === wanted || label === wanted || label.toLowerCase() === lowered) {
          chosen = options[i];
          break;
        }
      }
      el.value = chosen ? chosen.value : wanted;
      fire(el, 'input');
      fire(el, 'change');
    } else if (kind === 'press_enter') {
      var target = el || document.activeElement || document.body;
      target.dispatchEvent(enterEvent('keydown'));
      target.dispatchEvent(enterEvent('keypress'));
      target.dispatchEvent(enterEvent('keyup'));
      var form = target.form;
      if (form && typeof form.requestSubmit === 'function') {
        try {
          form.requestSubmit();
        } catch (e) {
          try {
            form.submit();
          } catch (e2) {
            /* the form cannot be sent */
          }
        }
      }
    } else if (kind === 'scroll') {
      window.scrollBy(Number(a.scrollX) || 0, Number(a.scrollY) || 0);
    }
    return { ok: true, url: location.href };
  };

  window.__vemo_driver = true;
})();
