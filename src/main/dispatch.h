// The command dispatcher: every page command the shell's own sets do not take.
#pragma once

#include "platform/shell/invoke.h"

namespace varlo::app {

// True when the name is known and the invocation was taken over (answered now
// or later, exactly once); false for an unknown name.
bool dispatch_command(shell::Invocation inv);

// True only for the panel's own https page on the panel host in "main".
bool is_own_page(const shell::WindowHandle& window);

}  // namespace varlo::app
