"""The main web view's answers to location, camera/microphone and notification
requests in the real shell, by the host of the page it shows at the moment.

One run of the shell, started on the panel address written with an upper-case
host. WebKit's mock camera and microphone stand in for capture devices in the
main view (see preload/e2e_preload.c). The main window is shown first, since
WebKit holds the requests of a hidden page back. Its page asks on the start
host, on the sibling origin, and on the start host again; then an extra window
on the start host asks."""

import os
import subprocess
import time
import unittest

from pages import PageDriver, driven_page, js
from platform import PlatformServer, PlatformTestCase
from shell import Shell, wait_until

START = "https://APP.Varlo.TEST/app/wendrel?standalone=1&sv=1.0.0.11"
PANEL_PAGE = "https://app.varlo.test/app/wendrel"
SIBLING = "https://sibling.varlo.test/app/wendrel/perm"
AGAIN = "https://app.varlo.test/app/wendrel/again"
EXTRA = "https://app.varlo.test/app/wendrel/w/extra"
DENIED_LOCATION = 1  # GeolocationPositionError.PERMISSION_DENIED

# Location and capture, each with its own time limit: with no location service
# an allowed request ends in another error, or in none at all.
ASK = """
function within(p, ms) {
  return Promise.race([p, new Promise(r => setTimeout(() => r({unanswered: true}), ms))]);
}
var location_ = await within(new Promise(done => navigator.geolocation.getCurrentPosition(
  p => done({position: true}), e => done({code: e.code}), {timeout: 3000})), 5000);
var media;
try {
  var s = await within(navigator.mediaDevices.getUserMedia({video: true, audio: true}), 5000);
  if (s.unanswered) {
    media = s;
  } else {
    media = {tracks: s.getTracks().map(x => x.kind).sort()};
    s.getTracks().forEach(x => x.stop());
  }
} catch (e) { media = {error: e.name}; }
return {location: location_, media: media, host: location.host};
"""

# A notification request needs a user gesture: the page fills itself with a
# button that the test clicks.
BUTTON = """
document.body.innerHTML = '<button id="ask" style="position:fixed;left:0;top:0;' +
  'width:100%;height:100%">ask</button>';
window.__asked = null;
document.getElementById("ask").onclick = function () {
  Notification.requestPermission().then(r => { window.__asked = r; },
                                        e => { window.__asked = "error: " + e; });
};
return Notification.permission;
"""


def notification(shell, label, driver):
    """(permission before, answer of the request made with a click)."""
    before = driver.run(BUTTON)
    window = shell.window(label)
    subprocess.run(["xdotool", "windowactivate", "--sync", str(window.wid)], check=False,
                   timeout=10)
    subprocess.run(["xdotool", "mousemove", "--window", str(window.wid), "200", "200", "click",
                    "1"], check=True, timeout=10)
    return before, driver.run("await t.until(() => window.__asked, 5000); return window.__asked;")


class PermissionTest(PlatformTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        p = cls.platform
        for url, name in ((PANEL_PAGE, "main"), (SIBLING, "sib"), (AGAIN, "again"),
                          (EXTRA, "extra")):
            p.page(url, driven_page(name))
        env = dict(p.env(), VARLO_SHARED_SIGNIN="0", VARLO_E2E_MOCK_CAPTURE="1")
        preload = os.environ.get("VARLO_E2E_PRELOAD")
        if not preload:
            raise unittest.SkipTest("VARLO_E2E_PRELOAD is not set: no capture devices")
        env["LD_PRELOAD"] = preload
        cls.shell = shell = Shell(args=[START], env=env).start()
        cls.addClassCleanup(shell.stop)

        host = "https://app.varlo.test"
        main = PageDriver(p, host, "main")
        main.call("varlo_app_ready")
        shell.wait_line(r"^splash: closed after", timeout=10)
        wait_until(shell.window("main").viewable, timeout=5, what="main shown")
        cls.asked = {"start host": main.run(ASK, timeout=30)}
        cls.notified = {"start host": notification(shell, "main", main)}

        main.run("setTimeout(() => { location.href = %s; }, 300); return 1;" % js(SIBLING))
        sib = PageDriver(p, "https://sibling.varlo.test", "sib")
        cls.asked["sibling"] = sib.run(ASK, timeout=30)
        cls.notified["sibling"] = notification(shell, "main", sib)

        sib.run("setTimeout(() => { location.href = %s; }, 300); return 1;" % js(AGAIN))
        again = PageDriver(p, host, "again")
        cls.asked["start host again"] = again.run(ASK, timeout=30)

        again.call("varlo_open_window", {"url": EXTRA, "label": "varlo-battle-1"})
        extra = PageDriver(p, host, "extra")
        cls.asked["extra window"] = extra.run(ASK, timeout=30)
        cls.notified["extra window"] = notification(shell, "varlo-battle-1", extra)

    def test_start_host_may_use_location_and_capture(self):
        for where in ("start host", "start host again"):
            with self.subTest(where):
                asked = self.asked[where]
                self.assertEqual(asked["host"], "app.varlo.test")
                self.assertNotEqual(asked["location"].get("code"), DENIED_LOCATION, asked)
                self.assertEqual(asked["media"], {"tracks": ["audio", "video"]})

    def test_other_hosts_are_denied(self):
        asked = self.asked["sibling"]
        self.assertEqual(asked["location"], {"code": DENIED_LOCATION})
        self.assertEqual(asked["media"], {"error": "NotAllowedError"})

    def test_notifications_are_denied_everywhere(self):
        for where, (before, answer) in self.notified.items():
            with self.subTest(where):
                self.assertEqual(before, "default")
                self.assertEqual(answer, "denied")

    def test_extra_windows_get_no_grant(self):
        asked = self.asked["extra window"]
        self.assertEqual(asked["location"], {"code": DENIED_LOCATION})
        self.assertNotIn("tracks", asked["media"])


if __name__ == "__main__":
    unittest.main()
