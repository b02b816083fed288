#include "platform/acl/patterns.h"

#include <algorithm>
#include <cctype>

#include "platform/text/text.h"

namespace varlo::acl {

namespace {

std::vector<std::string> split_at_stars(std::string_view text) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t star = text.find('*', start);
    parts.emplace_back(text.substr(start, star - start));
    if (star == std::string_view::npos) return parts;
    start = star + 1;
  }
}

// Matches `text` against literal runs that "*"s separated: the first run is a
// prefix, the last a suffix, the others occur in order between them.
bool glob_match(const std::vector<std::string>& parts, std::string_view text) {
  if (parts.size() == 1) return text == parts.front();
  const std::string& first = parts.front();
  const std::string& last = parts.back();
  if (text.size() < first.size() + last.size()) return false;
  if (text.substr(0, first.size()) != first) return false;
  if (text.substr(text.size() - last.size()) != last) return false;
  std::string_view middle = text.substr(first.size(), text.size() - first.size() - last.size());
  for (size_t i = 1; i + 1 < parts.size(); ++i) {
    const size_t at = middle.find(parts[i]);
    if (at == std::string_view::npos) return false;
    middle.remove_prefix(at + parts[i].size());
  }
  return true;
}

bool valid_scheme(std::string_view s) {
  if (s.empty() || !std::isalpha(static_cast<unsigned char>(s[0]))) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
  });
}

}  // namespace

Result<LabelPattern> compile_label_pattern(std::string_view pattern) {
  if (pattern.empty()) return err("empty window label pattern");
  return LabelPattern{std::string(pattern), split_at_stars(pattern)};
}

bool label_matches(const LabelPattern& pattern, std::string_view label) {
  return glob_match(pattern.parts, label);
}

Result<OriginPattern> compile_origin_pattern(std::string_view pattern) {
  const std::string quoted = "origin pattern \"" + std::string(pattern) + "\": ";
  const size_t sep = pattern.find("://");
  if (sep == std::string_view::npos || !valid_scheme(pattern.substr(0, sep))) {
    return err(quoted + "no scheme");
  }
  const std::string scheme = text::ascii_lower(pattern.substr(0, sep));
  const bool special = url::is_special_scheme(scheme);
  std::string_view rest = pattern.substr(sep + 3);
  // The authority ends where the URL parser ends it, which for a special scheme
  // is also at a backslash: "https://host\x" names the path "/x".
  const size_t end = rest.find_first_of(special ? "/\\?#" : "/?#");
  const std::string_view authority = rest.substr(0, end);
  const std::string_view tail = end == std::string_view::npos ? "" : rest.substr(end);
  if (!tail.empty() && tail != "/")
    return err(quoted + "a path, query or fragment is not supported");
  if (authority.find('@') != std::string_view::npos)
    return err(quoted + "user info is not allowed");

  // The host ends at the port's ":" (an IPv6 literal has its own in brackets).
  const size_t bracket = authority.rfind(']');
  const size_t colon = authority.find(':', bracket == std::string_view::npos ? 0 : bracket);
  // A special scheme's host is a domain the parser lower-cases; any other
  // scheme's is opaque and keeps its case.
  const std::string host = special ? text::ascii_lower(authority.substr(0, colon))
                                   : std::string(authority.substr(0, colon));
  const std::string_view port_text =
      colon == std::string_view::npos ? "" : authority.substr(colon + 1);
  if (host.empty()) return err(quoted + "no host");
  if (port_text.find('*') != std::string_view::npos) return err(quoted + "wildcard port");

  // Let the URL parser judge the host with every "*" standing for one letter; a
  // wildcard host must already be in the parser's form, so that its literal runs
  // compare with parsed hosts.
  const bool wild = host.find('*') != std::string::npos;
  std::string probe_host = host;
  std::replace(probe_host.begin(), probe_host.end(), '*', 'a');
  std::string probe = scheme + "://" + probe_host;
  if (colon != std::string_view::npos) probe += ":" + std::string(port_text);
  probe += "/";
  auto parsed = url::parse_url(probe);
  if (!parsed) return err(quoted + parsed.error());
  if (parsed->scheme != scheme || !parsed->host || parsed->host->empty()) {
    return err(quoted + "no host");
  }
  if (wild && *parsed->host != probe_host) return err(quoted + "host is not in canonical form");

  OriginPattern out{std::string(pattern), scheme, {}, parsed->port};
  out.host_parts = wild ? split_at_stars(host) : std::vector<std::string>{*parsed->host};
  return out;
}

bool origin_matches(const OriginPattern& pattern, const url::Url& page) {
  if (page.scheme != pattern.scheme || !page.host || page.port != pattern.port) return false;
  return glob_match(pattern.host_parts, *page.host);
}

}  // namespace varlo::acl
