// The desktop shell's own page script. It runs in the top frame of the main
// window and of every extra window, at document start of every page load, after
// the shell's page globals and before any script of the page. Each block keeps
// its variables to itself; none of them lets an error reach the page.

// Speech bridge: answers the panel's "varlo.tts.*" window messages with the
// shell's speech commands.
(function () {
  "use strict";
  if (window.__VARLO_DESKTOP_BRIDGE_INSTALLED__) return;
  window.__VARLO_DESKTOP_BRIDGE_INSTALLED__ = true;
  window.__VARLO_DESKTOP__ = true;

  // Filled in by the shell with the platform domain of its edition.
  var PLATFORM_DOMAIN = "@VARLO_PLATFORM_DOMAIN@";
  var MAX_TEXT = 400; // UTF-16 code units
  var DEFAULT_LANG = "fa-IR";
  var DEFAULT_RATE = 1.0;

  var probed = false;
  var available = false;

  function isTrustedOrigin(origin) {
    if (origin === window.location.origin) return true;
    var host;
    try {
      host = new URL(origin).hostname;
    } catch (e) {
      return false;
    }
    return (
      host === PLATFORM_DOMAIN ||
      host.endsWith("." + PLATFORM_DOMAIN) ||
      host === "localhost" ||
      host === "127.0.0.1"
    );
  }

  // The public page API is looked up at every call, never kept.
  function invoke(cmd, args) {
    try {
      var api = window.__VARLO__;
      var core = api && api.core;
      if (!core || typeof core.invoke !== "function") return Promise.reject(new Error("no shell"));
      return Promise.resolve(core.invoke(cmd, args));
    } catch (e) {
      return Promise.reject(e);
    }
  }

  function ignore() {}

  // Whether native speech exists; asked once per page load. Until the first
  // answer arrives every further probe answers false.
  function probeNativeTts() {
    if (probed) return Promise.resolve(available);
    probed = true;
    return invoke("tts_available", {}).then(
      function (answer) {
        available = !!answer;
        return available;
      },
      function () {
        available = false;
        return false;
      }
    );
  }

  // Cuts to MAX_TEXT code units without splitting a surrogate pair: half a
  // pair is not valid text for the shell and would lose the whole message.
  function cutText(text) {
    if (text.length <= MAX_TEXT) return text;
    var end = MAX_TEXT;
    var last = text.charCodeAt(end - 1);
    if (last >= 0xd800 && last <= 0xdbff) end -= 1;
    return text.slice(0, end);
  }

  function speak(data) {
    var text = typeof data.text === "string" ? cutText(data.text).trim() : "";
    if (!text) return;
    var lang = typeof data.lang === "string" ? data.lang : DEFAULT_LANG;
    var rate = data.rate;
    if (!(typeof rate === "number" && rate > 0 && rate <= 2)) rate = DEFAULT_RATE;
    probeNativeTts().then(function (ok) {
      if (ok) invoke("tts_speak", { text: text, lang: lang, rate: rate }).then(ignore, ignore);
    });
  }

  function stop() {
    if (available) invoke("tts_stop", {}).then(ignore, ignore);
  }

  function ping(event) {
    var source = event.source || window;
    var origin = event.origin;
    probeNativeTts().then(function (ok) {
      if (!ok) return;
      try {
        source.postMessage({ type: "varlo.tts.pong" }, origin === "null" ? "*" : origin);
      } catch (e) {
        // the sender is gone or its origin cannot be posted to
      }
    });
  }

  window.addEventListener("message", function (event) {
    try {
      var data = event.data;
      if (!data || typeof data.type !== "string" || data.type.indexOf("varlo.tts.") !== 0) return;
      if (!isTrustedOrigin(event.origin)) return;
      if (data.type === "varlo.tts.speak") speak(data);
      else if (data.type === "varlo.tts.stop") stop();
      else if (data.type === "varlo.tts.ping") ping(event);
    } catch (e) {
      // a message the bridge cannot read is not the page's problem
    }
  });
})();

