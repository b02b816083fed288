"""The remote-desktop commands as the panel page calls them in the real shell.

In this edition they refuse and start nothing. In the remote-desktop test
edition (the same program with the remote-desktop app's panel address) they
run stand-ins (fixtures/remote_standin.sh): "systemctl" and "pkexec" first on
the shell's PATH, and the engine in "engine" beside a copy of the program, as a
file, as a link, or missing. Every run is recorded with its argument vector and
its "APPDIR", so the tests see exactly what the shell started."""

import os
import shutil
import tempfile
import unittest

from platform import PlatformTestCase
from shell import PageAgent, Shell, agent_page

STANDIN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures",
                       "remote_standin.sh")
PANEL = "https://app.varlo.test/app/wendrel?standalone=1&sv=1.0.0.11"
REMOTE_PANEL = "https://app.varlo.test/app/remote-desktop?standalone=1&sv=1.0.0.11"
SYSTEM_ENGINES = ("/opt/varlo-remote-desktop/varloremotedesktop", "/usr/bin/varloremotedesktop")
NULL = {"ok": None}
NOT_THIS_APP = {"err": "not the remote-desktop app"}
BAD_PASSWORD = {"err": "bad password"}
NOT_INSTALLED = {"err": "engine not installed"}
NO_PASSWORD = {"err": "invalid args `password` for command `varlo_rd_set_password`: "
                      "command varlo_rd_set_password missing required key password"}


def invoke(name, **args):
    return ["invoke", name, args]


class Install:
    """An edition's program in a folder of its own (hard-linked, or copied), the
    place for the engine beside it, and the stand-ins' folder."""

    def __init__(self, binary):
        self.root = tempfile.mkdtemp(prefix="varlo-remote-")
        app = os.path.join(self.root, "app")
        os.mkdir(app)
        self.program = os.path.join(app, os.path.basename(binary))
        try:
            os.link(binary, self.program)
        except OSError:
            shutil.copy2(binary, self.program)
        self.engine_dir = os.path.join(app, "engine")
        self.engine = os.path.join(self.engine_dir, "varloremotedesktop")
        self.standin = os.path.join(self.root, "standin")
        self.runs_dir = os.path.join(self.standin, "runs")
        os.makedirs(self.runs_dir)
        self.path_dir = os.path.join(self.root, "path")
        os.mkdir(self.path_dir)
        for name in ("systemctl", "pkexec"):
            os.symlink(STANDIN, os.path.join(self.path_dir, name))

    def env(self):
        return {"PATH": self.path_dir + os.pathsep + os.environ.get("PATH", ""),
                "VARLO_RD_STANDIN": self.standin, "APPDIR": None}

    def engine_as(self, kind):
        """The engine place holds: "file" (the stand-in), "link" (a symbolic link
        to the stand-in in another folder), "folder" (a folder of that name),
        "not-executable" (the stand-in without execute bits) or "none"."""
        if os.path.islink(self.engine) or os.path.isfile(self.engine):
            os.remove(self.engine)
        elif os.path.isdir(self.engine):
            shutil.rmtree(self.engine)
        os.makedirs(self.engine_dir, exist_ok=True)
        if kind in ("file", "not-executable"):
            shutil.copy(STANDIN, self.engine)
            if kind == "not-executable":
                os.chmod(self.engine, 0o644)
        elif kind == "link":
            elsewhere = os.path.join(self.root, "elsewhere")
            os.makedirs(elsewhere, exist_ok=True)
            target = os.path.join(elsewhere, "engine-program")
            shutil.copy(STANDIN, target)
            os.symlink(target, self.engine)
        elif kind == "folder":
            os.mkdir(self.engine)

    def engine_prints(self, stdout=b"", stderr=b""):
        for name, data in (("stdout", stdout), ("stderr", stderr)):
            with open(os.path.join(self.standin, name), "wb") as f:
                f.write(data if isinstance(data, bytes) else data.encode())

    def take_runs(self):
        """(name, APPDIR field, path started as, arguments) of each run since the
        last call, in order."""
        out = []
        for name in sorted(n for n in os.listdir(self.runs_dir) if not n.endswith(".part")):
            path = os.path.join(self.runs_dir, name)
            with open(path, "rb") as f:
                fields = [x.decode("utf-8", "replace") for x in f.read().split(b"\0")[:-1]]
            os.remove(path)
            out.append((fields[0], fields[1], fields[2], fields[3:]))
        return out

    def on_path(self, name):
        return os.path.join(self.path_dir, name)

    def engine_run(self, argument):
        return ("varloremotedesktop", "APPDIR=" + self.engine_dir, self.engine, [argument])

    def remove(self):
        shutil.rmtree(self.root, ignore_errors=True)


