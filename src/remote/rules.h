// What the remote-desktop commands accept from the page and take from the
// engine's output.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

namespace varlo::remote {

// True when the panel's built-in address names the remote-desktop app.
bool is_remote_desktop_edition(std::string_view panel_url);

// At least 8 characters (scalar values), at most 128 bytes, and neither a
// double quote nor an apostrophe. Nothing is trimmed.
bool is_valid_password(std::string_view password);

// The state object from the engine's "--varlo-info" output: its first line
// that starts with "{" (after white space) read as JSON, else an empty object;
// "installed" set to true, and "id" set to null unless "service" is true. The
// engine's other members pass unchanged.
nlohmann::json engine_info(std::string_view output);

}  // namespace varlo::remote
