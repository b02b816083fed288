// Whether the panel page has reported its first screen ready.
#pragma once

#include <atomic>

namespace varlo::app {

// Set once by "varlo_app_ready", read by the splash closer; never reset.
inline std::atomic<bool> page_ready{false};

}  // namespace varlo::app
