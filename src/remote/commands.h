// The panel page's remote-desktop commands. Every edition has them; only the
// remote-desktop edition runs them.
#pragma once

#include "src/main/command_row.h"

namespace varlo::remote {

// The four rows of the dispatcher's table, all run as tasks: each waits on its
// worker for the program it starts.
app::CommandRows remote_commands();

}  // namespace varlo::remote
