// Text rules on POSIX paths for the path set: no file is looked at.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace varlo::shell::builtins {

bool path_is_absolute(std::string_view path);
// "." and ".." steps resolved, repeated "/" folded; a trailing "/" is kept;
// ".." above the root stays at the root; the empty path is ".".
std::string path_normalize(std::string_view path);
// The non-empty parts joined with "/" and normalised; "." when all are empty.
std::string path_join(const std::vector<std::string>& parts);
// Parts taken from the right until one is absolute, in front of `cwd` when none
// is; normalised, with no trailing "/".
std::string path_resolve(const std::vector<std::string>& parts, std::string_view cwd);
// The last name, trailing "/" ignored; `ext` taken off its end unless that
// would leave nothing.
std::string path_basename(std::string_view path, std::string_view ext = {});
// All but the last name: "." for a bare name, "/" at the root.
std::string path_dirname(std::string_view path);
// The last name's extension from its last ".", "" when it has none (names that
// begin with a dot, such as ".profile", have none unless another dot follows).
std::string path_extname(std::string_view path);

// The folders the path set names: XDG base folders and the app's own folders
// under its identifier.
struct Folders {
  std::string home, config, data, cache, state, runtime, temp;
  std::optional<std::string> desktop, document, download, music, picture, public_share, templates,
      video;
};
// The folder named `name` ("home", "config", "appData", ...), with `sub` (a
// relative path that stays inside it) under it when given.
Result<std::string> resolve_directory(const Folders& folders, std::string_view identifier,
                                      std::string_view name, std::string_view sub);
// The folders of this session, as GLib reads them from the environment.
Folders session_folders();

}  // namespace varlo::shell::builtins
