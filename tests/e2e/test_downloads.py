"""Downloads streamed from a page into the real shell: the update and store
slots, the update's progress event, and the update installer.

The pages make their own bytes (a pattern the test computes as well), send them
as base64 chunks one after another as the store bridge does, and the test
compares the files on disk. The shell's temporary folder is a folder of the
test's own (TMPDIR), and stand-ins first on PATH record how installers are
started. A successful install ends the shell, so each of those gets a shell of
its own."""

import base64
import os
import shutil
import stat
import tempfile
import time
import unittest

from pages import PANEL, PageDriver, driven_page, js
from platform import PlatformTestCase
from shell import Shell

HOST = "https://app.varlo.test"
MIB = 1024 * 1024

# Page helpers: the byte pattern, base64 of a byte array, and a stream of
# chunks through one command, each awaited before the next.
HELPERS = r"""
window.pattern = function (n, from) {
  var a = new Uint8Array(n);
  for (var i = 0; i < n; i++) { var k = from + i; a[i] = (k * 31 + Math.floor(k / 2048)) & 255; }
  return a;
};
window.b64 = function (a) {
  var s = "";
  for (var i = 0; i < a.length; i += 0x8000) s += String.fromCharCode.apply(null, a.subarray(i, i + 0x8000));
  return btoa(s);
};
window.stream = async function (cmd, n, chunk) {
  var out = [];
  for (var at = 0; at < n; at += chunk) {
    var r = await t.call(cmd, {data: b64(pattern(Math.min(chunk, n - at), at))}, 60000);
    out.push(r);
    if (!("ok" in r)) break;
  }
  return out;
};
return 1;
"""

LISTEN = r"""
window.__got = [];
return await window.__VARLO__.event.listen("varlo://update-progress",
                                           e => window.__got.push(e.payload))
  .then(() => "listening", e => ({err: String(e)}));
"""


