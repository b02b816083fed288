/*
 * Checks how the process environment and the program arguments decide the window title, the page
 * language, the start address and the engine variables. The locale cases pass through one helper
 * that sets or unsets all four variables before the function under test is called, so a case
 * inherits nothing from the one before it or from the calling shell. Each function must therefore
 * answer from the environment as it stands at the call. Changes to the environment are
 * process-wide and are not put back.
 */
#include "src/main/locale.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "src/main/engine_switches.h"
#include "src/main/page_language.h"
#include "src/main/setup.h"
#include "src/main/start_address.h"

namespace varlo::app {
namespace {

// Sets the four locale variables for one case; nullopt unsets.
struct LocaleEnv {
  std::optional<std::string> language, lc_all, lc_messages, lang;
};

// An empty string and nullopt differ here: the first leaves the variable present with no text, the
// second removes it.
void apply(const LocaleEnv& e) {
  auto set = [](const char* name, const std::optional<std::string>& v) {
    if (v) {
      // The 1 makes setenv replace a value left by an earlier case; with 0 the old one would stay.
      setenv(name, v->c_str(), 1);
    } else {
      unsetenv(name);
    }
  };
  set("LANGUAGE", e.language);
  set("LC_ALL", e.lc_all);
  set("LC_MESSAGES", e.lc_messages);
  set("LANG", e.lang);
}

// LANGUAGE counts only beside a real locale: "fa" gives the Persian title with LANG=fa-like or
// en_US values, but not with C, POSIX or nothing set. Its first non-blank piece decides, so " :
// :fa" is Persian while "en:fa" is Latin even under LANG=fa_IR. A blank LC_ALL falls through to
// LANG.
TEST(LocalizedTitle, FollowsTheLocaleVariables) {
  const std::string fa(kTitlePersian), en(kTitleLatin);
  struct Case {
    LocaleEnv env;
    std::string title;
  } cases[] = {
      {{{}, {}, {}, "fa_IR.UTF-8"}, fa},
      {{{}, {}, {}, "FA-ir"}, fa},
      {{{}, {}, {}, "fa_AF"}, fa},
      {{{}, {}, {}, "prs_AF"}, fa},
      {{{}, {}, {}, "far"}, en},
      {{{}, {}, {}, "fa:IR"}, en},
      {{"fa:en", {}, {}, "en_US.UTF-8"}, fa},
      {{"en:fa", {}, {}, "fa_IR.UTF-8"}, en},
      {{" : :fa", {}, {}, "en_US"}, fa},
      {{"fa", {}, {}, "C.UTF-8"}, en},
      {{"fa", {}, {}, "C"}, en},
      {{"fa", {}, {}, "POSIX"}, en},
      {{"fa", {}, {}, {}}, en},
      {{"fa", " ", "", "  "}, en},
      {{{}, " \t", {}, "fa"}, fa},
      {{":", {}, {}, "pes"}, fa},  // every LANGUAGE piece empty: the locale decides
      {{{}, "en_US", {}, "fa_IR"}, en},
      {{{}, {}, {}, std::string("fa\xff")}, en},  // not UTF-8: absent
      {{}, en},
  };
  for (const auto& c : cases) {
    apply(c.env);
    EXPECT_EQ(localized_title(), c.title) << "LANGUAGE=" << c.env.language.value_or("<unset>")
                                          << " LC_ALL=" << c.env.lc_all.value_or("<unset>")
                                          << " LANG=" << c.env.lang.value_or("<unset>");
  }
}

// Unlike the title, an unsuitable value does not end the search. The language part is cut at its
// separator and lower-cased, so "EN@euro" gives "en"; if no variable yields two bytes, the result
// is empty.
TEST(PageLanguage, FirstTwoByteLanguageOfTheLocaleVariables) {
  struct Case {
    LocaleEnv env;
    std::string language;
  } cases[] = {
      {{{}, "C", {}, "fa_IR.UTF-8"}, "fa"},  // the one-byte "c" is passed over
      {{{}, "en-US", {}, {}}, "en"},
      {{{}, {}, {}, "EN@euro"}, "en"},
      {{{}, "", {}, "de_DE"}, "de"},
      {{{}, {}, {}, "POSIX"}, ""},
      {{"fa", {}, {}, {}}, ""},  // LANGUAGE is not consulted here
      {{{}, {}, "pt_BR", "fa"}, "pt"},
      {{{}, {}, {}, "ÅB_x"}, ""},  // two characters but four bytes once lower-cased
      {{{}, std::string("f\xe1"), {}, "ar_EG"}, "ar"},  // not UTF-8: passed over
      {{}, ""},
  };
  for (const auto& c : cases) {
    apply(c.env);
    EXPECT_EQ(page_language(), c.language) << "LC_ALL=" << c.env.lc_all.value_or("<unset>")
                                           << " LANG=" << c.env.lang.value_or("<unset>");
  }
}

// Quotes and backslashes gain a backslash, so a value cannot end its script literal early: "x\y
// after a quote arrives in the page unchanged.
TEST(PageScripts, GlobalsAreQuotedLiterals) {
  EXPECT_EQ(splash_page_script(""), "window.__VL_LANG=\"\";");
  EXPECT_EQ(main_page_globals("https://a/\"x\\y", "fa"),
            "window.__VL_PANEL_URL=\"https://a/\\\"x\\\\y\";\nwindow.__VL_BOOT_LANG=\"fa\";\n");
}

// Outer blanks and case are ignored, and the code ends at "_", "-", "." or "@". A colon is no
// separator here, so "fa:IR" fails as a whole.
TEST(IsPersianLocale, LanguagePartOnly) {
  for (const char* yes : {"fa", "FA", " fa_IR ", "fas", "per.UTF-8", "pes@x", "prs-AF"}) {
    EXPECT_TRUE(is_persian_locale(yes)) << yes;
  }
  for (const char* no : {"", "  ", "far", "f", "en", "ar_IR", "fa:IR"}) {
    EXPECT_FALSE(is_persian_locale(no)) << no;
  }
}

// Just the first argument after the program name is considered, and an accepted one is returned
// unchanged, capitals included. The host must match in full, so a longer name that merely contains
// it falls back to the panel address.
TEST(StartAddress, OnlyHttpsOnThePanelHostIsTaken) {
  const std::string panel = default_panel_url();
  ASSERT_TRUE(panel.ends_with("/app/wendrel?standalone=1&sv=1.0.0.11"));
  const std::string host = "app.varlo.example";  // the real edition's host
  struct Case {
    std::vector<std::string> args;
    std::string want;
  } cases[] = {
      {{"prog"}, panel},
      {{"prog", "https://" + host + ":8443/x?y#z"}, "https://" + host + ":8443/x?y#z"},
      {{"prog", "HTTPS://APP.Varlo.Example/app/other"}, "HTTPS://APP.Varlo.Example/app/other"},
      {{"prog", "https://user:pw@" + host + "/"}, "https://user:pw@" + host + "/"},
      {{"prog", "http://" + host + "/"}, panel},
      {{"prog", "https://evil.example/"}, panel},
      {{"prog", "https://x" + host + "/"}, panel},
      {{"prog", "https://" + host + ".evil.example/"}, panel},
      {{"prog", "/tmp/file.html"}, panel},
      {{"prog", "word"}, panel},
      {{"prog", "--VARLO-SIGNOUT"}, panel},
      {{"prog", "--varlo-signout=1"}, panel},
      {{"prog", "x", "https://" + host + "/"}, panel},
      {{"prog", "https://" + host + "/\xff"}, panel},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(choose_start_address(c.args), c.want) << c.args.back();
  }
}

TEST(EngineSwitches, OnlyAbsentVariablesAreSet) {
  // Presence decides, not content: an empty value counts as set and must survive.
  setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "", 1);
  unsetenv("WEBKIT_DISABLE_COMPOSITING_MODE");
  set_engine_switches();
  EXPECT_STREQ(std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER"), "");
  EXPECT_STREQ(std::getenv("WEBKIT_DISABLE_COMPOSITING_MODE"), "1");

  setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "0", 1);
  setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "\xfe\xff", 1);
  set_engine_switches();
  EXPECT_STREQ(std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER"), "0");
  EXPECT_STREQ(std::getenv("WEBKIT_DISABLE_COMPOSITING_MODE"), "\xfe\xff");
}

}  // namespace
}  // namespace varlo::app
