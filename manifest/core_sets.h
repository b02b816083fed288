// The permission sets of the shell's built-in commands, as far as this application
// uses them: the default set of each built-in command set, and "core", whose
// default set is those nine default sets.
#pragma once

#include <map>
#include <string>

#include "platform/acl/permissions.h"

namespace varlo::manifest {

inline constexpr std::string_view kCorePermissionSet = "core";

// Keyed by set: "core" and "core:app", "core:event", "core:image", "core:menu",
// "core:path", "core:resources", "core:tray", "core:webview", "core:window". Each
// built-in set holds one "allow-<command>" permission per command of its default
// set; its default set lists them. "core"'s default set names "core:<set>:default".
std::map<std::string, acl::PermissionManifest> core_permission_sets();

}  // namespace varlo::manifest
