"""Drag-and-drop into the real main window, driven by xdotool: a drag inside
the panel page, a file dropped on a part of the page that takes it, and one
dropped where the page does not take it, which must leave the panel in place.
A small GTK program of the tests is the drag source of the file."""

import os
import shutil
import subprocess
import tempfile
import time
import unittest
import urllib.parse

from pages import DRIVEN, PANEL, PageDriver, js, script_page
from platform import PlatformTestCase
from shell import Shell, wait_until

HOST = "https://app.varlo.test"
DRAG_SOURCE = os.environ.get("VARLO_E2E_DRAG_SOURCE", "")

# Three boxes at fixed places of the page: a draggable one, one that takes
# drops and one that does not. Every drag event the page sees is recorded,
# runs of one event on one box as one entry.
SETUP = r"""
document.body.style.margin = "0";
document.body.insertAdjacentHTML("beforeend",
  '<div id="src" draggable="true" style="position:fixed;left:40px;top:40px;width:200px;' +
  'height:160px;background:#c33">drag me</div>' +
  '<div id="take" style="position:fixed;left:400px;top:40px;width:300px;height:300px;' +
  'background:#3c3"></div>' +
  '<div id="leave" style="position:fixed;left:800px;top:40px;width:300px;height:300px;' +
  'background:#33c"></div>');
window.__load = String(Math.random());
window.__events = [];
["dragstart", "dragenter", "dragover", "drop", "dragend"].forEach(function (kind) {
  window.addEventListener(kind, function (e) {
    var entry = { type: kind, target: e.target.id || e.target.nodeName };
    if (kind === "drop") {
      entry.files = Array.from(e.dataTransfer.files).map(function (f) { return f.name; });
      entry.text = e.dataTransfer.getData("text/plain");
      entry.types = Array.from(e.dataTransfer.types);
    }
    var last = __events[__events.length - 1];
    if (!last || last.type !== entry.type || last.target !== entry.target) __events.push(entry);
  }, true);
});
var take = document.getElementById("take");
take.addEventListener("dragover", function (e) { e.preventDefault(); });
take.addEventListener("drop", function (e) { e.preventDefault(); });
document.getElementById("src").addEventListener("dragstart", function (e) {
  e.dataTransfer.setData("text/plain", "from the page");
});
await t.call("varlo_app_ready", {});
"""

# Centres of the boxes, in page coordinates.
SRC = (140, 120)
TAKE = (550, 190)
LEAVE = (950, 190)


def events(after=None):
    """A page step that gives back and clears the events so far, once one of the
    kind `after` is among them (10 s at most), and tells whether the page is
    still the first load of the panel."""
    wait = ("await t.until(function () { return __events.some(function (e) {"
            " return e.type === %s; }); }, 10000);" % js(after)) if after else ""
    return wait + ("var e = __events; __events = [];"
                   " return {events: e, load: __load, href: location.href};")


def xdo(*args):
    subprocess.run(["xdotool"] + [str(a) for a in args], check=True)


