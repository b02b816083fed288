// Semantic versions (major.minor.patch[-pre][+build]) as package details carry them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace varlo::manifest {

struct SemVer {
  uint64_t major = 0;
  uint64_t minor = 0;
  uint64_t patch = 0;
  std::string pre;    // pre-release identifiers without the "-", or empty
  std::string build;  // build metadata without the "+", or empty

  bool operator==(const SemVer&) const = default;
};

// Numbers without leading zeros; identifiers of [0-9A-Za-z-] separated by dots,
// numeric pre-release identifiers without leading zeros.
Result<SemVer> parse_semver(std::string_view text);

std::string to_string(const SemVer& v);

}  // namespace varlo::manifest
