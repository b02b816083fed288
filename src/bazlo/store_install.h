// Installing a store package that the page streamed into the store slot: a
// Debian package through the system package manager with superuser rights, or
// an AppImage copied into the user's "Applications" folder.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "platform/result.h"
#include "src/bazlo/download_slot.h"

namespace varlo::bazlo {

// The answer to the page: {"exit": code} for a Debian package (-1 when a
// signal ended the package manager), {"exit": 0, "path": installed file} for an
// AppImage; keys in ascending order.
using InstallResult = nlohmann::json;

// Installs the file at `path`, a download of a slot's folder, as the kind its
// name or `kind` says. Errors: "unknown package kind", "no home", "bad name",
// the refusal of a folder or file that is not the shell's own, or an OS error
// text.
Result<InstallResult> install_store_package(const std::string& path, const std::string& kind);

// Takes the finished download out of the slot (which is empty afterwards
// whatever follows), checks that it is complete and installs it on the
// blocking pool. Errors: "state poisoned", "no download in progress",
// "incomplete download", the texts of install_store_package and the text of a
// task that ended without a result.
Result<InstallResult> install_from_slot(DownloadSlot& slot, const std::string& kind);

}  // namespace varlo::bazlo
