#include <gtest/gtest.h>

#include <string>

#include "platform/acl/grants.h"
#include "platform/acl/patterns.h"
#include "platform/url/url.h"

namespace varlo::acl {
namespace {

url::Url parsed(std::string_view text) {
  auto u = url::parse_url(text);
  EXPECT_TRUE(u.ok()) << text;
  return u.ok() ? std::move(u).value() : url::Url{};
}

TEST(LabelPattern, StarMatchesAnyRunEverythingElseIsLiteral) {
  struct Case {
    std::string_view pattern, label;
    bool match;
  };
  const Case cases[] = {
      {"main", "main", true},
      {"main", "Main", false},
      {"main", "main2", false},
      {"main", "", false},
      {"varlo-battle-*", "varlo-battle-", true},
      {"varlo-battle-*", "varlo-battle-7", true},
      {"varlo-battle-*", "varlo-battle", false},
      {"varlo-battle-*", "x-varlo-battle-1", false},
      {"*", "", true},
      {"a*b*c", "abc", true},
      {"a*b*c", "aXXbYYc", true},
      {"a*b*c", "acb", false},
      {"ab*ba", "aba", false},  // prefix and suffix may not share characters
      {"*-*", "-", true},
      {"a?c", "abc", false},  // no other wildcard
      {"a?c", "a?c", true},
  };
  for (const Case& c : cases) {
    auto p = compile_label_pattern(c.pattern);
    ASSERT_TRUE(p.ok());
    EXPECT_EQ(label_matches(*p, c.label), c.match) << c.pattern << " / " << c.label;
  }
  EXPECT_FALSE(compile_label_pattern("").ok());
}

TEST(OriginPattern, RejectsWhatItCannotMatchFaithfully) {
  for (const char* bad :
       {"app.varlo.example", "://app.varlo.example", "https://", "https://:443",
        "https://user@app.varlo.example", "https://app.varlo.example/app",
        "https://app.varlo.example?x", "https://app.varlo.example#x", "https://*.varlo.example/*",
        "https://app.varlo.example:*", "https://app.varlo.example:99999",
        "https://exa mple.example", "https://*.bücher.example", "https://*.varlo%2Eexample",
        // A backslash ends a special authority as "/" does: these name a path.
        "https://app.varlo.example\\x", "https://app.varlo.example\\", "wss://*.varlo.example\\a",
        "https://app.varlo.example:443\\x",
        // An opaque host may not hold one at all.
        "foo://app\\x"}) {
    auto p = compile_origin_pattern(bad);
    EXPECT_FALSE(p.ok()) << bad;
    if (!p.ok()) {
      EXPECT_EQ(p.error().rfind("origin pattern \"", 0), 0u) << p.error();
    }
  }
}

TEST(OriginPattern, ComparesParsedHostsSchemesAndPorts) {
  struct Case {
    std::string_view pattern, page;
    bool match;
  };
  const Case cases[] = {
      {"https://app.varlo.example", "https://app.varlo.example/app/x?y=1#z", true},
      {"https://app.varlo.example/", "https://app.varlo.example", true},
      {"HTTPS://App.Varlo.EXAMPLE", "https://APP.varlo.example/", true},
      {"https://app.varlo.example", "https://app.varlo.example:443/", true},
      {"https://app.varlo.example", "https://app.varlo.example:8443/", false},
      {"https://app.varlo.example", "http://app.varlo.example/", false},
      {"https://app.varlo.example", "wss://app.varlo.example/", false},
      {"https://app.varlo.example:443", "https://app.varlo.example/", true},
      {"https://app.varlo.example:8443", "https://app.varlo.example:8443/", true},
      {"https://app.varlo.example:8443", "https://app.varlo.example/", false},
      {"https://app.varlo.example", "https://app.varlo.example./", false},
      {"https://bücher.example", "https://xn--bcher-kva.example/", true},
      {"https://127.0.0.1", "https://0x7f.0.0.1/", true},
      {"https://*.varlo.example", "https://a.varlo.example/", true},
      {"https://*.varlo.example", "https://a.b.c.varlo.example/", true},
      {"https://*.varlo.example", "https://varlo.example/", false},
      {"https://*.varlo.example", "https://evilvarlo.example/", false},
      {"https://*.varlo.example", "https://varlo.example.evil.example/", false},
      {"https://*.varlo.example", "https://A.VARLO.example/", true},
      {"https://*.Varlo.Example", "https://a.varlo.example/", true},
      // Other schemes have opaque hosts, which keep their case in the parser.
      {"foo://A", "foo://A/", true},
      {"foo://A", "foo://a/", false},
      {"foo://a", "foo://A/", false},
      {"FOO://Host:7", "foo://Host:7/x", true},
      {"foo://*.Example", "foo://x.Example/", true},
      {"foo://*.Example", "foo://x.example/", false},
  };
  for (const Case& c : cases) {
    auto p = compile_origin_pattern(c.pattern);
    ASSERT_TRUE(p.ok()) << c.pattern << ": " << p.error();
    EXPECT_EQ(origin_matches(*p, parsed(c.page)), c.match) << c.pattern << " / " << c.page;
  }
}

TEST(GrantAllows, NeedsPageAndLabelOfOneGrantAndNoMatchingDenial) {
  auto label = [](std::string_view t) { return compile_label_pattern(t).value(); };
  auto origin = [](std::string_view t) { return compile_origin_pattern(t).value(); };
  GrantTable table;
  table.allowed["x"] = {
      {AppLocalPages{}, {label("main")}, {}},
      {origin("https://app.varlo.example"), {label("private-*")}, {}},
      {origin("https://*.varlo.example"), {}, {label("tool")}},
  };
  table.allowed["y"] = {{AppLocalPages{}, {label("*")}, {}}};
  table.denied["y"] = {{AppLocalPages{}, {label("splash")}, {}}};

  const CallerPage local = AppLocalPage{};
  const CallerPage app = parsed("https://app.varlo.example/app/wendrel");
  const CallerPage sub = parsed("https://x.varlo.example/");
  EXPECT_TRUE(grant_allows(table, "x", "main", local));
  EXPECT_FALSE(grant_allows(table, "x", "private-1", local));  // that grant is for the origin
  EXPECT_TRUE(grant_allows(table, "x", "private-1", app));
  EXPECT_FALSE(grant_allows(table, "x", "main", app));
  EXPECT_TRUE(grant_allows(table, "x", "tool", sub));  // a web view's label is its window's
  EXPECT_FALSE(grant_allows(table, "x", "tool", local));
  EXPECT_FALSE(grant_allows(table, "z", "main", local));
  EXPECT_FALSE(grant_allows(table, "", "main", local));
  EXPECT_TRUE(grant_allows(table, "y", "main", local));
  EXPECT_FALSE(grant_allows(table, "y", "splash", local));
  EXPECT_FALSE(grant_allows(table, "y", "main", app));  // no grant for the origin
}

TEST(GrantAllows, RefusalText) {
  EXPECT_EQ(refusal_text("varlo_gate_open"), "Command varlo_gate_open not allowed by ACL");
}

}  // namespace
}  // namespace varlo::acl
