"""The web processes of the real shell run in WebKit's sandbox: a file of the
user's home that the shell itself can open is not there for the process that
runs the panel page."""

import os
import unittest

from pages import PANEL, PageDriver, driven_page
from platform import PlatformTestCase
from proc_tree import descendants
from shell import Shell, wait_until

HOST = "https://app.varlo.test"
WEB_PROCESS = "WebKitWebProcess"


def program(pid):
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            return os.path.basename(f.read().split(b"\0")[0].decode("utf-8", "replace"))
    except OSError:
        return None


def sees(pid, path):
    """Whether `path` exists in the file system as the process sees it."""
    return os.path.exists("/proc/%d/root%s" % (pid, path))


class SandboxTest(PlatformTestCase):
    def test_the_page_process_cannot_see_a_file_of_the_home_the_shell_can(self):
        p = self.platform
        p.page(PANEL, driven_page("main"))
        secret = os.path.join(os.environ["HOME"], "private-notes.txt")
        with open(secret, "w") as f:
            f.write("not for pages\n")
        self.addCleanup(os.remove, secret)
        with Shell(env=dict(p.env(), VARLO_SHARED_SIGNIN="0")) as shell:
            # The panel page runs and its commands still work.
            main = PageDriver(p, HOST, "main")
            self.assertEqual(main.run("return location.href;"), PANEL)
            self.assertEqual(main.call("plugin:app|name"), {"ok": "Varlo-wendrel"})
            web = wait_until(lambda: [pid for pid in descendants(shell.proc.pid)
                                      if program(pid) == WEB_PROCESS],
                             timeout=10, what="a web process")
            self.assertTrue(sees(shell.proc.pid, secret))
            for pid in web:
                with self.subTest(pid=pid):
                    self.assertFalse(sees(pid, secret))
                    self.assertNotEqual(os.readlink("/proc/%d/ns/mnt" % pid),
                                        os.readlink("/proc/%d/ns/mnt" % shell.proc.pid))


if __name__ == "__main__":
    unittest.main()
