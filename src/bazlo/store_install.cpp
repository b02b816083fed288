#include "src/bazlo/store_install.h"

#include <optional>

#include "platform/os/env.h"
#include "platform/os/error.h"
#include "platform/os/files.h"
#include "platform/os/private_dir.h"
#include "platform/os/process.h"
#include "platform/runtime/runtime.h"
#include "platform/text/text.h"

namespace varlo::bazlo {

namespace {

enum class Kind { appimage, deb };

bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

std::optional<Kind> package_kind(const std::string& path, const std::string& kind) {
  const std::string lower = text::ascii_lower(text::to_valid_utf8(path));
  if (ends_with(lower, ".appimage")) return Kind::appimage;
  if (text::ascii_lower(kind) == "appimage") return Kind::appimage;
  if (ends_with(lower, ".deb")) return Kind::deb;
  return std::nullopt;
}

Result<InstallResult> install_deb(const std::string& path) {
  auto status = os::run_process_status({"pkexec", "apt-get", "install", "-y", path});
  if (!status) return err(std::move(status).error());
  remove_download_file(Download{path});
  return InstallResult{{"exit", status->code_or_minus_one()}};
}

Result<InstallResult> install_appimage(const std::string& path) {
  auto home = os::env_get("HOME");
  if (!home) return err("no home");
  const std::string folder = os::join_path(*home, "Applications");
  if (auto made = os::make_dirs(folder); !made) return err(made.error());

  const auto slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return err("bad name");
  const std::string dest = os::join_path(folder, name);

  if (auto copied = os::copy_file(path, dest); !copied) return err(copied.error());
  remove_download_file(Download{path});
  if (auto meta = os::file_metadata(dest); !meta) return err(meta.error());
  if (auto mode = os::set_file_mode(dest, 0755); !mode) return err(mode.error());
  return InstallResult{{"exit", 0}, {"path", text::to_valid_utf8(dest)}};
}

bool complete(const Download& d) {
  auto meta = os::file_metadata(d.path);
  if (!meta || meta->size == 0 || meta->size != d.written) return false;
  return d.total == 0 || d.total == d.written;
}

}  // namespace

Result<InstallResult> install_store_package(const std::string& path, const std::string& kind) {
  auto chosen = package_kind(path, kind);
  if (!chosen) return err("unknown package kind");
  // The package is run, as root for a Debian package: it must be the regular
  // file this shell wrote, in its folder that only this user can change, so
  // that no one else can have put another file in its place.
  if (auto checked = open_download(Download{path}); !checked) return err(checked.error());
  return *chosen == Kind::deb ? install_deb(path) : install_appimage(path);
}

Result<InstallResult> install_from_slot(DownloadSlot& slot, const std::string& kind) {
  auto taken = take_download(slot);
  if (!taken) return err(std::move(taken).error());
  if (!*taken) return err("no download in progress");
  const Download& download = **taken;
  if (!complete(download)) {
    remove_download_file(download);
    return err("incomplete download");
  }
  auto outcome = rt::await_task(rt::spawn_blocking(
      [path = download.path, kind] { return install_store_package(path, kind); }));
  if (!outcome) return err("the install task ended without a result");
  return std::move(*outcome);
}

}  // namespace varlo::bazlo
