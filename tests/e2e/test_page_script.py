"""The shell's page script in the real shell: the speech bridge driving the
speech commands through the command channel, and the ready reporter closing
the splash.

Stand-ins for "which" and "spd-say" (fixtures/speech_standin.sh) come first on
the shell's PATH and record every run, so the tests see the exact argument
vectors the panel page's speech messages end in.

Two runs of the shell. In the first the speech program exists and the panel is
a plain page: it reports ready on its own, then sends speech messages itself
and from frames on trusted and untrusted hosts, and loads the script a second
time. In the second "which" finds no speech program and the panel page reports
its readiness itself; meanwhile the main window visits a page on another host,
whose own ready report is refused."""

import os
import shutil
import subprocess
import tempfile
import time
import unittest

from page_jobs import PageJobs, jobs_page
from pages import PANEL, js
from platform import PlatformServer, PlatformTestCase
from shell import Shell, wait_until

CLOSED_LINE = r"^splash: closed after (\d+) ms \((.*)\)$"
STANDIN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures",
                       "speech_standin.sh")
SIBLING = "https://sibling.varlo.test/app/wendrel"


class SpeechStandIns:
    """A folder with the stand-ins under the names "which" and "spd-say"."""

    def __init__(self, which_status):
        self.dir = tempfile.mkdtemp(prefix="varlo-speech-")
        os.mkdir(os.path.join(self.dir, "runs"))
        for name in ("which", "spd-say"):
            os.symlink(STANDIN, os.path.join(self.dir, name))
        with open(os.path.join(self.dir, "which-status"), "w") as f:
            f.write("%d\n" % which_status)

    def env(self):
        return {"PATH": self.dir + os.pathsep + os.environ.get("PATH", "")}

    def runs(self):
        """(program, arguments) of every run so far, in order."""
        folder = os.path.join(self.dir, "runs")
        out = []
        for name in sorted(n for n in os.listdir(folder) if not n.endswith(".part")):
            with open(os.path.join(folder, name), "rb") as f:
                fields = f.read().split(b"\0")[:-1]
            out.append((fields[0].decode(), [a.decode("utf-8", "replace") for a in fields[1:]]))
        return out

    def remove(self):
        shutil.rmtree(self.dir, ignore_errors=True)


def speaking(runs):
    """The argument vectors of the runs that speak (not the lookups, not the cancels)."""
    return [args for name, args in runs if name == "spd-say" and args[:1] == ["-r"]]


def count(runs, name, args):
    return sum(1 for run in runs if run == (name, args))


def settle(pred, timeout):
    """pred's first true value within the time, else None: the tests then say
    what was missing."""
    try:
        return wait_until(pred, timeout=timeout, step=0.1)
    except AssertionError:
        return None


def closer_line(shell, timeout):
    """The splash closer's line, or None when it has not come in time."""
    try:
        return shell.wait_line(CLOSED_LINE, timeout=timeout)
    except AssertionError:
        return None


def start_shell(platform, standins):
    env = dict(platform.env(), VARLO_SHARED_SIGNIN="0", **standins.env())
    return Shell(env=env).start()


# A job that pings the speech bridge from the page and waits up to 3 s for the
# pong: its origin and whether it came to this window, or null.
PING = """
var got = null;
function on(e) {
  if (e.data && e.data.type === "varlo.tts.pong")
    got = { origin: e.origin, here: e.source === window };
}
addEventListener("message", on);
window.postMessage({ type: "varlo.tts.ping" }, "*");
await t.until(function () { return got; }, 3000);
removeEventListener("message", on);
return got;
"""


def post_all(messages):
    return "%s.forEach(function (m) { window.postMessage(m, '*'); }); return true;" % js(messages)


def speak(text, **members):
    return dict(members, type="varlo.tts.speak", text=text)


def said(text, rate="0", lang="fa"):
    """The arguments of a speaking run: rate, language, end of options, text."""
    return ["-r", rate] + ([] if lang is None else ["-l", lang]) + ["--", text]


