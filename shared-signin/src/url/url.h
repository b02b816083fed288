// The platform's hand-off address and the text functions that build it.
#pragma once

#include <string>
#include <string_view>

namespace varlo::signin {

// Every byte but A-Z, a-z, 0-9, "-", ".", "_" and "~" as "%" and two upper-case
// hexadecimal digits.
std::string percent_encode(std::string_view text);

// The hand-off page of the platform at `origin` for `ticket`, continuing to the
// same-origin path `next`: origin + "/api/sso/session?ticket=...&next=...".
std::string session_url(std::string_view origin, std::string_view ticket, std::string_view next);

// `address` reduced to its path, query and fragment, always starting with
// exactly one "/": "https://host/app/x?a=1" gives "/app/x?a=1", "https://host"
// gives "/".
std::string same_origin_path(std::string_view address);

}  // namespace varlo::signin
