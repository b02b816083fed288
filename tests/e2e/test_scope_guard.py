"""The scope guard of the shell's page script in the real main window: which
addresses `__vlScopeTarget` sends back, and the window itself sent back from
the platform's launcher page on the panel's origin, a few times at most.

One run of the shell. The stand-in serves the panel page and, as the launcher
page, "/" on the same origin; both run the jobs the test hands them and report
each load. "/index.html" is a launcher page too, served in a sandbox, where
session storage throws."""

import time
import unittest

from page_jobs import PageJobs, jobs_page
from pages import PANEL, js
from platform import PlatformServer, PlatformTestCase
from shell import Shell, wait_until

ORIGIN = "https://app.varlo.test"
KEY = "varlo.scope.bounce"
START = ORIGIN + "/app/wendrel?standalone=1"

# (start, here, referrer, the address the guard sends the window to or "")
SCOPE_CASES = [
    # The launcher entry paths, exactly.
    (START, ORIGIN + "/", "", START),
    (START, ORIGIN, "", START),
    (START, ORIGIN + "/index.html", "", START),
    (START, ORIGIN + "/index.htm", "", START),
    (START, ORIGIN + "/home", "", START),
    (START, ORIGIN + "/#top", "", START),
    (START, ORIGIN + "/Index.html", "", ""),
    (START, ORIGIN + "/home/", "", ""),
    (START, ORIGIN + "/index.php", "", ""),
    # Parameters that keep the page where it is, whatever their value.
    (START, ORIGIN + "/?auth=1", "", ""),
    (START, ORIGIN + "/?next=x", "", ""),
    (START, ORIGIN + "/?ticket=", "", ""),
    (START, ORIGIN + "/home?login", "", ""),
    (START, ORIGIN + "/?redirect=1&x=2", "", ""),
    (START, ORIGIN + "/?x=1&share", "", ""),
    (START, ORIGIN + "/?varlo_sso=1", "", ""),
    (START, ORIGIN + "/?signin=1", "", ""),
    (START, ORIGIN + "/?%61uth=1", "", ""),
    (START, ORIGIN + "/?authx=1", "", START),
    # The window's own panel.
    (START, ORIGIN + "/app/wendrel", ORIGIN + "/", ""),
    (START, ORIGIN + "/app/wendrel/", "", ""),
    (START, ORIGIN + "/app/wendrel/settings?x=1", ORIGIN + "/", ""),
    (START, ORIGIN + "/app/wendrelx", "", ""),
    (START, ORIGIN + "/app/wendrelx", ORIGIN + "/", START),
    # Another panel: sent back only when reached from the launcher page.
    (START, ORIGIN + "/app/other", "", ""),
    (START, ORIGIN + "/app/other", ORIGIN + "/", START),
    (START, ORIGIN + "/app/other", ORIGIN + "/home?x=1", START),
    (START, ORIGIN + "/app/other", ORIGIN + "/app/market", ""),
    (START, ORIGIN + "/app/other", "https://other.varlo.test/", ""),
    (START, ORIGIN + "/app/other", "not an address", ""),
    # Other origins.
    (START, "https://other.varlo.test/", "", ""),
    (START, "https://app.varlo.test:8443/", "", ""),
    (START, "http://app.varlo.test/", "", ""),
    (START, "https://foreign.test/", ORIGIN + "/", ""),
    # Start addresses: serialised on the way out; some switch the guard off.
    ("HTTPS://APP.VARLO.TEST:443/app/wendrel?standalone=1", ORIGIN + "/", "", START),
    (PANEL, ORIGIN + "/", "", PANEL),
    (ORIGIN + "/app/browser", ORIGIN + "/", "", ""),
    (ORIGIN + "/app/browser/tabs?x=1", ORIGIN + "/", "", ""),
    (ORIGIN + "/app/browserx", ORIGIN + "/", "", ORIGIN + "/app/browserx"),
    (ORIGIN + "/", ORIGIN + "/", "", ""),
    (ORIGIN + "/app/", ORIGIN + "/", "", ""),
    (ORIGIN + "/app//wendrel", ORIGIN + "/", "", ""),
    ("not an address", ORIGIN + "/", "", ""),
    (START, "/", "", ""),
    ("", "", "", ""),
]

