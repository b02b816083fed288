"""Test pages for the stand-in: each runs a script that calls shell commands and
posts what it saw to "/__report" on its own host, tagged so that a test can pick
its report out of the rest.

    platform.page(url, script_page("panel", "await t.calls([['plugin:app|name', {}]])"))

Inside a page script `t` offers:
    t.call(cmd, args)        -> {ok: value} | {err: text}, {pending: true} after 10 s
    t.calls([[cmd, args]...]) the same for each, in order
    t.post(cmd, body, type)  a raw POST to the command channel, as a page can send
                             it without the shell's bridge: {status, text} | {err}
    t.report(tag, value)     posts {tag, value, href} to /__report
    t.sleep(ms), t.until(fn, ms)
The script runs in an async function: `await` works and a throw is reported
under the tag "fatal".
"""

import json
import time

PANEL = "https://app.varlo.test/app/wendrel?standalone=1&sv=1.0.0.11"
PANEL_HOST = "app.varlo.test"

RUNNER = r"""
var t = (function () {
  function settle(promise, ms) {
    return new Promise(function (done) {
      var timer = setTimeout(function () { done({ pending: true }); }, ms || 10000);
      promise.then(
        function (v) { clearTimeout(timer); done({ ok: v === undefined ? null : v }); },
        function (e) { clearTimeout(timer); done({ err: typeof e === "string" ? e : "non-text rejection: " + String(e) }); });
    });
  }
  function bridge() {
    if (!window.__VARLO_IPC__) throw "no bridge on this page";
    return window.__VARLO_IPC__;
  }
  var t = {
    call: function (cmd, args, ms) {
      try { return settle(bridge().invoke(cmd, args), ms); }
      catch (e) { return Promise.resolve({ err: String(e) }); }
    },
    calls: async function (list) {
      var out = [];
      for (var i = 0; i < list.length; i++) out.push(await t.call(list[i][0], list[i][1]));
      return out;
    },
    post: function (cmd, body, type) {
      var headers = type ? { "Content-Type": type } : {};
      return fetch("varlo-ipc://localhost/" + encodeURIComponent(cmd),
                   { method: "POST", body: body, headers: headers }).then(
        function (r) { return r.text().then(function (x) { return { status: r.status, text: x }; }); },
        function (e) { return { err: String((e && e.message) || e) }; });
    },
    report: function (tag, value) {
      return fetch("/__report", {
        method: "POST", headers: { "Content-Type": "text/plain" },
        body: JSON.stringify({ tag: tag, value: value === undefined ? null : value,
                               href: location.href })
      }).catch(function () {});
    },
    sleep: function (ms) { return new Promise(function (r) { setTimeout(r, ms); }); },
    until: async function (fn, ms) {
      var end = Date.now() + (ms || 10000);
      while (Date.now() < end) {
        var v = fn();
        if (v) return v;
        await t.sleep(50);
      }
      return null;
    },
  };
  return t;
})();
"""


# The shell's page script reports a page ready on its own unless the page says
# it will do so itself: the test pages decide when (and whether) they do.
MANUAL_READY = '<meta name="varlo-splash" content="manual">'


def script_page(tag, script, head=MANUAL_READY):
    """An HTML page that runs `script` with `t` in scope; a throw is reported
    under "fatal" with the page's tag."""
    return ("<!doctype html><html><head><meta charset=\"utf-8\">%s</head><body><script>%s\n"
            "(async function () {\n%s\n})().catch(function (e) {\n"
            "  t.report(\"fatal\", {tag: %s, error: String(e && e.stack || e)});\n"
            "});\n</script></body></html>") % (head, RUNNER, script, json.dumps(tag))


DRIVEN = r"""
var drive = { name: %s, step: 0 };
for (;;) {
  var r = null;
  try { r = await fetch("/__drive/" + drive.name + "/" + drive.step, { cache: "no-store" }); }
  catch (e) { r = null; }
  if (!r || r.status !== 200) { await t.sleep(40); continue; }
  var step = await r.json();
  var value;
  try { value = await (new Function("t", "return (async function () {" + step.js + "})();"))(t); }
  catch (e) { value = { thrown: String(e && e.stack || e) }; }
  await t.report("drive:" + drive.name + ":" + drive.step, value);
  drive.step++;
}
"""


def driven_page(name):
    """A page that runs, one after another, the steps a PageDriver of the same
    name gives it."""
    return script_page(name, DRIVEN % json.dumps(name))


class PageDriver:
    """Runs script steps in a driven_page on `origin` (scheme and host) and
    returns what each step returned."""

    def __init__(self, platform, origin, name):
        scheme, _, host = origin.partition("://")
        self.platform, self.scheme, self.host, self.name = platform, scheme, host, name
        self.step = 0

    def run(self, code, timeout=20.0):
        n = self.step
        self.step += 1
        self.platform.route("/__drive/%s/%d" % (self.name, n),
                            [{"status": 200, "json": {"js": code}}], method="GET",
                            host=self.host, scheme=self.scheme)
        return find_report(self.platform, "drive:%s:%d" % (self.name, n), timeout)

    def call(self, cmd, args=None, timeout=20.0):
        """{ok: value} or {err: text} of one command sent through the bridge."""
        return self.run("return await t.call(%s, %s);" % (js(cmd), js({} if args is None
                                                                          else args)),
                        timeout)


def find_report(platform, tag, timeout=20.0):
    """The value of the first report with this tag, waiting for it; a "fatal"
    report of a page fails at once."""
    deadline = time.monotonic() + timeout
    while True:
        reports = platform.reports()
        for r in reports:
            if r.get("tag") == "fatal":
                raise AssertionError("a test page failed: %r" % (r.get("value"),))
            if r.get("tag") == tag:
                return r["value"]
        if time.monotonic() > deadline:
            raise AssertionError("no report %r in %d s; got %r" %
                                 (tag, timeout, [r.get("tag") for r in reports]))
        time.sleep(0.05)


def reports_tagged(platform, tag):
    return [r["value"] for r in platform.reports() if r.get("tag") == tag]


def js(value):
    """A Python value as a script literal that can stand inside a <script>."""
    return json.dumps(value).replace("</", "<\\/")
