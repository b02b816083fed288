/*
 * Checks the URL parser in three ways: against JSON conformance data, against written tables of
 * addresses, and against generated inputs. The conformance tests parse each case and turn
 * disagreement into text or a flag, and a short list names the inputs that are expected to differ.
 * A listed input that starts to agree fails its test, so the lists cannot go stale. The table
 * tests compare fields and serialisation, and the generated test requires that a serialised URL
 * parses back to itself.
 */
#include "platform/url/url.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace varlo::url {
namespace {

using nlohmann::json;

// The path is built from VARLO_SOURCE_DIR, so the working directory does not matter. EXPECT_TRUE
// only records a file that cannot be opened; json::parse then throws on the failed stream, which
// ends the test.
json load_data(const std::string& name) {
  std::ifstream f(std::string(VARLO_SOURCE_DIR) + "/tests/data/url/" + name);
  EXPECT_TRUE(f.good()) << "cannot open " << name;
  return json::parse(f);
}

// The URL interface's getters, as the conformance data states them.
std::string port_text(const Url& u) { return u.port ? std::to_string(*u.port) : ""; }
std::string search_text(const Url& u) { return u.query && !u.query->empty() ? "?" + *u.query : ""; }
std::string hash_text(const Url& u) {
  return u.fragment && !u.fragment->empty() ? "#" + *u.fragment : "";
}
// The port shows up here only when it is not the scheme's default, since parse_url leaves the
// default port unset.
std::string host_text(const Url& u) { return u.hostname() + (u.port ? ":" + port_text(u) : ""); }

// Compares one parse with a case of urltestdata.json; gives the differences.
std::string mismatches(const json& c, const Result<Url>& parsed) {
  // A case without a "failure" key is expected to parse. For an expected failure nothing but the
  // failure itself is compared, and an empty result means agreement.
  const bool expect_failure = c.value("failure", false);
  if (expect_failure) return parsed ? "parsed as " + parsed->href() : "";
  if (!parsed) return "failed: " + parsed.error();
  const Url& u = *parsed;
  std::string out;
  // A key the case does not have is skipped rather than taken as empty. Differences are appended,
  // so one report shows every field that is off and not just the first.
  const auto check = [&](const char* key, const std::string& got) {
    if (c.contains(key) && c[key].get<std::string>() != got) {
      out += std::string(key) + "=" + json(got).dump() + " (want " + c[key].dump() + ") ";
    }
  };
  check("href", u.href());
  // The scheme is stored without its colon, while the data's "protocol" includes it.
  check("protocol", u.scheme + ":");
  check("username", u.username);
  check("password", u.password);
  check("host", host_text(u));
  check("hostname", u.hostname());
  check("port", port_text(u));
  check("pathname", u.path);
  check("search", search_text(u));
  check("hash", hash_text(u));
  check("origin", u.origin());
  return out;
}

// Cases where this copy of the data predates a change of the standard (2025: a
// space that ends an opaque path before '?' or '#' is written "%20" instead of
// being dropped), with the result the standard and WebKit give now.
const std::map<std::string, std::string> kNewerStandard = {
    {"non-special:opaque  ?hi", "non-special:opaque %20?hi"},
    {"non-special:opaque  #hi", "non-special:opaque %20#hi"},
};

// Runs each object of the data through parse_url, with the case's base if it has one. Cases are
// counted by kind, so that the printed line shows passes against totals for absolute and relative
// inputs.
TEST(UrlConformance, UrlTestData) {
  const json data = load_data("urltestdata.json");
  int absolute = 0, absolute_pass = 0, relative = 0, relative_pass = 0, newer = 0;
  for (const auto& c : data) {
    if (!c.is_object()) continue;  // comments
    const std::string input = c["input"].get<std::string>();
    const bool has_base = c.contains("base") && c["base"].is_string();
    // A placeholder error, because which call of parse_url fills the result depends on the base.
    Result<Url> parsed = err("not parsed");
    if (has_base) {
      // The base is held in a local for the length of the call, as parse_url takes it by pointer.
      // A base that does not parse stops the whole test, since nothing could be said about the
      // input.
      const auto base = parse_url(c["base"].get<std::string>());
      ASSERT_TRUE(base) << "base of " << json(input).dump() << ": " << base.error();
      parsed = parse_url(input, &*base);
    } else {
      parsed = parse_url(input);
    }
    const std::string diff = mismatches(c, parsed);
    (has_base ? relative : absolute)++;
    // The map is keyed by the input alone, so the has_base check keeps a relative case with the
    // same text from being taken for a listed one. Listed cases leave the loop before the pass
    // count, so absolute_pass stays below absolute by their number even when all goes well.
    if (const auto it = kNewerStandard.find(input); it != kNewerStandard.end() && !has_base) {
      ASSERT_TRUE(parsed) << input;
      EXPECT_EQ(parsed->href(), it->second);
      EXPECT_NE(diff, "") << input << ": matches the data now, take it off kNewerStandard";
      ++newer;
      continue;
    }
    EXPECT_EQ(diff, "") << "input " << json(input).dump()
                        << (has_base ? " base " + c["base"].dump() : std::string());
    if (diff.empty()) (has_base ? relative_pass : absolute_pass)++;
  }
  std::cout << "urltestdata.json: absolute " << absolute_pass << "/" << absolute << ", with base "
            << relative_pass << "/" << relative << ", " << newer
            << " absolute as the newer standard has them\n";
  // Each listed input has to turn up in the data; an entry that matches no case would make this
  // count fall short.
  EXPECT_EQ(newer, static_cast<int>(kNewerStandard.size()));
  // Lower bounds on the totals, because an empty or cut-down data file would otherwise pass
  // without having checked much.
  EXPECT_GT(absolute, 500);
  EXPECT_GT(relative, 300);
}

// Hosts where ICU 72's UTS #46 processing, which the web engine on this system
// uses as well, gives another result than the conformance data. "1.\u064A": ICU
// applies the Bidi rule to the digit label of a Bidi domain name and rejects it.
const std::vector<std::string> kIcuDifferences = {"1.\u064A"};

// Puts each input in the host position of an https URL and compares the resulting hostname with
// the expected ASCII form.
TEST(UrlConformance, ToAsciiData) {
  const json data = load_data("toascii.json");
  int total = 0, pass = 0;
  for (const auto& c : data) {
    if (!c.is_object()) continue;
    const std::string input = c["input"].get<std::string>();
    const auto parsed = parse_url("https://" + input + "/x");
    bool ok = false;
    // Used only for the failure message; the verdict comes from ok.
    std::string got = parsed ? parsed->hostname() : "failure: " + parsed.error();
    // A null output in the data means that the host has to be rejected.
    if (c["output"].is_null()) {
      ok = !parsed;
    } else {
      ok = parsed && parsed->hostname() == c["output"].get<std::string>();
    }
    // EXPECT_NE(ok, known) folds two rules into one: an unlisted input must match the data, and a
    // listed one must not. Both "matches though listed" and "differs though unlisted" fail.
    const bool known =
        std::find(kIcuDifferences.begin(), kIcuDifferences.end(), input) != kIcuDifferences.end();
    // A known difference that goes away (a newer ICU) should be taken off the list.
    EXPECT_NE(ok, known) << json(input).dump() << " want " << c["output"].dump() << " got " << got;
    ++total;
    if (ok) ++pass;
  }
  std::cout << "toascii.json: " << pass << "/" << total << "\n";
  EXPECT_GT(total, 40);
}

// Addresses the shell's host checks meet: the host text must come out as the web
// engine reads it, whatever the spelling.
TEST(UrlTest, HostsAsTheShellComparesThem) {
  struct Case {
    std::string input;
    std::string scheme;
    std::optional<std::string> host;
    std::optional<std::uint16_t> port;
    std::string href;
  };
  const std::vector<Case> cases = {
      {"HTTPS://APP.Varlo.EXAMPLE/App/Wendrel",
       "https",
       "app.varlo.example",
       {},
       "https://app.varlo.example/App/Wendrel"},
      {"https://app.varlo.example:8443/x", "https", "app.varlo.example", 8443,
       "https://app.varlo.example:8443/x"},
      {"https://app.varlo.example:443/x",
       "https",
       "app.varlo.example",
       {},
       "https://app.varlo.example/x"},
      {"https://app.varlo.example:00080/", "https", "app.varlo.example", 80,
       "https://app.varlo.example:80/"},
      {"https://APP.varlo.example.",
       "https",
       "app.varlo.example.",
       {},
       "https://app.varlo.example./"},
      {"https://b\xC3\xBC"
       "cher.example/",
       "https",
       "xn--bcher-kva.example",
       {},
       "https://xn--bcher-kva.example/"},
      {"https://\xEF\xBD\x81pp.varlo.example/",
       "https",
       "app.varlo.example",
       {},
       "https://app.varlo.example/"},  // full-width a
      {"https://%41pp%2Evarlo.example/",
       "https",
       "app.varlo.example",
       {},
       "https://app.varlo.example/"},
      {"https://a@b", "https", "b", {}, "https://a@b/"},
      {"https://evil.example@app.varlo.example/",
       "https",
       "app.varlo.example",
       {},
       "https://evil.example@app.varlo.example/"},
      {"https://app.varlo.example@evil.example/",
       "https",
       "evil.example",
       {},
       "https://app.varlo.example@evil.example/"},
      // A backslash ends the host in https URLs as a slash does.
      {"https:\\\\app.varlo.example\\x\\y",
       "https",
       "app.varlo.example",
       {},
       "https://app.varlo.example/x/y"},
      {"https://app.varlo.example\\@evil.example/",
       "https",
       "app.varlo.example",
       {},
       "https://app.varlo.example/@evil.example/"},
      {"https://evil.example\\.app.varlo.example/",
       "https",
       "evil.example",
       {},
       "https://evil.example/.app.varlo.example/"},
      // ... but not in other schemes.
      {"sc://h/a\\b", "sc", "h", {}, "sc://h/a\\b"},
      {"https:app.varlo.example/x",
       "https",
       "app.varlo.example",
       {},
       "https://app.varlo.example/x"},
      {"  https://app.varlo\t.exa\nmple/x \r\n",
       "https",
       "app.varlo.example",
       {},
       "https://app.varlo.example/x"},
      {"https://0x7f.1/", "https", "127.0.0.1", {}, "https://127.0.0.1/"},
      {"https://[0:0::1]:8443/", "https", "[::1]", 8443, "https://[::1]:8443/"},
      {"http://app.varlo.example/", "http", "app.varlo.example", {}, "http://app.varlo.example/"},
      {"javascript:alert(1)//app.varlo.example",
       "javascript",
       {},
       {},
       "javascript:alert(1)//app.varlo.example"},
      {"file:///home/u/index.html", "file", "", {}, "file:///home/u/index.html"},
      // Bad UTF-8 reads as U+FFFD.
      {"https://app.varlo.example/\xFF?\xC3",
       "https",
       "app.varlo.example",
       {},
       "https://app.varlo.example/%EF%BF%BD?%EF%BF%BD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const auto u = parse_url(c.input);
    ASSERT_TRUE(u) << u.error();
    EXPECT_EQ(u->scheme, c.scheme);
    EXPECT_EQ(u->host, c.host);
    EXPECT_EQ(u->port, c.port);
    EXPECT_EQ(u->href(), c.href);
    // url_parts has to carry the same values as the Url itself, including the difference between
    // an absent and an empty host.
    const UrlParts parts = url_parts(*u);
    EXPECT_EQ(parts.scheme, c.scheme);
    EXPECT_EQ(parts.host, c.host);
    EXPECT_EQ(parts.serialized, c.href);
  }
}

// Inputs that must give an error, and one with a message in it.
TEST(UrlTest, Rejected) {
  const std::vector<std::string> cases = {
      "",
      "app.varlo.example/x",  // no scheme and no base
      "https://",
      "https:///",
      "https://:443/",
      "https://user@/",
      "https://user:pw@",
      "https://app.varlo.example:65536/",
      "https://app.varlo.example:8a/",
      "https://app varlo.example/",
      "https://app.varlo.example%00/",
      "https://app.varlo%2Fexample/",
      "https://\xFF.example/",
      "https://xn--a.example/",
      "https://[::1/",
      "https://[1:2:3:4:5:6:7:8:9]/",
      "https://256.0.0.1/",
      "https://1.2.3.4.5/",
  };
  for (const auto& input : cases) {
    const auto u = parse_url(input);
    // The streamed text is evaluated only if the expectation fails, which is when u holds a value,
    // so u->href() is not reached on an error. PrintToString makes bytes such as \xFF readable.
    EXPECT_FALSE(u) << testing::PrintToString(input) << " parsed as " << u->href();
    if (!u) {
      EXPECT_FALSE(u.error().empty());
    }
  }
}

// Covers which parts of the base survive: an empty input keeps path and query, '#' adds a fragment
// to them, '?' replaces the query, and a path drops the query as well.
TEST(UrlTest, RelativeToBase) {
  const auto base = parse_url("https://app.varlo.example/app/wendrel?standalone=1&sv=1.0.0.11");
  ASSERT_TRUE(base);
  struct Case {
    std::string input, href;
  };
  // For "../../../a/./b/../c" the base path "/app/wendrel" first loses its last segment and
  // becomes "/app". The first ".." empties it, the next two change nothing, and "a", "b", ".." and
  // "c" then leave "/a/c".
  const std::vector<Case> cases = {
      {"", "https://app.varlo.example/app/wendrel?standalone=1&sv=1.0.0.11"},
      {"#top", "https://app.varlo.example/app/wendrel?standalone=1&sv=1.0.0.11#top"},
      {"?x=1", "https://app.varlo.example/app/wendrel?x=1"},
      {"store", "https://app.varlo.example/app/store"},
      {"../../../a/./b/../c", "https://app.varlo.example/a/c"},
      {"/%2e%2E/x", "https://app.varlo.example/x"},
      {"//other.example/p", "https://other.example/p"},
      {"\\\\other.example\\p", "https://other.example/p"},
      {"wss://app.varlo.example/ws", "wss://app.varlo.example/ws"},
  };
  for (const auto& c : cases) {
    const auto u = parse_url(c.input, &*base);
    ASSERT_TRUE(u) << c.input << ": " << u.error();
    EXPECT_EQ(u->href(), c.href) << c.input;
  }

  // A base with an opaque path has no segments to resolve against, so it accepts a fragment and
  // nothing else.
  const auto opaque = parse_url("mailto:someone@example.org");
  ASSERT_TRUE(opaque);
  EXPECT_FALSE(parse_url("x", &*opaque));
  const auto frag = parse_url("#f", &*opaque);
  ASSERT_TRUE(frag);
  EXPECT_EQ(frag->href(), "mailto:someone@example.org#f");
}

TEST(UrlTest, Origins) {
  struct Case {
    std::string input, origin;
  };
  const std::vector<Case> cases = {
      {"https://app.varlo.example/app", "https://app.varlo.example"},
      {"https://app.varlo.example:8443/app", "https://app.varlo.example:8443"},
      {"HTTP://APP.varlo.example:80/", "http://app.varlo.example"},
      {"blob:https://app.varlo.example/uuid", "https://app.varlo.example"},
      {"blob:file:///x", "null"},
      {"file:///x", "null"},
      {"data:text/html,hi", "null"},
  };
  for (const auto& c : cases) {
    const auto u = parse_url(c.input);
    ASSERT_TRUE(u) << c.input;
    EXPECT_EQ(u->origin(), c.origin) << c.input;
  }
}

// Generated inputs from the characters the parser treats specially: parsing must
// not fail on the serialisation of a URL it produced, and must give it back
// unchanged, with and without a base.
TEST(UrlTest, SerialisationReadsBack) {
  // Whole tokens rather than single random bytes, since random bytes would seldom form an encoded
  // dot, a drive letter or an IPv6 address.
  const std::vector<std::string> pieces = {
      "https:", "http:", "file:",   "sc:",  "ws:", "blob:",    "HTTPS:",
      "/",      "//",    "\\",      "?",    "#",   "@",        ":",
      ".",      "..",    "%2e",     "%",    "%41", "%zz",      "[",
      "]",      "::1",   "1.2.3.4", "0x7f", "a",   "B",        "app.varlo.example",
      "8443",   " ",     "\t",      "C:",   "C|",  "\xC3\xBC", "\xE2\x80\x8C",
      "\xFF",   "xn--",  "\x7F",    "\x01", "'",   "\"",       "^",
      "|",      "{"};
  const auto base = parse_url("https://app.varlo.example/app/wendrel?x#y");
  // A base with a drive letter, so that the rules for keeping or replacing the drive are reached
  // too.
  const auto file_base = parse_url("file:///C:/dir/file");
  ASSERT_TRUE(base && file_base);
  // The fixed seed gives the same inputs in each run, so a failure can be repeated. The arithmetic
  // wraps at 32 bits, and the shift drops the low bits, which have short periods in a generator of
  // this kind.
  std::uint32_t seed = 12345;
  const auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  int parsed_count = 0;
  for (int round = 0; round < 40000; ++round) {
    std::string input;
    const std::uint32_t length = 1 + next() % 8;
    for (std::uint32_t k = 0; k < length; ++k) input += pieces[next() % pieces.size()];
    // Each input is parsed alone, against an https base and against a file base, which makes
    // 120000 attempts in all. Those that fail are skipped.
    const Url* bases[] = {nullptr, &*base, &*file_base};
    for (const Url* b : bases) {
      const auto u = parse_url(input, b);
      if (!u) continue;
      ++parsed_count;
      const std::string href = u->href();
      // Parsed without a base, because a serialised URL must stand on its own even if it came from
      // a relative input.
      const auto again = parse_url(href);
      ASSERT_TRUE(again) << testing::PrintToString(input) << " gave " << href
                         << ", which fails: " << again.error();
      EXPECT_EQ(again->href(), href) << testing::PrintToString(input);
      // Equal text is not enough: the second parse could still divide it differently between host
      // and path.
      EXPECT_EQ(again->host, u->host) << testing::PrintToString(input);
      EXPECT_EQ(again->path, u->path) << testing::PrintToString(input);
    }
  }
  // Makes sure that the skipped failures did not leave the comparisons with next to nothing to do.
  EXPECT_GT(parsed_count, 10000);
}

}  // namespace
}  // namespace varlo::url
