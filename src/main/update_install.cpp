#include "src/main/update_install.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <thread>

#include "platform/os/process.h"
#include "platform/os/thread.h"
#include "platform/shell/ipc.h"
#include "platform/text/text.h"

namespace varlo::app {

int32_t update_percent(uint64_t written, uint64_t total) {
  if (total == 0) return -1;
  // Both counts are unsigned and the total is not 0: the value lies in 0..100.
  const double percent =
      std::round(static_cast<double>(written) / static_cast<double>(total) * 100.0);
  return static_cast<int32_t>(std::min(percent, 100.0));
}

UpdateProgress update_progress(uint64_t written, uint64_t total) {
  return {written, total, update_percent(written, total)};
}

nlohmann::ordered_json progress_payload(const UpdateProgress& progress) {
  nlohmann::ordered_json j;
  j["received"] = progress.received;
  j["total"] = progress.total;
  j["percent"] = progress.percent;
  return j;
}

Status<> emit_update_progress(const shell::AppHandle& app, const UpdateProgress& progress) {
  return shell::emit_event(app, kUpdateProgressEvent, progress_payload(progress));
}

InstallerKind installer_kind(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string name = text::ascii_lower(
      text::to_valid_utf8(slash == std::string::npos ? path : path.substr(slash + 1)));
  if (name.ends_with(".exe") || name.ends_with(".msi")) return InstallerKind::windows_setup;
  if (name.ends_with(".appimage")) return InstallerKind::appimage;
  return InstallerKind::opener;
}

std::vector<std::string> installer_argv(const std::string& path) {
  switch (installer_kind(path)) {
    case InstallerKind::windows_setup:
      return {path, "/S", "/UPDATE", "/R"};
    case InstallerKind::appimage:
      return {path};
    case InstallerKind::opener:
      break;
  }
  return {"xdg-open", path};
}

Result<std::string> varlo_update_install(const shell::AppHandle& app, bazlo::DownloadSlot& slot) {
  auto held = bazlo::peek_download(slot);
  if (!held) return err(std::move(held).error());
  if (!*held) return err("no download in progress");
  const bazlo::Download download = **held;

  // The file is looked at through its checked folder, without following a
  // link, so what is started is the file this shell wrote.
  auto file = bazlo::open_download(download);
  if (!file || file->size == 0 || file->size != download.written) {
    return err("incomplete download");
  }
  if (download.total != 0 && download.total != download.written) return err("size mismatch");

  if (installer_kind(download.path) == InstallerKind::appimage) {
    (void)::fchmod(file->file.get(), 0755);
  }
  file->file.reset();
  if (auto started = os::spawn_process(installer_argv(download.path), {.discard_output = true});
      !started) {
    return err("Failed to start installer: " + started.error());
  }

  // Without a thread for the wait the shell still ends, at once after this answer.
  auto exit_thread = os::spawn_thread("", 0, [app] { exit_after_installer(app); });
  if (exit_thread) {
    exit_thread->detach();
  } else {
    (void)shell::request_exit(app, 0);
  }
  return text::to_valid_utf8(download.path);
}

void exit_after_installer(shell::AppHandle app) {
  std::this_thread::sleep_for(kExitAfterInstaller);
  if (!shell::request_exit(app, 0)) std::exit(0);
}

}  // namespace varlo::app