class EditionCase(PlatformTestCase):
    """One shell of `binary` for the class, with its panel page as an agent."""

    binary = None
    panel_url = None

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        if not cls.binary:
            raise unittest.SkipTest("the edition's program is not given")
        cls.install = Install(cls.binary)
        cls.addClassCleanup(cls.install.remove)
        p = cls.platform
        p.reset()
        cls.panel = PageAgent(p, "panel")
        p.page(cls.panel_url, agent_page("panel"))
        env = dict(p.env(), VARLO_SHARED_SIGNIN="0", **cls.install.env())
        cls.shell = Shell(env=env, binary=cls.install.program).start()
        cls.addClassCleanup(cls.shell.stop)
        cls.panel.wait_hello()

    def call(self, name, **args):
        return self.panel.call(name, args)


class ThisEditionTest(EditionCase):
    binary = os.environ.get("VARLO_SHELL_BINARY")
    panel_url = PANEL

    def test_every_command_refuses_and_starts_nothing(self):
        self.install.engine_as("file")
        self.install.engine_prints('{"service":true,"id":"x"}')
        results = self.panel.run([
            invoke("varlo_rd_start"),
            invoke("varlo_rd_set_password", password="a-good-password"),
            invoke("varlo_rd_new_password"),
            invoke("varlo_rd_info"),
            invoke("varlo_rd_set_password"),
            invoke("varlo_rd_set_password", password=None),
        ])
        self.assertEqual(results[:4], [NOT_THIS_APP] * 4)
        self.assertEqual(results[4], NO_PASSWORD)
        self.assertEqual(results[5]["err"],
                         "invalid args `password` for command `varlo_rd_set_password`: "
                         "invalid type: null, expected a string")
        self.assertEqual(self.install.take_runs(), [])


