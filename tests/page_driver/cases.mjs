// The page driver's cases, run by each engine's test file against an engine
// object: goto(url) loads a page and waits for its load event, evaluate(js)
// answers the JSON value of an expression in the top document, driver is the
// script text, and popups() (where the engine can tell) counts other windows.
import assert from 'node:assert/strict';

export async function waitFor(engine, js, timeout = 5000) {
  const end = Date.now() + timeout;
  for (;;) {
    try {
      if (await engine.evaluate(js)) return;
    } catch {
      // the document is being replaced
    }
    if (Date.now() > end) throw new Error(`timed out waiting for ${js}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

const snapshot = (engine) => engine.evaluate('window.__vemo_snapshot()');
const action = (engine, a) => engine.evaluate(`window.__vemo_action(${JSON.stringify(a)})`);
const refOf = (snap, name) => {
  const node = snap.nodes.find((n) => n.name === name);
  assert.ok(node, `no node named ${name} in ${JSON.stringify(snap.nodes.map((n) => n.name))}`);
  return node.ref;
};

export const cases = {
  async 'the cap keeps 160 nodes, those in the viewport first'(engine, { origin }) {
    await engine.goto(`${origin}/many.html`);
    const snap = await snapshot(engine);
    assert.equal(snap.count, 200);
    assert.equal(snap.shown, 160);
    assert.equal(snap.truncated, true);
    assert.equal(snap.nodes.length, 160);
    assert.equal(snap.title, 'Many buttons');
    assert.equal(snap.url, `${origin}/many.html`);
    const top = snap.nodes.slice(0, 30);
    assert.deepEqual(
      top.map((n) => n.name),
      Array.from({ length: 30 }, (_, i) => `top ${i}`),
    );
    assert.ok(top.every((n) => n.vp === 1));
    // References count every element in document order, the cut-off ones too.
    assert.equal(top[0].ref, 'e171');
    assert.deepEqual(
      snap.nodes.slice(30).map((n) => [n.ref, n.name, n.vp]),
      Array.from({ length: 130 }, (_, i) => [`e${i + 1}`, `below ${i}`, undefined]),
    );
    assert.equal(await engine.evaluate('document.querySelectorAll("[data-vemo-ref]").length'), 200);
  },

  async 'empty boxes, hidden and undisplayed elements are skipped; roles, names and fields'(engine, { origin }) {
    await engine.goto(`${origin}/visibility.html`);
    const snap = await snapshot(engine);
    const names = snap.nodes.map((n) => n.name);
    for (const skipped of ['zero box', 'invisible', 'not displayed', 'hidden-secret-value']) {
      assert.ok(!names.includes(skipped), `${skipped} is listed`);
    }
    for (const kept of ['thin', 'transparent', 'clipped']) assert.ok(names.includes(kept), `${kept} is missing`);
    const byName = Object.fromEntries(snap.nodes.map((n) => [n.name, n]));
    assert.ok(byName['Save now'], 'the button text is joined by single blanks');
    assert.equal(byName.mail.itype, 'email');
    assert.equal(byName.plain.itype, undefined);
    assert.equal(byName.Send.role, 'textbox');
    assert.equal(byName.Send.itype, 'submit');
    assert.equal(byName.off.dis, 1);
    assert.equal(byName['aria off'].dis, 1);
    assert.equal(byName['aria off'].role, 'button');
    assert.equal(byName['a link'].role, 'link');
    assert.equal(byName['Save now'].dis, undefined);
    const select = snap.nodes.find((n) => n.role === 'combobox');
    assert.deepEqual(
      select.options,
      Array.from({ length: 12 }, (_, i) => `option ${2 * i + 1}`),
    );
  },

  async 'password, hidden and card-number values stay out of the snapshot'(engine, { origin }) {
    await engine.goto(`${origin}/secrets.html`);
    const ref = refOf(await snapshot(engine), 'pw');
    await action(engine, { kind: 'fill', ref, text: 'typed-password' });
    const snap = await snapshot(engine);
    const text = JSON.stringify(snap);
    for (const secret of ['hunter2', 'pin-password', '4111111111111111', 'hidden-token', 'typed-password']) {
      assert.ok(!text.includes(secret), `${secret} appears in ${text}`);
    }
    assert.deepEqual(
      snap.nodes.map((n) => n.name),
      ['pw', 'PIN', 'card', 'visible value'],
    );
    assert.equal(await engine.evaluate('document.querySelector("[name=pw]").value'), 'typed-password');
  },

  async 'credential and payment fields keep their values out of the snapshot'(engine, { origin }) {
    await engine.goto(`${origin}/secrets.html`);
    // [markup, whether the value is a secret]; every value is unique so a leak names its row.
    const rows = [
      ['<input autocomplete="cc-csc" name="f1">', true],
      ['<input autocomplete="one-time-code" name="f2">', true],
      ['<input type="text" autocomplete="current-password" name="f3">', true],
      ['<input type="text" autocomplete="new-password" name="f4">', true],
      ['<input name="cardnumber">', true],
      ['<textarea autocomplete="cc-number" name="f6"></textarea>', true],
      ['<input autocomplete="billing cc-exp" name="f7">', true],
      ['<input autocomplete="cc-type" name="f8">', true],
      ['<input id="card-number">', true],
      ['<input name="cardNo">', true],
      ['<input name="cvv">', true],
      ['<input id="cvc2">', true],
      ['<input name="csc">', true],
      ['<input name="user_password_confirm">', true],
      ['<input name="otp">', true],
      ['<input id="oneTimeCode">', true],
      ['<input autocomplete="cc-name" name="f17">', false],
      ['<input autocomplete="email" name="f18">', false],
      ['<input name="passport">', false],
      ['<input name="footprint">', false],
      ['<input name="account">', false],
      ['<textarea name="f22"></textarea>', false],
    ];
    await engine.evaluate(
      `(() => { document.body.innerHTML = ${JSON.stringify(rows.map(([m]) => m).join(''))};` +
        `document.querySelectorAll('input,textarea').forEach((el, i) => { el.value = 'value-' + i + '-x'; });` +
        'return true; })()',
    );
    const text = JSON.stringify(await snapshot(engine));
    rows.forEach(([markup, secret], i) => {
      assert.equal(text.includes(`value-${i}-x`), !secret, `${markup}: ${secret ? 'leaked' : 'missing'}`);
    });
  },

  async 'controls in open shadow roots and same-origin frames get references and take clicks'(
    engine,
    { origin, crossOrigin },
  ) {
    await engine.goto(`${origin}/frames.html?cross=${encodeURIComponent(crossOrigin)}`);
    await waitFor(engine, 'window.framesLoaded === 2');
    assert.equal(await engine.evaluate('window.driverAtStart'), 'function');
    // Only the top document runs the driver.
    assert.equal(await engine.evaluate('document.getElementById("same").contentWindow.driverInFrame'), 'undefined');
    const snap = await snapshot(engine);
    assert.deepEqual(
      snap.nodes.map((n) => n.name),
      ['top button', 'shadow button', 'frame button'],
    );
    for (const name of ['top button', 'shadow button', 'frame button']) {
      assert.deepEqual(await action(engine, { kind: 'click', ref: refOf(snap, name) }), {
        ok: true,
        url: snap.url,
      });
    }
    assert.deepEqual(await engine.evaluate('window.clicks'), { top: 1, shadow: 1, frame: 1 });
    assert.deepEqual(await action(engine, { kind: 'click', ref: 'e99' }), { ok: false, error: 'ref not found' });
  },

  async 'fill reaches a framework-tracked input, input then change; type, select, re-rendered controls'(
    engine,
    { origin },
  ) {
    await engine.goto(`${origin}/form.html`);
    let snap = await snapshot(engine);
    const tracked = refOf(snap, 'tracked');
    assert.equal((await action(engine, { kind: 'fill', ref: tracked, text: 'hello' })).ok, true);
    await action(engine, { kind: 'fill', ref: refOf(snap, 'notes'), text: 'long text' });
    assert.deepEqual(await engine.evaluate('window.state'), {
      value: 'hello',
      notes: 'long text',
      events: ['value:input', 'value:change', 'notes:input', 'notes:change'],
    });
    assert.equal(await engine.evaluate('document.activeElement.id'), 'notes');

    await action(engine, { kind: 'type', ref: refOf(snap, 'a'), text: 'bcd' });
    assert.equal(await engine.evaluate('document.getElementById("word").value'), 'abcd');

    const country = snap.nodes.find((n) => n.role === 'combobox').ref;
    await action(engine, { kind: 'select', ref: country, value: 'united kingdom' });
    assert.equal(await engine.evaluate('document.getElementById("country").value'), 'gb');
    await action(engine, { kind: 'select', ref: country, text: 'de' });
    assert.equal(await engine.evaluate('document.getElementById("country").value'), 'de');

    // The page replaces the button: the old reference finds the new one by role and name.
    const again = refOf(snap, 'Again');
    await engine.evaluate(`(() => {
      const old = document.getElementById('again');
      const fresh = document.createElement('button');
      fresh.textContent = 'Again';
      fresh.addEventListener('click', () => window.againClicks += 10);
      old.replaceWith(fresh);
      return true;
    })()`);
    assert.equal((await action(engine, { kind: 'click', ref: again })).ok, true);
    assert.equal(await engine.evaluate('window.againClicks'), 10);

    // A kind the driver does not know changes nothing.
    snap = await snapshot(engine);
    assert.deepEqual(await action(engine, { kind: 'hover', ref: refOf(snap, 'Again') }), {
      ok: true,
      url: `${origin}/form.html`,
    });
    assert.equal(await engine.evaluate('window.againClicks'), 10);
  },

  async 'press_enter without a reference goes to the focused field and submits its form; scroll'(engine, { origin }) {
    await engine.goto(`${origin}/form.html`);
    await engine.evaluate('(document.getElementById("q").focus(), true)');
    assert.equal((await action(engine, { kind: 'press_enter' })).ok, true);
    assert.deepEqual(await engine.evaluate('window.keys'), ['keydown:Enter:13', 'keypress:Enter:13', 'keyup:Enter:13']);
    assert.equal(await engine.evaluate('window.submits'), 1);
    assert.equal((await action(engine, { kind: 'scroll', scrollY: 900, ref: 'e404' })).ok, true);
    assert.equal(await engine.evaluate('window.scrollY'), 900);
    await action(engine, { kind: 'scroll', scrollY: -600 });
    assert.equal(await engine.evaluate('window.scrollY'), 300);
  },

  async 'window.open and target=_blank links navigate in place'(engine, { origin }) {
    await engine.goto(`${origin}/open.html`);
    assert.equal(await engine.evaluate('window.open()'), null);
    assert.equal(await engine.evaluate('location.pathname'), '/open.html');
    assert.equal(await engine.evaluate('window.open("/target.html?via=open")'), null);
    await waitFor(engine, 'location.search === "?via=open"');

    await engine.goto(`${origin}/open.html`);
    await engine.evaluate('(document.querySelector("#blank span").click(), true)');
    await waitFor(engine, 'location.search === "?via=link"');
    assert.equal(await engine.evaluate('document.title'), 'Target');
    if (engine.popups) assert.equal(await engine.popups(), 0);
  },

  async 'a second install leaves the first in place'(engine, { origin }) {
    await engine.goto(`${origin}/target.html`);
    const same = await engine.evaluate(`(() => {
      const before = [window.__vemo_snapshot, window.__vemo_action, window.open];
      (0, eval)(${JSON.stringify(engine.driver)});
      const after = [window.__vemo_snapshot, window.__vemo_action, window.open];
      return window.__vemo_driver === true && before.every((f, i) => f === after[i]);
    })()`);
    assert.equal(same, true);
  },
};
