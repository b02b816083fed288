// The application's command grants: every command its pages may call, resolved from
// the permission sets, with the windows and origins where they may call it.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/acl/grants.h"
#include "platform/acl/permissions.h"
#include "platform/result.h"

namespace varlo::manifest {

// The hosts of the remote grants, settings of the edition.
struct GrantOrigins {
  std::string_view platform_origin;  // "https://app.<domain>"
  std::string_view sibling_origin;   // the sibling app's origin
  std::string_view platform_domain;  // every subdomain of it is granted
};
GrantOrigins edition_grant_origins();

// The permissions given to the application's pages, as "<set>:<permission>": every
// "allow-" permission of the application's own set and "core:default".
std::vector<std::string> granted_permissions();

// Resolves the granted permissions through `sets` and gives each resulting command
// the same four grants, in order: app-local pages, the platform origin, the sibling
// origin and "https://*." + the platform domain, each for the windows "main",
// "varlo-battle-*" and "private-*". An application command stands under its own
// name, a built-in one as "plugin:<set>|<command>". Errors: an unknown set or
// permission, or a pattern that does not compile.
Result<acl::GrantTable> build_grant_table(
    const std::map<std::string, acl::PermissionManifest>& sets, const GrantOrigins& origins);

}  // namespace varlo::manifest
