// How permission identifiers are formed from command names.
#pragma once

#include <string>
#include <string_view>

namespace varlo::manifest {

// The command name with every "_" replaced by "-" ("varlo_app_ready" gives
// "varlo-app-ready"), as in "allow-varlo-app-ready".
inline std::string dashed(std::string_view command) {
  std::string s(command);
  for (char& c : s) {
    if (c == '_') c = '-';
  }
  return s;
}

}  // namespace varlo::manifest
