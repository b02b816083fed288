// The process entry of the shell.
#pragma once

namespace varlo::app {

// Builds the manifest, runs a command-line sign-in mode when one is asked for,
// or sets up and runs the shell. Never returns.
[[noreturn]] void shell_main(int argc, char** argv);

}  // namespace varlo::app
