// The shell's own page script for the main window and extra windows.
#pragma once

#include <string_view>

namespace varlo::app {

std::string_view desktop_bridge_script();

}  // namespace varlo::app
