// The installed store apps: the AppImages in the user's "Applications" folder,
// listed and started.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/result.h"

namespace varlo::bazlo {

// One entry as the page receives it: {"key", "location", "name", "version"}.
nlohmann::json installed_app(const std::string& folder, std::string_view entry_name);

// Every entry of HOME/Applications whose name ends in ".appimage" in any case,
// in the folder's own order; an empty array when there is no such folder.
nlohmann::json list_installed_appimages();

// Starts a store program without arguments and without waiting for it. Errors:
// "not a Varlo program", "not installed", or the OS error text of the start.
Status<> launch_store_app(const std::string& path);

}  // namespace varlo::bazlo
