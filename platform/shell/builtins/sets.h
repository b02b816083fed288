// One function per built-in set, and what the sets share: the window a call
// names, refusals and the answer shapes of positions and sizes.
#pragma once

#include <gtk/gtk.h>

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/result.h"
#include "platform/shell/app_core.h"
#include "platform/shell/invoke.h"

namespace varlo::shell::builtins {

using nlohmann::json;

// A set's body: the command's short name and the call, answered on the UI thread.
using SetBody = Result<json> (*)(const Invocation& inv, std::string_view name);

Result<json> window_set(const Invocation& inv, std::string_view name);
Result<json> webview_set(const Invocation& inv, std::string_view name);
Result<json> path_set(const Invocation& inv, std::string_view name);
Result<json> image_set(const Invocation& inv, std::string_view name);
Result<json> resources_set(const Invocation& inv, std::string_view name);
Result<json> menu_set(const Invocation& inv, std::string_view name);
Result<json> app_set(const Invocation& inv, std::string_view name);
Result<json> tray_set(const Invocation& inv, std::string_view name);

// "<command>: <reason>", the one line a name without meaning here answers.
Err<std::string> refuse(const Invocation& inv, std::string_view reason);
// The answer to a name no set knows.
Err<std::string> not_offered(const Invocation& inv);

// The window named by the optional argument "label", the caller's by default.
Result<WindowHandle> target_window(const Invocation& inv);

// The app's lifecycle events travel as "varlo://app/<name>".
inline constexpr std::string_view kAppEventPrefix = "varlo://app/";

json point_json(int x, int y);
json size_json(int width, int height);

}  // namespace varlo::shell::builtins
