// Operating-system error texts.
#pragma once

#include <string>

namespace varlo::os {

// "<message> (os error <n>)", the form every caller passes on.
std::string os_error_text(int errnum);
// The same for the current errno.
std::string last_os_error();

}  // namespace varlo::os
