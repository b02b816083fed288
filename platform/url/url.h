// The URL parser: the WHATWG URL Standard's basic URL parser, so that hosts and
// schemes read here agree with the web engine's reading of the same address.
//
// Input is UTF-8. Leading and trailing C0 controls and spaces are stripped and
// tabs and newlines removed, as the standard says. Ill-formed UTF-8 is read as
// U+FFFD for each maximal ill-formed subsequence (as a browser does when it turns
// bytes into a string), so it ends up percent-encoded as %EF%BF%BD in paths,
// queries and fragments and makes a domain host fail.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace varlo::url {

// A parsed URL record.
struct Url {
  std::string scheme;              // lower-case, without ':'
  std::string username, password;  // percent-encoded as serialised
  // Serialised host: ASCII domain, dotted IPv4, "[v6]" or an opaque host; nullopt
  // for a null host ("" is an empty host, e.g. file:///).
  std::optional<std::string> host;
  std::optional<std::uint16_t> port;  // nullopt when absent or the scheme's default
  std::string path;                   // serialised path (what `pathname` gives)
  bool opaque_path = false;
  std::optional<std::string> query;     // without the leading '?'
  std::optional<std::string> fragment;  // without '#'

  std::string href() const;      // the serialisation
  std::string origin() const;    // serialised origin, "null" for an opaque origin
  std::string hostname() const;  // host or ""
};

// Parses `input`, relative to `base` when one is given. Failure: an error text.
varlo::Result<Url> parse_url(std::string_view input, const Url* base = nullptr);

struct UrlParts {
  std::string scheme;
  std::optional<std::string> host;
  std::string serialized;
};
UrlParts url_parts(const Url& url);

// True for http, https, ws, wss, ftp and file.
bool is_special_scheme(std::string_view scheme);
// 80, 443, 21 for the special schemes that have one.
std::optional<std::uint16_t> default_port(std::string_view scheme);

}  // namespace varlo::url
