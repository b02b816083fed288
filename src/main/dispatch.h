// The command dispatcher: every page command the shell's own sets do not take.
#pragma once

#include <string_view>
#include <vector>

#include "platform/shell/invoke.h"
#include "src/main/command_row.h"

namespace varlo::app {

// True when the name is known and the invocation was taken over (answered now
// or later, exactly once); false for an unknown name.
bool dispatch_command(shell::Invocation inv);

// Every name of the joined table, in the features' order (duplicates kept, so
// that a test can find them).
std::vector<std::string_view> dispatcher_names();

}  // namespace varlo::app
