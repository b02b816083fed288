"""The sign-in commands as pages call them in the real shell: the panel page in
"main" is the own page; an extra window and "main" on a sibling host are not.
The real keyring holds the record; the platform stand-in answers the calls."""

import json
import os
import re
import unittest

from platform import (PlatformServer, PlatformTestCase, keyring_clear, keyring_lookup, keyring_store,
                      make_foreign_lock, private_dir, read_stamp, requests_to, shared_record)
from shell import PageAgent, Shell, agent_page

PANEL = "https://app.varlo.test/app/wendrel?standalone=1&sv=1.0.0.11"
BATTLE = "https://app.varlo.test/app/battle?round=1"
SIBLING = "https://sibling.varlo.test/app/sibling"
TICKET = "minted-ticket-0123456789"
ELSEWHERE = "[varlo-signin] signed out elsewhere: clearing this app's cookies and showing the " \
    "sign-in wall"


def session(user_id, refresh_token):
    return {"status": 200, "json": {"user": {"id": user_id, "name": "x"},
                                    "token": "client-access-token",
                                    "refreshToken": refresh_token}}


def invoke(name, **args):
    return ["invoke", name, args]


class SigninCommandsTest(PlatformTestCase):
    def setUp(self):
        p = self.platform
        p.reset()
        p.route("/api/auth/logout", [204])
        self.panel = PageAgent(p, "panel")
        p.page(PANEL, agent_page("panel"))
        keyring_clear()
        self.addCleanup(keyring_clear)
        self.dir = os.path.join(private_dir(), "shared")
        env = dict(p.env(), VARLO_SIGNIN_DIR=self.dir, VARLO_SHARED_SIGNIN=None)
        self.shell = Shell(env=env).start()
        self.addCleanup(self.shell.stop)
        self.shell.wait_line(r"^\[varlo-signin\] start: own sign-in \(no-record\)$")
        self.panel.wait_hello()

    def sent(self, path):
        return requests_to(self.platform, path)

    def log(self, prefix):
        """The sign-in lines that begin with `prefix`, after "[varlo-signin] "."""
        tag = "[varlo-signin] " + prefix
        return [l[len("[varlo-signin] "):] for l in self.shell.lines if l.startswith(tag)]

    def record(self):
        text = keyring_lookup()
        return None if text is None else json.loads(text)

    def test_mint_share_and_state_from_the_own_page(self):
        p = self.platform
        p.route("/api/sso/ticket", [401, {"status": 200, "json": {"ticket": TICKET}}])
        p.route("/api/sso/client-session", [
            {"status": 200, "json": {"user": {"id": "user-9"}, "token": "t"}},
            session("u" * 65, "minted-refresh-token-0003"),
            session("user-9", "minted-refresh-token-0003"),
            401,
            session("user-10", "shared-refresh-token-0004"),
        ])
        results = self.panel.run([
            invoke("varlo_signin_mint", access="   "),
            invoke("varlo_signin_mint", access="access-1"),  # ticket refused
            invoke("varlo_signin_mint", access="access-1"),  # no refreshToken
            invoke("varlo_signin_mint", access="access-1"),  # a user id of 65 characters
            invoke("varlo_signin_state"),
            invoke("varlo_signin_mint", access=" access-lead"),
            invoke("varlo_signin_state"),
            invoke("varlo_signin_share", ticket=" \t"),
            invoke("varlo_signin_share", ticket="shared-ticket-0123456789"),  # refused
            invoke("varlo_signin_share", ticket="shared-ticket-0123456789"),
        ])
        self.assertEqual(results, [
            {"err": "bad-token"}, {"err": "refused"}, {"err": "bad-reply"}, {"err": "no-vault"},
            {"ok": {"signed_in": False}}, {"ok": True}, {"ok": {"signed_in": True}},
            {"err": "bad-ticket"}, {"err": "refused"}, {"ok": True},
        ])
        self.assertEqual(self.log("mint: "), [
            "mint: bad-token", "mint: refused", "mint: bad-reply", "mint: no-vault",
            "mint: shared record written"])
        self.assertEqual(self.log("adopt: "), [
            "adopt: bad-ticket", "adopt: refused", "adopt: shared record written"])

        # What went out: nothing for the blank token; the token as sent, not trimmed.
        tickets = self.sent("/api/sso/ticket")
        self.assertEqual([r["headers"].get("authorization") for r in tickets],
                         ["Bearer access-1"] * 3 + ["Bearer  access-lead"])
        self.assertEqual([json.loads(r["body"]) for r in tickets], [{"panel": "korvi-desktop"}] * 4)
        self.assertEqual([json.loads(r["body"]) for r in self.sent("/api/sso/client-session")],
                         [{"ticket": TICKET}] * 3 + [{"ticket": "shared-ticket-0123456789"}] * 2)

        stored = self.record()
        self.assertEqual((stored["v"], stored["user_id"], stored["refresh_token"]),
                         (1, "user-10", "shared-refresh-token-0004"))
        self.assertFalse(os.path.exists(os.path.join(self.dir, "device.lock")))

    def test_forget_signs_out_and_the_own_watch_notices(self):
        keyring_store(shared_record("user-7", "stored-refresh-token-0001"))
        # The watch may replace the page before the answer is reported.
        first = self.panel.post([invoke("varlo_signin_forget")])
        self.shell.wait_line(r"^\[varlo-signin\] forget: record removed$")
        self.assertIsNone(keyring_lookup())
        self.assertEqual([r["body"] for r in self.sent("/api/auth/logout")],
                         ['{"everywhere":true,"refreshToken":"stored-refresh-token-0001"}'])
        stamp = read_stamp(self.dir)
        self.assertIsNotNone(stamp)
        # Unlike forget_here, this app's own watch then acts on the new stamp.
        self.shell.wait_line("^" + re.escape(ELSEWHERE) + "$")
        self.assertEqual(self.panel.wait_hello(2)["href"], PANEL)
        self.assertIn(self.panel.results(first), (None, [{"ok": True}]))

        second = self.panel.post([invoke("varlo_signin_forget")])
        self.shell.wait_line(r"^\[varlo-signin\] forget: no record$")
        self.assertGreater(read_stamp(self.dir), stamp)
        self.assertEqual(self.panel.wait_hello(3)["href"], PANEL)
        self.assertIn(self.panel.results(second), (None, [{"ok": False}]))
        self.assertEqual([l for l in self.shell.lines if l == ELSEWHERE], [ELSEWHERE] * 2)

    def test_other_pages_get_no(self):
        p = self.platform
        keyring_store(shared_record("user-7", "stored-refresh-token-0001"))
        p.route("/api/sso/ticket", [{"status": 200, "json": {"ticket": TICKET}}])
        p.route("/api/sso/client-session", [session("user-9", "minted-refresh-token-0003")])
        own_only = [
            invoke("varlo_signin_mint", access="access-1"),
            invoke("varlo_signin_share", ticket="shared-ticket-0123456789"),
            invoke("varlo_signin_state"),
            invoke("varlo_signin_forget_here"),
        ]

        # An extra window on the panel host.
        battle = PageAgent(p, "battle")
        p.page(BATTLE, agent_page("battle"))
        self.assertEqual(self.panel.call("varlo_open_window",
                                         {"url": BATTLE, "label": "varlo-battle-1"}),
                         {"ok": None})
        self.assertEqual(battle.wait_hello()["href"], BATTLE)
        self.assertTrue(self.shell.has_window("varlo-battle-1"))
        results = battle.run(own_only + [["invoke", "varlo_signin_mint", {}]])
        self.assertEqual(results[:4], [{"err": "no"}] * 4)
        self.assertIn("missing required key access", results[4]["err"])

        # "main" itself on a sibling host of the platform.
        sibling = PageAgent(p, "sibling")
        p.page(SIBLING, agent_page("sibling"))
        self.panel.post([["eval", "setTimeout(function () { location.href = %s; }, 50)"
                          % json.dumps(SIBLING)]])
        self.assertEqual(sibling.wait_hello()["href"], SIBLING)
        self.assertEqual(sibling.run(own_only), [{"err": "no"}] * 4)

        # Nothing of it reached the keyring, the platform or the log.
        self.assertEqual(self.record()["user_id"], "user-7")
        self.assertEqual([r for r in p.requests() if r["method"] == "POST"], [])
        self.assertEqual(self.log("mint") + self.log("adopt") + self.log("forget"), [])
        self.assertIsNone(read_stamp(self.dir))

        # Forgetting everywhere is for every granted page (the watch then
        # takes "main" back to its start address).
        self.assertEqual(battle.call("varlo_signin_forget"), {"ok": True})
        self.assertIsNone(keyring_lookup())
        self.assertEqual(battle.call("varlo_signin_forget"), {"ok": False})
        self.assertEqual(self.panel.wait_hello(2)["href"], PANEL)
        self.assertEqual(self.log("forget: "), ["forget: record removed", "forget: no record"])

    def test_busy_while_another_process_holds_the_lock(self):
        record = shared_record("user-7", "stored-refresh-token-0001")
        keyring_store(record)
        lock = make_foreign_lock(self.dir)
        self.panel.run([["eval", "document.cookie = 'vl_session=1; path=/; max-age=3600'"]])
        results = self.panel.run([["eval", """Promise.all([
            ["varlo_signin_mint", {access: "access-1"}],
            ["varlo_signin_share", {ticket: "shared-ticket-0123456789"}],
            ["varlo_signin_forget", {}],
            ["varlo_signin_forget_here", {}],
          ].map(function (c) {
            return window.__VARLO_IPC__.invoke(c[0], c[1]).then(
              function (v) { return {ok: v}; }, function (e) { return {err: e}; });
          }))"""], ["eval", "document.cookie"]], timeout=60)
        self.assertEqual(results[0], {"ok": [{"err": "busy"}] * 4})
        self.assertEqual(results[1], {"ok": "vl_session=1"})
        self.assertEqual(sorted(self.log("")), sorted(
            ["start: own sign-in (no-record)", "mint: busy", "adopt: busy", "forget: busy",
             "forget: busy"]))
        self.assertEqual(keyring_lookup(), record)
        self.assertEqual([r for r in self.platform.requests() if r["method"] == "POST"], [])
        self.assertIsNone(read_stamp(self.dir))
        self.assertTrue(os.path.exists(lock))
        self.assertEqual(len(self.panel.hellos()), 1, "the page stays")


if __name__ == "__main__":
    unittest.main()
