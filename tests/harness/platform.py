"""Client of the local platform stand-in (platform_server.py) for end-to-end tests.

    with PlatformServer() as p:
        p.route("/api/auth/refresh", [{"status": 200, "json": {...}}])
        p.page("https://app.varlo.test/app/wendrel", "<html>...</html>")
        env = dict(os.environ, **p.env())
        ... start the program under test with env ...
        p.requests(), p.wait_reports(1, timeout=10)

Python 3 standard library only.
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.parse
import urllib.request

SERVER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "platform_server.py")


class PlatformServer:
    """Starts the stand-in in a temporary directory and stops it on exit."""

    def __init__(self, start_timeout=30.0):
        self.start_timeout = start_timeout
        self.process = None
        self.dir = None
        self.info = None
        # The control server is on loopback: never through a proxy of the caller's.
        self._opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.stop()
        return False

    def start(self):
        self.dir = tempfile.mkdtemp(prefix="varlo-platform-")
        self.process = subprocess.Popen(
            [sys.executable, SERVER, "--dir", self.dir, "--watch-stdin"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        deadline = time.monotonic() + self.start_timeout
        while True:
            line = self.process.stdout.readline()
            if line.startswith("READY "):
                self.info = json.loads(line[len("READY "):])
                return
            if not line or time.monotonic() > deadline:
                self.stop()
                raise RuntimeError("the platform stand-in did not start")

    def stop(self):
        if self.process is not None:
            try:
                self.process.stdin.close()
            except OSError:
                pass
            try:
                self.process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
            self.process.stdout.close()
            self.process = None
        if self.dir is not None:
            shutil.rmtree(self.dir, ignore_errors=True)
            self.dir = None

    # Where things are.
    @property
    def https_port(self):
        return self.info["https"]

    @property
    def proxy_url(self):
        return "http://127.0.0.1:%d" % self.info["proxy"]

    @property
    def ca(self):
        return self.info["ca"]

    @property
    def hosts(self):
        return self.info["hosts"]

    def env(self):
        """The variables through which the test edition finds the stand-in."""
        return {
            "VARLO_TEST_PROXY": self.proxy_url,
            "VARLO_TEST_CA": self.ca,
            "VARLO_TEST_HOSTS": self.hosts,
        }

    # Control.
    def _call(self, method, path, value=None):
        data = None if value is None else json.dumps(value).encode()
        request = urllib.request.Request(
            "http://127.0.0.1:%d%s" % (self.info["control"], path), data=data, method=method,
            headers={"content-type": "application/json"})
        with self._opener.open(request, timeout=10) as reply:
            return json.loads(reply.read().decode() or "null")

    def route(self, path, responses, method="POST", host="*", scheme="*"):
        """Answers `method` requests for `path` with `responses` in order, the last
        one repeating. A response is a dict (see platform_server.py) or a status."""
        responses = [{"status": r} if isinstance(r, int) else r for r in responses]
        return self._call("POST", "/routes", {
            "method": method, "scheme": scheme, "host": host, "path": path,
            "responses": responses})["id"]

    def page(self, url, html, status=200, headers=None):
        """Serves `html` for GET of exactly this scheme, host and path."""
        parts = urllib.parse.urlsplit(url)
        all_headers = {"Content-Type": "text/html; charset=utf-8"}
        all_headers.update(headers or {})
        return self.route(parts.path or "/", [{"status": status, "headers": all_headers,
                                               "body": html}],
                          method="GET", host=parts.hostname or "*", scheme=parts.scheme or "*")

    def requests(self):
        return self._call("GET", "/requests")

    def reports(self):
        return self._call("GET", "/reports")

    def wait_reports(self, n, timeout=10.0):
        """The reports once there are at least `n`; raises TimeoutError otherwise."""
        deadline = time.monotonic() + timeout
        while True:
            reports = self.reports()
            if len(reports) >= n:
                return reports
            if time.monotonic() > deadline:
                raise TimeoutError("%d of %d reports after %.1f s" % (len(reports), n, timeout))
            time.sleep(0.05)

    def reset(self):
        self._call("POST", "/reset", {})


# This module sits where the standard library's "platform" would be found when
# this folder is on the path; whatever asks it for the standard functions
# (platform.system() and the like) gets them from the real module.
_stdlib_platform = None


def __getattr__(name):
    global _stdlib_platform
    if name.startswith("__"):
        raise AttributeError(name)
    if _stdlib_platform is None:
        import importlib.util
        import sysconfig
        path = os.path.join(sysconfig.get_paths()["stdlib"], "platform.py")
        spec = importlib.util.spec_from_file_location("_stdlib_platform", path)
        module = importlib.util.module_from_spec(spec)
        spec.loader.exec_module(module)
        _stdlib_platform = module
    return getattr(_stdlib_platform, name)


# The shared sign-in's outside state, for tests: the keyring item (through
# secret-tool, a keyring client of its own) and the files of the shared
# directory.

SIGNIN_SERVICE = "test.varlo.desktop.signin"  # the test edition's keyring service
SIGNIN_USER = "shared"


def keyring_store(text, service=SIGNIN_SERVICE, user=SIGNIN_USER):
    """Stores `text` as the secret of the item (service, username), replacing it."""
    keyring_clear(service, user)
    subprocess.run(["secret-tool", "store", "--label=varlo test item", "service", service,
                    "username", user], input=text.encode(), check=True)


def keyring_lookup(service=SIGNIN_SERVICE, user=SIGNIN_USER):
    """The item's secret text, or None when there is no item."""
    r = subprocess.run(["secret-tool", "lookup", "service", service, "username", user],
                       capture_output=True)
    return r.stdout.decode() if r.returncode == 0 else None


