"""The start decision in the real shell: whether the main window opens the
platform's hand-off page with a fresh ticket or the start address, with the real
keyring and the platform stand-in answering the sign-in calls."""

import json
import os
import re
import time
import unittest

from platform import (PlatformServer, PlatformTestCase, keyring_clear, keyring_lookup, keyring_store,
                      make_foreign_lock, private_dir, read_stamp, requests_to, shared_record,
                      write_stamp)
from shell import PageAgent, Shell, agent_page

PANEL = "https://app.varlo.test/app/wendrel?standalone=1&sv=1.0.0.11"
GIVEN = "https://app.varlo.test/app/wendrel?standalone=1&from=argument"
BATTLE = "https://app.varlo.test/app/battle?round=1"
TOKEN = "stored-refresh-token-0001"
RECORD = shared_record("user-7", TOKEN)
ELSEWHERE = "signed out elsewhere"


class StartDecisionTest(PlatformTestCase):
    def setUp(self):
        p = self.platform
        p.reset()
        self.panel = PageAgent(p, "panel")
        p.page(PANEL, agent_page("panel"))
        keyring_clear()
        self.addCleanup(keyring_clear)
        self.dir = os.path.join(private_dir(), "shared")

    def start(self, env=None, args=()):
        full = dict(self.platform.env(), VARLO_SIGNIN_DIR=self.dir, VARLO_SHARED_SIGNIN=None)
        full.update(env or {})
        shell = Shell(args=args, env=full).start()
        self.addCleanup(shell.stop)
        return shell

    def own_sign_in(self, shell):
        """The fallback word, once the main window shows the start address."""
        outcome = shell.wait_line(r"^\[varlo-signin\] start: (.*)$").group(1)
        hello = self.panel.wait_hello()
        self.assertEqual((hello["href"], hello["panel"]), (PANEL, PANEL))
        m = re.fullmatch(r"own sign-in \((.*)\)", outcome)
        self.assertIsNotNone(m, outcome)
        return m.group(1)

    def assert_unlocked(self):
        self.assertFalse(os.path.exists(os.path.join(self.dir, "device.lock")))

    def sent(self, path):
        return requests_to(self.platform, path)

    def test_switched_off(self):
        keyring_store(RECORD)
        shell = self.start(env={"VARLO_SHARED_SIGNIN": "0"}, args=[GIVEN])
        battle = PageAgent(self.platform, "battle")
        self.platform.page(BATTLE, agent_page("battle"))
        shell.wait_line(r"^\[varlo-signin\] start: off$")
        hello = self.panel.wait_hello()
        self.assertEqual((hello["href"], hello["panel"]), (GIVEN, GIVEN))
        self.assertFalse(os.path.exists(self.dir), "no lock file, no directory")

        # The commands answer as switched off and touch nothing.
        results = self.panel.run([
            ["invoke", "varlo_signin_state", {}],
            ["invoke", "varlo_signin_mint", {"access": "access-token-1"}],
            ["invoke", "varlo_signin_share", {"ticket": "ticket-0123456789abcdef"}],
            ["invoke", "varlo_signin_forget", {}],
            ["invoke", "varlo_open_window", {"url": BATTLE, "label": "varlo-battle-1"}],
        ])
        self.assertEqual(results, [{"ok": {"signed_in": False}}, {"ok": False}, {"ok": False},
                                   {"ok": False}, {"ok": None}])
        battle.wait_hello()
        self.assertEqual(battle.call("varlo_signin_mint", {"access": "access-token-1"}),
                         {"err": "no"})
        self.assertEqual(keyring_lookup(), RECORD)
        self.assertFalse(os.path.exists(self.dir))
        self.assertEqual([r for r in self.platform.requests() if r["method"] == "POST"], [])
        self.assertFalse(any(l.startswith("[varlo-signin] mint") or
                             l.startswith("[varlo-signin] adopt") or
                             l.startswith("[varlo-signin] forget") for l in shell.lines))

        # forget_here still resets the page, onto the built-in panel address.
        self.panel.run([["eval", "document.cookie = 'vl_session=1; path=/; max-age=3600'"]])
        self.panel.post([["invoke", "varlo_signin_forget_here", {}]])
        hello = self.panel.wait_hello(2)
        self.assertEqual((hello["href"], hello["cookie"]), (PANEL, ""))
        shell.wait_line(r"^\[varlo-signin\] forget: this app clears its cookies now$")
        self.assertEqual(keyring_lookup(), RECORD)
        self.assertFalse(os.path.exists(self.dir))

        # Nobody watches the stamp: a sign-out elsewhere goes unnoticed.
        write_stamp(self.dir, int(time.time() * 1000))
        time.sleep(3.5)
        self.assertFalse(any(ELSEWHERE in l for l in shell.lines))
        self.assertEqual(len(self.panel.hellos()), 2)

    def test_no_record(self):
        self.platform.route("/api/auth/refresh", [500])
        self.assertEqual(self.own_sign_in(self.start()), "no-record")
        self.assert_unlocked()
        self.assertEqual(self.sent("/api/auth/refresh"), [])

    def test_refresh_refused_deletes_the_record(self):
        keyring_store(RECORD)
        self.platform.route("/api/auth/refresh", [401])
        self.assertEqual(self.own_sign_in(self.start()), "refused")
        self.assert_unlocked()
        self.assertIsNone(keyring_lookup())
        sent = self.sent("/api/auth/refresh")
        self.assertEqual([r["body"] for r in sent], ['{"refreshToken":"%s"}' % TOKEN])
        self.assertEqual(self.sent("/api/sso/ticket"), [])

    def test_offline_keeps_the_record(self):
        cases = [
            ("refresh answered 500", {"status": 500}),
            ("a reply without refreshToken", {"status": 200, "json": {"token": "access-1"}}),
        ]
        for name, reply in cases:
            with self.subTest(name):
                self.setUp()
                keyring_store(RECORD)
                self.platform.route("/api/auth/refresh", [reply])
                shell = self.start()
                self.assertEqual(self.own_sign_in(shell), "offline")
                self.assert_unlocked()
                shell.stop()
                self.assertEqual(keyring_lookup(), RECORD)
                self.assertEqual(len(self.sent("/api/auth/refresh")), 1)
                self.assertEqual(self.sent("/api/sso/ticket"), [])

    def test_busy_while_another_process_holds_the_lock(self):
        keyring_store(RECORD)
        lock = make_foreign_lock(self.dir)
        # An earlier sign-out: the stamp is taken as seen even though the lock is not.
        write_stamp(self.dir, int(time.time() * 1000) - 60000)
        self.platform.route("/api/auth/refresh", [500])
        shell = self.start()
        self.assertEqual(self.own_sign_in(shell), "busy")
        self.assertEqual(keyring_lookup(), RECORD)
        self.assertEqual(self.sent("/api/auth/refresh"), [])
        self.assertTrue(os.path.exists(lock), "the other process's lock stays")
        time.sleep(2.5)  # the watch has checked by now
        self.assertFalse(any(ELSEWHERE in l for l in shell.lines))

    def test_without_a_secret_service(self):
        p = self.platform
        keyring_store(RECORD)
        p.route("/api/auth/refresh", [500])
        p.route("/api/sso/ticket", [{"status": 200, "json": {"ticket": "ticket-0123456789ab"}}])
        p.route("/api/sso/client-session", [{"status": 200, "json": {
            "user": {"id": "user-9"}, "token": "t", "refreshToken": "minted-refresh-token-0003"}}])
        shell = self.start(env={"DBUS_SESSION_BUS_ADDRESS": "unix:path=/nonexistent/varlo-bus"})
        self.assertEqual(self.own_sign_in(shell), "no-vault")
        self.assert_unlocked()
        self.assertEqual(self.sent("/api/auth/refresh"), [])
        results = self.panel.run([
            ["invoke", "varlo_signin_state", {}],
            ["invoke", "varlo_signin_mint", {"access": "access-1"}],
            ["invoke", "varlo_signin_share", {"ticket": "shared-ticket-0123456789"}],
            ["invoke", "varlo_signin_forget", {}],
        ])
        self.assertEqual(results, [{"ok": {"signed_in": False}}, {"err": "no-vault"},
                                   {"err": "no-vault"}, {"err": "no-vault"}])
        shell.wait_line(r"^\[varlo-signin\] forget: no-vault$")
        self.assertEqual([l for l in shell.lines if l.startswith("[varlo-signin] ")][1:], [
            "[varlo-signin] mint: no-vault", "[varlo-signin] adopt: no-vault",
            "[varlo-signin] forget: no-vault"])
        self.assertEqual(keyring_lookup(), RECORD)
        self.assertIsNone(read_stamp(self.dir))
        self.assert_unlocked()

    def test_shared_session_hands_a_ticket_to_the_platform(self):
        p = self.platform
        keyring_store(RECORD)
        write_stamp(self.dir, int(time.time() * 1000) - 60000)
        p.route("/api/auth/refresh", [{"status": 200, "json": {
            "token": "access-from-refresh", "refreshToken": "rotated-refresh-token-0002"}}])
        p.route("/api/sso/ticket", [{"status": 200, "json": {"ticket": "tk/+=~0123456789ab"}}])
        handoff = PageAgent(p, "handoff")
        p.page("https://app.varlo.test/api/sso/session", agent_page("handoff"))
        before = int(time.time() * 1000)

        shell = self.start()
        shell.wait_line(r"^\[varlo-signin\] start: shared session \u2192 ticket hand-off$")
        hello = handoff.wait_hello()
        self.assertEqual(hello["href"], "https://app.varlo.test/api/sso/session"
                         "?ticket=tk%2F%2B%3D~0123456789ab"
                         "&next=%2Fapp%2Fwendrel%3Fstandalone%3D1%26sv%3D1.0.0.11")
        self.assertEqual(hello["panel"], PANEL)
        self.assertTrue(hello["bridge"])
        pages = [r for r in p.requests()
                 if r["method"] == "GET" and not r["path"].startswith("/__agent/")]
        self.assertEqual(pages[0]["path"], "/api/sso/session", "the main window's first page")
        self.assertEqual(self.panel.hellos(), [])

        stored = json.loads(keyring_lookup())
        self.assertEqual((stored["v"], stored["user_id"], stored["refresh_token"]),
                         (1, "user-7", "rotated-refresh-token-0002"))
        self.assertGreaterEqual(stored["updated_at"], before)
        refresh = self.sent("/api/auth/refresh")
        self.assertEqual([r["body"] for r in refresh], ['{"refreshToken":"%s"}' % TOKEN])
        ticket = self.sent("/api/sso/ticket")
        self.assertEqual(len(ticket), 1)
        self.assertEqual(ticket[0]["headers"].get("authorization"), "Bearer access-from-refresh")
        self.assertEqual(json.loads(ticket[0]["body"]), {"panel": "korvi-desktop"})
        self.assert_unlocked()

        # The earlier sign-out's stamp counts as seen: the hand-off page stays.
        time.sleep(2.5)
        self.assertFalse(any(ELSEWHERE in l for l in shell.lines))
        self.assertEqual(len(handoff.hellos()), 1)


if __name__ == "__main__":
    unittest.main()
