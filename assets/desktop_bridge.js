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

/* store install bridge */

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
