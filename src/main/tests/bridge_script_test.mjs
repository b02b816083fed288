// Tests of the shell's page script, run by Node in a small fake page.
// Usage: node bridge_script_test.mjs <print_bridge_script> <assets/desktop_bridge.js>
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import vm from "node:vm";

const [printer, sourcePath] = process.argv.slice(2);
const assembled = execFileSync(printer);
const script = assembled.toString("utf8");

const ORIGIN = "https://app.varlo.test";
const START = ORIGIN + "/app/wendrel?standalone=1";

const unhandled = [];
process.on("unhandledRejection", (reason) => unhandled.push(reason));

// Values made in the page's realm, compared as the shell would receive them.
const plain = (v) => (v === undefined ? v : JSON.parse(JSON.stringify(v)));

const settle = async () => {
  for (let i = 0; i < 3; i++) await new Promise((r) => setImmediate(r));
};

// A page-side shell entry: records its calls and answers from `answers`
// (a value, an Error for a rejection with its message, or a function).
function fakeShell(answers = {}) {
  const calls = [];
  return {
    calls,
    invoke(cmd, args) {
      calls.push([cmd, plain(args)]);
      const a = answers[cmd];
      if (typeof a === "function") return a(args);
      if (a instanceof Error) return Promise.reject(a.message);
      return Promise.resolve(a === undefined ? null : a);
    },
  };
}

function memoryStorage(initial = {}) {
  const data = new Map(Object.entries(initial));
  return {
    data,
    getItem: (k) => (data.has(k) ? data.get(k) : null),
    setItem: (k, v) => void data.set(k, String(v)),
  };
}

function fakeSource() {
  const posted = [];
  return { posted, postMessage: (msg, target) => posted.push({ msg: plain(msg), target }) };
}

// Loads the assembled script into a fresh fake page.
function loadPage({
  href = START,
  origin,
  panelUrl = START,
  referrer = "",
  topFrame = true,
  storage = memoryStorage(),
  readyState = "loading",
  visibilityState = "visible",
  metas = [],
  api = fakeShell(),
  ipc = fakeShell(),
  now = 1_000_000,
} = {}) {
  const here = new URL(href);
  const page = { replaced: [], listeners: [], frames: [], timers: [], self: fakeSource(), now };
  const sandbox = {
    URL,
    URLSearchParams,
    location: {
      href: here.href,
      origin: origin ?? here.origin,
      replace: (u) => page.replaced.push(String(u)),
    },
    document: {
      referrer,
      readyState,
      visibilityState,
      getElementsByTagName: (tag) =>
        tag === "meta" ? metas.map((m) => ({ getAttribute: (a) => (a in m ? m[a] : null) })) : [],
    },
    addEventListener: (type, fn) => page.listeners.push({ type, fn }),
    requestAnimationFrame: (fn) => page.frames.push(fn),
    setTimeout: (fn, ms) => page.timers.push({ fn, ms }),
    postMessage: page.self.postMessage,
  };
  if (api) sandbox.__VARLO__ = { core: { invoke: api.invoke }, event: { listen() {} } };
  if (ipc) sandbox.__VARLO_IPC__ = { invoke: ipc.invoke };
  if (panelUrl !== null) sandbox.__VL_PANEL_URL = panelUrl;
  if (storage === "throws") {
    Object.defineProperty(sandbox, "sessionStorage", {
      get() {
        throw new Error("The operation is insecure.");
      },
    });
  } else {
    sandbox.sessionStorage = storage;
  }
  const ctx = vm.createContext(sandbox);
  vm.runInContext(
    "globalThis.window = globalThis; globalThis.self = globalThis; globalThis.top = globalThis;",
    ctx
  );
  if (!topFrame) vm.runInContext("globalThis.top = {};", ctx);
  vm.runInContext("Date", ctx).now = () => page.now;
  page.ctx = ctx;
  page.global = (name) => vm.runInContext(name, ctx);
  page.run = () => vm.runInContext(script, ctx, { filename: "desktop_bridge.js" });
  page.on = (type) => page.listeners.filter((l) => l.type === type);
  page.message = (data, { origin: from = ORIGIN, source = page.self } = {}) => {
    const event = {
      data,
      origin: from,
      source,
      stopPropagation: () => assert.fail("stopPropagation"),
      stopImmediatePropagation: () => assert.fail("stopImmediatePropagation"),
    };
    for (const l of page.on("message")) l.fn(event);
  };
  page.api = api;
  page.ipc = ipc;
  page.run();
  return page;
}

