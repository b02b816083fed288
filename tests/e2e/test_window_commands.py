"""The window, gate and ready commands of the real shell, checked against the
windows the X server shows and the processes that run.

Two runs of the shell. In the first the panel page is the application's own
page: it shows the hidden main window with a gate command, lets the splash
close with "varlo_app_ready", and opens extra windows and a second shell. In
the second the main window leaves the panel host, so the ready and gate
commands are refused everywhere and the splash closes on its time limit; the
window operations are checked on an extra window while that time runs."""

import os
import signal
import time
import unittest

from desktop import SCREEN, centre_offset, labels, processes_of
from pages import PANEL, PageDriver, driven_page, js
from platform import PlatformServer, PlatformTestCase
from screen import window_name
from shell import BINARY, Shell, wait_until

HOST = "https://app.varlo.test"
NOT_OWN_READY = {"err": "ready: not the application's own page"}
NOT_OWN_GATE = {"err": "gate: not the application's own page"}
# The granted extra window whose page changes its own window.
OPS = "private-ops"
CLOSED_LINE = r"^splash: closed after (\d+) ms \((.*)\)$"
# The window manager's frame can put the frame's centre this far from where the
# shell centred the window's inside.
CENTRE_SLACK = 30


def page_url(name):
    return HOST + "/app/wendrel/w/" + name


def start(platform, pages):
    for url, name in pages:
        platform.page(url, driven_page(name))
    env = dict(platform.env(), VARLO_SHARED_SIGNIN="0")
    if os.environ.get("VARLO_E2E_PRELOAD"):
        env["LD_PRELOAD"] = os.environ["VARLO_E2E_PRELOAD"]
    return Shell(env=env).start()


def open_window(driver, **args):
    return driver.call("varlo_open_window", args)


# Labels as the page gives them and the window they lead to.
LABELS = [
    ("My Game #1!", "MyGame1"),
    ("a-b_C9" * 10, ("a-b_C9" * 10)[:48]),
    ("", "varlo-game"),
    ("!!! ### ...", "varlo-game"),
    ("وارلو", "varlo-game"),
    (None, "varlo-game"),
]

RACE_ROUNDS = 4

# Addresses for varlo_open_window: the answer, and for a new window the address
# its page reports.
ADDRESSES = [
    ("http://app.varlo.test/app/wendrel/w/a", "varlo_open_window: foreign host refused", None),
    ("https://foreign.test/app/wendrel/w/a", "varlo_open_window: foreign host refused", None),
    ("https://app.varlo.test.foreign.test/", "varlo_open_window: foreign host refused", None),
    ("https://sibling.varlo.test/app/wendrel/w/a", "varlo_open_window: foreign host refused",
     None),
    ("javascript:alert(1)", "varlo_open_window: foreign host refused", None),
    ("/app/wendrel/w/a", "varlo_open_window: bad address", None),
    ("app.varlo.test/app/wendrel/w/a", "varlo_open_window: bad address", None),
    ("", "varlo_open_window: bad address", None),
    ("HTTPS://APP.VARLO.TEST/app/wendrel/w/upper", None, page_url("upper")),
    ("https://app.varlo.test:8443/app/wendrel/w/port", None,
     "https://app.varlo.test:8443/app/wendrel/w/port"),
]


