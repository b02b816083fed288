// Whether shared sign-in is on, and the sign-out stamp this process last acted on.
#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>

namespace varlo::signin_app {

// On unless VARLO_SHARED_SIGNIN, trimmed of white space, is exactly "0". Read
// afresh at every call.
bool shared_signin_enabled();

// The sign-out stamp (ms since the epoch) this process last acted on.
inline std::atomic<int64_t> last_seen_signout{0};

// Every in-app sign-in line begins with this.
inline constexpr std::string_view kLogPrefix = "[varlo-signin] ";
void log_line(std::string_view text);

}  // namespace varlo::signin_app
