"""The command channel of the real shell: who may call (window label and the
calling frame's origin), how arguments are decoded and names matched, the
shell's own command sets and events.

One run of the shell is watched: the panel page in "main" makes its calls, opens
extra windows under several labels and frames pages of other origins, then walks
the main window through pages on other origins, each of which calls and
reports. The tests check what was seen."""

import os
import unittest

from desktop import labels
from pages import PANEL, PageDriver, driven_page, find_report, js, script_page
from platform import PlatformServer, PlatformTestCase
from shell import Shell

ACL = "Command %s not allowed by ACL"
NOT_FOUND = "Command %s not found"
PROBE = ["varlo_window_ctl", {"op": "probe"}]  # harmless: answered only once through
THROUGH = {"err": "varlo_window_ctl: unknown op"}
NAME = ["plugin:app|name", {}]


def refused(cmd):
    return {"err": ACL % cmd}


def wrapped(cmd, key, reason):
    return {"err": "invalid args `%s` for command `%s`: %s" % (key, cmd, reason)}


def missing(cmd, key):
    return wrapped(cmd, key, "command %s missing required key %s" % (cmd, key))


def bytes_payload(cmd, key):
    return wrapped(cmd, key, "command %s expected a value for key %s but the IPC call used a "
                   "bytes payload" % (cmd, key))


# (what, script expression giving the call's outcome, expected outcome)
DECODING = [
    ("missing text", "t.call('varlo_window_ctl', {})", missing("varlo_window_ctl", "op")),
    ("names are case-sensitive", "t.call('varlo_window_ctl', {OP: 'size'})",
     missing("varlo_window_ctl", "op")),
    ("null text", "t.call('varlo_window_ctl', {op: null})",
     wrapped("varlo_window_ctl", "op", "invalid type: null, expected a string")),
    ("integer for text", "t.call('varlo_open_window', {url: 5})",
     wrapped("varlo_open_window", "url", "invalid type: integer `5`, expected a string")),
    ("boolean for text", "t.call('varlo_open_app_window', {url: true})",
     wrapped("varlo_open_app_window", "url", "invalid type: boolean `true`, expected a string")),
    ("object for text", "t.call('varlo_open_app_window', {url: {}})",
     wrapped("varlo_open_app_window", "url", "invalid type: map, expected a string")),
    ("array for text", "t.call('varlo_open_app_window', {url: ['x']})",
     wrapped("varlo_open_app_window", "url", "invalid type: sequence, expected a string")),
    ("fraction for text", "t.call('varlo_window_ctl', {op: 1.5})",
     wrapped("varlo_window_ctl", "op", "invalid type: floating point `1.5`, expected a string")),
    ("string for number", "t.call('varlo_window_ctl', {op: 'probe', height: '800'})",
     wrapped("varlo_window_ctl", "height", 'invalid type: string "800", expected f64')),
    ("wrong optional text", "t.call('varlo_open_window', {url: 'https://app.varlo.test/x', "
     "label: 7})", wrapped("varlo_open_window", "label", "invalid type: integer `7`, expected a "
                           "string")),
    ("members in order: the first failure answers",
     "t.call('varlo_open_window', {label: 7, width: 'w', url: null})",
     wrapped("varlo_open_window", "url", "invalid type: null, expected a string")),
    ("optional numbers absent, null, integer or fraction",
     "Promise.all([t.call('varlo_window_ctl', {op: 'probe', width: null, height: null}),"
     " t.call('varlo_window_ctl', {op: 'probe', width: 1.5, height: -3})])",
     [THROUGH, THROUGH]),
    ("array arguments: members absent", "t.call('varlo_window_ctl', ['size', 800])",
     missing("varlo_window_ctl", "op")),
    ("string arguments: members absent", "t.call('varlo_window_ctl', 'size')",
     missing("varlo_window_ctl", "op")),
    ("raw byte body", "t.call('varlo_window_ctl', new Uint8Array([1, 2]))",
     bytes_payload("varlo_window_ctl", "op")),
    ("raw byte body, ArrayBuffer", "t.call('varlo_open_app_window', new ArrayBuffer(3))",
     bytes_payload("varlo_open_app_window", "url")),
]

