"""The signed-out-elsewhere watch of the real shell: a sign-out made by another
process clears this app's cookies and reloads its start address; the app's own
forget_here does not set it off."""

import os
import subprocess
import time
import unittest

from platform import (PlatformServer, keyring_clear, keyring_lookup, keyring_store,
                      private_dir, read_stamp, shared_record, write_stamp)
from shell import BINARY, PageAgent, Shell, agent_page, wait_until

PANEL = "https://app.varlo.test/app/wendrel?standalone=1&sv=1.0.0.11"
# A first argument on the panel host: the start address the watch goes back to.
GIVEN = "https://app.varlo.test/app/wendrel?standalone=1&from=argument"
ELSEWHERE = ("[varlo-signin] signed out elsewhere: clearing this app's cookies and showing the "
             "sign-in wall")
SET_COOKIE = ["eval", "document.cookie = 'vl_session=1; path=/; max-age=3600'; document.cookie"]
# Long enough for the watch to have checked at least once.
WATCH_PERIOD = 1.9


class SignedOutElsewhereTest(unittest.TestCase):
    def setUp(self):
        self.platform = PlatformServer()
        self.platform.start()
        self.addCleanup(self.platform.stop)
        self.panel = PageAgent(self.platform, "panel")
        self.platform.page(PANEL, agent_page("panel"))
        self.platform.route("/api/auth/logout", [204])
        keyring_clear()
        self.addCleanup(keyring_clear)
        self.dir = os.path.join(private_dir(), "shared")
        self.env = dict(self.platform.env(), VARLO_SIGNIN_DIR=self.dir, VARLO_SHARED_SIGNIN=None)

    def acted(self, shell):
        return [l for l in shell.lines if l == ELSEWHERE]

    def reload_cookies(self):
        """The Cookie header of each load of the panel page, in order."""
        return [r["headers"].get("cookie") for r in self.platform.requests()
                if r["method"] == "GET" and r["path"] == "/app/wendrel"]

    def sign_out_elsewhere(self):
        env = dict(os.environ, **self.env)
        env.pop("VARLO_SHARED_SIGNIN")
        env.pop("DISPLAY")
        run = subprocess.run([BINARY, "--varlo-signout"], env=env, capture_output=True, text=True,
                             timeout=60)
        self.assertEqual(run.returncode, 0, run.stderr)
        return run.stdout

    def test_a_sign_out_elsewhere_is_noticed_once(self):
        shell = Shell(args=[GIVEN], env=self.env).start()
        self.addCleanup(shell.stop)
        shell.wait_line(r"^\[varlo-signin\] start: own sign-in \(no-record\)$")
        self.assertEqual(self.panel.wait_hello()["href"], GIVEN)
        self.assertEqual(self.panel.run([SET_COOKIE]), [{"ok": "vl_session=1"}])

        keyring_store(shared_record("user-7", "stored-refresh-token-0001"))
        self.assertEqual(self.sign_out_elsewhere(), "shared sign-in: signed out (record removed)\n")
        hello = self.panel.wait_hello(2, timeout=10)
        self.assertEqual((hello["href"], hello["panel"], hello["cookie"]), (GIVEN, GIVEN, ""))
        self.assertEqual(len(self.acted(shell)), 1)
        self.assertEqual(self.reload_cookies()[-1], None, "cleared before the reload")

        # The same stamp, an older one, or none at all: nothing happens.
        stamp = read_stamp(self.dir)
        for rewrite in (lambda: write_stamp(self.dir, stamp),
                        lambda: write_stamp(self.dir, stamp - 1000),
                        lambda: os.remove(os.path.join(self.dir, "signed-out-at"))):
            rewrite()
            time.sleep(WATCH_PERIOD)
        self.assertEqual(len(self.acted(shell)), 1)
        self.assertEqual(len(self.panel.hellos()), 2)

        # A later sign-out is noticed again.
        self.panel.run([SET_COOKIE])
        write_stamp(self.dir, stamp + 1)
        hello = self.panel.wait_hello(3, timeout=10)
        self.assertEqual((hello["href"], hello["cookie"]), (GIVEN, ""))
        self.assertEqual(len(self.acted(shell)), 2)
        self.assertEqual(self.reload_cookies()[-1], None, "cleared before the reload")

    def test_forget_here_resets_this_app_without_its_watch(self):
        keyring_store(shared_record("user-7", "stored-refresh-token-0001"))
        self.platform.route("/api/auth/refresh", [500])
        shell = Shell(args=[GIVEN], env=self.env).start()
        self.addCleanup(shell.stop)
        shell.wait_line(r"^\[varlo-signin\] start: own sign-in \(offline\)$")
        self.assertEqual(self.panel.wait_hello()["href"], GIVEN)
        self.assertEqual(self.panel.run([SET_COOKIE]), [{"ok": "vl_session=1"}])

        # The answer may not outlive the page, which is replaced at once.
        self.panel.post([["invoke", "varlo_signin_forget_here", {}]])
        hello = self.panel.wait_hello(2, timeout=10)
        self.assertEqual((hello["href"], hello["panel"], hello["cookie"]), (PANEL, GIVEN, ""))
        self.assertEqual(self.reload_cookies()[-1], None, "cleared before the reload")
        shell.wait_line(r"^\[varlo-signin\] forget: record removed$")
        shell.wait_line(r"^\[varlo-signin\] forget: this app clears its cookies now$")
        self.assertIsNone(keyring_lookup())
        self.assertIsNotNone(read_stamp(self.dir))

        time.sleep(WATCH_PERIOD + 0.5)
        self.assertEqual(self.acted(shell), [])
        self.assertEqual(len(self.panel.hellos()), 2)

        # With no record it answers false; the page is reset all the same.
        self.panel.run([SET_COOKIE])
        self.panel.post([["invoke", "varlo_signin_forget_here", {}]])
        hello = self.panel.wait_hello(3, timeout=10)
        self.assertEqual((hello["href"], hello["cookie"]), (PANEL, ""))
        shell.wait_line(r"^\[varlo-signin\] forget: no record$")
        time.sleep(WATCH_PERIOD)
        self.assertEqual(self.acted(shell), [])

    def test_the_main_window_checks_when_it_gains_the_focus(self):
        battle_url = "https://app.varlo.test/app/battle?round=1"
        battle = PageAgent(self.platform, "battle")
        self.platform.page(battle_url, agent_page("battle"))
        shell = Shell(env=self.env).start()
        self.addCleanup(shell.stop)
        self.panel.wait_hello()
        self.assertEqual(self.panel.run([
            ["invoke", "varlo_app_ready", {}],
            ["invoke", "varlo_open_window", {"url": battle_url, "label": "varlo-battle-1"}],
        ]), [{"ok": None}, {"ok": None}])
        shell.wait_line(r"^splash: closed after ")
        main = shell.window("main")
        other = shell.window("varlo-battle-1")
        wait_until(main.viewable, what="the main window on screen")

        def activate(window):
            subprocess.run(["xdotool", "windowactivate", "--sync", str(window.wid)],
                           check=False, capture_output=True, timeout=10)

        # The watcher checks every 1.5 s; right after it has acted, only the
        # focus hook can act on a newer stamp within a second. Three tries, so
        # that one slow focus change under load does not decide.
        delays = []
        for attempt in range(3):
            activate(other)
            seen = len(self.acted(shell))
            write_stamp(self.dir, int(time.time() * 1000) + 10 * attempt)
            wait_until(lambda: len(self.acted(shell)) > seen, what="the watcher acting")
            t0 = time.monotonic()
            write_stamp(self.dir, read_stamp(self.dir) + 1)
            activate(main)
            wait_until(lambda: len(self.acted(shell)) > seen + 1, what="a second action")
            delays.append(time.monotonic() - t0)
            if delays[-1] < 0.9:
                break
        self.assertLess(min(delays), 0.9, delays)


if __name__ == "__main__":
    unittest.main()
