// The update's progress event and its installer: the finished download is
// checked, handed to the program that fits its kind, and the shell ends soon
// after while the installer runs on.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/result.h"
#include "platform/shell/app.h"
#include "src/bazlo/download_slot.h"

namespace varlo::app {

inline constexpr const char* kUpdateProgressEvent = "varlo://update-progress";
inline constexpr std::chrono::milliseconds kExitAfterInstaller{900};

struct UpdateProgress {
  uint64_t received = 0;
  uint64_t total = 0;  // 0 = unknown
  int32_t percent = -1;
};

// written / total as a whole percent, half rounded away from zero, at most 100;
// -1 when the total is unknown.
int32_t update_percent(uint64_t written, uint64_t total);
UpdateProgress update_progress(uint64_t written, uint64_t total);
// {"received":…,"total":…,"percent":…}, in that order.
nlohmann::ordered_json progress_payload(const UpdateProgress& progress);

// Broadcasts the progress to every listener of kUpdateProgressEvent.
Status<> emit_update_progress(const shell::AppHandle& app, const UpdateProgress& progress);

// The argument vector that starts the installer of the downloaded file at
// `path`, chosen by its name: ".exe" and ".msi" run themselves with "/S"
// "/UPDATE" "/R", ".appimage" runs itself, anything else is opened with
// "xdg-open".
enum class InstallerKind { windows_setup, appimage, opener };
InstallerKind installer_kind(const std::string& path);
std::vector<std::string> installer_argv(const std::string& path);

// Checks the update slot's finished download and starts its installer; on
// success the shell exits with status 0 kExitAfterInstaller later. The answer
// is the installer file's path.
Result<std::string> varlo_update_install(const shell::AppHandle& app, bazlo::DownloadSlot& slot);

// The body of the thread that ends the shell after an installer started.
void exit_after_installer(shell::AppHandle app);

}  // namespace varlo::app