test("the embedded script is the asset with the edition's domain filled in", () => {
  const source = readFileSync(sourcePath);
  const token = Buffer.from('"@VARLO_PLATFORM_DOMAIN@"');
  const at = source.indexOf(token);
  assert.ok(at > 0);
  assert.equal(source.indexOf(token, at + 1), -1);
  const expected = Buffer.concat([
    source.subarray(0, at),
    Buffer.from('"varlo.test"'),
    source.subarray(at + token.length),
  ]);
  assert.ok(assembled.equals(expected));
});

test("the blocks stand in their order, the store bridge's place kept", () => {
  const speech = script.indexOf("__VARLO_DESKTOP_BRIDGE_INSTALLED__");
  const scope = script.indexOf("__VL_SCOPE_GUARD__");
  const store = script.indexOf("/* store install bridge */");
  const ready = script.indexOf("varlo_app_ready");
  assert.ok(speech > 0 && speech < scope && scope < store && store < ready);
});

// ---- speech bridge -------------------------------------------------------

test("ping gets a pong only when native speech exists", async () => {
  for (const [answer, pong] of [
    [true, true],
    [false, false],
    [new Error("boom"), false],
  ]) {
    const page = loadPage({ api: fakeShell({ tts_available: answer }) });
    const source = fakeSource();
    page.message({ type: "varlo.tts.ping" }, { source });
    await settle();
    const pongs = pong ? [{ msg: { type: "varlo.tts.pong" }, target: ORIGIN }] : [];
    assert.deepEqual(source.posted, pongs);
    // The probe is made once per page load.
    page.message({ type: "varlo.tts.ping" }, { source });
    await settle();
    assert.equal(source.posted.length, pong ? 2 : 0);
    assert.deepEqual(page.api.calls, [["tts_available", {}]]);
  }

  // Without the page API the bridge is silent, and stays so.
  const page = loadPage({ api: null });
  page.message({ type: "varlo.tts.ping" });
  await settle();
  assert.deepEqual(page.self.posted, []);

  // No source: the pong goes to the own window; an opaque origin gets "*".
  const opaque = loadPage({ origin: "null", api: fakeShell({ tts_available: true }) });
  opaque.message({ type: "varlo.tts.ping" }, { origin: "null", source: null });
  await settle();
  assert.deepEqual(opaque.self.posted, [{ msg: { type: "varlo.tts.pong" }, target: "*" }]);
});

test("speak messages are limited before they reach the shell", async () => {
  const page = loadPage({ api: fakeShell({ tts_available: true }) });
  const speak = async (msg) => {
    page.api.calls.length = 0;
    page.message({ type: "varlo.tts.speak", ...msg });
    await settle();
    return page.api.calls.filter(([cmd]) => cmd === "tts_speak").map(([, args]) => args);
  };
  const cases = [
    [{ text: "a".repeat(1000) }, { text: "a".repeat(400), lang: "fa-IR", rate: 1 }],
    [{ text: "   " + "b".repeat(997) }, { text: "b".repeat(397), lang: "fa-IR", rate: 1 }],
    [
      { text: "c".repeat(398) + "  " + "d".repeat(600) },
      { text: "c".repeat(398), lang: "fa-IR", rate: 1 },
    ],
    // Half a surrogate pair is not sent.
    [{ text: "x".repeat(399) + "\u{1F600}y" }, { text: "x".repeat(399), lang: "fa-IR", rate: 1 }],
    [{ text: " hi ", lang: "en-US", rate: 2 }, { text: "hi", lang: "en-US", rate: 2 }],
    [{ text: "hi", lang: "", rate: 0.5 }, { text: "hi", lang: "", rate: 0.5 }],
    [{ text: "hi", lang: 7, rate: 0 }, { text: "hi", lang: "fa-IR", rate: 1 }],
    [{ text: "hi", rate: -1 }, { text: "hi", lang: "fa-IR", rate: 1 }],
    [{ text: "hi", rate: 2.5 }, { text: "hi", lang: "fa-IR", rate: 1 }],
    [{ text: "hi", rate: "1.5" }, { text: "hi", lang: "fa-IR", rate: 1 }],
    [{ text: "hi", rate: NaN }, { text: "hi", lang: "fa-IR", rate: 1 }],
  ];
  for (const [msg, args] of cases) assert.deepEqual(await speak(msg), [args], JSON.stringify(msg));

  // Nothing to say: no call at all, not even the probe.
  const fresh = loadPage({ api: fakeShell({ tts_available: true }) });
  for (const msg of [{ text: "  \n " }, {}, { text: 42 }]) {
    fresh.message({ type: "varlo.tts.speak", ...msg });
  }
  await settle();
  assert.deepEqual(fresh.api.calls, []);

  // A rejected speak is not reported to the page.
  const refusing = fakeShell({ tts_available: true, tts_speak: new Error("no tts backend") });
  const failing = loadPage({ api: refusing });
  failing.message({ type: "varlo.tts.speak", text: "hi" });
  await settle();
  assert.equal(failing.api.calls.length, 2);
  assert.deepEqual(unhandled, []);
});