// Scope guard: a window that lands on the platform's launcher entry page on its
// own origin goes back to its start address, a few times at most.
(function () {
  "use strict";
  if (window.__VL_SCOPE_GUARD__) return;
  window.__VL_SCOPE_GUARD__ = true;

  var KEEP_PARAMS = ["auth", "next", "redirect", "share", "varlo_sso", "signin", "login", "ticket"];
  var EXCLUDED_PANEL = "/app/browser";
  var BOUNCE_KEY = "varlo.scope.bounce";
  var BOUNCE_WINDOW_MS = 15000;
  var BOUNCE_LIMIT = 3;
  var FALLBACK_PARAM = "vlb";
  var FALLBACK_LIMIT = 2;

  function isLauncherEntry(path) {
    return (
      path === "" ||
      path === "/" ||
      path === "/index.html" ||
      path === "/index.htm" ||
      path === "/home"
    );
  }

  function parseUrl(text) {
    try {
      return new URL(text);
    } catch (e) {
      return null;
    }
  }

  function sameOrigin(a, b) {
    return a.protocol === b.protocol && a.hostname === b.hostname && a.port === b.port;
  }

  // The address to send the window back to, or "" to leave it where it is.
  function scopeTarget(start, here, referrer) {
    var s = parseUrl(start);
    var h = parseUrl(here);
    if (!s || !h) return "";
    if (!sameOrigin(s, h)) return "";
    var panel = /^\/app\/[^\/]+/.exec(s.pathname);
    if (!panel) return "";
    var own = panel[0];
    if (own === EXCLUDED_PANEL) return "";
    if (h.pathname === own || h.pathname.indexOf(own + "/") === 0) return "";
    for (var i = 0; i < KEEP_PARAMS.length; i++) {
      if (h.searchParams.has(KEEP_PARAMS[i])) return "";
    }
    if (isLauncherEntry(h.pathname)) return s.href;
    if (referrer) {
      var r = parseUrl(referrer);
      if (r && sameOrigin(r, s) && isLauncherEntry(r.pathname)) return s.href;
    }
    return "";
  }

  window.__vlScopeTarget = scopeTarget;

  try {
    if (window.self !== window.top) return;
    var start = window.__VL_PANEL_URL;
    if (typeof start !== "string" || start === "") return;
    var here = String(window.location.href);
    var referrer = "";
    try {
      referrer = String(document.referrer || "");
    } catch (e) {
      referrer = "";
    }
    var target = scopeTarget(start, here, referrer);
    if (!target) return;

    try {
      var storage = window.sessionStorage;
      var now = Date.now();
      var n = 0;
      var stored = storage.getItem(BOUNCE_KEY);
      if (stored !== null) {
        var last = JSON.parse(stored);
        if (
          last &&
          typeof last === "object" &&
          typeof last.t === "number" &&
          now - last.t < BOUNCE_WINDOW_MS &&
          typeof last.n === "number"
        ) {
          n = last.n | 0;
        }
      }
      if (n >= BOUNCE_LIMIT) return;
      storage.setItem(BOUNCE_KEY, JSON.stringify({ n: n + 1, t: now }));
      window.location.replace(target);
    } catch (e) {
      // No usable session storage: count the bounces in the address instead.
      try {
        var m = /[?&]vlb=(\d+)/.exec(here);
        var seen = m ? parseInt(m[1], 10) : 0;
        if (seen >= FALLBACK_LIMIT) return;
        var next = new URL(target);
        next.searchParams.set(FALLBACK_PARAM, String(seen + 1));
        window.location.replace(next.href);
      } catch (e2) {
        // leave the page where it is
      }
    }
  } catch (e) {
    // never break the page
  }
})();

