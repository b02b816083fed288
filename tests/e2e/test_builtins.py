"""The shell's own command sets in the real shell: window and web-view queries
against what the X server shows, path rules, an image round trip, a menu
popped up and chosen by a real click and a menu bar clicked, resources that go
with their page, and the app's window-closed event.

One run of the shell: the panel page in "main" and a granted extra window."""

import base64
import os
import struct
import subprocess
import tempfile
import time
import unittest
import zlib

from desktop import frame_extents
from pages import PANEL, PageDriver, driven_page, js
from platform import PlatformTestCase
from shell import Shell, wait_until

HOST = "https://app.varlo.test"
ID = "io.varlo.desktop.wendrel"


def page_url(name):
    return HOST + "/app/wendrel/w/" + name


# The 92 granted built-in names and what a call with no arguments answers: a
# refusal of its own for the names without meaning here, else whatever the
# command gives (checked only to be a designed answer).
REFUSED = {
    "window|activity_name": "windows have no activity on this system",
    "window|scene_identifier": "windows have no scene on this system",
    "webview|internal_toggle_devtools": "developer tools are off in this shell",
    "menu|set_as_help_menu_for_nsapp":
        "there is no application-wide menu bar of that kind on this system",
    "menu|set_as_windows_menu_for_nsapp":
        "there is no application-wide menu bar of that kind on this system",
}
SETS = {
    "app": "bundle_type identifier name register_listener remove_listener "
           "supports_multiple_windows version shell_version",
    "event": "emit emit_to listen unlisten",
    "image": "from_bytes from_path new rgba size",
    "menu": "append create_default get insert is_checked is_enabled items new popup prepend "
            "remove remove_at set_accelerator set_as_app_menu set_as_help_menu_for_nsapp "
            "set_as_window_menu set_as_windows_menu_for_nsapp set_checked set_enabled set_icon "
            "set_text text",
    "path": "basename dirname extname is_absolute join normalize resolve resolve_directory",
    "resources": "close",
    "tray": "get_by_id new remove_by_id set_icon set_icon_as_template set_icon_with_as_template "
            "set_menu set_show_menu_on_left_click set_temp_dir_path set_title set_tooltip "
            "set_visible",
    "webview": "get_all_webviews internal_toggle_devtools webview_position webview_size",
    "window": "activity_name available_monitors current_monitor cursor_position get_all_windows "
              "inner_position inner_size internal_toggle_maximize is_always_on_top is_closable "
              "is_decorated is_enabled is_focused is_fullscreen is_maximizable is_maximized "
              "is_minimizable is_minimized is_resizable is_visible monitor_from_point "
              "outer_position outer_size primary_monitor scale_factor scene_identifier theme "
              "title",
}
NAMES = ["plugin:%s|%s" % (s, c) for s, cs in sorted(SETS.items()) for c in cs.split()]