test("only trusted senders are served", async () => {
  const own = "https://panel.example.org";
  const cases = [
    [own, true],
    ["https://varlo.test", true],
    ["https://a.b.varlo.test", true],
    ["http://localhost:8080", true],
    ["http://127.0.0.1", true],
    ["https://evil.test", false],
    ["https://evilvarlo.test", false],
    ["https://varlo.test.evil.test", false],
    ["http://localhost.evil.test", false],
    ["https://127.0.0.2", false],
    ["null", false],
    ["", false],
    ["varlo.test", false],
  ];
  for (const [origin, served] of cases) {
    const page = loadPage({ href: own + "/x", api: fakeShell({ tts_available: true }) });
    page.message({ type: "varlo.tts.ping" }, { origin });
    await settle();
    assert.equal(page.api.calls.length, served ? 1 : 0, origin);
    assert.equal(page.self.posted.length, served ? 1 : 0, origin);
  }
});

test("stop calls the shell only after a successful probe", async () => {
  const page = loadPage({ api: fakeShell({ tts_available: true }) });
  page.message({ type: "varlo.tts.stop" });
  await settle();
  assert.deepEqual(page.api.calls, []);
  page.message({ type: "varlo.tts.ping" });
  await settle();
  page.message({ type: "varlo.tts.stop" });
  await settle();
  assert.deepEqual(page.api.calls, [
    ["tts_available", {}],
    ["tts_stop", {}],
  ]);

  const none = loadPage({ api: fakeShell({ tts_available: false }) });
  none.message({ type: "varlo.tts.ping" });
  await settle();
  none.message({ type: "varlo.tts.stop" });
  await settle();
  assert.deepEqual(none.api.calls, [["tts_available", {}]]);
});

test("a speak while the first probe is under way is dropped", async () => {
  let answer;
  const pending = new Promise((r) => (answer = r));
  const page = loadPage({ api: fakeShell({ tts_available: () => pending }) });
  page.message({ type: "varlo.tts.ping" });
  page.message({ type: "varlo.tts.speak", text: "dropped" });
  answer(true);
  await settle();
  assert.deepEqual(page.api.calls, [["tts_available", {}]]);
  assert.equal(page.self.posted.length, 1);
  page.message({ type: "varlo.tts.speak", text: "spoken" });
  await settle();
  assert.deepEqual(page.api.calls[1], ["tts_speak", { text: "spoken", lang: "fa-IR", rate: 1 }]);
});

test("other messages are left alone", async () => {
  const page = loadPage({ api: fakeShell({ tts_available: true }) });
  const others = [null, 0, "varlo.tts.ping", { type: 5 }, { type: "varlo.ttsx" }];
  others.push({ type: "varlo.tts.other" });
  for (const data of others) page.message(data);
  await settle();
  assert.deepEqual(page.api.calls, []);
});

test("loading the script twice leaves one speech listener", async () => {
  const page = loadPage({ api: fakeShell({ tts_available: true }) });
  assert.equal(page.global("__VARLO_DESKTOP_BRIDGE_INSTALLED__"), true);
  assert.equal(page.global("__VARLO_DESKTOP__"), true);
  page.run();
  assert.equal(page.on("message").length, 1);
  page.message({ type: "varlo.tts.ping" });
  await settle();
  assert.equal(page.self.posted.length, 1);
});

// ---- scope guard ---------------------------------------------------------