def pattern(n, start=0):
    return bytes(((k * 31 + k // 2048) & 255) for k in range(start, start + n))


def page_url(name):
    return HOST + "/app/wendrel/w/" + name


def read(path):
    with open(path, "rb") as f:
        return f.read()


def recorder(path, record):
    """A shell script that writes its name and arguments, one a line, to `record`."""
    with open(path, "w") as f:
        f.write('#!/bin/sh\nprintf "%%s\\n" "$0" "$@" > "%s"\n' % record)
    os.chmod(path, 0o755)


class DownloadCase(PlatformTestCase):
    """A shell with its own temporary folder and a recording "xdg-open" first
    on PATH."""

    def start_shell(self, panel_name):
        self.tmp = tempfile.mkdtemp(prefix="varlo-dl-")
        self.addCleanup(shutil.rmtree, self.tmp, True)
        self.temp = os.path.join(self.tmp, "temp")
        os.mkdir(self.temp)
        bin_dir = os.path.join(self.tmp, "bin")
        os.mkdir(bin_dir)
        self.record = os.path.join(self.tmp, "record")
        recorder(os.path.join(bin_dir, "xdg-open"), self.record)
        self.platform.page(PANEL, driven_page(panel_name))
        env = dict(self.platform.env(), VARLO_SHARED_SIGNIN="0", TMPDIR=self.temp,
                   VARLO_TEST_RECORD=self.record,
                   PATH=bin_dir + os.pathsep + os.environ.get("PATH", ""))
        self.shell = Shell(env=env).start()
        self.addCleanup(self.shell.stop)
        main = PageDriver(self.platform, HOST, panel_name)
        self.assertEqual(main.run(HELPERS, timeout=60), 1)
        return main

    def folder(self, name):
        return os.path.join(self.temp, name)


class SlotsTest(DownloadCase):
    """One shell: both slots, progress, and the install checks that do not end it."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        for name in ("watch", "outsider"):
            cls.platform.page(page_url(name), driven_page(name))

    def setUp(self):
        self.main = self.start_shell("main-%s" % self._testMethodName)

    def call(self, cmd, args=None):
        return self.main.call(cmd, args)

    def test_an_update_streams_to_disk_and_granted_listeners_follow_it(self):
        opened = [self.call("varlo_open_window", {"url": page_url(name), "label": label})
                  for name, label in (("watch", "private-watch"), ("outsider", "outsider"))]
        self.assertEqual(opened, [{"ok": None}, {"ok": None}])
        watch = PageDriver(self.platform, HOST, "watch")
        outsider = PageDriver(self.platform, HOST, "outsider")
        self.assertEqual(watch.run(LISTEN), "listening")
        self.assertIn("not allowed by ACL", outsider.run(LISTEN)["err"])

        size = 5 * MIB + 1001
        chunk = 2 * MIB
        began = self.call("varlo_update_begin", {"filename": "../dl/Big Update (2).deb",
                                                 "total": size})
        path = self.folder("varlo-update/BigUpdate2.deb")
        self.assertEqual(began, {"ok": path})
        answers = self.main.run("var a = await stream('varlo_update_chunk', %d, %d);"
                                "a.push(await t.call('varlo_update_chunk', {data: ''}));"
                                "return a;" % (size, chunk), timeout=120)
        counts = [2 * MIB, 4 * MIB, size, size]
        self.assertEqual(answers, [{"ok": n} for n in counts])
        self.assertEqual(read(path), pattern(size), "the file is the page's bytes")

        got = watch.run("await t.until(() => window.__got.length >= 4, 10000);"
                        "await t.sleep(300); return window.__got;")
        self.assertEqual(got, [{"received": n, "total": size, "percent": p}
                               for n, p in zip(counts, (40, 80, 100, 100))])
        self.assertEqual(outsider.run("return window.__got;"), [])
        # Member order as sent.
        self.assertEqual(watch.run("return Object.keys(window.__got[0]).join();"),
                         "received,total,percent")

    def test_chunk_errors_and_a_second_start(self):
        self.assertEqual(self.call("varlo_update_chunk", {"data": "QUJ-"}), {"err": "bad base64"})
        self.assertEqual(self.call("varlo_update_chunk", {"data": ""}),
                         {"err": "no download in progress"})
        self.assertEqual(self.call("varlo_update_install"), {"err": "no download in progress"})
        self.assertEqual(self.call("varlo_update_begin", {"filename": "a.zip"}),
                         {"err": "unsupported installer kind"})
        self.assertEqual(self.call("varlo_update_begin", {"filename": "a.deb", "total": -1}),
                         {"err": "invalid args `total` for command `varlo_update_begin`: "
                                 "invalid value: integer `-1`, expected u64"})
        self.assertFalse(os.path.exists(self.folder("varlo-update")), "nothing created")

        one = self.folder("varlo-bazlo/one.AppImage")
        self.assertEqual(self.call("varlo_bazlo_begin", {"filename": "one.AppImage"}), {"ok": one})
        self.assertEqual(self.call("varlo_bazlo_chunk", {"data": "QUJD"}), {"ok": 3})
        self.assertEqual(self.call("varlo_bazlo_chunk", {"data": "\r\n"}), {"ok": 3})
        self.assertEqual(self.call("varlo_bazlo_chunk", {"data": "QUJ-"}), {"err": "bad base64"})
        self.assertEqual(self.call("varlo_bazlo_begin", {"filename": "one.AppImage", "total": 9}),
                         {"ok": one})
        self.assertEqual(read(one), b"", "the same name empties the file")
        self.assertEqual(self.call("varlo_bazlo_chunk", {"data": "REVG"}), {"ok": 3})
        self.assertEqual(self.call("varlo_bazlo_begin", {"filename": "two.deb"}),
                         {"ok": self.folder("varlo-bazlo/two.deb")})
        self.assertEqual(read(one), b"DEF", "another name leaves the first file")
        self.assertEqual(stat.S_IMODE(os.stat(self.folder("varlo-bazlo")).st_mode), 0o700)

        self.assertEqual(self.call("varlo_bazlo_cancel"), {"ok": None})
        self.assertEqual(self.call("varlo_bazlo_cancel"), {"ok": None})
        self.assertFalse(os.path.exists(self.folder("varlo-bazlo/two.deb")))
        self.assertEqual(self.call("varlo_bazlo_chunk", {"data": "QUJD"}),
                         {"err": "no download in progress"})

        # The store slot streams like the update slot, without progress.
        size = 3 * MIB + 2
        self.assertEqual(self.call("varlo_bazlo_begin", {"filename": "pkg.deb", "total": size}),
                         {"ok": self.folder("varlo-bazlo/pkg.deb")})
        answers = self.main.run("return await stream('varlo_bazlo_chunk', %d, %d);"
                                % (size, 2 * MIB), timeout=120)
        self.assertEqual(answers, [{"ok": 2 * MIB}, {"ok": size}])
        self.assertEqual(read(self.folder("varlo-bazlo/pkg.deb")), pattern(size))

    def test_folders_made_first_by_someone_else_are_refused(self):
        bazlo = self.folder("varlo-bazlo")
        os.mkdir(bazlo)
        os.chown(bazlo, 65534, 65534)
        self.assertEqual(self.call("varlo_bazlo_begin", {"filename": "a.deb"}),
                         {"err": "the download folder %s belongs to another user" % bazlo})
        self.assertEqual(os.listdir(bazlo), [])

        elsewhere = os.path.join(self.tmp, "elsewhere")
        os.mkdir(elsewhere, 0o700)
        os.symlink(elsewhere, self.folder("varlo-update"))
        self.assertEqual(self.call("varlo_update_begin", {"filename": "a.deb"}),
                         {"err": "the download folder %s is not a directory of its own"
                                 % self.folder("varlo-update")})
        self.assertEqual(os.listdir(elsewhere), [], "nothing written through the link")

        # Once the folder is ours again the slot works, and a link put in the
        # folder's place during a download stops the next chunk.
        os.unlink(self.folder("varlo-update"))
        self.assertIn("ok", self.call("varlo_update_begin", {"filename": "a.deb"}))
        os.rename(self.folder("varlo-update"), os.path.join(self.tmp, "moved"))
        os.symlink(os.path.join(self.tmp, "moved"), self.folder("varlo-update"))
        self.assertEqual(self.call("varlo_update_chunk", {"data": "QUJD"}),
                         {"err": "the download folder %s is not a directory of its own"
                                 % self.folder("varlo-update")})
        self.assertEqual(read(os.path.join(self.tmp, "moved/a.deb")), b"")

    def test_install_checks_the_file_first(self):
        def begin(name, total=None):
            self.assertIn("ok", self.call("varlo_update_begin", {"filename": name,
                                                                 "total": total}))
            return self.folder("varlo-update/" + name)

        begin("empty.deb")
        self.assertEqual(self.call("varlo_update_install"), {"err": "incomplete download"})
        begin("zero.deb", 0)
        self.assertEqual(self.call("varlo_update_install"), {"err": "incomplete download"})

        begin("short.deb", 10)
        self.assertEqual(self.call("varlo_update_chunk", {"data": "QUJD"}), {"ok": 3})
        self.assertEqual(self.call("varlo_update_install"), {"err": "size mismatch"})

        changed = begin("changed.deb")
        self.assertEqual(self.call("varlo_update_chunk", {"data": "QUJD"}), {"ok": 3})
        with open(changed, "ab") as f:
            f.write(b"X")
        self.assertEqual(self.call("varlo_update_install"), {"err": "incomplete download"})
        os.truncate(changed, 2)
        self.assertEqual(self.call("varlo_update_install"), {"err": "incomplete download"})
        os.unlink(changed)
        self.assertEqual(self.call("varlo_update_install"), {"err": "incomplete download"})
        self.assertFalse(os.path.exists(self.record), "no installer was started")

        # Written with mode 0666 less the umask, an ".exe" cannot start.
        setup = begin("Setup.exe", 3)
        self.assertEqual(self.call("varlo_update_chunk", {"data": "QUJD"}), {"ok": 3})
        self.assertEqual(stat.S_IMODE(os.stat(setup).st_mode) & 0o111, 0)
        self.assertEqual(self.call("varlo_update_install"),
                         {"err": "Failed to start installer: Permission denied (os error 13)"})
        time.sleep(1.5)
        self.assertIsNone(self.shell.proc.poll(), "the shell stays up")
        # The download is still in the slot and takes further chunks.
        self.assertEqual(self.call("varlo_update_chunk", {"data": "REVG"}), {"ok": 6})
        self.assertEqual(read(setup), b"ABCDEF")


class InstallerStartTest(DownloadCase):
    """A started installer ends the shell with status 0 about 900 ms later."""

    def install(self, name, content):
        main = self.start_shell("install-" + name.replace(".", "-"))
        path = self.folder("varlo-update/" + name)
        self.assertEqual(main.call("varlo_update_begin", {"filename": name, "total": len(content)}),
                         {"ok": path})
        data = base64.b64encode(content).decode()
        self.assertEqual(main.call("varlo_update_chunk", {"data": data}), {"ok": len(content)})
        outcome = main.run("var t0 = Date.now();"
                           "var r = await t.call('varlo_update_install', {});"
                           "return {t0: t0, r: r};")
        self.assertEqual(outcome["r"], {"ok": path})
        self.assertEqual(self.shell.wait_exit(timeout=30), 0)
        ended_ms = time.time() * 1000
        self.assertGreaterEqual(ended_ms - outcome["t0"], 890, "not before 900 ms")
        self.assertLess(ended_ms - outcome["t0"], 20000)
        deadline = time.monotonic() + 20
        while not os.path.exists(self.record) and time.monotonic() < deadline:
            time.sleep(0.05)
        with open(self.record) as f:
            return path, f.read().splitlines()

    def test_an_appimage_is_made_executable_and_started_without_arguments(self):
        # The AppImage records itself through the variable the shell passes on.
        script = b'#!/bin/sh\nprintf "%s\\n" "$0" "$#" > "$VARLO_TEST_RECORD"\n'
        path, record = self.install("tool.AppImage", script)
        self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), 0o755)
        self.assertEqual(record, [path, "0"])

    def test_a_debian_package_is_opened_with_xdg_open(self):
        path, record = self.install("pkg.deb", b"!<arch>\n")
        self.assertTrue(record[0].endswith("/xdg-open"), record)
        self.assertEqual(record[1:], [path])
        self.assertEqual(read(path), b"!<arch>\n", "the file stays for the installer")


if __name__ == "__main__":
    unittest.main()
