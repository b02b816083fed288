#include "platform/text/text.h"

#include <glib.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace varlo::text {
namespace {

using namespace std::string_literals;

TEST(TextTest, Utf8Validity) {
  struct Case {
    std::string in;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"", true},
      {"plain ascii", true},
      {"فارسی", true},
      {"\xF0\x9F\x98\x80", true},   // U+1F600
      {"\xF4\x8F\xBF\xBF", true},   // U+10FFFF
      {"a\0b"s, true},              // NUL is a character
      {"\xC3", false},              // truncated
      {"\xC0\x80", false},          // overlong NUL
      {"\xE0\x80\xAF", false},      // overlong '/'
      {"\xED\xA0\x80", false},      // surrogate U+D800
      {"\xF4\x90\x80\x80", false},  // above U+10FFFF
      {"\x80", false},              // lone continuation byte
      {"ok\xFF", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_utf8(c.in), c.valid) << testing::PrintToString(c.in);
}

TEST(TextTest, TrimWhiteSpace) {
  struct Case {
    std::string in, out;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"   ", ""},
      {"  fa_IR  ", "fa_IR"},
      {"\n\t fa \r\n", "fa"},
      {"\xC2\xA0"
       "fa"
       "\xC2\xA0",
       "fa"},  // U+00A0
      {"\xE3\x80\x80"
       "fa"
       "\xE3\x80\x80",
       "fa"},                                  // U+3000
      {"\xE2\x80\xA8x y\xE2\x80\xA9", "x y"},  // U+2028, U+2029
      {"\xC2\x85"
       "a\x0B\x0C",
       "a"},  // U+0085, VT, FF
      {"\xE2\x80\x8B"
       "a",
       "\xE2\x80\x8B"
       "a"},  // U+200B is not White_Space
      {"\xEF\xBB\xBF"
       "a",
       "\xEF\xBB\xBF"
       "a"},                 // nor U+FEFF
      {" \xFF ", "\xFF"},    // a bad byte is kept
      {"\xC2 a", "\xC2 a"},  // a truncated sequence too
      {"a\0 "s, "a\0"s},     // NUL is not white space
  };
  for (const auto& c : cases) {
    EXPECT_EQ(std::string(trim_white_space(c.in)), c.out) << testing::PrintToString(c.in);
  }
}

TEST(TextTest, LowerCase) {
  struct Case {
    std::string in, full, ascii;
  };
  const std::vector<Case> cases = {
      {"", "", ""},
      {"FA-IR", "fa-ir", "fa-ir"},
      {"En_US.UTF-8", "en_us.utf-8", "en_us.utf-8"},
      {"\xC4\xB0", "i\xCC\x87", "\xC4\xB0"},                         // İ: i + U+0307
      {"\xC3\x84\xC3\x96", "\xC3\xA4\xC3\xB6", "\xC3\x84\xC3\x96"},  // ÄÖ
      {"\xCE\xA3\xCE\x91", "\xCF\x83\xCE\xB1", "\xCE\xA3\xCE\x91"},  // ΣΑ
      {"\xD9\x81\xD8\xA7", "\xD9\x81\xD8\xA7", "\xD9\x81\xD8\xA7"},  // Persian letters
      {"A\xFF"
       "B",
       "a\xEF\xBF\xBD"
       "b",
       "a\xFF"
       "b"},  // bad byte: U+FFFD in full mapping
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_lower_full(c.in), c.full) << testing::PrintToString(c.in);
    EXPECT_EQ(ascii_lower(c.in), c.ascii) << testing::PrintToString(c.in);
  }
  // Final sigma may come out as σ or ς: both are a lower-case sigma.
  const std::string sigma = to_lower_full("\xCE\x9F\xCE\xA3");  // ΟΣ
  EXPECT_TRUE(sigma == "\xCE\xBF\xCF\x83" || sigma == "\xCE\xBF\xCF\x82") << sigma;
}

TEST(TextTest, ValidUtf8) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"plain", "plain"},
      {"\xD9\x88\xD8\xA7", "\xD9\x88\xD8\xA7"},
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"\xE2\x82", "\xEF\xBF\xBD"},              // a cut three-byte form is one unit
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // overlong: two units
      {"\xED\xA0\x80x", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDx"},  // a surrogate
      {"\xE0\x80\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},    // no well-formed prefix
      {"x\xF0\x9F\x98", "x\xEF\xBF\xBD"},  // a cut four-byte form is one unit
      {"/tmp/فارسی.deb", "/tmp/فارسی.deb"},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(to_valid_utf8(in), out) << testing::PrintToString(in);
    EXPECT_TRUE(is_utf8(to_valid_utf8(in)));
  }
}

TEST(TextTest, ScalarCuts) {
  struct Case {
    std::string in;
    std::size_t count;
    std::size_t n;
    std::string cut;
  };
  const std::string fa = "\xD9\x81\xD8\xA7";  // two 2-byte letters
  const std::vector<Case> cases = {
      {"", 0, 3, ""},
      {"abc", 3, 0, ""},
      {"abc", 3, 2, "ab"},
      {"abc", 3, 10, "abc"},
      {"a" + fa, 3, 2, "a\xD9\x81"},  // cut right after a 2-byte letter
      {"ab" + fa, 4, 3, "ab\xD9\x81"},
      {fa, 2, 1, "\xD9\x81"},
      {"\xF0\x9F\x98\x80x", 2, 1, "\xF0\x9F\x98\x80"},  // one scalar, two UTF-16 units
      {"a\xFF"
       "b",
       3, 2, "a\xFF"},  // a bad byte counts as one
      {"\xE2\x82"
       "z",
       2, 1, "\xE2\x82"},  // so does a truncated sequence
  };
  for (const auto& c : cases) {
    EXPECT_EQ(count_scalars(c.in), c.count) << testing::PrintToString(c.in);
    EXPECT_EQ(std::string(first_scalars(c.in, c.n)), c.cut) << testing::PrintToString(c.in);
  }
}

