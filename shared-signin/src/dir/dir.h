// The per-user shared directory of the platform's desktop apps, the sign-out
// stamp kept in it, and the wall clock in milliseconds.
//
// Other apps of the platform create, read and remove the same files, so the
// path rule and the file formats here are shared with them. The directory may
// sit in a world-writable temporary folder under a predictable name: it is used
// only when it is a real directory (not a symbolic link) owned by this user and
// closed to everyone else, and the files in it are opened without following
// symbolic links.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/os/fd.h"
#include "platform/result.h"

namespace varlo::signin {

using os::UniqueFd;

// VARLO_SIGNIN_DIR when set and not empty; otherwise XDG_RUNTIME_DIR (or the
// temporary directory) joined with "varlo-signin-" and a hash of HOME. The
// directory need not exist.
std::string shared_dir();

// Milliseconds since the Unix epoch on the wall clock; 0 before the epoch.
int64_t now_ms();

// The stamp in "signed-out-at", or 0 when there is none, it cannot be read or
// it is not one signed decimal number (white space around it aside).
int64_t read_signed_out_at(const std::string& dir);

// Writes `stamp` and a line feed to "signed-out-at", replacing its content.
Status<> write_signed_out_at(const std::string& dir, int64_t stamp);

// Makes `dir` and its missing parents (mode 0777 before the umask). The error is
// the operating system's text.
Status<> make_dirs(const std::string& dir);

// Opens the shared directory for use: it must be a directory itself (not a
// link to one), owned by this user and with no permissions for group or
// others. With `tighten`, its mode is first set to 0700 (a failure there is
// caught by the check that follows).
Result<UniqueFd> open_private_dir(const std::string& dir, bool tighten);

}  // namespace varlo::signin
