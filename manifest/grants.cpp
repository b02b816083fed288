#include "manifest/grants.h"

#include <array>

#include "edition/edition.h"
#include "manifest/app_commands.h"

namespace varlo::manifest {

namespace {

constexpr std::array<std::string_view, 3> kWindowPatterns{"main", "varlo-battle-*", "private-*"};
constexpr int kMaxNesting = 8;

struct Resolved {
  std::string set;
  const acl::CommandPermission* permission;
};

class Resolver {
 public:
  explicit Resolver(const std::map<std::string, acl::PermissionManifest>& sets) : sets_(sets) {}

  // `ref` is "<set>:<id>" or, inside a set, a bare "<id>" of that set.
  Status<> resolve(std::string_view ref, std::string_view in_set, int depth,
                   std::vector<Resolved>& out) const {
    std::string_view set_key = in_set;
    std::string_view id = ref;
    if (const size_t colon = ref.rfind(':'); colon != std::string_view::npos) {
      set_key = ref.substr(0, colon);
      id = ref.substr(colon + 1);
    }
    const std::string where = "permission \"" + std::string(set_key) + ":" + std::string(id) + "\"";
    if (depth > kMaxNesting) return err(where + " nests too deeply");
    auto set = sets_.find(std::string(set_key));
    if (set == sets_.end()) return err(where + ": no such permission set");
    const acl::PermissionManifest& m = set->second;
    const std::vector<std::string>* members = nullptr;
    if (id == "default") {
      if (!m.default_set) return err(where + ": the set has no default");
      members = &*m.default_set;
    } else if (auto named = m.named_sets.find(std::string(id)); named != m.named_sets.end()) {
      members = &named->second;
    }
    if (members != nullptr) {
      for (const std::string& member : *members) {
        if (auto s = resolve(member, m.key, depth + 1, out); !s) return s;
      }
      return ok_unit;
    }
    auto permission = m.permissions.find(std::string(id));
    if (permission == m.permissions.end()) return err(where + ": no such permission");
    out.push_back({m.key, &permission->second});
    return ok_unit;
  }

 private:
  const std::map<std::string, acl::PermissionManifest>& sets_;
};

std::string command_name(std::string_view set, std::string_view command) {
  if (set == kAppPermissionSet) return std::string(command);
  std::string_view short_name = set;
  if (short_name.substr(0, 5) == "core:") short_name.remove_prefix(5);
  return "plugin:" + std::string(short_name) + "|" + std::string(command);
}

Result<std::vector<acl::CommandGrant>> compile_grants(const GrantOrigins& origins) {
  std::vector<acl::LabelPattern> windows;
  for (std::string_view w : kWindowPatterns) {
    auto p = acl::compile_label_pattern(w);
    if (!p) return err(p.error());
    windows.push_back(std::move(p).value());
  }
  std::vector<acl::CommandGrant> grants;
  grants.push_back({acl::AppLocalPages{}, windows, {}});
  const std::string subdomains = "https://*." + std::string(origins.platform_domain);
  for (std::string_view origin :
       {origins.platform_origin, origins.sibling_origin, std::string_view(subdomains)}) {
    auto p = acl::compile_origin_pattern(origin);
    if (!p) return err(p.error());
    grants.push_back({std::move(p).value(), windows, {}});
  }
  return grants;
}

}  // namespace

GrantOrigins edition_grant_origins() {
  return {edition::platform_origin(), edition::sibling_origin(), edition::platform_domain()};
}

std::vector<std::string> granted_permissions() {
  std::vector<std::string> refs;
  for (std::string_view command : app_commands()) {
    std::string id(command);
    for (char& c : id) {
      if (c == '_') c = '-';
    }
    refs.push_back(std::string(kAppPermissionSet) + ":allow-" + id);
  }
  refs.push_back("core:default");
  return refs;
}

Result<acl::GrantTable> build_grant_table(
    const std::map<std::string, acl::PermissionManifest>& sets, const GrantOrigins& origins) {
  auto grants = compile_grants(origins);
  if (!grants) return err(grants.error());

  const Resolver resolver(sets);
  std::vector<Resolved> resolved;
  for (const std::string& ref : granted_permissions()) {
    if (auto s = resolver.resolve(ref, "", 0, resolved); !s) return err(s.error());
  }
  acl::GrantTable table;
  for (const Resolved& r : resolved) {
    for (const std::string& c : r.permission->allowed_commands) {
      table.allowed.try_emplace(command_name(r.set, c), *grants);
    }
    for (const std::string& c : r.permission->denied_commands) {
      table.denied.try_emplace(command_name(r.set, c), *grants);
    }
  }
  return table;
}

}  // namespace varlo::manifest
