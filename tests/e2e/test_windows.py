"""The start-up windows of the real shell: the splash card while the hidden main
window loads the panel, and the splash closer's time limit.

One run of the shell, long enough for the 30 s limit, is watched from start to
end and its observations are checked by the tests below; only the locale test
starts a shell of its own."""

import glob
import os
import re
import time
import unittest

from platform import PlatformServer
from screen import Image, differing_box, is_black, is_green, is_white, window_name
from shell import Shell, wait_until, xprop

PANEL = "https://app.varlo.test/app/wendrel?standalone=1&sv=1.0.0.11"
SCREEN = (1920, 1080)
SPLASH_SIZE = (640, 400)

# The panel page of the stand-in tells what it finds when it runs. It says it
# reports its readiness itself, and never does: the splash stays to its limit.
PANEL_PAGE = """<!doctype html><html><head><meta name="varlo-splash" content="manual"></head>
<body><script>
fetch("/__report", {method: "POST", headers: {"content-type": "application/json"},
  body: JSON.stringify({panel: window.__VL_PANEL_URL, boot: window.__VL_BOOT_LANG,
                        href: location.href, width: innerWidth, height: innerHeight})});
</script></body></html>"""

# Only the locale variables named here reach the shell.
LOCALE_VARS = ("LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG")


def locale_env(**values):
    env = {k: None for k in LOCALE_VARS}
    env.update(values)
    return env


# The card's parts on the 640 x 400 splash (left, top, right, bottom).
ICON_BOX = (260, 100, 380, 200)
HEADING_BOX = (200, 220, 440, 276)
TEXT_ROWS = (215, 320)  # the heading and the small print
ABOVE_BAR = 340  # rows above the progress track, which moves


def card_drawn(image):
    """Why the picture is not the splash card, or None when it is."""
    if (image.width, image.height) != SPLASH_SIZE:
        return "a %d x %d picture" % (image.width, image.height)
    if image.share(is_green) < 0.9:
        return "green covers only %.2f" % image.share(is_green)
    if image.share(is_black) > 0.01:
        return "black covers %.2f" % image.share(is_black)
    if image.share(is_white, ICON_BOX) < 0.03:
        return "no white lines of the icon"
    if image.share(is_white, HEADING_BOX) < 0.02:
        return "no white heading"
    return None


def settled_card(window, directory, name, timeout=15.0):
    """A screenshot of the splash once the card is drawn and has stopped fading
    in: two shots in a row alike above the moving progress runner."""
    deadline = time.monotonic() + timeout
    wait_until(window.viewable, timeout=timeout, what="the splash on the screen")
    previous = None
    n = 0
    while True:
        n += 1
        path = os.path.join(directory, "%s-%d.png" % (name, n))
        window.screenshot(path)
        image = Image.from_png(path)
        why = card_drawn(image)
        if why is None and previous is not None and \
                previous.rows(0, ABOVE_BAR) == image.rows(0, ABOVE_BAR):
            return image, path
        previous = image if why is None else None
        if time.monotonic() > deadline:
            raise AssertionError("%s does not show the settled splash card: %s" %
                                 (path, why or "still changing"))
        time.sleep(0.2)


def size_hints(wid):
    out = xprop(wid, "WM_NORMAL_HINTS")
    found = {}
    for key in ("minimum", "maximum"):
        m = re.search(r"program specified %s size: (\d+) by (\d+)" % key, out)
        if m:
            found[key] = (int(m.group(1)), int(m.group(2)))
    return found


class StartUpWindowsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # Kept after the run (in the test's build folder) for a look at a failure.
        cls.shots = os.path.abspath("shots")
        os.makedirs(cls.shots, exist_ok=True)
        for old in glob.glob(os.path.join(cls.shots, "splash-*.png")):
            os.remove(old)
        with PlatformServer() as platform:
            platform.page(PANEL, PANEL_PAGE)
            env = dict(platform.env(), **locale_env(LANG="fa_IR.UTF-8"))
            with Shell(env=env) as shell:
                cls.shell = shell
                cls.observe_start(shell, platform)
                cls.observe_time_limit(shell)

    @classmethod
    def observe_start(cls, shell, platform):
        splash = shell.window("splash")
        main = shell.window("main")
        cls.report = platform.wait_reports(1, timeout=15)[0]
        cls.main_viewable_after_load = main.viewable()
        cls.main_title = window_name(main.wid)
        cls.splash_viewable = splash.viewable()
        cls.splash_geometry = splash.geometry()
        cls.splash_states = splash.states()
        cls.splash_decorated = splash.decorated()
        cls.splash_hints = size_hints(splash.wid)
        cls.splash_title = window_name(splash.wid)
        cls.card, cls.card_path = settled_card(splash, cls.shots, "splash-fa")
        cls.closed_before_checks = any("splash: closed" in l for l in shell.lines)

    @classmethod
    def observe_time_limit(cls, shell):
        cls.closer = shell.wait_line(r"^splash: closed after (\d+) ms \((.*)\)$", timeout=45)
        main = shell.window("main")
        cls.main_viewable = wait_until(main.viewable, timeout=5, what="the main window shown")
        cls.main_focused = wait_until(main.focused, timeout=5, what="the main window focused")
        cls.main_states = main.states()
        cls.main_geometry = main.geometry()
        cls.main_hints = size_hints(main.wid)
        cls.splash_gone = wait_until(lambda: not shell.has_window("splash"), timeout=5,
                                     what="the splash closed")

    def test_splash_is_a_centred_fixed_card_on_top_out_of_the_taskbar(self):
        self.assertTrue(self.splash_viewable)
        x, y, w, h = self.splash_geometry
        self.assertEqual((w, h), SPLASH_SIZE)
        self.assertEqual((x, y), ((SCREEN[0] - w) // 2, (SCREEN[1] - h) // 2))
        self.assertFalse(self.splash_decorated)
        self.assertLessEqual({"ABOVE", "SKIP_TASKBAR"}, self.splash_states)
        self.assertNotIn("BELOW", self.splash_states)
        # Not resizable: its smallest and largest sizes are its size.
        self.assertEqual(self.splash_hints, {"minimum": SPLASH_SIZE, "maximum": SPLASH_SIZE})
        self.assertEqual(self.splash_title, "وندرلیا")

    def test_splash_shows_the_green_card_with_icon_and_heading(self):
        self.assertFalse(self.closed_before_checks, "the splash closed before it was looked at")
        card = self.card
        self.assertIsNone(card_drawn(card), self.card_path)
        # The background is a gradient, darker towards the lower right, lit at the upper right.
        top_left, bottom_right = card.mean((0, 0, 40, 40)), card.mean((600, 360, 640, 400))
        top_right = card.mean((560, 0, 640, 60))
        self.assertGreater(top_left[1], bottom_right[1] + 30, self.card_path)
        self.assertGreater(top_right[0], top_left[0] + 5, self.card_path)

    def test_splash_texts_follow_the_locale(self):
        env = locale_env(LANG="en_US.UTF-8")
        with Shell(env=env) as shell:
            latin, latin_path = settled_card(shell.window("splash"), self.shots, "splash-en")
        box = differing_box(self.card, latin, 0, ABOVE_BAR)
        self.assertIsNotNone(box, "%s and %s look alike" % (self.card_path, latin_path))
        # Only the texts differ: the icon above them is the same.
        self.assertGreaterEqual(box[1], TEXT_ROWS[0], box)
        self.assertLessEqual(box[3], TEXT_ROWS[1], box)

    def test_main_window_loads_the_start_address_hidden_at_its_own_size(self):
        self.assertEqual(self.report["href"], PANEL)
        self.assertFalse(self.main_viewable_after_load)
        # Realised before loading: the hidden page already has the window's size.
        self.assertEqual((self.report["width"], self.report["height"]), (1280, 800))
        self.assertEqual(self.main_title, "وندرلیا")

    def test_panel_page_globals(self):
        self.assertEqual(self.report["panel"], PANEL)
        self.assertEqual(self.report["boot"], "fa")

    def test_after_the_time_limit_main_is_shown_maximized_focused_and_splash_gone(self):
        ms, reason = int(self.closer.group(1)), self.closer.group(2)
        self.assertEqual(reason, "timeout")
        self.assertGreaterEqual(ms, 30000)
        self.assertLessEqual(ms, 30300)
        self.assertTrue(self.main_viewable)
        self.assertTrue(self.main_focused)
        self.assertLessEqual({"MAXIMIZED_VERT", "MAXIMIZED_HORZ"}, self.main_states)
        self.assertEqual(self.main_geometry[2], SCREEN[0])
        self.assertEqual(self.main_hints.get("minimum"), (480, 360))
        self.assertTrue(self.splash_gone)
        self.assertEqual(sum("splash: closed" in l for l in self.shell.lines), 1)


if __name__ == "__main__":
    unittest.main()
