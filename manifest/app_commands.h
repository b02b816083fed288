// The application's own commands and their permission set "__app-acl__".
#pragma once

#include <span>
#include <string_view>

#include "platform/acl/permissions.h"

namespace varlo::manifest {

inline constexpr std::string_view kAppPermissionSet = "__app-acl__";

// The 30 commands pages may send to the application, by name.
std::span<const std::string_view> app_commands();

// For each command "allow-<name>" (allows it) and "deny-<name>" (denies it), with
// every "_" of the name written "-"; no default set, no named sets, no scope.
acl::PermissionManifest app_permission_set();

}  // namespace varlo::manifest
