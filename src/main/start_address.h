// The address the main window opens when the shell starts.
#pragma once

#include <string>
#include <vector>

namespace varlo::app {

// The edition's built-in panel address.
const std::string& default_panel_url();

// `DEFAULT_PANEL_URL`, or the argument at position 1 exactly as typed when it is
// an https address on the panel's host.
std::string choose_start_address(const std::vector<std::string>& args);

}  // namespace varlo::app