# Exact names only. A name outside the grants is refused before anything looks
# it up; a granted name without a body in this edition is not found.
NAMES = [
    ("TTS_STOP", refused("TTS_STOP")),
    ("tts_sto", refused("tts_sto")),
    ("varlo_window_ctl ", refused("varlo_window_ctl ")),
    (" varlo_window_ctl", refused(" varlo_window_ctl")),
    ("Varlo_window_ctl", refused("Varlo_window_ctl")),
    ("varlo_window", refused("varlo_window")),
    ("", refused("")),
    ("korvi_devtools", {"err": NOT_FOUND % "korvi_devtools"}),
    ("korvi_private_window", {"err": NOT_FOUND % "korvi_private_window"}),
    ("korvi_set_options", {"err": NOT_FOUND % "korvi_set_options"}),
    ("plugin:app|name", {"ok": "Varlo-wendrel"}),
    ("plugin:app|version", {"ok": "1.0.0"}),
    ("plugin:app|identifier", {"ok": "io.varlo.desktop.wendrel"}),
    ("plugin:app|Name", refused("plugin:app|Name")),
    ("plugin:app|nope", refused("plugin:app|nope")),
    ("plugin:tray|new", {"err": "plugin:tray|new: this shell has no system tray"}),
    ("plugin:window|scene_identifier",
     {"err": "plugin:window|scene_identifier: windows have no scene on this system"}),
    ("plugin:menu|popup", missing("plugin:menu|popup", "rid")),
]

# Raw requests to the channel, as any page can send them without the bridge.
RAW = [
    ("text/plain body is still JSON",
     "t.post('varlo_window_ctl', JSON.stringify({op: 'probe'}), 'text/plain')",
     {"status": 400, "text": "varlo_window_ctl: unknown op"}),
    ("body that is not JSON", "t.post('varlo_window_ctl', '{op:', 'application/json')",
     {"status": 400, "text": "the arguments of varlo_window_ctl are not JSON"}),
    ("success is JSON", "t.post('plugin:app|name', '{}', 'application/json')",
     {"status": 200, "text": '"Varlo-wendrel"'}),
    # The channel reads each body into the room the last one left: what follows
    # a large body is read whole and alone.
    ("a large body", "t.post('varlo_window_ctl', JSON.stringify({op: 'probe', pad: "
     "'x'.repeat(3 << 20)}), 'application/json')",
     {"status": 400, "text": "varlo_window_ctl: unknown op"}),
    ("a smaller body after a large one",
     "t.post('varlo_window_ctl', JSON.stringify({op: 'probe'}), 'application/json')",
     {"status": 400, "text": "varlo_window_ctl: unknown op"}),
    ("an empty body after a large one",
     "t.post('plugin:app|name', JSON.stringify({pad: 'x'.repeat(1 << 20)}), 'application/json')"
     ".then(() => t.post('plugin:app|name', '', 'application/json'))",
     {"status": 400, "text": "the arguments of plugin:app|name are not JSON"}),
    ("GET is no call",
     "fetch('varlo-ipc://localhost/plugin%3Aapp%7Cname').then(r => r.text().then("
     "x => ({status: r.status, text: x})), e => ({err: String(e)}))",
     {"status": 400, "text": "commands are sent with POST"}),
]

# Labels of extra windows opened on the panel host, and whether they are granted.
LABELS = [("varlo-game", False), ("varlo-battle-1", True), ("private-x", True),
          ("varlo-battle-", True), ("private-", True), ("main-2", False),
          ("xprivate-x", False)]

# Frames inside the granted panel page: they call the channel themselves, since
# the shell's bridge is only in top frames. Each reports under "frame:<name>".
def frame_page(name):
    return script_page("frame", """
var r = await t.post("varlo_window_ctl", JSON.stringify({op: "probe"}), "application/json");
var fromParent;
try { fromParent = typeof parent.__VARLO_IPC__; } catch (e) { fromParent = "blocked"; }
await fetch("https://app.varlo.test/__report", {method: "POST", body: JSON.stringify(
  {tag: "frame:" + %s, value: {answer: r, parent: fromParent, href: location.href}})});
""" % js(name))