TEST(TextTest, ScriptStringLiteral) {
  struct Case {
    std::string in, out;
  };
  const std::vector<Case> cases = {
      {"", R"("")"},
      {"https://app.varlo.example/x?a=1", R"("https://app.varlo.example/x?a=1")"},
      {R"(a\b)", R"("a\\b")"},
      {R"(say "hi")", R"("say \"hi\"")"},
      {"a\0b"s, R"("a\0b")"},
      {"\0"s, R"("\0")"},
      {"\0"
       "7"s,
       R"("\u{0}7")"},  // not "\07", a legacy octal escape
      {"\t\r\n", R"("\t\r\n")"},
      {"e\xCC\x81", R"("e\u{301}")"},     // U+0301, Grapheme_Extend
      {"\xE2\x80\x8C", R"("\u{200c}")"},  // U+200C ZWNJ (Cf, Grapheme_Extend)
      {"a\xC2\xA0"
       "b",
       R"("a\u{a0}b")"},                                      // U+00A0, Zs
      {"\xE3\x80\x80", R"("\u{3000}")"},                      // U+3000, Zs
      {"\xE2\x80\xA8\xE2\x80\xA9", R"("\u{2028}\u{2029}")"},  // Zl, Zp
      {"\xEF\xBB\xBF", R"("\u{feff}")"},                      // Cf
      {"\x01\x1F\x7F", R"("\u{1}\u{1f}\u{7f}")"},             // other Cc
      {"\xC2\x85", R"("\u{85}")"},
      {"\xEE\x80\x80", R"("\u{e000}")"},       // Co
      {"\xF3\xB0\x80\x80", R"("\u{f0000}")"},  // Co, plane 15
      {"\xCD\xB8", R"("\u{378}")"},            // Cn (unassigned)
      {"\xD9\x81\xD8\xA7\xD8\xB1\xD8\xB3\xDB\x8C",
       "\"\xD9\x81\xD8\xA7\xD8\xB1\xD8\xB3\xDB\x8C\""},  // فارسی unchanged
      {"it's a b", R"("it's a b")"},
      {"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},  // printable astral character
      {"a\xFF"
       "b",
       R"("a\u{fffd}b")"},  // each bad subsequence is one U+FFFD
      {"\xE2\x82", R"("\u{fffd}")"},
      {"\xED\xA0\x80", R"("\u{fffd}\u{fffd}\u{fffd}")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(script_string_literal(c.in), c.out) << testing::PrintToString(c.in);
  }
}

// The quoted text is evaluated by Node.js in strict mode and must give the input
// back (invalid UTF-8 comes back as U+FFFD).
TEST(TextTest, ScriptStringLiteralEvaluatesBack) {
  g_autofree char* node = g_find_program_in_path("node");
  if (node == nullptr) GTEST_SKIP() << "node is not installed";

  struct Case {
    std::string in, expect;
  };
  const std::vector<Case> cases = {
      {"https://app.varlo.example/app/wendrel?standalone=1&sv=1.0.0.11", ""},
      {R"(\"\\'</script>)", ""},
      {"\0"
       "1\0"
       "9\0"s,
       ""},
      {"\t\r\n\x0B\x0C\x01\x7F", ""},
      {"e\xCC\x81 \xE2\x80\x8C\xE2\x80\x8D\xC2\xA0\xE2\x80\xA8\xE2\x80\xA9\xEF\xBB\xBF", ""},
      {"\xD9\x81\xD8\xA7\xD8\xB1\xD8\xB3\xDB\x8C \xF0\x9F\x98\x80 \xEE\x80\x80", ""},
      {"${x}`\\u{41}", ""},
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
  };
  std::string script = "'use strict';\nconst out = [];\n";
  for (const auto& c : cases) {
    script +=
        "out.push(Buffer.from(" + script_string_literal(c.in) + ", 'utf8').toString('hex'));\n";
  }
  script += "process.stdout.write(out.join('\\n'));\n";

  g_autofree char* path = nullptr;
  g_autoptr(GError) error = nullptr;
  const int fd = g_file_open_tmp("text_test-XXXXXX.js", &path, &error);
  ASSERT_GE(fd, 0) << error->message;
  close(fd);
  ASSERT_TRUE(g_file_set_contents(path, script.c_str(), static_cast<gssize>(script.size()), &error))
      << error->message;

  char* argv[] = {node, path, nullptr};
  g_autofree char* out = nullptr;
  g_autofree char* err = nullptr;
  int wait_status = 0;
  const gboolean spawned = g_spawn_sync(nullptr, argv, nullptr, G_SPAWN_DEFAULT, nullptr, nullptr,
                                        &out, &err, &wait_status, &error);
  g_unlink(path);
  ASSERT_TRUE(spawned) << error->message;
  ASSERT_TRUE(g_spawn_check_wait_status(wait_status, nullptr)) << err << "\n" << script;

  g_auto(GStrv) lines = g_strsplit(out, "\n", -1);
  ASSERT_EQ(g_strv_length(lines), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::string& expect = cases[i].expect.empty() ? cases[i].in : cases[i].expect;
    std::string hex;
    for (unsigned char ch : expect) {
      static constexpr char kHex[] = "0123456789abcdef";
      hex += kHex[ch >> 4];
      hex += kHex[ch & 0xF];
    }
    EXPECT_EQ(lines[i], hex) << testing::PrintToString(cases[i].in);
  }
}

}  // namespace
}  // namespace varlo::text
