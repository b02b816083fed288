// The shell's own command sets, named "plugin:<set>|<command>": windows, web
// views, paths, images, menus, resources, the app, events and the tray.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "platform/result.h"
#include "platform/shell/invoke.h"

namespace varlo::shell {

// Runs one built-in command on the UI thread and answers the page.
void run_builtin(Invocation inv);

// The event set, which lives with the channel's event delivery.
Result<nlohmann::json> event_command(const Invocation& inv, const std::string& name);

struct WindowRecord;
// Delivers `event` with `payload` to the listeners of that name in one
// window's web view only (UI thread).
void deliver(WindowRecord& window, const std::string& event, const nlohmann::json& payload);

}  // namespace varlo::shell
