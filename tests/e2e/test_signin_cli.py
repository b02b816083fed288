"""The two command-line sign-in modes, run as the real program without a display,
against the real keyring of the test session and the platform stand-in."""

import json
import os
import subprocess
import time
import unittest

from platform import (PlatformServer, PlatformTestCase, keyring_clear, keyring_lookup, keyring_store,
                      make_foreign_lock, private_dir, read_stamp, requests_to, shared_record)
from shell import BINARY

STATE = "--varlo-signin-state"
SIGN_OUT = "--varlo-signout"
TOKEN = "stored-refresh-token-0001"
RECORD = shared_record("user-7", TOKEN)
NO_BUS = "unix:path=/nonexistent/varlo-test-bus"


class Run:
    def __init__(self, proc, seconds):
        self.status = proc.returncode
        self.out = proc.stdout.decode("utf-8", "replace")
        self.err = proc.stderr.decode("utf-8", "replace")
        self.seconds = seconds


class CliModesTest(PlatformTestCase):
    def setUp(self):
        self.platform.reset()
        self.platform.route("/api/auth/logout", [204])
        keyring_clear()
        self.dir = os.path.join(private_dir(), "shared")

    def tearDown(self):
        keyring_clear()

    def mode(self, *args, env=None, argv0=None):
        full = dict(os.environ)
        full.update(self.platform.env())
        full["VARLO_SIGNIN_DIR"] = self.dir
        for name in ("DISPLAY", "WAYLAND_DISPLAY", "VARLO_SHARED_SIGNIN"):
            full.pop(name, None)
        full.update(env or {})
        t0 = time.monotonic()
        proc = subprocess.run([argv0 or BINARY] + list(args), executable=BINARY, env=full,
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
        return Run(proc, time.monotonic() - t0)

    def assert_line(self, run, status, out="", err=""):
        self.assertEqual((run.status, run.out, run.err), (status, out, err))

    def logouts(self):
        return requests_to(self.platform, "/api/auth/logout")

    def test_state_reports_whether_a_valid_record_is_stored(self):
        cases = [
            ("no record", None, {}, "signed out"),
            ("a valid record", RECORD, {}, "signed in"),
            ("a valid record, sharing off", RECORD, {"VARLO_SHARED_SIGNIN": "0"}, "signed in"),
            ("a user id with a dot", shared_record("user.7", TOKEN), {}, "signed out"),
            ("a refresh token too short", shared_record("user-7", "short"), {}, "signed out"),
            ("not JSON", "signed in, honest", {}, "signed out"),
            ("no Secret Service", RECORD, {"DBUS_SESSION_BUS_ADDRESS": NO_BUS}, "signed out"),
        ]
        for name, stored, env, word in cases:
            with self.subTest(name):
                keyring_clear()
                if stored is not None:
                    keyring_store(stored)
                run = self.mode(STATE, env=env)
                self.assert_line(run, 0, out="shared sign-in: %s\n" % word)
                # A query changes nothing and takes no lock.
                self.assertEqual(keyring_lookup(), stored)
                self.assertFalse(os.path.exists(self.dir))
                self.assertEqual(self.platform.requests(), [])

    def test_sign_out_twice_removes_the_record_then_finds_none(self):
        for env in ({}, {"VARLO_SHARED_SIGNIN": "0"}):
            with self.subTest(env=env):
                self.platform.reset()
                self.platform.route("/api/auth/logout", [204])
                keyring_store(RECORD)
                before = int(time.time() * 1000)

                first = self.mode(SIGN_OUT, env=env)
                self.assert_line(first, 0, out="shared sign-in: signed out (record removed)\n")
                self.assertIsNone(keyring_lookup())
                stamp1 = read_stamp(self.dir)
                self.assertIsNotNone(stamp1)
                self.assertGreaterEqual(stamp1, before)
                sent = self.logouts()
                self.assertEqual(len(sent), 1)
                self.assertEqual(sent[0]["host"], "app.varlo.test")
                self.assertEqual(json.loads(sent[0]["body"]),
                                 {"everywhere": True, "refreshToken": TOKEN})
                self.assertEqual(sent[0]["body"],
                                 '{"everywhere":true,"refreshToken":"%s"}' % TOKEN)

                second = self.mode(SIGN_OUT, env=env)
                self.assert_line(second, 0, out="shared sign-in: signed out (no record)\n")
                self.assertGreater(read_stamp(self.dir), stamp1)
                self.assertEqual(len(self.logouts()), 1, "no logout without a record")
                self.assertFalse(os.path.exists(os.path.join(self.dir, "device.lock")))

    def test_sign_out_removes_an_invalid_record_too(self):
        keyring_store("not a record")
        run = self.mode(SIGN_OUT)
        self.assert_line(run, 0, out="shared sign-in: signed out (no record)\n")
        self.assertIsNone(keyring_lookup())
        self.assertEqual(self.logouts(), [])

    def test_sign_out_is_busy_while_another_process_holds_the_lock(self):
        keyring_store(RECORD)
        lock = make_foreign_lock(self.dir)
        run = self.mode(SIGN_OUT)
        self.assert_line(run, 2, err="shared sign-in: sign-out failed (busy)\n")
        self.assertGreaterEqual(run.seconds, 2.0, "it waits for the lock first")
        self.assertEqual(keyring_lookup(), RECORD)
        self.assertIsNone(read_stamp(self.dir))
        self.assertEqual(self.logouts(), [])
        with open(lock) as f:
            self.assertEqual(f.read(), "999999\n", "the other process's lock stays")

    def test_without_a_secret_service_the_sign_out_fails_with_no_vault(self):
        keyring_store(RECORD)
        run = self.mode(SIGN_OUT, env={"DBUS_SESSION_BUS_ADDRESS": NO_BUS})
        self.assert_line(run, 2, err="shared sign-in: sign-out failed (no-vault)\n")
        self.assertEqual(keyring_lookup(), RECORD)
        self.assertIsNone(read_stamp(self.dir))
        self.assertFalse(os.path.exists(os.path.join(self.dir, "device.lock")))
        self.assertEqual(self.logouts(), [])

    def test_with_both_switches_only_the_state_mode_runs(self):
        keyring_store(RECORD)
        for args in ([SIGN_OUT, STATE], [STATE, SIGN_OUT],
                     ["https://app.varlo.test/", SIGN_OUT, STATE, SIGN_OUT, STATE]):
            with self.subTest(args=args):
                run = self.mode(*args)
                self.assert_line(run, 0, out="shared sign-in: signed in\n")
        self.assertEqual(keyring_lookup(), RECORD)
        self.assertFalse(os.path.exists(self.dir))
        self.assertEqual(self.platform.requests(), [])

    def test_a_program_name_equal_to_a_switch_runs_that_mode(self):
        keyring_store(RECORD)
        run = self.mode(argv0=STATE)
        self.assert_line(run, 0, out="shared sign-in: signed in\n")
        run = self.mode("ignored", argv0=SIGN_OUT)
        self.assert_line(run, 0, out="shared sign-in: signed out (record removed)\n")

    def test_near_spellings_are_no_switches(self):
        # Start-up goes on to build the shell, which cannot without a display.
        keyring_store(RECORD)
        for arg in ("--VARLO-SIGNOUT", "--varlo-signout=1", "--varlo-sign", " --varlo-signout",
                    "--varlo-signin-state=yes"):
            with self.subTest(arg=arg):
                run = self.mode(arg)
                self.assertEqual(run.status, 101)
                self.assertIn("error while running varlo desktop shell", run.err)
                self.assertNotIn("shared sign-in:", run.out + run.err)
        self.assertEqual(keyring_lookup(), RECORD)
        self.assertIsNone(read_stamp(self.dir))


if __name__ == "__main__":
    unittest.main()
