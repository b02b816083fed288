"""The command channel of the real shell against pages that try to break it:
values nested far deeper than any command needs, thousands of large bodies, a
foreign page that waits for events meant for the page before it in the same
window, and a frame that tries to share the panel's document.domain.

One run of the shell: the panel page in "main" makes its calls and frames a
page of the bare platform domain; then "main" walks between a listening page
and a foreign page while another granted window emits without pause."""

import os
import time
import unittest

from pages import PANEL, PageDriver, driven_page, find_report, js, script_page
from platform import PlatformTestCase
from shell import Shell

NOT_JSON = "the arguments of %s are not JSON"

# JSON text nested `levels` deep, as a script expression: arrays in an object.
def deep(levels):
    return "'{\"k\":'.repeat(%d) + '0' + '}'.repeat(%d)" % (levels, levels)


ROUNDS = 6
HANDLERS = 64  # the ids the bridge hands out start at 1
LISTEN_URL = "https://app.varlo.test/app/wendrel/listen"
CATCH_URL = "https://foreign.test/catch"
EMITTER_URL = "https://app.varlo.test/app/wendrel/emitter"

# The rightful page: listens, waits for an event, then goes to the foreign page.
LISTEN = script_page("listen", """
var round = Number(new URLSearchParams(location.search).get("round"));
var got = 0;
await window.__VARLO__.event.listen("varlo://t", function () { got++; });
await t.until(function () { return got > 0; }, 5000);
await t.report("listen:" + round, got);
location.href = %s + "?round=" + round;
""" % js(CATCH_URL))

# The foreign page: its first script takes the handler ids the panel had.
CATCH = script_page("catch", """
var round = Number(new URLSearchParams(location.search).get("round"));
var got = [];
for (var i = 0; i < %d; i++) {
  window.__VARLO_IPC__.__register(function (e) { got.push(e.payload); }, "varlo://t");
}
await t.sleep(1200);
await t.report("caught:" + round, got.length);
if (round + 1 < %d) location.href = %s + "?round=" + (round + 1);
""" % (HANDLERS, ROUNDS, js(LISTEN_URL)))

# A frame on the bare platform domain, which the grants refuse: it relaxes its
# domain to the one the panel tried to relax to and reaches for the panel.
FRAME = script_page("frame", """
document.domain = "varlo.test";
var seen = {};
try { seen.bridge = typeof parent.__VARLO_IPC__.invoke; } catch (e) { seen.bridge = "blocked"; }
try { seen.fetch = typeof parent.fetch; } catch (e) { seen.fetch = "blocked"; }
await t.report("frame", seen);
""")
FRAME_URL = "https://varlo.test/frame"


