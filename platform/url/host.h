// Host parsing of the URL parser: domains (percent-decoded, mapped to ASCII by
// UTS #46), IPv4 addresses in all their number forms, IPv6 addresses and opaque
// hosts. Results are the serialised host text.
#pragma once

#include <string>
#include <string_view>

#include "platform/result.h"

namespace varlo::url {

// Parses `input` as the host of a URL. `special` is true for the schemes with
// domain hosts (http, https, ws, wss, ftp, file); other schemes get an opaque host.
// Gives the host as serialised: a lower-case ASCII domain, a dotted IPv4 address,
// "[...]" for IPv6, or the percent-encoded opaque host.
Result<std::string> parse_host(std::string_view input, bool special);

// UTS #46 ToASCII with the URL parser's options (no hyphen or DNS length checks,
// Bidi and ContextJ checks on, non-transitional, no STD3 rules), followed by the
// check for forbidden domain code points. `domain` is UTF-8.
Result<std::string> domain_to_ascii(std::string_view domain);

}  // namespace varlo::url