test("scopeTarget", () => {
  const scopeTarget = loadPage({ topFrame: false }).global("__vlScopeTarget");
  const back = new URL(START).href;
  const cases = [
    // [start, here, referrer, target]
    [START, ORIGIN + "/", "", back],
    [START, ORIGIN, "", back],
    [START, ORIGIN + "/index.html", "", back],
    [START, ORIGIN + "/index.htm", "", back],
    [START, ORIGIN + "/home", "", back],
    [START, ORIGIN + "/#x", "", back],
    [START, ORIGIN + "/?auth=1", "", ""],
    [START, ORIGIN + "/?next=x", "", ""],
    [START, ORIGIN + "/?ticket=", "", ""],
    [START, ORIGIN + "/home?login", "", ""],
    [START, ORIGIN + "/?x=1&varlo_sso=", "", ""],
    [START, ORIGIN + "/app/wendrel", "", ""],
    [START, ORIGIN + "/app/wendrel/", "", ""],
    [START, ORIGIN + "/app/wendrel/settings?x=1", "", ""],
    [START, ORIGIN + "/app/wendrelx", "", ""],
    [START, ORIGIN + "/app/wendrelx", ORIGIN + "/", back],
    [START, ORIGIN + "/app/other", "", ""],
    [START, ORIGIN + "/app/other", ORIGIN + "/", back],
    [START, ORIGIN + "/app/other", ORIGIN + "/home?x=1", back],
    [START, ORIGIN + "/app/other", ORIGIN + "/app/wendrel", ""],
    [START, ORIGIN + "/app/other", "https://other.varlo.test/", ""],
    [START, ORIGIN + "/app/other", "not an address", ""],
    [START, ORIGIN + "/app/other?next=1", ORIGIN + "/", ""],
    [START, "https://other.varlo.test/", "", ""],
    [START, ORIGIN + ":8443/", "", ""],
    [START, "http://app.varlo.test/", "", ""],
    [ORIGIN + "/app/browser", ORIGIN + "/", "", ""],
    [ORIGIN + "/app/browser?standalone=1", ORIGIN + "/", "", ""],
    [ORIGIN + "/app/browser/tabs", ORIGIN + "/", "", ""],
    [ORIGIN + "/app/browserx", ORIGIN + "/", "", ORIGIN + "/app/browserx"],
    [ORIGIN + "/", ORIGIN + "/", "", ""],
    [ORIGIN + "/app/", ORIGIN + "/", "", ""],
    [ORIGIN + "/app//x", ORIGIN + "/", "", ""],
    [ORIGIN + "/app/wendrel/deep/page", ORIGIN + "/", "", ORIGIN + "/app/wendrel/deep/page"],
    [START, ORIGIN + "/Index.html", "", ""],
    [START, ORIGIN + "/home/", "", ""],
    [START, ORIGIN + "/index.php", "", ""],
    ["not an address", ORIGIN + "/", "", ""],
    [START, "/", "", ""],
  ];
  for (const [start, here, referrer, target] of cases) {
    assert.equal(scopeTarget(start, here, referrer), target, `${start} | ${here} | ${referrer}`);
  }
});

test("a landing on the launcher page goes back to the start address", () => {
  const storage = memoryStorage();
  const page = loadPage({ href: ORIGIN + "/", storage, now: 5000 });
  assert.deepEqual(page.replaced, [START]);
  assert.deepEqual(JSON.parse(storage.data.get("varlo.scope.bounce")), { n: 1, t: 5000 });

  const stays = [
    { href: ORIGIN + "/", topFrame: false },
    { href: ORIGIN + "/", panelUrl: null },
    { href: ORIGIN + "/", panelUrl: 42 },
    { href: ORIGIN + "/", panelUrl: "" },
    { href: ORIGIN + "/app/wendrel/x" },
    { href: ORIGIN + "/app/other", referrer: "https://elsewhere.example/" },
  ];
  for (const opts of stays) {
    const s = memoryStorage();
    assert.deepEqual(loadPage({ storage: s, ...opts }).replaced, [], JSON.stringify(opts));
    assert.equal(s.data.size, 0);
  }
  const fromLauncher = loadPage({ href: ORIGIN + "/app/other", referrer: ORIGIN + "/" });
  assert.deepEqual(fromLauncher.replaced, [START]);
});

test("bounces are counted in session storage", () => {
  const storage = memoryStorage();
  const land = (now) => loadPage({ href: ORIGIN + "/", storage, now }).replaced.length;
  const t0 = 1_700_000_000_000;
  assert.equal(land(t0), 1);
  assert.equal(land(t0 + 5000), 1);
  assert.equal(land(t0 + 19000), 1); // 14 s after the last bounce
  assert.equal(land(t0 + 33000), 0); // the fourth landing stays
  assert.deepEqual(JSON.parse(storage.data.get("varlo.scope.bounce")), { n: 3, t: t0 + 19000 });
  assert.equal(land(t0 + 34000), 1); // 15 s after the last bounce: counted afresh
  assert.deepEqual(JSON.parse(storage.data.get("varlo.scope.bounce")), { n: 1, t: t0 + 34000 });

  const stored = (value, now) =>
    loadPage({ href: ORIGIN + "/", storage: memoryStorage({ "varlo.scope.bounce": value }), now });
  assert.equal(stored('{"n":3,"t":1000}', 15999).replaced.length, 0);
  assert.equal(stored('{"n":3,"t":1000}', 16000).replaced.length, 1);
  assert.equal(stored('{"n":"3","t":1000}', 2000).replaced.length, 1);
  assert.equal(stored('{"n":2.9,"t":1000}', 2000).replaced.length, 1);
  assert.equal(stored("[]", 2000).replaced.length, 1);
});

