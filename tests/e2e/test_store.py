"""The store install bridge in the real shell. The platform's store page at
/app/bazlo-desktop asks for installs, the installed apps and launches with
window messages; the packages lie on a subdomain of the platform, answer with
the CORS headers of a credentialed download and are served only with the
cookie that the store page set. A recording stand-in for "pkexec"
(fixtures/pkexec_standin.sh) comes first on the shell's PATH, and HOME and the
temporary folder are the test's own."""

import json
import os
import shutil
import stat
import subprocess
import tempfile
import threading
import time
import unittest

from page_jobs import JOBS, PageJobs
from pages import script_page
from platform import PlatformTestCase
from shell import Shell, wait_until

HERE = os.path.dirname(os.path.abspath(__file__))
PKEXEC = os.path.join(HERE, "fixtures", "pkexec_standin.sh")
STORE = "https://app.varlo.test/app/bazlo-desktop"
DL_HOST = "dl.varlo.test"
COOKIE = "bazlo_session=c00k1e"
MiB = 1024 * 1024

# Before any other script of the page: every reply of the bridge, in order.
COLLECT = """<script>
window.__replies = [];
addEventListener("message", function (e) {
  if (e.source === window && e.data && e.data.varloBazloReply === 1) window.__replies.push(e.data);
});
</script>"""

# Posts the requests, waits until each install among them has ended, and
# returns every reply since.
ASK = """
var requests = %s;
var from = window.__replies.length;
requests.forEach(function (r) { window.postMessage(Object.assign({ varloBazlo: 1 }, r), "*"); });
var ends = ["installed", "failed", "cancelled"];
var keys = requests.filter(function (r) { return r.op === "install"; })
                   .map(function (r) { return r.key; });
var others = requests.length - keys.length;
await t.until(function () {
  var fresh = window.__replies.slice(from);
  var ended = keys.every(function (k) {
    return fresh.some(function (r) { return r.op === "state" && r.key === k &&
                                            ends.indexOf(r.state) >= 0; });
  });
  var answered = fresh.filter(function (r) { return r.op === "installed" || r.op === "launched"; });
  return ended && answered.length >= others;
}, %d);
return window.__replies.slice(from);
"""


CANCEL_AFTER_PROGRESS = """
var from = window.__replies.length;
var mine = function () { return window.__replies.slice(from); };
window.postMessage({ varloBazlo: 1, op: "install", key: "slow", url: %s }, "*");
await t.until(function () { return mine().some(function (r) { return r.op === "progress"; }); },
              30000);
window.postMessage({ varloBazlo: 1, op: "cancel", key: "slow" }, "*");
await t.until(function () {
  return mine().some(function (r) { return r.op === "state" && r.state === "cancelled"; });
}, 30000);
return mine();
"""


def store_page(tag):
    return script_page(tag, JOBS % json.dumps(tag), head=COLLECT)


def appimage(seed, size=3 * MiB):
    """An AppImage stand-in: a script that records its start in $HOME and ends,
    padded with bytes of its own to `size`."""
    head = ("#!/bin/sh\necho \"$#\" >\"$HOME/launched-%d\"\nexit 0\n" % seed).encode()
    rnd = bytearray(os.urandom(size - len(head)))
    return head + bytes(rnd)


def states(replies, key):
    return [r for r in replies if r.get("op") == "state" and r.get("key") == key]


def last_state(replies, key):
    s = states(replies, key)
    return s[-1] if s else None


