// The store commands' rows of the dispatcher's table: install, list, launch.
#pragma once

#include "src/main/command_row.h"

namespace varlo::bazlo {

app::CommandRows bazlo_store_commands();

}  // namespace varlo::bazlo