test("without session storage the address counts the bounces", () => {
  const withVlb = (n) => {
    const u = new URL(START);
    u.searchParams.set("vlb", String(n));
    return u.href;
  };
  const full = {
    getItem: () => null,
    setItem: () => {
      throw new Error("quota exceeded");
    },
  };
  const cases = [
    [{ storage: "throws" }, ORIGIN + "/", [withVlb(1)]],
    [{ storage: "throws" }, ORIGIN + "/?vlb=1", [withVlb(2)]],
    [{ storage: "throws" }, ORIGIN + "/?vlb=2", []],
    [{ storage: "throws" }, ORIGIN + "/?x=1&vlb=07", []],
    [{ storage: "throws" }, ORIGIN + "/?vlb=x&vlb=1", [withVlb(2)]],
    [{ storage: "throws" }, ORIGIN + "/?xvlb=5", [withVlb(1)]],
    [{ storage: "throws", panelUrl: START + "&vlb=9" }, ORIGIN + "/", [withVlb(1)]],
    [{ storage: memoryStorage({ "varlo.scope.bounce": "{not json" }) }, ORIGIN + "/", [withVlb(1)]],
    [{ storage: memoryStorage({ "varlo.scope.bounce": "{not json" }) }, ORIGIN + "/?vlb=2", []],
    [{ storage: full }, ORIGIN + "/", [withVlb(1)]],
  ];
  for (const [opts, href, replaced] of cases) {
    assert.deepEqual(loadPage({ href, ...opts }).replaced, replaced, href);
  }
});

// ---- splash-ready reporter ----------------------------------------------

function fire(page, type) {
  for (const l of page.on(type)) l.fn({ type });
}

test("the page reports ready after load, a frame and 120 ms", () => {
  const page = loadPage();
  assert.equal(page.frames.length, 0);
  fire(page, "load");
  assert.equal(page.frames.length, 1);
  assert.equal(page.timers.length, 0);
  page.frames.shift()();
  assert.deepEqual(page.timers.map((t) => t.ms), [120]);
  assert.deepEqual(page.ipc.calls, []);
  page.timers.shift().fn();
  assert.deepEqual(page.ipc.calls, [["varlo_app_ready", {}]]);
  assert.deepEqual(page.api.calls, []);
  fire(page, "load");
  assert.equal(page.frames.length, 0);

  // Already loaded: the frame is asked for at once.
  assert.equal(loadPage({ readyState: "complete" }).frames.length, 1);

  // A hidden window gets no frames: only the 120 ms.
  const hidden = loadPage({ visibilityState: "hidden" });
  fire(hidden, "load");
  assert.equal(hidden.frames.length, 0);
  assert.deepEqual(hidden.timers.map((t) => t.ms), [120]);
  hidden.timers.shift().fn();
  assert.deepEqual(hidden.ipc.calls, [["varlo_app_ready", {}]]);
});

test("the manual marker, a missing bridge and child frames report nothing", () => {
  const reported = (opts) => {
    const page = loadPage(opts);
    fire(page, "load");
    while (page.frames.length) page.frames.shift()();
    while (page.timers.length) page.timers.shift().fn();
    return page.ipc ? page.ipc.calls.length : 0;
  };
  assert.equal(reported({ metas: [{ name: "varlo-splash", content: "manual" }] }), 0);
  const metas = [{ name: "viewport" }, { name: "varlo-splash", content: "manual" }];
  assert.equal(reported({ metas }), 0);
  assert.equal(reported({ metas: [{ name: "varlo-splash", content: "auto" }] }), 1);
  assert.equal(reported({ metas: [{ name: "other", content: "manual" }] }), 1);
  assert.equal(reported({ topFrame: false }), 0);
  assert.equal(reported({ ipc: null }), 0);

  const noInvoke = loadPage({ ipc: null });
  assert.equal(noInvoke.on("load").length, 0);
});

test("a refused or failing ready call stays inside the script", async () => {
  for (const ipc of [
    fakeShell({ varlo_app_ready: new Error("no") }),
    fakeShell({
      varlo_app_ready: () => {
        throw new Error("gone");
      },
    }),
  ]) {
    const page = loadPage({ ipc, readyState: "complete" });
    page.frames.shift()();
    page.timers.shift().fn();
    await settle();
    assert.equal(ipc.calls.length, 1);
  }
  assert.deepEqual(unhandled, []);
});
