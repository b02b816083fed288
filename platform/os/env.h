// Environment variables.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace varlo::os {

// The variable's raw bytes, or nothing when it is absent.
std::optional<std::string> env_get_raw(const char* name);
// The variable as text: nothing when it is absent or not valid UTF-8.
std::optional<std::string> env_get(const char* name);
// Sets a variable for this process and the children it starts.
Status<> env_set(const char* name, std::string_view value);

}  // namespace varlo::os