class StoreTestBase(PlatformTestCase):
    @classmethod
    def start_store(cls, pages=(STORE,)):
        p = cls.platform
        cls.root = tempfile.mkdtemp(prefix="bazlo-e2e-")
        cls.addClassCleanup(shutil.rmtree, cls.root, True)
        cls.home = os.path.join(cls.root, "home")
        cls.tmp = os.path.join(cls.root, "tmp")
        cls.tools = os.path.join(cls.root, "tools")
        cls.files = os.path.join(cls.root, "files")
        for d in (cls.home, cls.tmp, cls.tools, cls.files):
            os.mkdir(d, 0o700)
        os.symlink(PKEXEC, os.path.join(cls.tools, "pkexec"))
        cls.pkexec_log = os.path.join(cls.root, "pkexec.log")
        cls.store = PageJobs(p, "store")
        cookie = COOKIE + "; Domain=varlo.test; Path=/; Secure; SameSite=None"
        for url in pages:
            p.page(url, store_page("store"), headers={"Set-Cookie": cookie})
        env = dict(p.env(), VARLO_SHARED_SIGNIN="0", HOME=cls.home, TMPDIR=cls.tmp,
                   VARLO_PKEXEC_LOG=cls.pkexec_log,
                   PATH=cls.tools + os.pathsep + os.environ.get("PATH", ""))
        cls.shell = Shell(args=[pages[0]], env=env).start()
        cls.addClassCleanup(cls.shell.stop)
        cls.store.wait_load(1, timeout=40)

    @classmethod
    def package(cls, name, data, trickle=None, cookie=True):
        """Serves `data` at https://dl.varlo.test/pkg/<name>; its address."""
        path = os.path.join(cls.files, name.replace("/", "_"))
        with open(path, "wb") as f:
            f.write(data)
        response = {"status": 200, "file": path, "cors": "credentials",
                    "headers": {"Content-Type": "application/octet-stream"}}
        if cookie:
            response["require_cookie"] = COOKIE
        if trickle:
            response["trickle"] = trickle
        url_path = "/pkg/" + name
        cls.platform.route(url_path, [response], method="GET", host=DL_HOST, scheme="https")
        return "https://" + DL_HOST + url_path

    def ask(self, requests, timeout_ms=60000):
        return self.store.run(ASK % (json.dumps(requests), timeout_ms),
                              timeout=timeout_ms / 1000 + 30)

    def pkexec_runs(self):
        try:
            with open(self.pkexec_log, "rb") as f:
                data = f.read()
        except FileNotFoundError:
            return []
        runs = []
        for record in data.split(b"\n")[:-1]:
            fields = record.split(b"\0")
            runs.append(([a.decode() for a in fields[:-1]], fields[-1].decode()))
        return runs

    def slot_dir(self):
        return os.path.join(self.tmp, "varlo-bazlo")

    def slot_files(self):
        try:
            return sorted(os.listdir(self.slot_dir()))
        except FileNotFoundError:
            return []


class StorePathsTest(StoreTestBase):
    """The bridge says hello at load on the store page and below it only."""

    PAGES = [STORE, STORE + "/details", "https://app.varlo.test/app/bazlo-desktopx",
             "https://app.varlo.test/app/other"]

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.start_store(pages=cls.PAGES)

    def test_hello_only_on_the_store_paths(self):
        seen = {}
        for n, url in enumerate(self.PAGES, start=1):
            if n > 1:
                self.store.post("location.href = %s; return true;" % json.dumps(url))
            load = self.store.wait_load(n, timeout=30)
            self.assertEqual(load["href"], url)
            # The hello is posted at load; a second is in time for anything late.
            seen[url] = self.store.run("await t.sleep(1000); return window.__replies;")
        hello = [{"varloBazloReply": 1, "op": "hello", "ok": True}]
        self.assertEqual(seen[STORE], hello)
        self.assertEqual(seen[STORE + "/details"], hello)
        self.assertEqual(seen["https://app.varlo.test/app/bazlo-desktopx"], [])
        self.assertEqual(seen["https://app.varlo.test/app/other"], [])