class ChannelAbuseTest(PlatformTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        p = cls.platform
        p.page(PANEL, driven_page("main"))
        p.page(EMITTER_URL, driven_page("emitter"))
        p.page(LISTEN_URL, LISTEN)
        p.page(CATCH_URL, CATCH)
        p.page(FRAME_URL, FRAME)
        cls.shell = Shell(env=dict(p.env(), VARLO_SHARED_SIGNIN="0")).start()
        cls.addClassCleanup(cls.shell.stop)
        cls.main = PageDriver(p, "https://app.varlo.test", "main")
        cls.observe_domain()
        cls.observe_depth()
        cls.observe_memory()
        cls.observe_navigation()

    @classmethod
    def observe_domain(cls):
        cls.domain = cls.main.run("""
var out = {};
try { document.domain = "varlo.test"; out.relax = "relaxed"; } catch (e) { out.relax = e.name; }
var f = document.createElement("iframe");
f.src = %s;
document.body.appendChild(f);
return out;""" % js(FRAME_URL))
        cls.frame = find_report(cls.platform, "frame")
        cls.domain.update(cls.main.run("""
var out = {};
try { document.domain = location.hostname; out.same = "kept"; } catch (e) { out.same = e.name; }
out.domain = document.domain;
out.call = await t.call("plugin:app|name", {});
return out;"""))

    @classmethod
    def observe_depth(cls):
        cls.depth = cls.main.run("""
window.__deep = [];
// Two listeners of one page: a throw in the first does not cost the second its event.
await window.__VARLO__.event.listen("varlo://deep", function (e) {
  window.__deep.push(e.payload);
  throw "a listener that throws";
});
await window.__VARLO__.event.listen("varlo://deep", function (e) { window.__deep.push(e.payload); });
var out = {};
out.emit = await t.post("plugin:event|emit",
                        '{"event":"varlo://deep","payload":' + %s + '}', "application/json");
out.ui = await t.post("varlo_open_app_window", '{"url":' + %s + '}', "application/json");
out.task = await t.post("varlo_window_ctl", '{"op":' + %s + '}', "application/json");
// A payload well inside the bound still arrives whole.
out.fine = await t.post("plugin:event|emit",
                        '{"event":"varlo://deep","payload":' + %s + '}', "application/json");
await t.until(function () { return window.__deep.length >= 2; }, 5000);
await t.sleep(300);
var levels = 0;
for (var v = window.__deep[0]; v && typeof v === "object"; v = v.k) levels++;
out.delivered = {count: window.__deep.length, levels: levels};
out.after = await t.call("plugin:app|name", {});
return out;""" % (deep(50000), deep(100000), deep(100000), deep(200)), timeout=60)

    @classmethod
    def rss_kib(cls):
        with open("/proc/%d/status" % cls.shell.proc.pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
        raise AssertionError("no VmRSS")

    @classmethod
    def observe_memory(cls):
        calls = """
var data = "x".repeat(256 * 1024);
for (var i = 0; i < %d; i++) {
  var r = await t.call("plugin:app|name", {data: data});
  if (!r.ok) return r;
}
return "done";"""
        cls.warm = cls.main.run(calls % 200, timeout=90)
        time.sleep(1.0)
        before = cls.rss_kib()
        cls.many = cls.main.run(calls % 1500, timeout=110)
        time.sleep(1.0)
        cls.rss_growth_kib = cls.rss_kib() - before
        # One body past the bound is refused; the next call is answered as usual.
        cls.oversize = cls.main.run("""
var out = {};
out.big = await t.post("plugin:app|name", "x".repeat(256 * 1024 * 1024 + 1), "application/json");
out.after = await t.call("plugin:app|name", {});
return out;""", timeout=110)

    @classmethod
    def observe_navigation(cls):
        m = cls.main
        cls.opened = m.call("varlo_open_window", {"url": EMITTER_URL, "label": "varlo-battle-1"})
        emitter = PageDriver(cls.platform, "https://app.varlo.test", "emitter")
        cls.emitting = emitter.run("""
window.__stop = false;
(async function () {
  for (var n = 0; !window.__stop; n++) await window.__VARLO__.event.emit("varlo://t", {n: n});
})();
return "emitting";""")
        m.run("setTimeout(function () { location.href = %s; }, 100); return 1;"
              % js(LISTEN_URL + "?round=0"))
        cls.listened, cls.caught = [], []
        for r in range(ROUNDS):
            cls.listened.append(find_report(cls.platform, "listen:%d" % r, timeout=30))
            cls.caught.append(find_report(cls.platform, "caught:%d" % r, timeout=30))
        emitter.run("window.__stop = true; return 1;")
        cls.alive = cls.shell.proc.poll() is None

    def test_the_top_document_keeps_its_domain(self):
        self.assertEqual(self.domain["relax"], "SecurityError")
        self.assertEqual(self.domain["same"], "kept")
        self.assertEqual(self.domain["domain"], "app.varlo.test")
        self.assertEqual(self.domain["call"], {"ok": "Varlo-wendrel"})

    def test_a_frame_cannot_reach_the_panel_through_document_domain(self):
        self.assertEqual(self.frame, {"bridge": "blocked", "fetch": "blocked"})

    def test_deep_values_are_refused_and_the_shell_stays_up(self):
        d = self.depth
        self.assertEqual(d["emit"], {"status": 400, "text": NOT_JSON % "plugin:event|emit"})
        self.assertEqual(d["ui"], {"status": 400, "text": NOT_JSON % "varlo_open_app_window"})
        self.assertEqual(d["task"], {"status": 400, "text": NOT_JSON % "varlo_window_ctl"})
        self.assertEqual(d["fine"], {"status": 200, "text": "null"})
        self.assertEqual(d["delivered"], {"count": 2, "levels": 200})
        self.assertEqual(d["after"], {"ok": "Varlo-wendrel"})

    def test_large_bodies_leave_no_memory_behind(self):
        self.assertEqual((self.warm, self.many), ("done", "done"))
        # 1500 bodies of 256 KiB are 375 MiB; kept, they would show many times over.
        self.assertLess(self.rss_growth_kib, 64 * 1024)
        self.assertEqual(self.oversize["big"], {"status": 400, "text": "the body is larger than 256 MiB"})
        self.assertEqual(self.oversize["after"], {"ok": "Varlo-wendrel"})

    def test_events_reach_only_the_document_that_listened(self):
        self.assertEqual(self.opened, {"ok": None})
        self.assertEqual(self.emitting, "emitting")
        for r in range(ROUNDS):
            with self.subTest(round=r):
                self.assertGreater(self.listened[r], 0)
                self.assertEqual(self.caught[r], 0)
        self.assertTrue(self.alive)


if __name__ == "__main__":
    unittest.main()