FRAMES = {
    "foreign": ("https://foreign.test/frame", {"status": 400, "text": ACL % "varlo_window_ctl"}),
    "sibling": ("https://sibling.varlo.test/frame", {"status": 400,
                                                    "text": "varlo_window_ctl: unknown op"}),
    "deep": ("https://deep.sub.varlo.test/frame", {"status": 400,
                                                  "text": "varlo_window_ctl: unknown op"}),
    "bare": ("https://varlo.test/frame", {"status": 400, "text": ACL % "varlo_window_ctl"}),
}

# The main window's walk: each page calls, reports and goes on to the next.
WALK = [
    ("https://sibling.varlo.test/walk", True),
    ("https://other.varlo.test/walk", True),
    ("https://deep.sub.varlo.test/walk", True),
    ("https://app.varlo.test/app/other/page?x=1#frag", True),
    ("https://varlo.test/walk", False),
    ("http://app.varlo.test/app/wendrel/walk", False),
    ("http://sibling.varlo.test/walk", False),
    ("https://foreign.test/walk", False),
    ("https://www.foreign.test/walk", False),
]
APP_LOCAL = "varlo-app://localhost/index.html"


def walk_page(next_url):
    go = ("location.href = %s;" % js(next_url)) if next_url else ""
    return script_page("walk", """
var r = await t.calls([%s, %s]);
var api = await t.call("plugin:app|version", {});
await t.report("walk:" + location.href, {calls: r, api: api});
%s""" % (js(PROBE), js(NAME), go))


# The last page of the walk, on a foreign host, tries to reach the app-local
# pages: in a frame, then by moving the top frame there.
INTRUDER = script_page("intruder", """
var f = document.createElement("iframe");
f.src = %s;
document.body.appendChild(f);
await t.sleep(1500);
await t.report("intruder:framed", null);
location.href = %s;
await t.sleep(2500);
await t.report("intruder:after", location.href);
""" % (js(APP_LOCAL), js(APP_LOCAL)))
INTRUDER_URL = "https://foreign.test/intruder"


def page_url(name):
    return "https://app.varlo.test/app/wendrel/w/" + name