def keyring_clear(service=SIGNIN_SERVICE, user=SIGNIN_USER):
    subprocess.run(["secret-tool", "clear", "service", service, "username", user], check=False)


def shared_record(user_id, refresh_token, updated_at=1700000000000):
    """A shared record as the apps store it."""
    return json.dumps({"v": 1, "user_id": user_id, "refresh_token": refresh_token,
                       "updated_at": updated_at}, separators=(",", ":"))


def private_dir(parent=None):
    """A new directory closed to everyone else, as the shared directory must be;
    by default in the test's private home, which goes when the test ends."""
    return tempfile.mkdtemp(prefix="varlo-signin-test-",
                            dir=parent or os.environ.get("VARLO_TEST_HOME") or None)


def make_foreign_lock(directory, pid=999999):
    """Takes the device lock as another process would: "device.lock" with its pid,
    modified now. Returns its path."""
    os.makedirs(directory, mode=0o700, exist_ok=True)
    path = os.path.join(directory, "device.lock")
    with open(path, "w") as f:
        f.write("%d\n" % pid)
    return path


def read_stamp(directory):
    """The number in "signed-out-at", or None when there is no such file."""
    try:
        with open(os.path.join(directory, "signed-out-at")) as f:
            return int(f.read().strip())
    except FileNotFoundError:
        return None


def write_stamp(directory, stamp):
    os.makedirs(directory, mode=0o700, exist_ok=True)
    with open(os.path.join(directory, "signed-out-at"), "w") as f:
        f.write("%d\n" % stamp)


def requests_to(platform, path, method="POST"):
    """The requests that reached the stand-in for `path` (query aside)."""
    return [r for r in platform.requests() if r["path"] == path and r["method"] == method]


import unittest as _unittest


class PlatformTestCase(_unittest.TestCase):
    """A test case with one platform stand-in for the whole class, in
    `self.platform`."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.platform = PlatformServer()
        cls.platform.start()
        # A cleanup, so the server stops even when a subclass's setup fails.
        cls.addClassCleanup(cls.platform.stop)
