/*
 * Reads the on/off switch and writes the sign-in log lines to stderr.
 */
#include "src/signin/switch.h"

#include <cstdio>
#include <string>

#include "platform/os/env.h"
#include "platform/text/text.h"

namespace varlo::signin_app {

bool shared_signin_enabled() {
  auto v = os::env_get("VARLO_SHARED_SIGNIN");
  return !v || text::trim_white_space(*v) != "0";
}

void log_line(std::string_view text) {
  // Joined first, so that prefix, text and line feed go out in one call.
  std::string line = std::string(kLogPrefix) + std::string(text) + "\n";
  std::fputs(line.c_str(), stderr);
}

}  // namespace varlo::signin_app
