// The start decision: hand a shared session to the panel page or let the page
// sign in by itself.
#pragma once

#include <string>

namespace varlo::signin_app {

// The address the main window opens; logs the outcome.
std::string decide_start_address(const std::string& given_start);

}  // namespace varlo::signin_app
