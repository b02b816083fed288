// An owned file descriptor, closed on destruction.
#pragma once

#include "platform/os/fd.h"

namespace varlo::signin {

using UniqueFd = os::UniqueFd;

}  // namespace varlo::signin
