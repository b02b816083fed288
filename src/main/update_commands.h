// The shell's own update: its download commands, the progress event that
// follows it and the installer that ends the shell.
#pragma once

#include "src/main/command_row.h"

namespace varlo::app {

// "varlo_update_begin", "varlo_update_chunk" and "varlo_update_install".
CommandRows update_commands();

}  // namespace varlo::app
