// The speech commands' rows of the dispatcher's table.
#pragma once

#include "src/main/command_row.h"

namespace varlo::app {

CommandRows speech_commands();

}  // namespace varlo::app
