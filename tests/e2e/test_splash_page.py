"""The app-local pages inside the web view, read with the probe: the splash
page's texts, direction and language for each page language the shell can
hand it, its icon and font, and the app-local root page."""

import json
import os
import subprocess
import unittest

PROBE = os.environ.get("VARLO_E2E_PROBE", "")

PERSIAN = {"lang": "fa", "dir": "rtl", "h1": "وندرلیا", "small": "زیستبوم وارلو",
           "title": "وندرلیا"}

# What the splash page shows, read once its own script has run.
SPLASH_STATE = """({
  lang: document.documentElement.lang,
  dir: document.documentElement.dir,
  h1: document.getElementById("n").textContent,
  small: document.getElementById("e").textContent,
  title: document.title,
  spacing: getComputedStyle(document.querySelector("h1")).letterSpacing,
  navigator: navigator.language
})"""


def probe(page, expression, scripts=(), languages=None):
    command = [PROBE]
    for s in scripts:
        command += ["--script", s]
    if languages:
        command += ["--languages", languages]
    command += [page, expression]
    run = subprocess.run(command, capture_output=True, text=True, timeout=60)
    if run.returncode != 0:
        raise AssertionError("probe failed (%d): %s" % (run.returncode, run.stderr))
    return json.loads(run.stdout)


def latin(lang, direction):
    return {"lang": lang, "dir": direction, "h1": "Wendrelia", "small": "Varlo",
            "title": "Wendrelia"}


class SplashPageTest(unittest.TestCase):
    def test_texts_direction_and_language_by_page_language(self):
        # (page language given by the shell, browser language, expected page)
        cases = [
            ("fa", "en-US", PERSIAN),
            ("", "fa-IR", PERSIAN),
            ("en", "fa-IR", latin("en", "ltr")),
            ("ar", "en-US", latin("ar", "rtl")),
            ("EN", "fa-IR", latin("en", "ltr")),
            ("fa_AF", "en-US", PERSIAN),
            ("", "de-DE", latin("de", "ltr")),
        ]
        for language, browser, expected in cases:
            with self.subTest(language=language, browser=browser):
                script = "window.__VL_LANG=%s;" % json.dumps(language)
                state = probe("splash.html", SPLASH_STATE, [script], browser)
                self.assertEqual(state.pop("navigator"), browser)
                spacing = state.pop("spacing")
                self.assertEqual(state, expected)
                # Latin headings left to right are spaced by .01em of 34px.
                if expected["dir"] == "ltr":
                    self.assertEqual(spacing, "0.34px")
                else:
                    self.assertIn(spacing, ("normal", "0px"))

    def test_icon_and_font_load_from_beside_the_page(self):
        state = probe("splash.html", """(async () => {
          await document.fonts.ready;
          const img = document.querySelector("img.mark");
          return {icon: [img.complete, img.naturalWidth, img.naturalHeight],
                  fonts: [...document.fonts].map(f => [f.family, f.status]),
                  rendered: document.fonts.check("800 34px Vazirmatn", "وندرلیا")};
        })()""", ['window.__VL_LANG="fa";'])
        self.assertEqual(state["icon"], [True, 256, 256])
        self.assertEqual(state["fonts"], [["Vazirmatn", "loaded"]])
        self.assertTrue(state["rendered"])

    def test_the_app_local_root_serves_the_empty_page(self):
        expression = """({href: location.href, elements: document.body.children.length,
                          text: document.body.textContent.trim()})"""
        for page, address in (("", "varlo-app://localhost/"),
                              ("index.html", "varlo-app://localhost/index.html")):
            with self.subTest(page=page):
                self.assertEqual(probe(page, expression),
                                 {"href": address, "elements": 0, "text": ""})


if __name__ == "__main__":
    unittest.main()
