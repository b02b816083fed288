// The file name a page asks a download to be written under.
#pragma once

#include <string>
#include <string_view>

#include "platform/result.h"

namespace varlo::bazlo {

// The last path component of `name` (after "/" or "\"), kept to ASCII letters,
// digits, "-", "." and "_", with the dots at both ends removed: 1 to 128 bytes
// that end, in any case, with ".exe", ".msi", ".appimage" or ".deb". Errors:
// "bad installer name", "unsupported installer kind".
Result<std::string> check_installer_name(std::string_view name);

}  // namespace varlo::bazlo