# The sandboxed launcher page: reports where it is and what session storage
# does there, once on landing and once 1.5 s later if it is still there.
SANDBOXED_PAGE = """<!doctype html><html><body><script>
function report(step) {
  var storage;
  try { window.sessionStorage.getItem("x"); storage = "usable"; }
  catch (e) { storage = e.name; }
  fetch("/__report", { method: "POST", headers: { "Content-Type": "text/plain" },
    body: JSON.stringify({ tag: "sandboxed", value: { step: step, href: location.href,
                                                     storage: storage } }) });
}
report("landed");
setTimeout(function () { report("still here"); }, 1500);
</script></body></html>"""


def go(address):
    """A job that leaves the page for `address` a moment after it is run."""
    return "setTimeout(function () { location.href = %s; }, 50); return true;" % js(address)


def store(value):
    """A job step that puts `value` (a script expression) into the bounce counter."""
    return "sessionStorage.setItem(%s, %s);" % (js(KEY), value)


READ_COUNTER = "return JSON.parse(sessionStorage.getItem(%s));" % js(KEY)
WHERE = "return { href: location.href, top: window.top === window };"


class ScopeGuardTest(PlatformTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        p = cls.platform
        cls.panel = PageJobs(p, "panel")
        cls.launcher = PageJobs(p, "launcher")
        p.page(PANEL, jobs_page("panel"))
        p.page(ORIGIN + "/", jobs_page("launcher"))
        p.page(ORIGIN + "/index.html", SANDBOXED_PAGE,
               headers={"Content-Security-Policy": "sandbox allow-scripts"})
        cls.shell = Shell(env=dict(p.env(), VARLO_SHARED_SIGNIN="0")).start()
        cls.addClassCleanup(cls.shell.stop)
        cls.panel.wait_load(1)
        cls.shown = cls.panel  # the jobs of the page the main window shows
        # Each step leaves the window where the next one starts; after a step
        # that went wrong the rest are not run, and their tests say so.
        cls.failed = {}
        for step in (cls.observe_scope_target, cls.observe_child_frame, cls.observe_bounces,
                     cls.observe_old_stamp, cls.observe_unreadable_counter,
                     cls.observe_throwing_storage):
            name = step.__name__
            if cls.failed:
                cls.failed[name] = "not run: %s went wrong" % next(iter(cls.failed))
                continue
            try:
                step()
            except Exception as e:  # noqa: BLE001 - the step's test reports it
                cls.failed[name] = "%s: %s" % (name, e)

    def observed(self, step):
        if step in self.failed:
            self.fail(self.failed[step])

    @classmethod
    def panel_loads(cls):
        return len(cls.panel.loads())

    @classmethod
    def panel_after(cls, job):
        """Where the panel page is after a job, for the page now shown, that
        leaves it."""
        n = cls.panel_loads()
        cls.shown.post(job)
        cls.shown = cls.panel
        return cls.panel.wait_load(n + 1)["href"]

    @classmethod
    def launcher_after(cls, job):
        """Where the launcher page is 1 s after a job, for the page now shown,
        that leads to it, and how many times the panel page loaded meanwhile."""
        n, panel_loads = len(cls.launcher.loads()), cls.panel_loads()
        cls.shown.post(job)
        cls.shown = cls.launcher
        cls.launcher.wait_load(n + 1)
        time.sleep(1.0)
        return cls.launcher.run(WHERE), cls.panel_loads() - panel_loads

    @classmethod
    def observe_scope_target(cls):
        cls.scope_targets = cls.panel.run(
            "return %s.map(function (c) { return window.__vlScopeTarget(c[0], c[1], c[2]); });"
            % js([list(c[:3]) for c in SCOPE_CASES]))
        time.sleep(0.5)
        cls.after_scope_targets = (cls.panel.run(WHERE), cls.panel_loads())

    @classmethod
    def observe_child_frame(cls):
        cls.panel.run("""var f = document.createElement("iframe");
          f.src = "/"; document.body.appendChild(f); return true;""")
        cls.launcher.wait_load(1)
        time.sleep(1.5)
        cls.frame = cls.launcher.run("""return { href: location.href, top: window.top === window,
          guard: typeof window.__vlScopeTarget };""")
        cls.after_frame = (cls.panel.run(WHERE), cls.panel_loads())

    @classmethod
    def observe_bounces(cls):
        cls.panel.run("sessionStorage.removeItem(%s); return true;" % js(KEY))
        started = time.monotonic()
        cls.bounces = []
        for _ in range(3):
            href = cls.panel_after(go("/"))
            cls.bounces.append((href, cls.panel.run(READ_COUNTER)["n"]))
        cls.fourth_landing = cls.launcher_after(go("/"))
        cls.bounce_seconds = time.monotonic() - started
        cls.counter_after_stay = cls.launcher.run(READ_COUNTER)["n"]

    @classmethod
    def observe_old_stamp(cls):
        cls.recent_stamp = cls.launcher_after(
            store("JSON.stringify({ n: 3, t: Date.now() - 12000 })") + go("/"))
        cls.old_stamp = cls.panel_after(
            store("JSON.stringify({ n: 3, t: Date.now() - 16000 })") + go("/"))
        cls.counter_after_old_stamp = cls.panel.run(READ_COUNTER)["n"]

    @classmethod
    def observe_unreadable_counter(cls):
        cls.unreadable = [cls.panel_after(store(js("{not json")) + go("/")),
                          cls.panel_after(go("/?vlb=1"))]
        cls.unreadable_stays = cls.launcher_after(go("/?vlb=2"))

    @classmethod
    def observe_throwing_storage(cls):
        cls.throwing = cls.panel_after(go("/index.html"))
        cls.shown.post(go("/index.html?x=1&vlb=2"))
        cls.throwing_stays = wait_until(
            lambda: [r["value"] for r in cls.platform.reports()
                     if r.get("tag") == "sandboxed" and r["value"]["step"] == "still here"],
            timeout=10, what="the sandboxed launcher page still there")
        time.sleep(0.5)
        cls.sandboxed_stays = [r["value"]["href"] for r in cls.platform.reports()
                               if r.get("tag") == "sandboxed" and
                               r["value"]["step"] == "still here"]

    def test_scope_target_in_the_web_view(self):
        self.observed("observe_scope_target")
        for (start, here, referrer, expected), got in zip(SCOPE_CASES, self.scope_targets):
            with self.subTest(start=start, here=here, referrer=referrer):
                self.assertEqual(got, expected)
        self.assertEqual(len(self.scope_targets), len(SCOPE_CASES))
        # Asking moves nothing.
        self.assertEqual(self.after_scope_targets, ({"href": PANEL, "top": True}, 1))

    def test_no_move_in_a_child_frame(self):
        self.observed("observe_child_frame")
        self.assertEqual(self.frame, {"href": ORIGIN + "/", "top": False, "guard": "undefined"})
        self.assertEqual(self.after_frame, ({"href": PANEL, "top": True}, 1))

    def test_three_bounces_within_15_s_and_the_fourth_landing_stays(self):
        self.observed("observe_bounces")
        self.assertLess(self.bounce_seconds, 15)
        self.assertEqual(self.bounces, [(PANEL, 1), (PANEL, 2), (PANEL, 3)])
        self.assertEqual(self.fourth_landing, ({"href": ORIGIN + "/", "top": True}, 0))
        self.assertEqual(self.counter_after_stay, 3)

    def test_an_old_stamp_starts_the_count_again(self):
        self.observed("observe_old_stamp")
        self.assertEqual(self.recent_stamp, ({"href": ORIGIN + "/", "top": True}, 0))
        self.assertEqual(self.old_stamp, PANEL)
        self.assertEqual(self.counter_after_old_stamp, 1)

    def test_an_unreadable_counter_counts_in_the_address(self):
        self.observed("observe_unreadable_counter")
        self.assertEqual(self.unreadable, [PANEL + "&vlb=1", PANEL + "&vlb=2"])
        self.assertEqual(self.unreadable_stays, ({"href": ORIGIN + "/?vlb=2", "top": True}, 0))

    def test_throwing_storage_counts_in_the_address(self):
        self.observed("observe_throwing_storage")
        self.assertEqual(self.throwing, PANEL + "&vlb=1")
        self.assertEqual(self.throwing_stays, [{"step": "still here",
                                                "href": ORIGIN + "/index.html?x=1&vlb=2",
                                                "storage": "SecurityError"}])
        # The first landing did not stay.
        self.assertEqual(self.sandboxed_stays, [ORIGIN + "/index.html?x=1&vlb=2"])


if __name__ == "__main__":
    unittest.main()