class RemoteEditionTest(EditionCase):
    binary = os.environ.get("VARLO_REMOTE_BINARY")
    panel_url = REMOTE_PANEL

    def setUp(self):
        self.install.engine_as("file")
        self.install.engine_prints()
        self.install.take_runs()

    def test_start_runs_the_user_service_and_ignores_its_failure(self):
        self.assertEqual(self.call("varlo_rd_start"), NULL)
        self.assertEqual(self.install.take_runs(), [
            ("systemctl", "-", self.install.on_path("systemctl"),
             ["--user", "start", "varlo-remote-desktop.service"])])

    def test_passwords(self):
        install = self.install
        # (what, password, passes)
        cases = [
            ("8 characters", "12345678", True),
            ("7 characters", "1234567", False),
            ("8 characters, some of two bytes", "éé345678", True),
            ("64 two-byte characters: 128 bytes", "é" * 64, True),
            ("129 bytes", "a" * 129, False),
            ("43 three-byte characters: 129 bytes", "€" * 43, False),
            ("42 three-byte characters", "€" * 42, True),
            ("an apostrophe", "pass'word", False),
            ("a double quote", 'pass"word', False),
            ("blanks and backslashes, kept as they are", "  a\\b c -- $(x) ", True),
            ("a leading dash", "--varlo-info", True),
        ]
        for what, password, passes in cases:
            with self.subTest(what):
                result = self.call("varlo_rd_set_password", password=password)
                runs = install.take_runs()
                if passes:
                    self.assertEqual(result, NULL)
                    # "pkexec" gets the shell's environment, no "APPDIR".
                    self.assertEqual(runs, [("pkexec", "-", install.on_path("pkexec"),
                                             [install.engine, "--password", password])])
                else:
                    self.assertEqual(result, BAD_PASSWORD)
                    self.assertEqual(runs, [])
        self.assertEqual(self.call("varlo_rd_set_password"), NO_PASSWORD)

    def test_new_password_runs_the_engine(self):
        self.install.engine_prints("new password: 1234\n", "some log\n")
        self.assertEqual(self.call("varlo_rd_new_password"), NULL)
        self.assertEqual(self.install.take_runs(),
                         [self.install.engine_run("--varlo-new-password")])

    def test_info_outputs(self):
        install = self.install
        log = "".join("engine log line %06d\n" % i for i in range(20000))  # 420 kB
        # (what, standard output, standard error, answer)
        cases = [
            ("a log line, then the object", "starting\n{\"service\":true,\"id\":\"123 456 789\"}\n",
             "", {"service": True, "id": "123 456 789", "installed": True}),
            ("service false with an id", '{"service":false,"id":"abc","installed":false}', "",
             {"service": False, "id": None, "installed": True}),
            ("nothing printed", "", "", {"installed": True, "id": None}),
            ("a broken line", '{"service":true,"id":"abc"', "", {"installed": True, "id": None}),
            ("trailing text after the value", '{"service":true,"id":"abc"} and more', "",
             {"installed": True, "id": None}),
            ("more than a pipe holds on both streams",
             log + '{"service":true,"id":"after the log","port":5900}\n' + log, log,
             {"service": True, "id": "after the log", "port": 5900, "installed": True}),
        ]
        for what, out, err, answer in cases:
            with self.subTest(what):
                install.engine_prints(out, err)
                self.assertEqual(self.call("varlo_rd_info"), {"ok": answer})
                self.assertEqual(install.take_runs(), [install.engine_run("--varlo-info")])

    def test_an_engine_linked_beside_the_program(self):
        install = self.install
        install.engine_as("link")
        install.engine_prints('{"service":true,"id":"linked"}')
        self.assertEqual(self.call("varlo_rd_info"),
                         {"ok": {"service": True, "id": "linked", "installed": True}})
        self.assertEqual(self.call("varlo_rd_set_password", password="12345678"), NULL)
        # The link is run as it stands, with the folder beside the program as
        # "APPDIR"; "pkexec" is handed the link's path.
        self.assertEqual(install.take_runs(), [
            install.engine_run("--varlo-info"),
            ("pkexec", "-", install.on_path("pkexec"),
             [install.engine, "--password", "12345678"])])

    def test_no_engine(self):
        present = [p for p in SYSTEM_ENGINES if os.path.exists(p)]
        if present:
            self.skipTest("an engine is installed on this computer: %s" % present)
        install = self.install
        for kind in ("none", "folder"):
            with self.subTest(kind):
                install.engine_as(kind)
                results = self.panel.run([
                    invoke("varlo_rd_info"),
                    invoke("varlo_rd_new_password"),
                    invoke("varlo_rd_set_password", password="12345678"),
                    invoke("varlo_rd_set_password", password="it's-nine"),
                ])
                self.assertEqual(results, [{"ok": {"installed": False}}, NOT_INSTALLED,
                                           NOT_INSTALLED, BAD_PASSWORD])
                self.assertEqual(install.take_runs(), [])

    def test_an_engine_that_cannot_be_started(self):
        # Found (its execute bit is not asked for), but the system refuses to run it.
        self.install.engine_as("not-executable")
        denied = {"err": "Permission denied (os error 13)"}
        self.assertEqual(self.call("varlo_rd_info"), denied)
        self.assertEqual(self.call("varlo_rd_new_password"), denied)
        self.assertEqual(self.install.take_runs(), [])


del EditionCase

if __name__ == "__main__":
    unittest.main()
