// Folders of this user in places every local user can write to (the temporary
// folder, the runtime folder), where another user may have made the folder
// first or put a link under its name. Such a folder is used only when it is a
// real directory owned by this user and closed to everyone else; files in it are
// opened relative to it without following a link.
#pragma once

#include <string>
#include <string_view>

#include "platform/os/fd.h"
#include "platform/result.h"

namespace varlo::os {

// Makes `dir` and its missing parents (mode 0777 before the umask); an existing
// directory is fine. The error is the operating system's text.
Status<> make_dirs(const std::string& dir);

// Opens `dir` for use: it must be a directory itself (not a link to one), owned
// by this user and with no permissions for group or others. With `tighten`, its
// mode is first set to 0700 (a failure there is caught by the check that
// follows). The errors name the folder as `what` followed by its path, e.g.
// "the download folder /tmp/x belongs to another user".
Result<UniqueFd> open_private_dir(const std::string& dir, bool tighten, std::string_view what);

// Opens `name` (one path component) inside the opened folder with `flags`
// (O_NOFOLLOW and O_CLOEXEC added) and `mode` for a file it creates. The error
// is the operating system's text.
Result<UniqueFd> open_in_dir(const UniqueFd& dir, const std::string& name, int flags,
                             unsigned mode = 0666);

// `path` without trailing slashes (a lone "/" stays), as open() should see it:
// a trailing slash would make the kernel follow a link in the last component.
std::string without_trailing_slashes(std::string path);

}  // namespace varlo::os