def drag(start, end, steps=15):
    """Presses the first button at `start`, moves in steps to `end` and lets go."""
    (x0, y0), (x1, y1) = start, end
    xdo("mousemove", x0, y0)
    time.sleep(0.3)
    xdo("mousedown", 1)
    time.sleep(0.3)
    for i in range(1, steps + 1):
        xdo("mousemove", x0 + (x1 - x0) * i // steps, y0 + (y1 - y0) * i // steps)
        time.sleep(0.06)
    # A few small moves over the target, so that it sees dragover.
    for d in (2, 4, 2):
        time.sleep(0.2)
        xdo("mousemove", x1 + d, y1 + d)
    time.sleep(0.4)
    xdo("mouseup", 1)
    time.sleep(0.5)


def kinds(events, target):
    return [e["type"] for e in events if e["target"] == target]


def source_centre(wid):
    """The centre of a window on the screen, from xdotool."""
    out = subprocess.run(["xdotool", "getwindowgeometry", "--shell", wid], capture_output=True,
                         text=True, check=True).stdout
    g = dict(line.split("=", 1) for line in out.split())
    return (int(g["X"]) + int(g["WIDTH"]) // 2, int(g["Y"]) + int(g["HEIGHT"]) // 2)


class DropTest(PlatformTestCase):
    """One run of the shell; the three drags happen in order and the tests read
    what the page saw after each."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        p = cls.platform
        p.page(PANEL, script_page("main", SETUP + DRIVEN % js("main")))
        cls.shell = Shell(env=dict(p.env(), VARLO_SHARED_SIGNIN="0")).start()
        cls.addClassCleanup(cls.shell.stop)
        page = PageDriver(p, HOST, "main")
        cls.first_load = page.run(events())["load"]
        main = cls.shell.window("main")
        wait_until(main.viewable, timeout=40, what="the main window shown")
        wait_until(lambda: not cls.shell.has_window("splash"), timeout=40,
                   what="the splash closed")
        time.sleep(0.5)
        x, y, _, _ = main.geometry()
        on_page = lambda point: (x + point[0], y + point[1])

        folder = tempfile.mkdtemp(prefix="varlo-drop-")
        cls.addClassCleanup(shutil.rmtree, folder, True)
        path = os.path.join(folder, "dropped note.txt")
        with open(path, "w") as f:
            f.write("dropped\n")
        source = subprocess.Popen([DRAG_SOURCE, "file://" + urllib.parse.quote(path)],
                                  stdout=subprocess.PIPE, text=True)

        def stop_source():
            source.terminate()
            source.wait(timeout=10)
            source.stdout.close()

        cls.addClassCleanup(stop_source)
        assert source.stdout.readline().strip() == "ready"
        wid = wait_until(lambda: subprocess.run(
            ["xdotool", "search", "--name", "^varlo-drag-source$"], capture_output=True,
            text=True).stdout.split(), timeout=10, what="the drag source window")[0]
        # Away from the page's boxes, above the maximized main window.
        xdo("windowmove", wid, 1500, 700)
        time.sleep(0.5)
        file_at = source_centre(wid)

        drag(on_page(SRC), on_page(TAKE))
        cls.inside = page.run(events("dragend"))
        drag(file_at, on_page(TAKE))
        cls.taken = page.run(events("drop"))
        drag(file_at, on_page(LEAVE))
        time.sleep(2)  # time enough to open the file, were it to
        try:
            cls.left = page.run(events(), timeout=10)
        except AssertionError:
            cls.left = None  # the panel page is gone

    def test_a_drag_inside_the_page_reaches_its_drop_target(self):
        events = self.inside["events"]
        self.assertEqual(kinds(events, "src"), ["dragstart", "dragenter", "dragend"])
        self.assertEqual(kinds(events, "take"), ["dragenter", "dragover", "drop"])
        drop = next(e for e in events if e["type"] == "drop")
        self.assertEqual(drop["text"], "from the page")

    def test_a_file_dropped_where_the_page_takes_it_reaches_the_page(self):
        events = self.taken["events"]
        self.assertEqual(kinds(events, "take"), ["dragenter", "dragover", "drop"])
        drop = next(e for e in events if e["type"] == "drop")
        self.assertIn("text/uri-list", drop["types"])
        self.assertEqual((self.taken["load"], self.taken["href"]), (self.first_load, PANEL))

    def test_a_file_the_page_does_not_take_leaves_the_panel_in_place(self):
        self.assertIsNotNone(self.left, "the main window left the panel page")
        events = self.left["events"]
        self.assertEqual(kinds(events, "leave"), ["dragenter", "dragover"])
        self.assertNotIn("drop", [e["type"] for e in events])
        self.assertEqual((self.left["load"], self.left["href"]), (self.first_load, PANEL))


if __name__ == "__main__":
    unittest.main()
