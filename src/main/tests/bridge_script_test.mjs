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
  fetch = null,
  abortController = true,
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
    btoa,
  };
  if (fetch) sandbox.fetch = fetch;
  if (abortController) sandbox.AbortController = AbortController;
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
    if (source === "window") source = page.global("window");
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
  const parts = [];
  let from = 0;
  for (let at = source.indexOf(token); at >= 0; at = source.indexOf(token, from)) {
    parts.push(source.subarray(from, at), Buffer.from('"varlo.test"'));
    from = at + token.length;
  }
  assert.equal(parts.length, 4, "the speech bridge and the store bridge name the domain");
  parts.push(source.subarray(from));
  assert.ok(assembled.equals(Buffer.concat(parts)));
});

test("the blocks stand in their order", () => {
  const speech = script.indexOf("__VARLO_DESKTOP_BRIDGE_INSTALLED__");
  const scope = script.indexOf("__VL_SCOPE_GUARD__");
  const store = script.indexOf("varloBazloReply");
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

// ---- store install bridge -------------------------------------------------

const STORE = ORIGIN + "/app/bazlo-desktop";
const MiB = 1024 * 1024;

// Bytes with a pattern, so that a chunk out of place shows.
function bytes(n, seed = 1) {
  const b = new Uint8Array(n);
  for (let i = 0; i < n; i++) b[i] = (i * 31 + seed * 7 + (i >> 11)) & 0xff;
  return b;
}

function abortError() {
  const e = new Error("The operation was aborted.");
  e.name = "AbortError";
  return e;
}

// A fake fetch. `serve(url, options)` gives {status, headers, pieces, gate}:
// pieces are Uint8Arrays, or {bytes, at} to set the page's clock before that
// read answers; `gate` (a promise) holds the first read until it settles.
// An aborted signal rejects the pending read, as the browser does.
function fakeFetch(page, serve) {
  const fetches = [];
  const fetch = (url, options = {}) => {
    fetches.push({ url: String(url), credentials: options.credentials, signal: !!options.signal });
    const r = serve(String(url), options);
    if (r instanceof Error) return Promise.reject(r);
    const pieces = (r.pieces || []).slice();
    let gate = r.gate || null;
    const signal = options.signal;
    const aborted = () =>
      new Promise((_, reject) => {
        if (!signal) return;
        if (signal.aborted) reject(abortError());
        signal.addEventListener("abort", () => reject(abortError()));
      });
    const reader = {
      cancelled: false,
      async read() {
        if (gate) {
          const g = gate;
          gate = null;
          await Promise.race([g, aborted()]);
        }
        if (signal && signal.aborted) throw abortError();
        if (!pieces.length) return { done: true, value: undefined };
        let p = pieces.shift();
        if (!(p instanceof Uint8Array)) {
          page.now = p.at;
          p = p.bytes;
        }
        return { done: false, value: p };
      },
      cancel() {
        reader.cancelled = true;
        return Promise.resolve();
      },
    };
    const status = r.status ?? 200;
    const headers = new Map(Object.entries(r.headers || {}).map(([k, v]) => [k.toLowerCase(), v]));
    return Promise.resolve({
      ok: status >= 200 && status < 300,
      status,
      headers: { get: (k) => (headers.has(k.toLowerCase()) ? headers.get(k.toLowerCase()) : null) },
      body: r.noBody ? null : { getReader: () => reader },
    });
  };
  fetch.fetches = fetches;
  return fetch;
}

// A store page with a recording shell; `serve` answers its downloads.
function storePage({ href = STORE, serve = () => ({ pieces: [] }), answers = {}, ...rest } = {}) {
  const api = fakeShell({
    varlo_bazlo_install: { exit: 0, path: "/home/u/Applications/x" },
    ...answers,
  });
  const page = loadPage({ href, api, ...rest, fetch: null });
  // The fetch is put in after the load so that it can move the page's clock.
  const fetch = fakeFetch(page, serve);
  page.ctx.fetch = fetch;
  page.fetches = fetch.fetches;
  page.replies = () => page.self.posted.map((p) => p.msg);
  page.request = (data) => page.message({ varloBazlo: 1, ...data }, { source: "window" });
  page.states = (key) =>
    page.replies().filter((r) => r.op === "state" && (key === undefined || r.key === key));
  page.commands = () => page.api.calls.map(([cmd]) => cmd);
  return page;
}

const decode = (b64) => new Uint8Array(Buffer.from(b64, "base64"));
const joined = (list) => new Uint8Array(Buffer.concat(list.map((b) => Buffer.from(b))));

test("the store bridge starts only on the store page of a shell", async () => {
  const cases = [
    [STORE, true],
    [STORE + "/details?x=1", true],
    [STORE + "?tab=1", true],
    [ORIGIN + "/app/bazlo-desktopx", false],
    [ORIGIN + "/app/other", false],
    [ORIGIN + "/app/bazlo-desktop%2Fx", false],
  ];
  for (const [href, starts] of cases) {
    const page = storePage({ href });
    const hello = { varloBazloReply: 1, op: "hello", ok: true };
    assert.deepEqual(page.self.posted, starts ? [{ msg: hello, target: ORIGIN }] : [], href);
    if (starts)
      assert.deepEqual(Object.keys(page.self.posted[0].msg), ["varloBazloReply", "op", "ok"]);
    page.request({ op: "hello" });
    assert.equal(page.self.posted.length, starts ? 2 : 0, href);
  }
  // Without a way to the shell the block stays out of the page.
  const bare = loadPage({ href: STORE, api: null, ipc: null });
  assert.deepEqual(bare.self.posted, []);
  assert.equal(bare.on("message").length, 1, "the speech listener only");
  const ipcOnly = loadPage({
    href: STORE,
    api: null,
    ipc: fakeShell({ varlo_bazlo_installed: [] }),
  });
  assert.equal(ipcOnly.self.posted.length, 1);
  ipcOnly.message({ varloBazlo: 1, op: "installed", id: 3 }, { source: "window" });
  await settle();
  assert.deepEqual(ipcOnly.ipc.calls, [["varlo_bazlo_installed", {}]]);
});

test("only the page's own requests are taken", async () => {
  const page = storePage({ answers: { varlo_bazlo_installed: [] } });
  const frame = fakeSource();
  page.message({ varloBazlo: 1, op: "hello" }, { source: frame });
  page.message({ varloBazlo: 1, op: "hello" }, { source: null });
  for (const data of [
    { varloBazlo: "1", op: "hello" },
    { varloBazlo: true, op: "hello" },
    { op: "hello" },
    null,
    "hello",
    { varloBazloReply: 1, op: "hello", ok: true },
    { varloBazlo: 1, op: "unknown" },
    { varloBazlo: 1, op: "cancel", key: "no job" },
  ]) {
    page.message(data, { source: "window" });
  }
  await settle();
  assert.equal(page.self.posted.length, 1, "the hello at load only");
  assert.deepEqual(frame.posted, []);
  assert.deepEqual(page.api.calls, []);
});

test("installed and launch answer with the request's id", async () => {
  const apps = [
    { key: "a.AppImage", location: "/h/Applications/a.AppImage", name: "a", version: "" },
  ];
  const cases = [
    [{ varlo_bazlo_installed: apps }, apps],
    [{ varlo_bazlo_installed: null }, []],
    [{ varlo_bazlo_installed: new Error("worker") }, []],
  ];
  for (const [answers, listed] of cases) {
    const page = storePage({ answers });
    page.request({ op: "installed", id: 7 });
    await settle();
    const last = page.replies().at(-1);
    assert.deepEqual(last, { varloBazloReply: 1, op: "installed", id: 7, apps: listed });
    assert.deepEqual(Object.keys(last), ["varloBazloReply", "op", "id", "apps"]);
    assert.deepEqual(page.api.calls, [["varlo_bazlo_installed", {}]]);
  }

  const launches = [
    [{ path: "/h/Applications/Varlo-Chat.AppImage" }, "/h/Applications/Varlo-Chat.AppImage", null],
    [{}, "", "not a Varlo program"],
    [{ path: 5 }, "5", "not installed"],
  ];
  for (const [req, sent, error] of launches) {
    const page = storePage({ answers: { varlo_bazlo_launch: error ? new Error(error) : null } });
    page.request({ op: "launch", id: "x", ...req });
    await settle();
    assert.deepEqual(page.api.calls, [["varlo_bazlo_launch", { path: sent }]]);
    const last = page.replies().at(-1);
    const expected = { varloBazloReply: 1, op: "launched", id: "x" };
    if (error) expected.error = error;
    assert.deepEqual(last, expected);
    assert.deepEqual(Object.keys(last), Object.keys(expected));
  }
});

test("an install streams the package in chunks of 2 MiB and a rest", async () => {
  // 3 MiB in pieces of 768 KiB: a chunk of two pieces and a part of the third,
  // then the rest.
  const body = bytes(3 * MiB);
  const pieces = [0, 1, 2, 3].map((i) => body.subarray(i * 768 * 1024, (i + 1) * 768 * 1024));
  const page = storePage({
    serve: () => ({ headers: { "Content-Length": String(body.length) }, pieces }),
  });
  page.request({
    op: "install",
    key: "k1",
    url: "https://dl.varlo.test/p/Pkg%20One.deb?x=1",
    kind: "deb",
  });
  await settle();
  await settle();
  assert.deepEqual(page.fetches, [
    { url: "https://dl.varlo.test/p/Pkg%20One.deb?x=1", credentials: "include", signal: true },
  ]);
  assert.deepEqual(page.commands(), [
    "varlo_bazlo_begin",
    "varlo_bazlo_chunk",
    "varlo_bazlo_chunk",
    "varlo_bazlo_install",
  ]);
  const [begin, first, second, install] = page.api.calls.map(([, args]) => args);
  assert.deepEqual(begin, { filename: "Pkg One.deb", total: 3 * MiB });
  assert.equal(decode(first.data).length, 2 * MiB);
  assert.equal(decode(second.data).length, MiB);
  assert.ok(joined([decode(first.data), decode(second.data)]).every((v, i) => v === body[i]));
  assert.deepEqual(install, { kind: "deb" });

  const states = page.states("k1");
  assert.deepEqual(
    states.map((s) => s.state),
    ["downloading", "verifying", "installing", "installed"]
  );
  assert.deepEqual(states.at(-1), {
    varloBazloReply: 1,
    op: "state",
    key: "k1",
    state: "installed",
    path: "/home/u/Applications/x",
  });
  const progress = page.replies().filter((r) => r.op === "progress");
  assert.deepEqual(progress.at(-1), {
    varloBazloReply: 1,
    op: "progress",
    key: "k1",
    received: 3 * MiB,
    total: 3 * MiB,
    rate: 0,
  });
  assert.deepEqual(Object.keys(progress.at(-1)), [
    "varloBazloReply",
    "op",
    "key",
    "received",
    "total",
    "rate",
  ]);
  assert.deepEqual(unhandled, []);
});

test("a read that brings more than a chunk goes as several chunks", async () => {
  const body = bytes(5 * MiB + 100);
  const page = storePage({
    serve: () => ({ headers: { "Content-Length": String(body.length) }, pieces: [body] }),
  });
  page.request({ op: "install", key: "k1", url: "https://dl.varlo.test/p/Big.deb", kind: "deb" });
  await settle();
  await settle();
  const chunks = page.api.calls
    .filter(([cmd]) => cmd === "varlo_bazlo_chunk")
    .map(([, args]) => decode(args.data));
  assert.deepEqual(chunks.map((c) => c.length), [2 * MiB, 2 * MiB, MiB + 100]);
  assert.ok(joined(chunks).every((v, i) => v === body[i]));
  assert.equal(page.states("k1").at(-1).state, "installed");
});

test("the file name comes from the address, the total from the answer or the catalogue", async () => {
  const cases = [
    // [url, size, Content-Length, filename, total]
    ["https://varlo.test/a/tool.AppImage", undefined, "10", "tool.AppImage", 10],
    ["https://DL.Varlo.TEST/dir/", undefined, undefined, "key.exe", null],
    ["https://a.b.varlo.test/x/a.deb#top", 10, "0", "a.deb#top", 10],
    ["/downloads/rel.deb?u=/x/y.deb", 10, "abc", "rel.deb", 10],
    ["https://varlo.test/%E2%9C%93.deb", 0, undefined, "\u2713.deb", null],
  ];
  for (const [url, size, length, filename, total] of cases) {
    const headers = length === undefined ? {} : { "Content-Length": length };
    const page = storePage({ serve: () => ({ headers, pieces: [bytes(10)] }) });
    page.request({ op: "install", key: "key", url, size });
    await settle();
    await settle();
    assert.deepEqual(page.api.calls[0], ["varlo_bazlo_begin", { filename, total }], url);
    assert.equal(page.states("key").at(-1).state, "installed", url);
  }
});

test("addresses off the platform domain are refused before anything starts", async () => {
  for (const url of [
    "http://dl.varlo.test/a.deb",
    "https://foreign.test/a.deb",
    "https://evilvarlo.test/a.deb",
    "https://varlo.test.evil.test/a.deb",
    "https://varlo.test:8443/a.deb",
    "https://user@evil.test/varlo.test/a.deb",
    "https://dl_x.varlo.test/a.deb",
    "javascript:alert(1)//varlo.test/",
  ]) {
    const page = storePage();
    page.request({ op: "install", key: 9, url });
    await settle();
    assert.deepEqual(
      page.replies().slice(1),
      [{ varloBazloReply: 1, op: "state", key: 9, state: "failed", reason: "not a Varlo address" }],
      url
    );
    assert.deepEqual(page.fetches, [], url);
    assert.deepEqual(page.api.calls, [], url);
  }
});

test("the catalogue size may differ by 4096 bytes", async () => {
  const cases = [
    [10000 + 4096, "installed"],
    [10000 - 4096, "installed"],
    [10000 + 4097, "failed"],
    [10000 - 4097, "failed"],
    [undefined, "installed"],
    [0, "installed"],
  ];
  for (const [size, state] of cases) {
    const page = storePage({ serve: () => ({ pieces: [bytes(6000), bytes(4000)] }) });
    page.request({ op: "install", key: "s", url: "https://varlo.test/a.deb", size });
    await settle();
    await settle();
    const last = page.states("s").at(-1);
    assert.equal(last.state, state, String(size));
    if (state === "failed") {
      assert.equal(last.reason, "size differs from the catalogue");
      assert.deepEqual(page.commands().slice(-1), ["varlo_bazlo_cancel"]);
      assert.ok(!page.commands().includes("varlo_bazlo_install"));
    }
  }
});

test("the installer's answer decides the last state", async () => {
  const cases = [
    [{ exit: 0 }, { state: "installed", path: "" }],
    [
      { exit: 0, path: "/p/t.AppImage" },
      { state: "installed", path: "/p/t.AppImage" },
    ],
    [{ exit: 100 }, { state: "failed", reason: "installer exit 100" }],
    [{ exit: -1 }, { state: "failed", reason: "installer exit -1" }],
    [null, { state: "failed", reason: "installer exit ?" }],
    [new Error("no home"), { state: "failed", reason: "no home" }],
  ];
  for (const [answer, end] of cases) {
    const page = storePage({
      serve: () => ({ pieces: [bytes(5)] }),
      answers: { varlo_bazlo_install: answer },
    });
    page.request({ op: "install", key: "e", url: "https://varlo.test/a.deb" });
    await settle();
    await settle();
    const last = page.states("e").at(-1);
    assert.deepEqual(
      last,
      { varloBazloReply: 1, op: "state", key: "e", ...end },
      JSON.stringify(answer)
    );
    assert.deepEqual(Object.keys(last), ["varloBazloReply", "op", "key", ...Object.keys(end)]);
    // Only a failed install call drops the shell's download again.
    assert.equal(page.commands().includes("varlo_bazlo_cancel"), answer instanceof Error);
  }
});

test("a failing download drops the shell's download and says why", async () => {
  const cases = [
    [{ serve: () => ({ status: 404 }) }, "download 404"],
    [{ serve: () => ({ status: 200, noBody: true }) }, "download 200"],
    [{ serve: () => new TypeError("Load failed") }, "Load failed"],
    [{ answers: { varlo_bazlo_begin: new Error("bad installer name") } }, "bad installer name"],
    [{ answers: { varlo_bazlo_chunk: new Error("bad base64") } }, "bad base64"],
  ];
  for (const [opts, reason] of cases) {
    const page = storePage({ serve: () => ({ pieces: [bytes(10)] }), ...opts });
    page.request({ op: "install", key: "f", url: "https://varlo.test/a.deb" });
    await settle();
    await settle();
    assert.deepEqual(page.states("f").at(-1), {
      varloBazloReply: 1,
      op: "state",
      key: "f",
      state: "failed",
      reason,
    });
    assert.equal(page.commands().at(-1), "varlo_bazlo_cancel", reason);
  }
  // A percent escape that does not decode ends the install at once.
  const bad = storePage();
  bad.request({ op: "install", key: "u", url: "https://varlo.test/a%E2.deb" });
  await settle();
  assert.deepEqual(
    bad.states("u").map((s) => [s.state, s.reason]),
    [["failed", "URI malformed"]]
  );
  assert.deepEqual(bad.fetches, []);
  assert.deepEqual(unhandled, []);
});

test("progress comes at most every 500 ms with the rate since the last", async () => {
  const t0 = 1_000_000;
  const piece = (at) => ({ bytes: bytes(1000), at });
  const page = storePage({
    now: t0,
    serve: () => ({
      pieces: [piece(t0 + 200), piece(t0 + 600), piece(t0 + 900), piece(t0 + 1250)],
    }),
  });
  page.request({ op: "install", key: "r", url: "https://varlo.test/a.deb" });
  await settle();
  await settle();
  const progress = page.replies().filter((r) => r.op === "progress");
  assert.deepEqual(
    progress.map((p) => [p.received, p.total, p.rate]),
    [
      [2000, 0, (2000 * 1000) / 600],
      [4000, 0, (2000 * 1000) / 650],
      [4000, 4000, 0],
    ]
  );
});

test("a cancel ends an install as cancelled and drops the shell's download", async () => {
  for (const abortController of [true, false]) {
    let release;
    const gate = new Promise((r) => (release = r));
    const page = storePage({
      abortController,
      serve: () => ({ gate, pieces: [bytes(100), bytes(100)] }),
    });
    page.request({ op: "install", key: "c", url: "https://varlo.test/a.deb" });
    await settle();
    assert.equal(page.states("c").at(-1).state, "downloading");
    page.request({ op: "cancel", key: "c" });
    release();
    await settle();
    await settle();
    const last = page.states("c").at(-1);
    assert.equal(last.state, "cancelled");
    // Aborted, the read fails with the browser's text; else the next piece meets the mark.
    assert.equal(last.reason, abortController ? "The operation was aborted." : "cancelled");
    assert.deepEqual(page.commands(), ["varlo_bazlo_begin", "varlo_bazlo_cancel"]);
    page.request({ op: "cancel", key: "c" });
    await settle();
    assert.equal(page.states("c").length, 2, "a second cancel finds no job");
  }
});

test("installs asked at once run one after another, a waiting one cancelled before it starts", async () => {
  const bodies = { a: bytes(3 * MiB, 1), b: bytes(100, 2), c: bytes(50, 3) };
  let release;
  const gate = new Promise((r) => (release = r));
  const page = storePage({
    serve: (url) => {
      const name = url.slice(-5, -4);
      const b = bodies[name];
      return {
        gate: name === "a" ? gate : null,
        pieces: [b.subarray(0, 2 * MiB), b.subarray(2 * MiB)],
      };
    },
  });
  for (const key of ["a", "b", "c"]) {
    page.request({ op: "install", key, url: `https://varlo.test/${key}.deb` });
  }
  await settle();
  assert.deepEqual(
    page.fetches.map((f) => f.url),
    ["https://varlo.test/a.deb"]
  );
  assert.deepEqual(
    page.states().map((s) => [s.key, s.state]),
    [["a", "downloading"]]
  );
  page.request({ op: "cancel", key: "b" });
  assert.deepEqual(
    page.states("b").map((s) => [s.state, s.reason]),
    [["cancelled", "cancelled"]]
  );
  release();
  for (let i = 0; i < 6; i++) await settle();
  assert.deepEqual(
    page.fetches.map((f) => f.url),
    ["https://varlo.test/a.deb", "https://varlo.test/c.deb"]
  );
  assert.deepEqual(page.commands(), [
    "varlo_bazlo_begin",
    "varlo_bazlo_chunk",
    "varlo_bazlo_chunk",
    "varlo_bazlo_install",
    "varlo_bazlo_begin",
    "varlo_bazlo_chunk",
    "varlo_bazlo_install",
  ]);
  const chunks = page.api.calls
    .filter(([cmd]) => cmd === "varlo_bazlo_chunk")
    .map(([, a]) => decode(a.data));
  assert.ok(joined(chunks.slice(0, 2)).every((v, i) => v === bodies.a[i]));
  assert.ok(chunks[2].every((v, i) => v === bodies.c[i]));
  assert.deepEqual(
    page
      .states()
      .map((s) => [s.key, s.state])
      .filter(([, s]) => s !== "verifying" && s !== "installing"),
    [
      ["a", "downloading"],
      ["b", "cancelled"],
      ["a", "installed"],
      ["c", "downloading"],
      ["c", "installed"],
    ]
  );
});

test("a second install under the same key takes the key's job", async () => {
  const gates = [];
  const page = storePage({
    serve: () => {
      let release;
      gates.push(new Promise((r) => (release = r)));
      gates[gates.length - 1].release = release;
      return { gate: gates[gates.length - 1], pieces: [bytes(10)] };
    },
  });
  page.request({ op: "install", key: "k", url: "https://varlo.test/one.deb" });
  page.request({ op: "install", key: "k", url: "https://varlo.test/two.deb" });
  await settle();
  gates[0].release();
  for (let i = 0; i < 4; i++) await settle();
  assert.equal(page.fetches.length, 2, "the second has started");
  // The first one's end left the second one's job in place: a cancel reaches it.
  page.request({ op: "cancel", key: "k" });
  for (let i = 0; i < 4; i++) await settle();
  assert.deepEqual(
    page
      .states("k")
      .map((s) => s.state)
      .filter((s) => s !== "verifying" && s !== "installing"),
    ["downloading", "installed", "downloading", "cancelled"]
  );
});