LONG = "  " + "a" * 396 + "  " + "b" * 600  # 1000 characters
# (what, speak message, arguments of the run it ends in)
SPEAK_CASES = [
    ("a Persian text at rate 1.5", speak("سلام، دنیا", lang="fa-IR", rate=1.5),
     said("سلام، دنیا", rate="50")),
    ("1000 characters: cut to 400, then trimmed", speak(LONG), said("a" * 396)),
    ("a surrogate pair across the cut stays out", speak("c" * 399 + "\U0001F600" + "d" * 100),
     said("c" * 399)),
    ("a surrogate pair ending at the cut stays in", speak("e" * 398 + "\U0001F600" + "f" * 100),
     said("e" * 398 + "\U0001F600")),
    ("rate 0", speak("rate 0", rate=0), said("rate 0")),
    ("rate -1", speak("rate -1", rate=-1), said("rate -1")),
    ("rate 2.5", speak("rate 2.5", rate=2.5), said("rate 2.5")),
    ("rate given as text", speak("rate given as text", rate="1.5"), said("rate given as text")),
    ("rate 2", speak("rate 2", rate=2), said("rate 2", rate="100")),
    ("rate 0.5", speak("rate 0.5", rate=0.5), said("rate 0.5", rate="-50")),
    ("lang en_US", speak("lang en_US", lang="en_US"), said("lang en_US", lang="en")),
    ("empty lang", speak("empty lang", lang=""), said("empty lang", lang="")),
    ("lang not a text", speak("lang not a text", lang=7), said("lang not a text")),
    ("a text that reads like options", speak("-r 100 -l xx -- hi"), said("-r 100 -l xx -- hi")),
]
# Messages the bridge leaves alone: no command is invoked for them.
IGNORED = [
    speak(" \n\t  "),
    {"type": "varlo.tts.speak"},
    speak(42),
    "varlo.tts.speak",
    {"type": "varlo.tts.speaking", "text": "not a speech message"},
    {"type": "varlo.tts.Speak", "text": "not a speech message"},
    {"type": "VARLO.tts.speak", "text": "not a speech message"},
]

# Frames posting to the panel page: their host and whether the bridge serves them.
FRAME_HOSTS = [
    ("varlo.test", True),
    ("other.varlo.test", True),
    ("deep.sub.varlo.test", True),
    ("localhost", True),
    ("127.0.0.1", True),
    ("foreign.test", False),
    ("www.foreign.test", False),
]
# Pings the top window, waits up to 3 s for the pong, asks for speech and
# reports what it got.
FRAME_PAGE = """<!doctype html><html><body><script>
(async function () {
  var pong = null;
  addEventListener("message", function (e) {
    if (e.data && e.data.type === "varlo.tts.pong") pong = e.origin;
  });
  parent.postMessage({ type: "varlo.tts.ping" }, "*");
  var end = Date.now() + 3000;
  while (!pong && Date.now() < end) await new Promise(function (r) { setTimeout(r, 50); });
  parent.postMessage({ type: "varlo.tts.speak", text: "said in a frame on " + location.host,
                       lang: "en" }, "*");
  fetch("/__report", { method: "POST", headers: { "Content-Type": "text/plain" },
    body: JSON.stringify({ tag: "frame", value: { host: location.host, pong: pong } }) });
})();
</script></body></html>"""
ONCE = "once, with the script loaded twice"


def bridge_script():
    """The assembled page script of the test edition."""
    tool = os.environ.get("VARLO_PRINT_BRIDGE_SCRIPT", "")
    return subprocess.run([tool], check=True, capture_output=True).stdout.decode()


