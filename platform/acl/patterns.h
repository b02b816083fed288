// Patterns of the command grants, compiled once when the grants are built.
//
// Label patterns are globs: "*" matches any run of characters, also an empty one;
// every other character stands for itself.
//
// Origin patterns are origins in the URL Pattern manner: "https://app.example" or
// "https://*.example", optionally with a port. The scheme must be equal; with no
// port in the pattern only the scheme's default port matches; "*" in the host
// matches any run of characters, so "*.example" covers every subdomain at any depth
// but not "example" itself. The pattern names no path, query or fragment (or just
// "/"), so every path, query and fragment matches. Hosts are compared as the URL
// parser serialises them: for the special schemes (https and the like) in lower
// case with IDNA to ASCII, for any other scheme as the opaque host it writes, in
// its own case. As in the parser, a special scheme's authority also ends at "\".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "platform/url/url.h"

namespace varlo::acl {

struct LabelPattern {
  std::string text;                // as written
  std::vector<std::string> parts;  // the literal runs between the "*"s

  bool operator==(const LabelPattern&) const = default;
};

struct OriginPattern {
  std::string text;                     // as written
  std::string scheme;                   // lower case
  std::vector<std::string> host_parts;  // canonical host, split at "*"
  std::optional<uint16_t> port;         // nullopt: only the scheme's default port

  bool operator==(const OriginPattern&) const = default;
};

// An empty pattern is an error.
Result<LabelPattern> compile_label_pattern(std::string_view pattern);
bool label_matches(const LabelPattern& pattern, std::string_view label);

// Errors: no scheme, user info, a path other than "/", a query or fragment, a
// wildcard outside the host, a host the URL parser rejects or would rewrite.
Result<OriginPattern> compile_origin_pattern(std::string_view pattern);
bool origin_matches(const OriginPattern& pattern, const url::Url& page);

}  // namespace varlo::acl
