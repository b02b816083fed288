/*
 * Converts versions between text and SemVer. parse_semver cuts the build part off first, then the
 * pre-release part, and splits what remains into three numbers; every failure gives one message
 * quoting the whole input. to_string puts the parts back in the same order.
 */
#include "platform/manifest/semver.h"

#include <charconv>

namespace varlo::manifest {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ident_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}
// True for an empty string, so both callers rule that out first.
bool all_digits(std::string_view s) {
  for (char c : s) {
    if (!is_digit(c)) return false;
  }
  return true;
}

bool parse_number(std::string_view s, uint64_t& out) {
  // "0" passes but "00" and "01" do not.
  if (s.empty() || !all_digits(s) || (s.size() > 1 && s[0] == '0')) return false;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  // A value beyond uint64_t makes from_chars set ec, so it is rejected rather than wrapped.
  return ec == std::errc() && end == s.data() + s.size();
}

// Dot-separated identifiers; numeric ones without leading zeros when `strict_numbers`.
bool valid_identifiers(std::string_view s, bool strict_numbers) {
  if (s.empty()) return false;
  size_t start = 0;
  for (;;) {
    const size_t dot = s.find('.', start);
    // At the last identifier dot is npos, and substr clamps the oversized count to the end of s.
    const std::string_view id = s.substr(start, dot - start);
    // Catches "a..b" as well as a leading or trailing dot.
    if (id.empty()) return false;
    for (char c : id) {
      if (!is_ident_char(c)) return false;
    }
    // Rejects "01" but lets "0" and "01a" through.
    if (strict_numbers && id.size() > 1 && id[0] == '0' && all_digits(id)) return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

}  // namespace

Result<SemVer> parse_semver(std::string_view text) {
  const auto bad = [&] { return err("invalid version \"" + std::string(text) + "\""); };
  SemVer v;
  std::string_view rest = text;
  // Build metadata goes first because it may contain "-": in "1.2.3+001-x" the dash belongs to the
  // build, not to a pre-release.
  if (const size_t plus = rest.find('+'); plus != std::string_view::npos) {
    v.build = std::string(rest.substr(plus + 1));
    if (!valid_identifiers(v.build, false)) return bad();
    rest = rest.substr(0, plus);
  }
  // Splits at the first dash only, so "1.2.3-rc-1" keeps "rc-1" whole.
  if (const size_t dash = rest.find('-'); dash != std::string_view::npos) {
    v.pre = std::string(rest.substr(dash + 1));
    if (!valid_identifiers(v.pre, true)) return bad();
    rest = rest.substr(0, dash);
  }
  const size_t dot1 = rest.find('.');
  const size_t dot2 = dot1 == std::string_view::npos ? dot1 : rest.find('.', dot1 + 1);
  if (dot2 == std::string_view::npos) return bad();
  if (!parse_number(rest.substr(0, dot1), v.major) ||
      !parse_number(rest.substr(dot1 + 1, dot2 - dot1 - 1), v.minor) ||
      !parse_number(rest.substr(dot2 + 1), v.patch)) {
    return bad();
  }
  return v;
}

std::string to_string(const SemVer& v) {
  std::string s =
      std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
  if (!v.pre.empty()) s += "-" + v.pre;
  if (!v.build.empty()) s += "+" + v.build;
  return s;
}

}  // namespace varlo::manifest
