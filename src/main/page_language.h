#pragma once

#include <string>

namespace varlo::app {

// The first of LC_ALL, LC_MESSAGES and LANG whose part before '_', '.', '-' or
// '@', lower-cased, is exactly two bytes long; "" when none is.
std::string page_language();

}  // namespace varlo::app