// Store install bridge: the platform's store page asks with window messages to
// install a package, to list the installed store apps or to launch one. The
// block downloads a package with the page's own credentials, reports its state
// and progress, streams it to the shell's store slot in base64 chunks and has
// the shell install it. Installs run one after another in the order asked: the
// shell holds one store download at a time, and two at once would mix.
(function () {
  "use strict";
  var STORE_PATH = "/app/bazlo-desktop";
  // Filled in by the shell with the platform domain of its edition.
  var PLATFORM_DOMAIN = "@VARLO_PLATFORM_DOMAIN@";
  var CHUNK_BYTES = 2097152;
  var PROGRESS_MS = 500;
  var SIZE_SLACK = 4096;
  var SLICE_BYTES = 32768;

  var ownOrigin;
  try {
    var path = new URL(String(window.location.href)).pathname;
    if (path !== STORE_PATH && path.indexOf(STORE_PATH + "/") !== 0) return;
    if (!window.__VARLO__ && !window.__VARLO_IPC__) return;
    ownOrigin = window.location.origin;
  } catch (e) {
    return;
  }

  // https, any number of labels, then the platform domain and a "/".
  var VARLO_ADDRESS = new RegExp(
    "^https://(?:[a-z0-9-]+\\.)*" + PLATFORM_DOMAIN.replace(/[.*+?^${}()|[\]\\]/g, "\\$&") + "/",
    "i"
  );

  var jobs = new Map(); // key -> { cancelled, controller, started }
  var queue = Promise.resolve(); // the installs, one after another

  function ignore() {}

  // The public page API when it is there, else the internal bridge.
  function invoke(cmd, args) {
    try {
      var api = window.__VARLO__;
      if (api && api.core && typeof api.core.invoke === "function") {
        return Promise.resolve(api.core.invoke(cmd, args || {}));
      }
      var ipc = window.__VARLO_IPC__;
      if (ipc && typeof ipc.invoke === "function")
        return Promise.resolve(ipc.invoke(cmd, args || {}));
      return Promise.reject(new Error("no shell"));
    } catch (e) {
      return Promise.reject(e);
    }
  }

  function reasonOf(e) {
    return e && typeof e.message === "string" ? e.message : String(e);
  }

  // Replies go to this window only: the store page's own origin.
  function reply(op, members) {
    var msg = { varloBazloReply: 1, op: op };
    for (var name in members) msg[name] = members[name];
    try {
      window.postMessage(msg, ownOrigin);
    } catch (e) {
      // nothing to tell a page that cannot be posted to
    }
  }

  function replyState(key, state, extra) {
    var members = { key: key, state: state };
    if (extra) for (var name in extra) members[name] = extra[name];
    reply("state", members);
  }

  function drop(key, job) {
    if (jobs.get(key) === job) jobs.delete(key);
  }

  function resolveAddress(url) {
    var text = url === undefined || url === null ? "" : String(url);
    try {
      return new URL(text, String(window.location.href)).href;
    } catch (e) {
      return text;
    }
  }

  // The last part of the address's path, before any query, percent-decoded;
  // the key and ".exe" when that part is empty.
  function fileName(address, key) {
    var cut = address.split("?")[0];
    var name = decodeURIComponent(cut.slice(cut.lastIndexOf("/") + 1));
    return name === "" ? String(key) + ".exe" : name;
  }

  // The first `size` bytes of `pieces` as base64, taken off the front: a piece
  // only partly taken stays in front with the rest of its bytes.
  function takeBase64(pieces, size) {
    var bytes = new Uint8Array(size);
    var at = 0;
    while (at < size) {
      var piece = pieces[0];
      var want = size - at;
      if (piece.length <= want) {
        bytes.set(piece, at);
        at += piece.length;
        pieces.shift();
      } else {
        bytes.set(piece.subarray(0, want), at);
        at += want;
        pieces[0] = piece.subarray(want);
      }
    }
    // The engine's own encoder where it has one: no text of the bytes is made
    // on the way.
    if (typeof bytes.toBase64 === "function") return bytes.toBase64();
    var text = [];
    for (var from = 0; from < size; from += SLICE_BYTES) {
      text.push(String.fromCharCode.apply(null, bytes.subarray(from, from + SLICE_BYTES)));
    }
    return btoa(text.join(""));
  }

  // Reads the body into the shell, chunk by chunk; the bytes received.
  async function stream(job, key, body, total) {
    var reader = body.getReader();
    var received = 0;
    var pieces = [];
    var buffered = 0;
    var lastTime = Date.now();
    var lastReceived = 0;
    try {
      for (;;) {
        var step = await reader.read();
        if (job.cancelled) throw new Error("cancelled");
        if (step.done) break;
        var piece = step.value;
        pieces.push(piece);
        buffered += piece.length;
        received += piece.length;
        var now = Date.now();
        if (now - lastTime >= PROGRESS_MS) {
          var rate = ((received - lastReceived) * 1000) / (now - lastTime);
          reply("progress", { key: key, received: received, total: total, rate: rate });
          lastTime = now;
          lastReceived = received;
        }
        // One read may bring far more than a chunk (the body queues up while
        // a chunk is on its way): it goes as several, never as one.
        while (buffered >= CHUNK_BYTES) {
          if (job.cancelled) throw new Error("cancelled");
          var data = takeBase64(pieces, CHUNK_BYTES);
          buffered -= CHUNK_BYTES;
          await invoke("varlo_bazlo_chunk", { data: data });
        }
      }
    } catch (e) {
      try {
        reader.cancel().then(ignore, ignore);
      } catch (e2) {
        // the body is gone already
      }
      throw e;
    }
    if (buffered > 0) await invoke("varlo_bazlo_chunk", { data: takeBase64(pieces, buffered) });
    reply("progress", { key: key, received: received, total: total || received, rate: 0 });
    return received;
  }

  // Download, verify and install; the shell's answer to the install.
  async function fetchAndInstall(job, key, address, name, request) {
    var options = { credentials: "include" };
    if (job.controller) options.signal = job.controller.signal;
    var response = await fetch(address, options);
    if (!response.ok || !response.body) throw new Error("download " + response.status);
    var catalogue = request.size;
    var total = Number(response.headers.get("Content-Length"));
    if (!isFinite(total) || total === 0) {
      total = typeof catalogue === "number" && catalogue !== 0 ? catalogue : 0;
    }
    await invoke("varlo_bazlo_begin", { filename: name, total: total === 0 ? null : total });
    var received = await stream(job, key, response.body, total);
    replyState(key, "verifying");
    if (
      typeof catalogue === "number" &&
      catalogue !== 0 &&
      Math.abs(received - catalogue) > SIZE_SLACK
    ) {
      throw new Error("size differs from the catalogue");
    }
    replyState(key, "installing");
    var kind = request.kind === undefined || request.kind === null ? null : request.kind;
    return invoke("varlo_bazlo_install", { kind: kind });
  }

  async function run(job, key, address, name, request) {
    if (job.cancelled) return; // cancelled while it waited: answered then
    job.started = true;
    replyState(key, "downloading");
    var answer;
    try {
      answer = await fetchAndInstall(job, key, address, name, request);
    } catch (e) {
      var cancelled = job.cancelled;
      drop(key, job);
      if (job.controller) {
        try {
          job.controller.abort();
        } catch (e2) {
          // nothing left to stop
        }
      }
      // The next install waits until the shell has dropped this download.
      await invoke("varlo_bazlo_cancel", {}).then(ignore, ignore);
      replyState(key, cancelled ? "cancelled" : "failed", { reason: reasonOf(e) });
      return;
    }
    drop(key, job);
    if (answer && answer.exit === 0) {
      replyState(key, "installed", { path: typeof answer.path === "string" ? answer.path : "" });
    } else {
      var exit =
        answer === null || answer === undefined || answer.exit === undefined ? "?" : answer.exit;
      replyState(key, "failed", { reason: "installer exit " + exit });
    }
  }

  function install(request) {
    var key = request.key;
    var address = resolveAddress(request.url);
    if (!VARLO_ADDRESS.test(address)) {
      replyState(key, "failed", { reason: "not a Varlo address" });
      return;
    }
    var controller = null;
    try {
      if (typeof AbortController === "function") controller = new AbortController();
    } catch (e) {
      controller = null;
    }
    var job = { cancelled: false, controller: controller, started: false };
    jobs.set(key, job);
    var name;
    try {
      name = fileName(address, key);
    } catch (e) {
      // A percent escape that does not decode: the install ends here.
      drop(key, job);
      replyState(key, "failed", { reason: reasonOf(e) });
      return;
    }
    queue = queue.then(function () {
      return run(job, key, address, name, request).then(ignore, ignore);
    });
  }

  function cancel(request) {
    var job = jobs.get(request.key);
    if (!job) return;
    job.cancelled = true;
    if (job.controller) {
      try {
        job.controller.abort();
      } catch (e) {
        // the download ends at its next read instead
      }
    }
    if (!job.started) {
      drop(request.key, job);
      replyState(request.key, "cancelled", { reason: "cancelled" });
    }
  }

  function installed(request) {
    invoke("varlo_bazlo_installed", {})
      .then(
        function (apps) {
          return Array.isArray(apps) ? apps : [];
        },
        function () {
          return [];
        }
      )
      .then(function (apps) {
        reply("installed", { id: request.id, apps: apps });
      });
  }

  function launch(request) {
    var path = request.path === undefined || request.path === null ? "" : String(request.path);
    invoke("varlo_bazlo_launch", { path: path }).then(
      function () {
        reply("launched", { id: request.id });
      },
      function (e) {
        reply("launched", { id: request.id, error: reasonOf(e) });
      }
    );
  }

  window.addEventListener("message", function (event) {
    try {
      if (event.source !== window) return;
      var request = event.data;
      if (!request || typeof request !== "object" || request.varloBazlo !== 1) return;
      switch (request.op) {
        case "hello":
          reply("hello", { ok: true });
          break;
        case "installed":
          installed(request);
          break;
        case "launch":
          launch(request);
          break;
        case "cancel":
          cancel(request);
          break;
        case "install":
          install(request);
          break;
        default:
          break;
      }
    } catch (e) {
      // a request the bridge cannot read is not the page's problem
    }
  });

  reply("hello", { ok: true });
})();