class OwnPageTest(PlatformTestCase):
    """The panel page in the main window: gate, ready, extra windows, app windows."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        p = cls.platform
        names = ["w", "first", "second", "upper", "sized", "mid", "titled", "untitled", "plain",
                 "child", "race"]
        pages = [(PANEL, "main")] + [(page_url(n), n) for n in names]
        pages.append(("https://app.varlo.test:8443/app/wendrel/w/port", "port"))
        cls.shell = start(p, pages)
        cls.addClassCleanup(cls.shell.stop)
        cls.main = PageDriver(p, HOST, "main")
        cls.observe_gate_and_ready()
        cls.observe_labels()
        cls.observe_reuse()
        cls.observe_race()
        cls.observe_addresses()
        cls.observe_new_windows()
        cls.observe_app_window()

    @classmethod
    def observe_gate_and_ready(cls):
        shell, m = cls.shell, cls.main
        main = shell.window("main")
        cls.hidden_at_first = not main.viewable()
        cls.gate_show = m.call("varlo_gate_show")
        cls.shown_by_gate = wait_until(main.viewable, timeout=5, what="main shown by the gate")
        cls.closed_before_ready = any("splash: closed" in l for l in shell.lines)
        cls.splash_while_gate = "splash" in labels(shell)
        cls.gate_open = m.call("varlo_gate_open")
        cls.ready = m.call("varlo_app_ready")
        cls.closer = shell.wait_line(CLOSED_LINE, timeout=10)
        cls.ready_again = m.call("varlo_app_ready")
        cls.splash_gone = wait_until(lambda: "splash" not in labels(shell), timeout=5,
                                     what="the splash closed")
        time.sleep(0.5)
        cls.closed_lines = sum("splash: closed" in l for l in shell.lines)

    @classmethod
    def observe_labels(cls):
        m = cls.main
        cls.labels = []
        for given, _ in LABELS:
            args = {"url": page_url("w")}
            if given is not None:
                args["label"] = given
            cls.labels.append((open_window(m, **args), labels(cls.shell)))
        # "main" names the main window: it comes to the front, nothing opens. The
        # last call above brought the game window to the front.
        wait_until(cls.shell.window("varlo-game").focused, timeout=5,
                   what="the game window focused")
        before = labels(cls.shell)
        cls.main_label = open_window(m, url=page_url("second"), label="main")
        main = cls.shell.window("main")
        cls.main_label_focused = wait_until(main.focused, timeout=5, what="main focused")
        cls.main_label_windows = (before, labels(cls.shell))
        cls.main_label_href = m.run("return location.href;")

    @classmethod
    def observe_reuse(cls):
        m = cls.main
        cls.reuse_first = open_window(m, url=page_url("first"), label="reuse", title="First",
                                      width=700, height=500)
        first = PageDriver(cls.platform, HOST, "first")
        cls.reuse_first_href = first.run("return location.href;")
        cls.reuse_second = open_window(m, url=page_url("second"), label="reuse", title="Second",
                                       width=1500, height=900)
        time.sleep(0.5)
        window = cls.shell.window("reuse")
        cls.reuse_after = {
            "count": labels(cls.shell).count("reuse"),
            "href": first.run("return location.href;"),
            "size": window.geometry()[2:],
            "title": window_name(window.wid),
            "second_loaded": any(r["path"] == "/app/wendrel/w/second"
                                 for r in cls.platform.requests()),
        }

    @classmethod
    def observe_race(cls):
        # Forty calls at once for one new label, each run on a worker; a few rounds,
        # since the first ones find fewer workers started.
        cls.race = cls.main.run("""
          var rounds = [];
          for (var n = 0; n < %d; n++) {
            var calls = [];
            for (var i = 0; i < 40; i++)
              calls.push(t.call("varlo_open_window", {url: %s, label: "private-race" + n}));
            rounds.push(await Promise.all(calls));
          }
          return rounds;""" % (RACE_ROUNDS, js(page_url("race"))))
        loads = lambda: sum(r["path"] == "/app/wendrel/w/race" for r in cls.platform.requests())
        wait_until(lambda: loads() >= RACE_ROUNDS, timeout=20, what="the race windows' pages")
        time.sleep(0.5)
        found = labels(cls.shell)
        cls.race_windows = [found.count("private-race%d" % n) for n in range(RACE_ROUNDS)]
        cls.race_loads = loads()

    @classmethod
    def observe_addresses(cls):
        cls.addresses = []
        for i, (url, _, href) in enumerate(ADDRESSES):
            answer = open_window(cls.main, url=url, label="address%d" % i)
            seen = None
            if href is not None:
                name = href.rsplit("/", 1)[1]
                seen = PageDriver(cls.platform, HOST, name).run("return location.href;")
            cls.addresses.append((answer, seen, "address%d" % i in labels(cls.shell)))

    @classmethod
    def observe_new_windows(cls):
        m, shell = cls.main, cls.shell
        results = {
            "sized": open_window(m, url=page_url("sized"), label="sized", width=100, height=100),
            "mid": open_window(m, url=page_url("mid"), label="mid", width=1000.5, height=700),
            "plain": open_window(m, url=page_url("plain"), label="plain"),
            "titled": open_window(m, url=page_url("titled"), label="titled", title=""),
            "untitled": open_window(m, url=page_url("untitled"), label="untitled", title=None),
        }
        cls.new_windows = {}
        for name, answer in results.items():
            driver = PageDriver(cls.platform, HOST, name)
            globals_seen = driver.run("""return {panel: window.__VL_PANEL_URL,
              boot: "__VL_BOOT_LANG" in window, lang: "__VL_LANG" in window,
              bridge: window.__VARLO_DESKTOP__ === true, inner: [innerWidth, innerHeight]};""")
            w = shell.window(name)
            cls.new_windows[name] = {"answer": answer, "globals": globals_seen,
                                     "size": w.geometry()[2:], "title": window_name(w.wid),
                                     "states": w.states(), "decorated": w.decorated()}

    @classmethod
    def observe_app_window(cls):
        m = cls.main
        shell_pid = cls.shell.proc.pid
        before = set(processes_of(BINARY, shell_pid))
        cls.app_window = m.call("varlo_open_app_window",
                                {"url": "HTTPS://App.Varlo.Test:443/app/wendrel/w/child?x=1#top"})
        cls.app_window_children = wait_until(
            lambda: {pid: argv for pid, argv in processes_of(BINARY, shell_pid).items()
                     if pid not in before}, timeout=10, what="a second shell")
        cls.child_loaded = wait_until(
            lambda: any(r["path"] == "/app/wendrel/w/child" for r in cls.platform.requests()),
            timeout=20, what="the second shell's page")
        cls.child_started_line = wait_until(
            lambda: sum("start: off" in l for l in cls.shell.lines) >= 2, timeout=10,
            what="the second shell's start-up line")
        for pid in cls.app_window_children:
            os.kill(pid, signal.SIGTERM)
        wait_until(lambda: not (set(processes_of(BINARY, shell_pid)) - before), timeout=10,
                   what="the second shell stopped")
        cls.app_window_refusals = [m.call("varlo_open_app_window", {"url": u}) for u in (
            "nope", "/app/wendrel", "https://foreign.test/app/wendrel", "http://app.varlo.test/x")]
        time.sleep(0.5)
        cls.app_window_after_refusals = set(processes_of(BINARY, shell_pid)) - before

    # Gate and ready on the own page.
    def test_gate_shows_the_hidden_main_window_without_closing_the_splash(self):
        self.assertTrue(self.hidden_at_first)
        self.assertEqual(self.gate_show, {"ok": None})
        self.assertTrue(self.shown_by_gate)
        self.assertFalse(self.closed_before_ready)
        self.assertTrue(self.splash_while_gate)
        self.assertEqual(self.gate_open, {"ok": None})

    def test_ready_from_the_own_page_closes_the_splash(self):
        self.assertEqual(self.ready, {"ok": None})
        ms, reason = int(self.closer.group(1)), self.closer.group(2)
        self.assertEqual(reason, "page ready")
        self.assertGreaterEqual(ms, 1500)
        self.assertLess(ms, 30000)
        self.assertEqual(self.ready_again, {"ok": None})
        self.assertTrue(self.splash_gone)
        self.assertEqual(self.closed_lines, 1)

    # varlo_open_window.
    def test_labels_are_sanitised(self):
        seen = set()
        for (given, label), (answer, windows) in zip(LABELS, self.labels):
            with self.subTest(label=given):
                self.assertEqual(answer, {"ok": None})
                seen.add(label)
                self.assertEqual(windows, sorted(seen | {"main"}))

    def test_the_label_main_brings_main_to_the_front_and_opens_nothing(self):
        self.assertEqual(self.main_label, {"ok": None})
        self.assertTrue(self.main_label_focused)
        before, after = self.main_label_windows
        self.assertEqual(before, after)
        self.assertEqual(self.main_label_href, PANEL)

    def test_a_label_in_use_brings_its_window_back_unchanged(self):
        self.assertEqual(self.reuse_first, {"ok": None})
        self.assertEqual(self.reuse_first_href, page_url("first"))
        self.assertEqual(self.reuse_second, {"ok": None})
        self.assertEqual(self.reuse_after, {"count": 1, "href": page_url("first"),
                                            "size": (700, 500), "title": "First",
                                            "second_loaded": False})

    def test_racing_opens_of_one_new_label_open_one_window_and_all_answer_null(self):
        self.assertEqual(self.race, [[{"ok": None}] * 40] * RACE_ROUNDS)
        self.assertEqual(self.race_windows, [1] * RACE_ROUNDS)
        self.assertEqual(self.race_loads, RACE_ROUNDS)

    def test_addresses(self):
        for (url, error, href), (answer, seen, opened) in zip(ADDRESSES, self.addresses):
            with self.subTest(url=url):
                if error:
                    self.assertEqual(answer, {"err": error})
                    self.assertFalse(opened)
                else:
                    self.assertEqual(answer, {"ok": None})
                    self.assertEqual(seen, href)
                    self.assertTrue(opened)

    def test_new_windows_size_title_and_page_globals(self):
        w = self.new_windows
        for name in w:
            with self.subTest(window=name):
                self.assertEqual(w[name]["answer"], {"ok": None})
                self.assertEqual(w[name]["globals"]["panel"], PANEL)
                self.assertFalse(w[name]["globals"]["boot"])
                self.assertFalse(w[name]["globals"]["lang"])
                self.assertTrue(w[name]["globals"]["bridge"])
                self.assertTrue(w[name]["decorated"])
                self.assertFalse({"MAXIMIZED_VERT", "FULLSCREEN", "ABOVE"} & w[name]["states"])
        self.assertEqual(w["plain"]["size"], (1280, 800))
        self.assertEqual(w["sized"]["size"], (480, 360))
        self.assertIn(w["mid"]["size"], ((1000, 700), (1001, 700)))
        self.assertEqual(w["titled"]["title"], "")
        self.assertEqual(w["untitled"]["title"], "وارلو")
        self.assertEqual(w["plain"]["title"], "وارلو")

    # varlo_open_app_window.
    def test_app_window_starts_a_second_shell_on_the_serialised_address(self):
        self.assertEqual(self.app_window, {"ok": None})
        self.assertEqual(list(self.app_window_children.values()),
                         [[os.path.realpath(BINARY),
                           "https://app.varlo.test/app/wendrel/w/child?x=1#top"]])
        self.assertTrue(self.child_loaded)
        self.assertTrue(self.child_started_line)

    def test_app_window_refusals_carry_no_prefix_and_start_nothing(self):
        self.assertEqual(self.app_window_refusals, [
            {"err": "bad address"}, {"err": "bad address"}, {"err": "foreign host refused"},
            {"err": "foreign host refused"}])
        self.assertEqual(self.app_window_after_refusals, set())


class NotOwnPageTest(PlatformTestCase):
    """The main window off the panel host: ready and gate refused, the splash
    closes on its time limit; meanwhile the window operations."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        p = cls.platform
        sibling = "https://sibling.varlo.test/app/wendrel"
        cls.shell = start(p, [(PANEL, "main"), (sibling, "sib"), (page_url("ops"), "ops"),
                              (page_url("battle"), "battle"), (page_url("other"), "other")])
        cls.addClassCleanup(cls.shell.stop)
        main = PageDriver(p, HOST, "main")
        main.run("setTimeout(() => { location.href = %s; }, 300); return 1;" % js(sibling))
        cls.sib = PageDriver(p, "https://sibling.varlo.test", "sib")
        cls.refusals = {"main on the sibling origin": cls.sib.run("return await t.calls(%s);" % js(
            [["varlo_app_ready", {}], ["varlo_gate_show", {}], ["varlo_gate_open", {}]]))}
        open_window(cls.sib, url=page_url("battle"), label="varlo-battle-1")
        battle = PageDriver(p, HOST, "battle")
        cls.refusals["the panel page in varlo-battle-1"] = battle.run(
            "return await t.calls(%s);" % js([["varlo_app_ready", {}], ["varlo_gate_show", {}],
                                               ["varlo_gate_open", {}]]))
        cls.main_hidden = not cls.shell.window("main").viewable()
        cls.observe_ops()
        cls.closer = cls.shell.wait_line(CLOSED_LINE, timeout=45)

    @classmethod
    def observe_ops(cls):
        shell = cls.shell
        open_window(cls.sib, url=page_url("ops"), label=OPS)
        ops = PageDriver(cls.platform, HOST, "ops")
        window = shell.window(OPS)
        cls.ops = {}

        def op(name, args, settle=lambda: True):
            answer = ops.call("varlo_window_ctl", args)
            deadline = time.monotonic() + 5
            while not settle() and time.monotonic() < deadline:
                time.sleep(0.1)
            time.sleep(0.3)
            x, y, w, h = window.geometry()
            cls.ops[name] = {"answer": answer, "size": (w, h), "states": window.states(),
                             "decorated": window.decorated(), "centre": centre_offset(window),
                             "focused": window.focused()}

        def size_is(w, h):
            return lambda: window.geometry()[2:] == (w, h)

        op("size default", {"op": "size"}, size_is(1280, 800))
        op("size too small", {"op": "size", "width": 100, "height": 100}, size_is(320, 240))
        op("size too large", {"op": "size", "width": 9000, "height": 5000}, size_is(7680, 4320))
        op("size fractional", {"op": "size", "width": 1000.5, "height": 600})
        op("maximize", {"op": "maximize"}, lambda: "MAXIMIZED_VERT" in window.states())
        op("size after maximize", {"op": "size", "width": 800, "height": 600},
           size_is(800, 600))
        op("fullscreen", {"op": "fullscreen"}, lambda: "FULLSCREEN" in window.states())
        op("size after fullscreen", {"op": "size", "width": 900, "height": 500},
           size_is(900, 500))
        op("maximize again", {"op": "maximize"}, lambda: "MAXIMIZED_VERT" in window.states())
        op("fullscreen again", {"op": "fullscreen"}, lambda: "FULLSCREEN" in window.states())
        op("size after both", {"op": "size", "width": 640, "height": 480}, size_is(640, 480))
        op("frameless", {"op": "frameless"}, lambda: not window.decorated())
        op("framed", {"op": "framed"}, window.decorated)
        for unknown in ("Size", " size", "size ", "minimize", "unmaximize", "CLOSE", ""):
            op("unknown " + repr(unknown), {"op": unknown, "width": 2000, "height": 1000})
        # Another window takes the focus; "front" brings this one back.
        open_window(cls.sib, url=page_url("other"), label="other")
        other = shell.window("other")
        cls.other_focused = wait_until(other.focused, timeout=5, what="the other window focused")
        op("front", {"op": "front"}, window.focused)
        cls.close = ops.run("setTimeout(() => t.call('varlo_window_ctl', {op: 'close'}), 50);"
                            " return 1;")
        cls.closed = wait_until(lambda: OPS not in labels(shell), timeout=5,
                                what="the ops window closed")
        cls.others_after_close = labels(shell)

    def test_ready_and_gate_are_refused_off_the_own_page(self):
        for where, answers in self.refusals.items():
            with self.subTest(where):
                self.assertEqual(answers, [NOT_OWN_READY, NOT_OWN_GATE, NOT_OWN_GATE])
        self.assertTrue(self.main_hidden)

    def test_without_ready_the_splash_closes_on_its_time_limit(self):
        ms, reason = int(self.closer.group(1)), self.closer.group(2)
        self.assertEqual(reason, "timeout")
        self.assertGreaterEqual(ms, 30000)
        self.assertTrue(wait_until(self.shell.window("main").viewable, timeout=5,
                                   what="main shown"))

    def test_size(self):
        o = self.ops
        self.assertEqual(o["size default"]["size"], (1280, 800))
        self.assertEqual(o["size too small"]["size"], (320, 240))
        # The X screen is 1920 x 1080; the window manager lets a window be larger
        # than the screen, so the upper bounds show as they are.
        self.assertEqual(o["size too large"]["size"], (7680, 4320))
        self.assertIn(o["size fractional"]["size"], ((1000, 600), (1001, 600)))
        for name in ("size default", "size too small", "size too large", "size fractional"):
            self.assertEqual(o[name]["answer"], {"ok": None}, name)

    def test_size_leaves_maximized_and_full_screen(self):
        o = self.ops
        self.assertLessEqual({"MAXIMIZED_VERT", "MAXIMIZED_HORZ"}, o["maximize"]["states"])
        self.assertEqual(o["maximize"]["size"][0], 1920)
        self.assertEqual(o["size after maximize"]["size"], (800, 600))
        self.assertIn("FULLSCREEN", o["fullscreen"]["states"])
        self.assertEqual(o["fullscreen"]["size"], SCREEN)
        self.assertEqual(o["size after fullscreen"]["size"], (900, 500))
        self.assertIn("MAXIMIZED_VERT", o["maximize again"]["states"])
        self.assertIn("FULLSCREEN", o["fullscreen again"]["states"])
        self.assertEqual(o["size after both"]["size"], (640, 480))
        for name in ("size after maximize", "size after fullscreen", "size after both"):
            with self.subTest(op=name):
                self.assertEqual(o[name]["answer"], {"ok": None})
                self.assertFalse({"FULLSCREEN", "MAXIMIZED_VERT", "MAXIMIZED_HORZ"} &
                                 o[name]["states"])

    def test_size_centres_a_window_whose_size_stays(self):
        # From 1280 x 800, where the open put it, to the same size.
        dx, dy = self.ops["size default"]["centre"]
        self.assertLessEqual(max(dx, dy), CENTRE_SLACK, self.ops["size default"])

    # The window manager answers a resize only later: centring must use the
    # size asked for, not the size the window still has.
    def test_size_centres_the_window_at_its_new_size(self):
        for name in ("size too small", "size fractional", "size after maximize",
                     "size after fullscreen", "size after both"):
            dx, dy = self.ops[name]["centre"]
            self.assertLessEqual(max(dx, dy), CENTRE_SLACK, (name, self.ops[name]))

    def test_frame(self):
        self.assertFalse(self.ops["frameless"]["decorated"])
        self.assertTrue(self.ops["framed"]["decorated"])
        self.assertEqual(self.ops["framed"]["size"], self.ops["frameless"]["size"])

    def test_unknown_ops_change_nothing(self):
        unknown = [n for n in self.ops if n.startswith("unknown")]
        self.assertEqual(len(unknown), 7)
        for name in unknown:
            with self.subTest(op=name):
                self.assertEqual(self.ops[name]["answer"], {"err": "varlo_window_ctl: unknown op"})
                self.assertEqual(self.ops[name]["size"], self.ops["framed"]["size"])
                self.assertTrue(self.ops[name]["decorated"])

    def test_front_takes_the_focus(self):
        self.assertTrue(self.other_focused)
        self.assertEqual(self.ops["front"]["answer"], {"ok": None})
        self.assertTrue(self.ops["front"]["focused"])

    def test_close_closes_only_its_window(self):
        self.assertEqual(self.close, 1)
        self.assertTrue(self.closed)
        self.assertNotIn(OPS, self.others_after_close)
        self.assertLessEqual({"main", "other", "varlo-battle-1"}, set(self.others_after_close))


if __name__ == "__main__":
    unittest.main()