def png(width, height, rgba):
    """A PNG file of straight RGBA pixels."""
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xffffffff))
    rows = b"".join(b"\0" + rgba[y * width * 4:(y + 1) * width * 4] for y in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6,
                                                                0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


PIXELS = bytes([255, 0, 0, 255, 0, 128, 0, 64, 0, 0, 255, 128, 10, 20, 30, 0])  # 2 x 2


def xdotool(*args):
    subprocess.run(["xdotool"] + [str(a) for a in args], check=True)


class BuiltinsTest(PlatformTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        p = cls.platform
        p.page(PANEL, driven_page("main"))
        for name in ("b", "b2", "c", "d", "e"):
            p.page(page_url(name), driven_page(name))
        cls.home = tempfile.mkdtemp(prefix="varlo-builtins-")
        cls.config = os.path.join(cls.home, "config")
        cls.picture = os.path.join(cls.home, "pic.png")
        with open(cls.picture, "wb") as f:
            f.write(png(2, 2, PIXELS))
        env = dict(p.env(), VARLO_SHARED_SIGNIN="0", XDG_CONFIG_HOME=cls.config)
        cls.shell = Shell(env=env).start()
        cls.addClassCleanup(cls.shell.stop)
        cls.main = PageDriver(p, HOST, "main")
        assert cls.main.call("varlo_gate_show") == {"ok": None}
        cls.window = cls.shell.window("main")
        wait_until(cls.window.viewable, timeout=10, what="main shown")
        # The extra window "private-b", whose page b is driven too.
        assert cls.main.call("varlo_open_window", {"url": page_url("b"),
                                                   "label": "private-b"}) == {"ok": None}
        cls.b = PageDriver(p, HOST, "b")
        cls.b.run("return 1;")
        cls.b.run("window.__menu = []; await __VARLO__.menu.onItem(function (e) {"
                  " window.__menu.push(e.payload); }); return 1;")

    def api(self, expr, driver=None):
        """{ok: value} or {err: text} of a page-API expression."""
        return (driver or self.main).run(
            "try { return {ok: await (%s)}; } catch (e) { return {err: String(e)}; }" % expr)

    def ok(self, expr, driver=None):
        r = self.api(expr, driver)
        self.assertIn("ok", r, expr)
        return r["ok"]

    def test_every_granted_name_answers_by_design(self):
        self.assertEqual(len(NAMES), 92)
        for name in NAMES:
            if name == "plugin:window|internal_toggle_maximize":
                continue  # it acts: checked against the desktop below
            with self.subTest(name=name):
                got = self.main.call(name, {})
                self.assertNotIn("pending", got)
                text = got.get("err", "")
                self.assertNotIn("does not offer", text)
                self.assertFalse(text.startswith("Command "), text)
                short = name[len("plugin:"):]
                if short in REFUSED:
                    self.assertEqual(got, {"err": "%s: %s" % (name, REFUSED[short])})
                elif short.startswith("tray|"):
                    self.assertEqual(got, {"err": name + ": this shell has no system tray"})

    def test_window_queries_match_the_desktop(self):
        x, y, w, h = self.window.geometry()
        left, right, top, bottom = frame_extents(self.window.wid)
        q = self.main.run("""var W = __VARLO__.window; return {
            title: await W.title(), inner: [await W.innerPosition(), await W.innerSize()],
            outer: [await W.outerPosition(), await W.outerSize()],
            maximized: await W.isMaximized(), visible: await W.isVisible(),
            decorated: await W.isDecorated(), resizable: await W.isResizable(),
            minimized: await W.isMinimized(), fullscreen: await W.isFullscreen(),
            scale: await W.scaleFactor(), theme: await W.theme(), all: await W.getAll(),
            monitors: await W.availableMonitors(), primary: await W.primaryMonitor(),
            current: await W.currentMonitor(), at: await W.monitorFromPoint(10, 10),
            off: await W.monitorFromPoint(5000, 5000)};""")
        self.assertEqual(q["title"], self.window.title())
        self.assertEqual(q["inner"], [{"x": x, "y": y}, {"width": w, "height": h}])
        self.assertEqual(q["outer"], [{"x": x - left, "y": y - top},
                                      {"width": w + left + right, "height": h + top + bottom}])
        states = self.window.states()
        self.assertEqual(q["maximized"], "MAXIMIZED_VERT" in states and "MAXIMIZED_HORZ" in states)
        self.assertTrue(q["maximized"], "main opens maximized")
        self.assertEqual([q["visible"], q["decorated"], q["resizable"], q["minimized"],
                          q["fullscreen"]], [True, self.window.decorated(), True, False, False])
        self.assertEqual((q["scale"], q["theme"]), (1, "light"))
        self.assertIn("main", q["all"])
        screen = {"position": {"x": 0, "y": 0}, "size": {"width": 1920, "height": 1080}}
        self.assertEqual(len(q["monitors"]), 1)
        for m in (q["monitors"][0], q["primary"], q["current"], q["at"]):
            self.assertEqual({k: m[k] for k in ("position", "size")}, screen)
            self.assertEqual(m["scaleFactor"], 1)
        self.assertIsNone(q["off"])

        # The toggle acts on the real window, and the queries follow it.
        self.assertEqual(self.api("__VARLO__.window.toggleMaximize()"), {"ok": None})
        wait_until(lambda: "MAXIMIZED_VERT" not in self.window.states(), timeout=10,
                   what="main unmaximized")
        wait_until(lambda: self.ok("__VARLO__.window.isMaximized()") is False, timeout=10,
                   what="the page sees main unmaximized")
        _, _, w2, h2 = self.window.geometry()
        wait_until(lambda: self.ok("__VARLO__.window.innerSize()") ==
                   {"width": self.window.geometry()[2], "height": self.window.geometry()[3]},
                   timeout=10, what="the inner size of the unmaximized window")
        self.assertEqual(self.api("__VARLO__.window.toggleMaximize('main')"), {"ok": None})
        wait_until(lambda: "MAXIMIZED_VERT" in self.window.states(), timeout=10,
                   what="main maximized again")

        xdotool("mousemove", 123, 234)
        wait_until(lambda: self.ok("__VARLO__.window.cursorPosition()") == {"x": 123, "y": 234},
                   timeout=10, what="the pointer where xdotool put it")

        # Another window by its label; labels that name none, or no text.
        b = self.shell.window("private-b")
        self.assertEqual(self.ok("__VARLO__.window.innerSize('private-b')"),
                         {"width": b.geometry()[2], "height": b.geometry()[3]})
        self.assertEqual(self.api("__VARLO__.window.title('nope')"),
                         {"err": "plugin:window|title: no window is labelled `nope`"})
        self.assertEqual(self.main.call("plugin:window|title", {"label": 5}),
                         {"err": "invalid args `label` for command `plugin:window|title`: "
                                 "invalid type: integer `5`, expected a string"})
        self.assertEqual(self.main.call("plugin:window|monitor_from_point", {"x": 1}),
                         {"err": "invalid args `y` for command `plugin:window|monitor_from_point`: "
                                 "command plugin:window|monitor_from_point missing required key y"})

    def test_web_views(self):
        views = self.ok("__VARLO__.webview.getAll()")
        self.assertIn({"label": "main", "windowLabel": "main"}, views)
        self.assertIn({"label": "private-b", "windowLabel": "private-b"}, views)
        self.assertEqual(self.ok("__VARLO__.webview.position()"), {"x": 0, "y": 0})
        self.assertEqual(self.ok("__VARLO__.webview.size()"),
                         self.ok("__VARLO__.window.innerSize()"))

    def test_paths(self):
        cwd = os.getcwd()
        cases = [
            ("__VARLO__.path.join('a/', '', '../b', 'c.txt')", {"ok": "b/c.txt"}),
            ("__VARLO__.path.resolve('x', '..', 'y/')", {"ok": os.path.join(cwd, "y")}),
            ("__VARLO__.path.resolve('/r', 'x')", {"ok": "/r/x"}),
            ("__VARLO__.path.normalize('/a//./b/../')", {"ok": "/a/"}),
            ("__VARLO__.path.basename('/a/b.tar.gz', '.gz')", {"ok": "b.tar"}),
            ("__VARLO__.path.dirname('/a/b/')", {"ok": "/a"}),
            ("__VARLO__.path.extname('.profile')", {"ok": ""}),
            ("__VARLO__.path.isAbsolute('a/b')", {"ok": False}),
            ("__VARLO__.path.resolveDirectory('appConfig')",
             {"ok": os.path.join(self.config, ID)}),
            ("__VARLO__.path.resolveDirectory('appConfig', 'a/../s.json')",
             {"ok": os.path.join(self.config, ID, "s.json")}),
            ("__VARLO__.path.resolveDirectory('appConfig', '../../etc')",
             {"err": "plugin:path|resolve_directory: the path `../../etc` leaves the folder"}),
            ("__VARLO__.path.resolveDirectory('nowhere')",
             {"err": "plugin:path|resolve_directory: no folder is named `nowhere`"}),
            ("__VARLO__.core.invoke('plugin:path|join', {paths: 'a'})",
             {"err": "invalid args `paths` for command `plugin:path|join`: invalid type: "
                     "string \"a\", expected a sequence"}),
            ("__VARLO__.path.dirname(null)",
             {"err": "invalid args `path` for command `plugin:path|dirname`: invalid type: "
                     "null, expected a string"}),
        ]
        for expr, want in cases:
            with self.subTest(expr=expr):
                self.assertEqual(self.api(expr), want)

    def test_image_round_trip(self):
        r = self.main.run("""var I = __VARLO__.image;
            var px = new Uint8Array(%s);
            var made = await I.new(px, 2, 2);
            var back = Array.from(await I.rgba(made));
            var file = Uint8Array.from(atob(%s), function (c) { return c.charCodeAt(0); });
            var decoded = await I.fromBytes(file);
            var fromPath = await I.fromPath(%s);
            var out = {size: await I.size(made), back: back, decodedSize: await I.size(decoded),
                       decoded: Array.from(await I.rgba(decoded)),
                       fromPath: Array.from(await I.rgba(fromPath)),
                       closed: await __VARLO__.resources.close(made)};
            out.made = made;
            out.after = await I.size(made).catch(String);
            out.again = await __VARLO__.resources.close(made).catch(String);
            out.garbage = await I.fromBytes(new Uint8Array([1, 2, 3])).catch(String);
            out.short = await I.new(px.subarray(0, 15), 2, 2).catch(String);
            out.badBase64 = await __VARLO__.core.invoke('plugin:image|new',
                {rgba: '!!!!', width: 1, height: 1}).catch(String);
            out.dir = await I.fromPath('/').catch(String);
            return out;""" % (js(list(PIXELS)), js(base64.b64encode(png(2, 2, PIXELS)).decode()),
                              js(self.picture)))
        self.assertNotIn("thrown", r)
        self.assertEqual(r["size"], {"width": 2, "height": 2})
        self.assertEqual(bytes(r["back"]), PIXELS)
        self.assertEqual(r["decodedSize"], {"width": 2, "height": 2})
        self.assertEqual(bytes(r["decoded"]), PIXELS)
        self.assertEqual(bytes(r["fromPath"]), PIXELS)
        self.assertIsNone(r["closed"])
        self.assertEqual(r["after"], "plugin:image|size: the page holds no image %d" % r["made"])
        self.assertEqual(r["again"],
                         "plugin:resources|close: the page holds no resource %d" % r["made"])
        self.assertTrue(r["garbage"].startswith("plugin:image|from_bytes: not an image"),
                        r["garbage"])
        self.assertEqual(r["short"], "plugin:image|new: 15 bytes of RGBA for 2 x 2 pixels, "
                                     "which need 16")
        self.assertEqual(r["badBase64"], "invalid args `rgba` for command `plugin:image|new`: "
                                         "not base64 text")
        self.assertEqual(r["dir"], "plugin:image|from_path: /: not a regular file")

    def click(self, x, y):
        xdotool("mousemove", x, y)
        time.sleep(0.3)
        xdotool("click", 1)

    def front(self):
        """Main above the extra window, which opens over its top left corner."""
        self.assertEqual(self.main.call("varlo_window_ctl", {"op": "front"}), {"ok": None})
        wait_until(self.window.focused, timeout=10, what="main in front")

    def menu_events(self):
        return self.ok("window.__menu")

    def test_menu_popup_chosen_by_a_click_reaches_only_its_page(self):
        rid = self.ok("""(async function () {
            window.__menu = [];
            await __VARLO__.menu.onItem(function (e) { window.__menu.push(e.payload); });
            return __VARLO__.menu.new([{id: "first", text: "First"},
                                       {id: "second", text: "Second"}]);
        })()""")
        self.front()
        x, y, _, _ = self.window.geometry()
        xdotool("mousemove", x + 300, y + 300)
        time.sleep(0.3)
        self.assertEqual(self.api("__VARLO__.menu.popup(%d)" % rid), {"ok": None})
        time.sleep(1.0)
        self.click(x + 330, y + 312)
        got = wait_until(self.menu_events, timeout=10, what="the chosen item's event")
        self.assertEqual(got, [{"menu": rid, "item": "first"}])
        time.sleep(0.5)
        self.assertEqual(self.ok("window.__menu", self.b), [], "another page hears nothing")
        for cmd, args in [("plugin:event|emit", {"event": "varlo://menu-item",
                                                 "payload": {"menu": rid, "item": "first"}}),
                          ("plugin:event|emit_to", {"target": "main",
                                                    "event": "varlo://app/window-closed"})]:
            self.assertEqual(self.b.call(cmd, args),
                             {"err": "%s: the event `%s` is the shell's own" % (cmd, args["event"])})

        # Popped up at a point in the window, an item further down.
        self.assertEqual(self.api("__VARLO__.menu.popup(%d, {x: 50, y: 60})" % rid), {"ok": None})
        time.sleep(1.0)
        self.click(x + 80, y + 60 + 12)
        got = wait_until(lambda: self.menu_events()[1:], timeout=10, what="a second event")
        self.assertEqual(got, [{"menu": rid, "item": "first"}])

        self.assertEqual(self.api("__VARLO__.menu.popup(%d, {label: 'nope'})" % rid),
                         {"err": "plugin:menu|popup: no window is labelled `nope`"})
        self.assertEqual(self.api("__VARLO__.menu.popup(999)"),
                         {"err": "plugin:menu|popup: the page holds no menu 999"})
        self.ok("__VARLO__.resources.close(%d)" % rid)

    def test_menu_tree_and_window_menu_bar(self):
        M = "__VARLO__.menu"
        rid = self.ok("""%s.new([{id: "top", text: "Top"},
                                  {id: "sub", text: "More", items: [{id: "chk", kind: "check",
                                   text: "Check", checked: true}, {kind: "separator"}]}])""" % M)
        self.assertIsNone(self.ok("%s.append(%d, [{id: 'x', text: 'X'}], 'sub')" % (M, rid)))
        self.assertIsNone(self.ok("%s.insert(%d, [{text: 'Y'}], 0)" % (M, rid)))
        self.assertIsNone(self.ok("%s.setText(%d, 'top', 'Top!')" % (M, rid)))
        self.assertIsNone(self.ok("%s.setChecked(%d, 'chk', false)" % (M, rid)))
        self.assertIsNone(self.ok("%s.setAccelerator(%d, 'x', '<Control>y')" % (M, rid)))
        items = self.ok("%s.items(%d)" % (M, rid))
        self.assertEqual([(i["id"], i["kind"], i["text"]) for i in items],
                         [("item-2", "normal", "Y"), ("top", "normal", "Top!"),
                          ("sub", "submenu", "More")])
        self.assertEqual([(i["id"], i.get("checked")) for i in items[2]["items"]],
                         [("chk", False), ("item-1", None), ("x", None)])
        self.assertEqual(self.ok("%s.get(%d, 'x')" % (M, rid))["accelerator"], "<Control>y")
        self.assertFalse(self.ok("%s.isChecked(%d, 'chk')" % (M, rid)))
        self.assertIsNone(self.ok("%s.get(%d, 'none')" % (M, rid)))
        self.assertEqual(self.ok("%s.removeAt(%d, 0)" % (M, rid))["id"], "item-2")
        icon = self.ok("__VARLO__.image.new(new Uint8Array(64), 4, 4)")
        self.assertIsNone(self.ok("%s.setIcon(%d, 'x', %d)" % (M, rid, icon)))
        self.assertIsNone(self.ok("%s.setEnabled(%d, 'x', false)" % (M, rid)))
        self.assertEqual([self.ok("%s.get(%d, 'x')" % (M, rid))[k] for k in ("hasIcon", "enabled")],
                         [True, False])
        self.assertEqual(self.api("%s.setIcon(%d, 'x', %d)" % (M, rid, rid)),
                         {"err": "plugin:menu|set_icon: the page holds no image %d" % rid})
        for expr, want in [
            ("%s.append(%d, [{id: 'top'}])", "invalid args `items` for command "
             "`plugin:menu|append`: the item id `top` is taken"),
            ("%s.isChecked(%d, 'top')", "plugin:menu|is_checked: the item `top` is not a "
             "check item"),
            ("%s.append(%d, [{}], 'top')", "plugin:menu|append: the item `top` is not a submenu"),
            ("%s.insert(%d, [{}], 9)", "plugin:menu|insert: position 9 is past the end (2 items)"),
            ("%s.setAccelerator(%d, 'top', 'Ctrl+Nothing+')",
             "plugin:menu|set_accelerator: `Ctrl+Nothing+` is not an accelerator"),
            ("%s.append(%d, [{kind: 'radio'}])", "invalid args `items` for command "
             "`plugin:menu|append`: no item kind is named `radio`"),
            ("%s.setText(%d, 'top', 'x'.repeat(1025))",
             "plugin:menu|set_text: an item's `text` is longer than 1024 bytes"),
            ("%s.append(%d, [{id: 'x'.repeat(2000)}])", "invalid args `items` for command "
             "`plugin:menu|append`: an item's `id` is longer than 1024 bytes"),
        ]:
            with self.subTest(expr=expr):
                self.assertEqual(self.api(expr % (M, rid)), {"err": want})
        deep = "[" * 12 + "]" * 12
        nested = self.api("%s.new([{items: %s}])" % (M, "[{items: " * 10 + "[]" + "}]" * 10))
        self.assertIn("submenus nest deeper than 8", nested.get("err", ""))
        self.assertIn("err", self.api("%s.new(%s)" % (M, deep)))
        too_many = self.api("%s.new(Array.from({length: 1001}, function () { return {}; }))" % M)
        self.assertIn("a menu holds at most 1000 items", too_many.get("err", ""))
        # A page holds a bounded number of menus.
        held = self.ok("""(async function () {
            var made = [], refusal = null;
            for (var i = 0; i < 70 && refusal === null; i++) {
              await __VARLO__.menu.new().then(function (r) { made.push(r); },
                                               function (e) { refusal = e; });
            }
            for (var j = 0; j < made.length; j++) await __VARLO__.resources.close(made[j]);
            return [made.length, refusal];
        })()""")
        self.assertLessEqual(held[0], 64)
        self.assertEqual(held[1], "plugin:menu|new: the page holds 64 menus already: close some "
                                  "first")

        # As the window's menu bar: the web view moves down, the window keeps its size,
        # and a click on the bar's item is the page's event.
        size = self.ok("__VARLO__.window.innerSize()")
        self.ok("(window.__menu = [], 1)")
        self.assertIsNone(self.ok("%s.setAsWindowMenu(%d)" % (M, rid)))
        pos = wait_until(lambda: self.ok("__VARLO__.webview.position()")["y"] > 0 and
                         self.ok("__VARLO__.webview.position()"), timeout=10, what="a menu bar")
        self.assertEqual(pos["x"], 0)
        self.assertEqual(self.ok("__VARLO__.window.innerSize()"), size)
        self.assertEqual(self.ok("__VARLO__.webview.size()"),
                         {"width": size["width"], "height": size["height"] - pos["y"]})
        # A bar item without a submenu takes a press held past GTK's half second,
        # as a quick press and release only opens the bar.
        self.front()
        x, y, _, _ = self.window.geometry()
        xdotool("mousemove", x + 20, y + pos["y"] // 2)
        time.sleep(0.3)
        xdotool("mousedown", 1)
        time.sleep(0.8)
        xdotool("mouseup", 1)
        got = wait_until(self.menu_events, timeout=10, what="the bar item's event")
        self.assertEqual(got, [{"menu": rid, "item": "top"}])
        # As the app's menu: on every window, also one opened afterwards.
        self.assertIsNone(self.ok("%s.setAsAppMenu(%d)" % (M, rid)))
        self.assertEqual(self.main.call("varlo_open_window", {"url": page_url("d"),
                                                             "label": "private-d"}), {"ok": None})
        for label in ("private-b", "private-d"):
            wait_until(lambda: self.ok("__VARLO__.webview.position(%s)" % js(label))["y"] > 0,
                       timeout=10, what="the app menu on " + label)
        # Closing the menu takes its bars away.
        self.assertIsNone(self.ok("__VARLO__.resources.close(%d)" % rid))
        for label in ("main", "private-b", "private-d"):
            wait_until(lambda: self.ok("__VARLO__.webview.position(%s)" % js(label)) ==
                       {"x": 0, "y": 0}, timeout=10, what="the bar gone from " + label)
        self.assertEqual(self.main.call("varlo_open_window", {"url": page_url("e"),
                                                             "label": "private-e"}), {"ok": None})
        self.shell.window("private-e")
        time.sleep(1)
        self.assertEqual(self.ok("__VARLO__.webview.position('private-e')"), {"x": 0, "y": 0},
                         "a window opened after the menu went has no bar")

    def test_resources_go_with_their_page_and_the_app_hears_windows_close(self):
        b = self.b
        made = self.ok("""(async function () {
            var img = await __VARLO__.image.new(new Uint8Array(4), 1, 1);
            var menu = await __VARLO__.menu.createDefault();
            await __VARLO__.menu.setAsWindowMenu(menu);
            var moved = false;  // the web view moves down once GTK lays the window out again
            for (var i = 0; i < 100 && !moved; i++) {
              moved = (await __VARLO__.webview.position()).y > 0;
              if (!moved) await t.sleep(50);
            }
            return [img, menu, moved,
                    (await __VARLO__.menu.items(menu)).map(function (i) { return i.id; })];
        })()""", b)
        self.assertEqual(made[2:], [True, ["edit", "window"]])
        b.run("setTimeout(function () { location.href = %s; }, 300); return 1;"
              % js(page_url("b2")))
        b2 = PageDriver(self.platform, HOST, "b2")
        after = self.ok("""(async function () {
            return [await __VARLO__.image.size(%d).catch(String),
                    await __VARLO__.menu.items(%d).catch(String),
                    await __VARLO__.webview.position()];
        })()""" % (made[0], made[1]), b2)
        self.assertEqual(after, ["plugin:image|size: the page holds no image %d" % made[0],
                                 "plugin:menu|items: the page holds no menu %d" % made[1],
                                 {"x": 0, "y": 0}])

        # The app's lifecycle event: the main page hears that a window closed.
        self.ok("""(async function () {
            window.__closed = [];
            await __VARLO__.app.onWindowClosed(function (e) { window.__closed.push(e.payload); });
            return 1;
        })()""")
        self.assertEqual(self.main.call("plugin:app|register_listener",
                                        {"event": "window-opened", "handler": 1}),
                         {"err": "plugin:app|register_listener: the app has no lifecycle event "
                                 "`window-opened`"})
        self.assertEqual(self.main.call("varlo_open_window", {"url": page_url("c"),
                                                             "label": "private-c"}), {"ok": None})
        c = PageDriver(self.platform, HOST, "c")
        c.run("return 1;")
        c.run("setTimeout(function () { __VARLO_IPC__.invoke('varlo_window_ctl', {op: 'close'}); },"
              " 300); return 1;")
        got = wait_until(lambda: self.ok("window.__closed"), timeout=10, what="window-closed")
        self.assertEqual(got, [{"label": "private-c"}])


if __name__ == "__main__":
    unittest.main()