// Splash-ready reporter: tells the shell once the page has loaded and painted,
// unless the page reports readiness itself (<meta name="varlo-splash" content="manual">).
(function () {
  "use strict";
  var bridge;
  try {
    bridge = window.__VARLO_IPC__;
    if (!bridge || typeof bridge.invoke !== "function") return;
    if (window.self !== window.top) return;
  } catch (e) {
    return;
  }

  var done = false;

  function reportsItself() {
    var metas = document.getElementsByTagName("meta");
    for (var i = 0; i < metas.length; i++) {
      var name = metas[i].getAttribute("name");
      if (name === "varlo-splash" && metas[i].getAttribute("content") === "manual") return true;
    }
    return false;
  }

  function report() {
    try {
      Promise.resolve(bridge.invoke("varlo_app_ready", {})).then(null, function () {});
    } catch (e) {
      // the splash closes on its own time limit
    }
  }

  function ready() {
    if (done) return;
    done = true;
    try {
      if (reportsItself()) return;
      // A page in a window that is still hidden gets no animation frames until
      // the window is shown, and the shell shows it only once the page is ready.
      if (document.visibilityState === "hidden") {
        setTimeout(report, 120);
        return;
      }
      window.requestAnimationFrame(function () {
        setTimeout(report, 120);
      });
    } catch (e) {
      // the splash closes on its own time limit
    }
  }

  try {
    if (document.readyState === "complete") ready();
    else window.addEventListener("load", ready);
  } catch (e) {
    // nothing to report from here
  }
})();