class SpeechBridgeTest(PlatformTestCase):
    """The speech program exists; the panel is a plain page."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        p = cls.platform
        cls.standins = s = SpeechStandIns(which_status=0)
        cls.addClassCleanup(s.remove)
        cls.panel = PageJobs(p, "panel")
        p.page(PANEL, jobs_page("panel"))
        for host, _ in FRAME_HOSTS:
            p.page("https://%s/tts-frame" % host, FRAME_PAGE)
        cls.script = bridge_script()
        cls.shell = start_shell(p, s)
        cls.addClassCleanup(cls.shell.stop)
        cls.closer = closer_line(cls.shell, timeout=40)
        cls.panel.wait_load(1)
        cls.observe_probe_and_stop()
        cls.observe_speech()
        cls.observe_frames()
        cls.observe_second_load()

    @classmethod
    def observe_probe_and_stop(cls):
        panel, s = cls.panel, cls.standins
        # The first speech message of the page load is a stop.
        panel.run(post_all([{"type": "varlo.tts.stop"}]))
        time.sleep(1.5)
        cls.runs_after_early_stop = s.runs()
        cls.pong = panel.run(PING)
        cls.runs_after_ping = s.runs()
        panel.run(post_all([{"type": "varlo.tts.stop"}]))
        settle(lambda: count(s.runs(), "spd-say", ["-C"]) >= 1, timeout=10)
        time.sleep(0.5)
        cls.runs_after_stop = s.runs()[len(cls.runs_after_ping):]
        cls.available = panel.run("return await t.call('tts_available', {});")

    @classmethod
    def observe_speech(cls):
        s = cls.standins
        before = len(s.runs())
        messages = IGNORED[:3] + [m for _, m, _ in SPEAK_CASES] + IGNORED[3:]
        cls.panel.run(post_all(messages))
        settle(lambda: len(speaking(s.runs()[before:])) >= len(SPEAK_CASES), timeout=20)
        time.sleep(1.0)
        cls.speech_runs = s.runs()[before:]

    @classmethod
    def observe_frames(cls):
        p, s = cls.platform, cls.standins
        before = len(s.runs())
        cls.panel.run("""%s.forEach(function (host) {
          var f = document.createElement("iframe");
          f.src = "https://" + host + "/tts-frame";
          document.body.appendChild(f);
        }); return true;""" % js([h for h, _ in FRAME_HOSTS]))
        def reports():
            return {r["value"]["host"]: r["value"] for r in p.reports() if r.get("tag") == "frame"}

        settle(lambda: len(reports()) == len(FRAME_HOSTS), timeout=20)
        cls.frame_reports = reports()
        served = sum(1 for _, trusted in FRAME_HOSTS if trusted)
        settle(lambda: len(speaking(s.runs()[before:])) >= served, timeout=10)
        time.sleep(1.0)
        cls.frame_runs = s.runs()[before:]

    @classmethod
    def observe_second_load(cls):
        s = cls.standins
        before = len(s.runs())
        cls.second_load = cls.panel.run("""
          var guard = window.__vlScopeTarget;
          (0, eval)(%s);
          window.postMessage({ type: "varlo.tts.speak", text: %s }, "*");
          return { installed: window.__VARLO_DESKTOP_BRIDGE_INSTALLED__ === true,
                   desktop: window.__VARLO_DESKTOP__ === true,
                   sameScopeTarget: window.__vlScopeTarget === guard };""" % (js(cls.script),
                                                                           js(ONCE)))
        settle(lambda: speaking(s.runs()[before:]), timeout=10)
        time.sleep(1.5)
        cls.second_load_runs = s.runs()[before:]

    def test_plain_panel_page_closes_the_splash_at_the_first_look(self):
        self.assertIsNotNone(self.closer, "the splash did not close")
        ms, reason = int(self.closer.group(1)), self.closer.group(2)
        self.assertEqual(reason, "page ready")
        # The closer looks first after 1.5 s; the page was ready by then or soon
        # after (a busy machine may take a few seconds to load it).
        self.assertGreaterEqual(ms, 1500)
        self.assertLess(ms, 10000)
        self.assertTrue(wait_until(self.shell.window("main").viewable, timeout=5,
                                   what="main shown"))

    def test_a_stop_before_any_probe_runs_nothing(self):
        self.assertEqual(self.runs_after_early_stop, [])

    def test_ping_gets_a_pong_from_the_probe(self):
        self.assertEqual(self.pong, {"origin": "https://app.varlo.test", "here": True})
        self.assertEqual(self.runs_after_ping, [("which", ["spd-say"])])
        self.assertEqual(self.available, {"ok": True})

    def test_a_stop_after_the_probe_cancels(self):
        self.assertEqual(self.runs_after_stop, [("which", ["spd-say"]), ("spd-say", ["-C"])])

    def test_speak_messages_end_as_these_argument_vectors(self):
        by_text = {args[-1]: args for args in speaking(self.speech_runs)}
        for what, _, expected in SPEAK_CASES:
            with self.subTest(what):
                self.assertEqual(by_text.get(expected[-1]), expected)
        self.assertEqual(len(speaking(self.speech_runs)), len(SPEAK_CASES))

    def test_each_speak_looks_up_and_cancels_first_and_the_ignored_messages_call_nothing(self):
        runs = self.speech_runs
        # One tts_speak per speak message, none for the ignored ones.
        self.assertEqual(count(runs, "which", ["spd-say"]), len(SPEAK_CASES))
        self.assertEqual(count(runs, "spd-say", ["-C"]), len(SPEAK_CASES))
        self.assertEqual(len(runs), 3 * len(SPEAK_CASES))

    def test_frames_on_trusted_hosts_are_served_and_others_ignored(self):
        spoken = speaking(self.frame_runs)
        for host, trusted in FRAME_HOSTS:
            with self.subTest(host):
                self.assertIn(host, self.frame_reports, "no report from the frame")
                report = self.frame_reports[host]
                text = "said in a frame on " + host
                if trusted:
                    self.assertEqual(report["pong"], "https://app.varlo.test")
                    self.assertIn(said(text, lang="en"), spoken)
                else:
                    self.assertIsNone(report["pong"])
                    self.assertNotIn(text, [args[-1] for args in spoken])
        self.assertEqual(len(spoken), sum(1 for _, trusted in FRAME_HOSTS if trusted))

    def test_the_script_loaded_twice_keeps_one_speech_listener(self):
        self.assertEqual(self.second_load, {"installed": True, "desktop": True,
                                            "sameScopeTarget": True})
        self.assertEqual(speaking(self.second_load_runs), [said(ONCE)])


class WithoutSpeechAndManualReadyTest(PlatformTestCase):
    """"which" finds no speech program; the panel page reports its readiness
    itself, and in between the main window shows a page on another host."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        p = cls.platform
        cls.standins = s = SpeechStandIns(which_status=1)
        cls.addClassCleanup(s.remove)
        cls.panel = PageJobs(p, "panel")
        cls.sibling = PageJobs(p, "sibling", host="sibling.varlo.test")
        p.page(PANEL, jobs_page("panel", manual_ready=True))
        p.page(SIBLING, jobs_page("sibling"))
        cls.shell = start_shell(p, s)
        cls.addClassCleanup(cls.shell.stop)
        cls.observe_speech()
        cls.observe_readiness()

    @classmethod
    def observe_speech(cls):
        panel = cls.panel
        panel.wait_load(1)
        cls.pong = panel.run(PING)
        cls.available = panel.run("return await t.call('tts_available', {});")
        panel.run(post_all([speak("not spoken"), {"type": "varlo.tts.stop"}]))
        time.sleep(1.0)
        cls.speak_command = panel.run("return await t.call('tts_speak', {text: 'hello'});")
        cls.runs = cls.standins.runs()

    @classmethod
    def observe_readiness(cls):
        shell, panel, sibling = cls.shell, cls.panel, cls.sibling
        cls.closed_on_the_manual_page = cls.closed()
        panel.post("setTimeout(function () { location.href = %s; }, 50); return true;"
                   % js(SIBLING))
        sibling.wait_load(1)
        # Long past the load, the animation frame and the 120 ms after it.
        cls.on_sibling = sibling.run("""await t.sleep(2500);
          return { desktop: window.__VARLO_DESKTOP__ === true, ready: document.readyState };""")
        cls.closed_on_sibling = cls.closed()
        cls.main_hidden_on_sibling = not shell.window("main").viewable()
        sibling.post("setTimeout(function () { location.href = %s; }, 50); return true;"
                     % js(PANEL))
        panel.wait_load(2)
        time.sleep(1.0)
        cls.closed_on_the_second_load = cls.closed()
        cls.ready = panel.run("return await t.call('varlo_app_ready', {});")
        cls.closer = closer_line(shell, timeout=5)

    @classmethod
    def closed(cls):
        return [line for line in cls.shell.lines if line.startswith("splash: closed")]

    def test_no_pong_and_no_speech_without_the_speech_program(self):
        self.assertIsNone(self.pong)
        self.assertEqual(self.available, {"ok": False})
        self.assertEqual(self.speak_command, {"err": "no tts backend"})
        # The probe looked once; the command looked again; nothing else ran.
        self.assertEqual(self.runs, [("which", ["spd-say"])] * 2)

    def test_a_manual_page_and_a_page_on_another_host_leave_the_splash_open(self):
        self.assertEqual(self.closed_on_the_manual_page, [])
        self.assertEqual(self.on_sibling, {"desktop": True, "ready": "complete"})
        self.assertEqual(self.closed_on_sibling, [])
        self.assertTrue(self.main_hidden_on_sibling)
        self.assertEqual(self.closed_on_the_second_load, [])

    def test_the_manual_page_closes_the_splash_when_it_says_so(self):
        self.assertEqual(self.ready, {"ok": None})
        self.assertIsNotNone(self.closer, "the splash did not close")
        ms, reason = int(self.closer.group(1)), self.closer.group(2)
        self.assertEqual(reason, "page ready")
        self.assertGreaterEqual(ms, 3000)
        self.assertLess(ms, 30000)


if __name__ == "__main__":
    unittest.main()