class ChannelTest(PlatformTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        p = cls.platform
        p.page(PANEL, driven_page("main"))
        for name, _ in LABELS:
            p.page(page_url(name), driven_page(name))
        for name, (url, _) in FRAMES.items():
            p.page(url, frame_page(name))
        for i, (url, _) in enumerate(WALK):
            p.page(url.split("#")[0], walk_page(WALK[i + 1][0] if i + 1 < len(WALK)
                                                else INTRUDER_URL))
        p.page(INTRUDER_URL, INTRUDER)

        env = dict(p.env(), VARLO_SHARED_SIGNIN="0")
        preload = os.environ.get("VARLO_E2E_PRELOAD")
        if preload:
            env["LD_PRELOAD"] = preload
        cls.shell = Shell(env=env).start()
        cls.addClassCleanup(cls.shell.stop)
        cls.main = PageDriver(p, "https://app.varlo.test", "main")
        cls.observe_panel()
        cls.observe_windows()
        cls.observe_events()
        cls.observe_frames()
        cls.observe_walk()

    @classmethod
    def each(cls, driver, table):
        """The outcome of every expression in the table, in one page step."""
        code = "var out = [];\n" + "".join("out.push(await (%s));\n" % expr
                                           for _, expr, _ in table) + "return out;"
        return driver.run(code, timeout=60)

    @classmethod
    def observe_panel(cls):
        m = cls.main
        cls.panel_probe = m.call(*PROBE)
        cls.panel_api = m.run("return await window.__VARLO__.core.invoke('varlo_window_ctl', "
                              "{op: 'probe'}).then(v => ({ok: v}), e => ({err: e}));")
        cls.decoding = cls.each(m, DECODING)
        cls.names = cls.each(m, [(n, "t.call(%s, {})" % js(n), None) for n, _ in NAMES])
        cls.raw = cls.each(m, RAW)
        cls.hijacked = m.run("""
var real = window.fetch;
window.fetch = function () { return Promise.reject("replaced"); };
try { return await t.call("plugin:app|name", {}); } finally { window.fetch = real; }""")

    @classmethod
    def observe_windows(cls):
        cls.windows, cls.drivers = {}, {}
        for name, _ in LABELS:
            opened = cls.main.call("varlo_open_window", {"url": page_url(name), "label": name})
            w = cls.drivers[name] = PageDriver(cls.platform, "https://app.varlo.test", name)
            cls.windows[name] = {
                "opened": opened,
                "calls": w.run("return await t.calls(%s);" % js([PROBE, NAME])),
                "listen": w.run("window.__got = []; return await t.call('plugin:event|listen', "
                                "{event: 'varlo://probe', handler: 99});"),
            }
        # A width of the wrong type stops "close" before the window is touched.
        battle = cls.drivers["varlo-battle-1"]
        cls.close_with_bad_width = battle.call("varlo_window_ctl",
                                               {"op": "close", "width": "800"})
        cls.battle_after_bad_close = battle.call(*NAME)
        cls.battle = battle

    @classmethod
    def observe_events(cls):
        m, b = cls.main, cls.battle
        listen = """
window.__got = window.__got || [];
return await window.__VARLO__.event.listen("varlo://t", e => window.__got.push(e.payload))
  .then(un => { window.__unlisten = un; return "listening"; }, e => ({err: e}));"""
        cls.listen_main = m.run(listen)
        cls.listen_battle = b.run(listen)
        cls.emitted = m.run("""
await window.__VARLO__.event.emit("varlo://t", {n: 1});
await window.__VARLO__.event.emitTo("varlo-battle-1", "varlo://t", {n: 2});
await window.__VARLO__.event.emit("varlo://other", {n: 0});
return "sent";""")
        got = ("await t.until(() => window.__got.length >= %d, 5000); await t.sleep(300);"
               " return window.__got;")
        cls.got_main = m.run(got % 1)
        cls.got_battle = b.run(got % 2)
        cls.unlisten_battle = b.run("await window.__unlisten(); return 'done';")
        m.run("await window.__VARLO__.event.emit('varlo://t', {n: 3}); return 1;")
        cls.got_main_after = m.run(got % 2)
        cls.got_battle_after = b.run("await t.sleep(500); return window.__got;")
        cls.got_game = cls.drivers["varlo-game"].run("return window.__got;")

    @classmethod
    def observe_frames(cls):
        m = cls.main
        cls.frames = {}
        add = "".join("""
var f = document.createElement("iframe"); f.src = %s; document.body.appendChild(f);""" % js(url)
                      for url, _ in FRAMES.values())
        m.run(add + """
var s = document.createElement("iframe");
s.setAttribute("sandbox", "allow-scripts");
s.srcdoc = %s;
document.body.appendChild(s);
return 1;""" % js(frame_page("sandboxed")))
        for name in list(FRAMES) + ["sandboxed"]:
            cls.frames[name] = find_report(cls.platform, "frame:" + name)

    @classmethod
    def observe_walk(cls):
        cls.main.run("setTimeout(() => { location.href = %s; }, 300); return 1;" % js(WALK[0][0]))
        cls.walk = {}
        for url, _ in WALK:
            cls.walk[url] = find_report(cls.platform, "walk:" + url)
        find_report(cls.platform, "intruder:framed")
        cls.intruder_after = find_report(cls.platform, "intruder:after")
        cls.shell_lines = list(cls.shell.lines)

    # The granted panel page.
    def test_panel_page_calls_through_both_page_entries(self):
        self.assertEqual(self.panel_probe, THROUGH)
        self.assertEqual(self.panel_api, THROUGH)

    def test_decoding_errors_are_the_wrapped_texts(self):
        for (what, _, expected), got in zip(DECODING, self.decoding):
            with self.subTest(what):
                self.assertEqual(got, expected)

    def test_names_match_exactly(self):
        for (name, expected), got in zip(NAMES, self.names):
            with self.subTest(name=name):
                self.assertEqual(got, expected)

    def test_raw_requests(self):
        for (what, _, expected), got in zip(RAW, self.raw):
            with self.subTest(what):
                self.assertEqual(got, expected)

    def test_a_page_that_replaces_fetch_still_reaches_the_shell(self):
        self.assertEqual(self.hijacked, {"ok": "Varlo-wendrel"})

    # Window labels.
    def test_extra_windows_are_granted_by_label(self):
        for name, granted in LABELS:
            with self.subTest(label=name):
                w = self.windows[name]
                self.assertEqual(w["opened"], {"ok": None})
                if granted:
                    self.assertEqual(w["calls"], [THROUGH, {"ok": "Varlo-wendrel"}])
                    self.assertEqual(w["listen"], {"ok": 99})
                else:
                    self.assertEqual(w["calls"], [refused("varlo_window_ctl"),
                                                  refused("plugin:app|name")])
                    self.assertEqual(w["listen"], refused("plugin:event|listen"))

    def test_a_bad_argument_stops_close_before_the_window_is_touched(self):
        self.assertEqual(self.close_with_bad_width,
                         wrapped("varlo_window_ctl", "width",
                                 'invalid type: string "800", expected f64'))
        self.assertEqual(self.battle_after_bad_close, {"ok": "Varlo-wendrel"})
        self.assertIn("varlo-battle-1", labels(self.shell))

    # Events.
    def test_events_reach_the_listeners_of_their_name(self):
        self.assertEqual((self.listen_main, self.listen_battle), ("listening", "listening"))
        self.assertEqual(self.emitted, "sent")
        # emit goes to every window, emit_to only to the one named.
        self.assertEqual(self.got_main, [{"n": 1}])
        self.assertEqual(self.got_battle, [{"n": 1}, {"n": 2}])
        # After unlisten nothing more arrives there; the others still get theirs.
        self.assertEqual(self.unlisten_battle, "done")
        self.assertEqual(self.got_main_after, [{"n": 1}, {"n": 3}])
        self.assertEqual(self.got_battle_after, [{"n": 1}, {"n": 2}])
        # A window without grants cannot listen, so it receives nothing.
        self.assertEqual(self.got_game, [])

    # Frames: each call is judged by the frame's own origin.
    def test_frames_are_judged_by_their_own_origin(self):
        for name, (_, expected) in FRAMES.items():
            with self.subTest(frame=name):
                report = self.frames[name]
                self.assertEqual(report["answer"], expected)
                self.assertEqual(report["parent"], "blocked")

    def test_a_sandboxed_frame_has_no_origin_and_is_refused(self):
        self.assertEqual(self.frames["sandboxed"]["answer"],
                         {"status": 400, "text": ACL % "varlo_window_ctl"})

    # The main window on other origins.
    def test_main_window_on_other_origins(self):
        for url, granted in WALK:
            with self.subTest(url=url):
                seen = self.walk[url]
                if granted:
                    self.assertEqual(seen["calls"], [THROUGH, {"ok": "Varlo-wendrel"}])
                    self.assertEqual(seen["api"], {"ok": "1.0.0"})
                else:
                    self.assertEqual(seen["calls"], [refused("varlo_window_ctl"),
                                                     refused("plugin:app|name")])
                    self.assertEqual(seen["api"], refused("plugin:app|version"))

    def test_a_remote_page_can_neither_frame_nor_open_an_app_local_page(self):
        # The top frame stays where it was, and the shell never served the
        # app-local page, neither to the frame nor to the top frame.
        self.assertEqual(self.intruder_after, INTRUDER_URL)
        if not os.environ.get("VARLO_E2E_PRELOAD"):
            self.skipTest("VARLO_E2E_PRELOAD is not set: what the shell served is not known")
        served = [l for l in self.shell_lines if l.startswith("e2e-preload: served ")]
        self.assertIn("e2e-preload: served varlo-app://localhost/splash.html", served)
        self.assertNotIn("e2e-preload: served " + APP_LOCAL, served)


if __name__ == "__main__":
    unittest.main()
