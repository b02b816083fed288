// Command permission sets: which commands a named permission allows or denies.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace varlo::acl {

struct CommandPermission {
  std::string identifier;
  std::vector<std::string> allowed_commands;
  std::vector<std::string> denied_commands;

  bool operator==(const CommandPermission&) const = default;
};

// The permissions of one command set, e.g. the application's own or a built-in one.
struct PermissionManifest {
  std::string key;
  std::map<std::string, CommandPermission> permissions;  // by identifier
  // Permission identifiers granted when the set is asked for as a whole. An entry
  // may name a permission of this set or, as "<set>:<permission>", of another set.
  std::optional<std::vector<std::string>> default_set;
  std::map<std::string, std::vector<std::string>> named_sets;
  std::optional<std::string> scope_schema;

  bool operator==(const PermissionManifest&) const = default;
};

}  // namespace varlo::acl
