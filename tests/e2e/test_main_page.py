"""The main window's page globals as the panel page sees them: the given start
address and the page language, read by a page of the platform stand-in that
reports them."""

import unittest

from platform import PlatformServer, PlatformTestCase
from shell import Shell

PANEL = "https://app.varlo.test/app/wendrel?standalone=1&sv=1.0.0.11"

PANEL_PAGE = """<!doctype html><html><body><script>
fetch("/__report", {method: "POST", headers: {"content-type": "application/json"},
  body: JSON.stringify({
    panel: window.__VL_PANEL_URL, boot: window.__VL_BOOT_LANG,
    types: [typeof window.__VL_PANEL_URL, typeof window.__VL_BOOT_LANG],
    path: location.pathname, x: new URLSearchParams(location.search).get("x")})});
</script></body></html>"""

LOCALE_VARS = ("LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG")


class MainPageGlobalsTest(PlatformTestCase):
    def report_of_run(self, args=(), **locale):
        """What the panel page reports in one run of the shell."""
        self.platform.reset()
        self.platform.page(PANEL, PANEL_PAGE)
        env = {k: None for k in LOCALE_VARS}
        env.update(locale)
        env.update(self.platform.env())
        with Shell(args=args, env=env) as shell:
            shell.window("main")
            report = self.platform.wait_reports(1, timeout=20)[0]
        self.assertEqual(report["types"], ["string", "string"])
        return report

    def test_boot_language_from_the_locale_variables(self):
        cases = [
            ({"LC_ALL": "C", "LANG": "fa_IR.UTF-8"}, "fa"),
            ({"LC_MESSAGES": "de_DE.UTF-8", "LANG": "fa_IR.UTF-8"}, "de"),
            ({"LC_ALL": "en-US", "LC_MESSAGES": "de_DE", "LANG": "fa_IR"}, "en"),
            ({"LANG": "EN@euro"}, "en"),
            ({"LANG": "POSIX"}, ""),
            # LANGUAGE chooses the title, never the page language.
            ({"LANGUAGE": "fa"}, ""),
        ]
        for locale, expected in cases:
            with self.subTest(**locale):
                report = self.report_of_run(**locale)
                self.assertEqual(report["boot"], expected)
                self.assertEqual(report["panel"], PANEL)

    def test_given_start_address_with_quotes_and_backslashes_reaches_the_page_as_typed(self):
        given = ("https://app.varlo.test/app/wendrel?q=\"&x=a\\b"
                 "&s='&t=\tend&z=e\u0301\u200c\u00a0")
        report = self.report_of_run(args=[given], LANG="en_US.UTF-8")
        self.assertEqual(report["panel"], given)
        self.assertEqual(report["boot"], "en")
        # The main window opened the given address itself.
        self.assertEqual(report["path"], "/app/wendrel")
        self.assertEqual(report["x"], "a\\b")

    def test_the_app_local_root_cannot_be_asked_for_from_the_command_line(self):
        report = self.report_of_run(args=["varlo-app://localhost/index.html"],
                                    LANG="en_US.UTF-8")
        self.assertEqual(report["panel"], PANEL)
        self.assertEqual(report["path"], "/app/wendrel")

if __name__ == "__main__":
    unittest.main()
