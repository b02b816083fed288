// The command-line sign-in modes: query or end the shared sign-in without
// opening the app.
#pragma once

#include <string>
#include <vector>

namespace varlo::signin_app {

enum class SigninMode { none, state, sign_out };

// "--varlo-signin-state" wins over "--varlo-signout"; each matches only as a
// whole argument, anywhere, the program name included.
SigninMode match_signin_switches(const std::vector<std::string>& args);

// Prints the mode's one line and ends the process (status 0, or 2 when the
// sign-out fails).
[[noreturn]] void run_signin_mode(SigninMode mode);

}  // namespace varlo::signin_app