class StoreInstallTest(StoreTestBase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.start_store()
        # A real Debian package of a few bytes.
        root = os.path.join(cls.files, "debroot")
        os.makedirs(os.path.join(root, "DEBIAN"))
        with open(os.path.join(root, "DEBIAN", "control"), "w") as f:
            f.write("Package: varlo-store-e2e\nVersion: 1.0\nArchitecture: all\n"
                    "Maintainer: Varlo Tests <tests@varlo.example>\nDescription: a test\n")
        deb = os.path.join(cls.files, "built.deb")
        subprocess.run(["dpkg-deb", "--root-owner-group", "--build", root, deb], check=True,
                       stdout=subprocess.DEVNULL)
        with open(deb, "rb") as f:
            cls.deb = f.read()

    def setUp(self):
        try:
            os.remove(self.pkexec_log + ".exit")
        except FileNotFoundError:
            pass

    def test_addresses_off_the_platform_are_refused(self):
        urls = ["http://%s/pkg/a.deb" % DL_HOST, "https://foreign.test/pkg/a.deb",
                "https://evilvarlo.test/pkg/a.deb", "https://varlo.test.foreign.test/pkg/a.deb"]
        before = len(self.platform.requests())
        replies = self.ask([{"op": "install", "key": "r%d" % i, "url": u}
                            for i, u in enumerate(urls)])
        self.assertEqual(replies, [{"varloBazloReply": 1, "op": "state", "key": "r%d" % i,
                                    "state": "failed", "reason": "not a Varlo address"}
                                   for i in range(len(urls))])
        later = self.platform.requests()[before:]
        self.assertEqual([r for r in later if r["path"].startswith("/pkg/")], [])

    def test_a_debian_package_goes_to_pkexec_and_its_exit_is_reported(self):
        url = self.package("Tool%20One.deb", self.deb)
        replies = self.ask([{"op": "install", "key": "deb", "url": url + "?v=1",
                             "size": len(self.deb)}])
        self.assertEqual([s["state"] for s in states(replies, "deb")],
                         ["downloading", "verifying", "installing", "installed"])
        self.assertEqual(last_state(replies, "deb"),
                         {"varloBazloReply": 1, "op": "state", "key": "deb",
                          "state": "installed", "path": ""})
        runs = self.pkexec_runs()
        self.assertEqual(runs[-1], (["apt-get", "install", "-y",
                                     os.path.join(self.slot_dir(), "ToolOne.deb")], "deb:ok"))
        self.assertEqual(self.slot_files(), [])
        # The download carried the page's cookie and came from the store page's origin.
        fetched = [r for r in self.platform.requests() if r["path"] == "/pkg/Tool%20One.deb"]
        self.assertIn(COOKIE, fetched[-1]["headers"].get("cookie", ""))
        self.assertEqual(fetched[-1]["headers"].get("origin"), "https://app.varlo.test")

        with open(self.pkexec_log + ".exit", "w") as f:
            f.write("100\n")
        replies = self.ask([{"op": "install", "key": "deb100", "url": url}])
        self.assertEqual(last_state(replies, "deb100")["reason"], "installer exit 100")
        self.assertEqual(len(self.pkexec_runs()), len(runs) + 1)
        self.assertEqual(self.slot_files(), [])

    def test_a_download_without_the_cookie_fails(self):
        url = self.package("nocookie.deb", self.deb)
        self.platform.route("/pkg/nocookie.deb",
                            [{"status": 200, "body": "x", "cors": "credentials",
                              "require_cookie": "other=1"}],
                            method="GET", host=DL_HOST, scheme="https")
        replies = self.ask([{"op": "install", "key": "nc", "url": url}])
        self.assertEqual(last_state(replies, "nc")["reason"], "download 403")
        self.assertEqual(self.slot_files(), [])

    def install_watched(self, key, name, data, trickle=None):
        """Installs `data` served at `name`; its replies and the sizes of the
        download's file in the slot, seen every few milliseconds meanwhile."""
        url = self.package(name, data, trickle=trickle)
        sizes = []
        done = threading.Event()

        def watch():
            path = os.path.join(self.slot_dir(), name)
            while not done.is_set():
                try:
                    sizes.append(os.stat(path).st_size)
                except FileNotFoundError:
                    sizes.append(None)
                time.sleep(0.005)

        watcher = threading.Thread(target=watch, daemon=True)
        watcher.start()
        try:
            replies = self.ask([{"op": "install", "key": key, "url": url, "size": len(data)}])
        finally:
            done.set()
            watcher.join()
        return replies, sizes

    def test_an_appimage_is_installed_listed_and_launched(self):
        name = "Varlo-Hello-1.2.0-x86_64.AppImage"
        data = appimage(1)
        replies, sizes = self.install_watched("app", name, data,
                                              trickle={"bytes": 128 * 1024, "interval_ms": 60})
        dest = os.path.join(self.home, "Applications", name)
        self.assertEqual(last_state(replies, "app"),
                         {"varloBazloReply": 1, "op": "state", "key": "app",
                          "state": "installed", "path": dest})
        with open(dest, "rb") as f:
            self.assertTrue(f.read() == data, "the installed file is the package")
        self.assertEqual(stat.S_IMODE(os.stat(dest).st_mode), 0o755)
        self.assertEqual(self.slot_files(), [])

        # The file grew by one chunk of 2 MiB, then by the rest.
        stable = [s for i, s in enumerate(sizes)
                  if s and i + 2 < len(sizes) and sizes[i + 1] == s and sizes[i + 2] == s]
        self.assertTrue(stable, "the first chunk was seen on disk")
        self.assertGreaterEqual(stable[0], 2 * MiB)
        self.assertLess(stable[0], 3 * MiB)

        progress = [r for r in replies if r["op"] == "progress"]
        self.assertGreaterEqual(len(progress), 2)
        self.assertEqual(progress[-1], {"varloBazloReply": 1, "op": "progress", "key": "app",
                                        "received": len(data), "total": len(data), "rate": 0})
        received = [p["received"] for p in progress]
        self.assertEqual(received, sorted(received))
        self.assertTrue(all(p["rate"] > 0 for p in progress[:-1]))

        replies = self.ask([{"op": "installed", "id": 1}])
        listed = [r for r in replies if r["op"] == "installed"][0]
        self.assertIn({"key": name, "location": dest, "name": name[:-len(".AppImage")],
                       "version": "1.2.0"}, listed["apps"])
        self.assertEqual(list(listed), ["varloBazloReply", "op", "id", "apps"])

        marker = os.path.join(self.home, "launched-1")
        replies = self.ask([{"op": "launch", "id": 2, "path": '"' + dest + '"'},
                            {"op": "launch", "id": 3, "path": "/usr/bin/true"},
                            {"op": "launch", "id": 4,
                             "path": os.path.join(self.home, "Varlo-None.AppImage")}])
        launched = {r["id"]: r.get("error") for r in replies if r["op"] == "launched"}
        self.assertEqual(launched, {2: None, 3: "not a Varlo program", 4: "not installed"})
        wait_until(lambda: os.path.exists(marker), timeout=20, what="the launched program")
        with open(marker) as f:
            self.assertEqual(f.read(), "0\n", "started without arguments")

    def test_a_body_faster_than_the_channel_still_goes_in_chunks_of_2_mib(self):
        # Served at full speed, the body queues up in the page while a chunk is
        # on its way, and one read brings many MiB: they go as several chunks.
        name = "Varlo-Burst.AppImage"
        data = appimage(5, size=24 * MiB + 4321)
        replies, sizes = self.install_watched("burst", name, data)
        self.assertEqual(last_state(replies, "burst")["state"], "installed", replies)
        with open(os.path.join(self.home, "Applications", name), "rb") as f:
            self.assertTrue(f.read() == data, "the installed file is the package")
        growing = sorted({s for s in sizes if s and s < len(data)})
        self.assertTrue(growing, "the download was seen on disk")
        self.assertEqual([s for s in growing if s % (2 * MiB)], [],
                         "the file grew by whole chunks of 2 MiB")

    def test_a_cancel_mid_download_empties_the_slot(self):
        url = self.package("slow.AppImage", appimage(2),
                           trickle={"bytes": 64 * 1024, "interval_ms": 100})
        # The page asks for the install and cancels it after the first progress.
        replies = self.store.run(CANCEL_AFTER_PROGRESS % json.dumps(url), timeout=90)
        progress = [r for r in replies if r["op"] == "progress"]
        self.assertTrue(progress and progress[0]["received"] < 3 * MiB, replies)
        end = last_state(replies, "slow")
        self.assertEqual(end["state"], "cancelled", replies)
        self.assertTrue(end["reason"])
        self.assertEqual(self.slot_files(), [])
        self.assertFalse(os.path.exists(os.path.join(self.home, "Applications",
                                                     "slow.AppImage")))
        # The shell holds no download any more.
        answer = self.store.run("return await t.call('varlo_bazlo_install', {});")
        self.assertEqual(answer, {"err": "no download in progress"})

    def test_two_installs_asked_at_once_both_arrive_intact(self):
        one, two = appimage(3), appimage(4, size=2 * MiB + 12345)
        a = self.package("Varlo-One.AppImage", one, trickle={"bytes": 256 * 1024,
                                                             "interval_ms": 20})
        b = self.package("Varlo-Two.AppImage", two)
        replies = self.ask([{"op": "install", "key": "one", "url": a},
                            {"op": "install", "key": "two", "url": b}])
        for key, name, data in (("one", "Varlo-One.AppImage", one),
                                ("two", "Varlo-Two.AppImage", two)):
            self.assertEqual(last_state(replies, key)["state"], "installed", replies)
            with open(os.path.join(self.home, "Applications", name), "rb") as f:
                self.assertTrue(f.read() == data, name + " is intact")
        order = [(r["key"], r["state"]) for r in replies if r["op"] == "state"]
        self.assertLess(order.index(("one", "installed")), order.index(("two", "downloading")))


if __name__ == "__main__":
    unittest.main()
