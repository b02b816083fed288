#include "src/bazlo/download_slot.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <exception>

#include "platform/os/env.h"
#include "platform/os/error.h"
#include "platform/os/private_dir.h"
#include "platform/text/text.h"
#include "src/bazlo/base64.h"
#include "src/bazlo/installer_name.h"

namespace varlo::bazlo {

namespace {

constexpr const char* kFolderWhat = "the download folder";
// The decoding buffer kept between chunks: a little over the store bridge's.
constexpr size_t kKeptScratch = 8 * 1024 * 1024;

struct PathParts {
  std::string folder;
  std::string name;
};

std::string join_path(const std::string& dir, std::string_view name) {
  std::string path = os::without_trailing_slashes(dir);
  if (path != "/") path += "/";
  return path += name;
}

// A download's path is always its folder, "/" and a checked name.
PathParts split_path(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {".", path};
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

Result<os::UniqueFd> open_download_file(const std::string& path, int flags) {
  const PathParts parts = split_path(path);
  auto dir = os::open_private_dir(parts.folder, false, kFolderWhat);
  if (!dir) return err(std::move(dir).error());
  return os::open_in_dir(*dir, parts.name, flags);
}

Status<> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return err(os::last_os_error());
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return ok_unit;
}

}  // namespace

std::string temp_dir_path() {
  if (auto tmp = os::env_get_raw("TMPDIR"); tmp && !tmp->empty()) return *tmp;
  return "/tmp";
}

std::string slot_folder(std::string_view folder) { return join_path(temp_dir_path(), folder); }

SlotLock::SlotLock(DownloadSlot& slot)
    : lock_(slot.mu), slot_(&slot), exceptions_at_entry_(std::uncaught_exceptions()) {}

SlotLock::~SlotLock() {
  if (lock_.owns_lock() && std::uncaught_exceptions() > exceptions_at_entry_) {
    slot_->poisoned = true;
  }
}

Result<SlotLock> lock_slot(DownloadSlot& slot) {
  SlotLock lock(slot);
  if (slot.poisoned) return err("state poisoned");
  return lock;
}

Result<std::string> begin_download(DownloadSlot& slot, const std::string& folder,
                                   std::string_view filename, std::optional<uint64_t> total) {
  auto name = check_installer_name(filename);
  if (!name) return err(std::move(name).error());
  if (auto made = os::make_dirs(folder); !made) return err(std::move(made).error());
  auto dir = os::open_private_dir(folder, true, kFolderWhat);
  if (!dir) return err(std::move(dir).error());
  auto file = os::open_in_dir(*dir, *name, O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (!file) return err(std::move(file).error());
  file->reset();

  const std::string path = join_path(folder, *name);
  auto lock = lock_slot(slot);
  if (!lock) return err(std::move(lock).error());
  lock->current() = Download{path, total.value_or(0), 0};
  return text::to_valid_utf8(path);
}

Result<ChunkWritten> write_chunk(DownloadSlot& slot, std::string_view base64) {
  // One buffer per thread serves chunk after chunk, so a stream of chunks does
  // not fault in fresh memory for each; an unusually large one is let go.
  thread_local std::string scratch;
  struct Release {
    std::string& s;
    ~Release() {
      if (s.capacity() > kKeptScratch) std::string().swap(s);
    }
  } release{scratch};
  if (auto decoded = decode_base64_into(base64, scratch); !decoded) {
    return err(std::move(decoded).error());
  }
  auto lock = lock_slot(slot);
  if (!lock) return err(std::move(lock).error());
  std::optional<Download>& current = lock->current();
  if (!current) return err("no download in progress");
  auto file = open_download_file(current->path, O_WRONLY | O_APPEND);
  if (!file) return err(std::move(file).error());
  if (auto wrote = write_all(file->get(), scratch); !wrote) return err(std::move(wrote).error());
  current->written += scratch.size();
  return ChunkWritten{current->written, current->total};
}

Status<> cancel_download(DownloadSlot& slot) {
  auto lock = lock_slot(slot);
  if (!lock) return err(std::move(lock).error());
  std::optional<Download> taken = std::exchange(lock->current(), std::nullopt);
  if (taken) remove_download_file(*taken);
  return ok_unit;
}

void remove_download_file(const Download& download) {
  // Nothing is deleted through a folder someone else has put in its place.
  const PathParts parts = split_path(download.path);
  if (auto dir = os::open_private_dir(parts.folder, false, kFolderWhat)) {
    (void)::unlinkat(dir->get(), parts.name.c_str(), 0);
  }
}

Result<std::optional<Download>> take_download(DownloadSlot& slot) {
  auto lock = lock_slot(slot);
  if (!lock) return err(std::move(lock).error());
  return std::exchange(lock->current(), std::nullopt);
}

Result<std::optional<Download>> peek_download(DownloadSlot& slot) {
  auto lock = lock_slot(slot);
  if (!lock) return err(std::move(lock).error());
  return lock->current();
}

Result<OpenedDownload> open_download(const Download& download) {
  auto file = open_download_file(download.path, O_RDONLY | O_NONBLOCK);
  if (!file) return err(std::move(file).error());
  struct stat st {};
  if (::fstat(file->get(), &st) != 0) return err(os::last_os_error());
  if (!S_ISREG(st.st_mode)) return err(os::os_error_text(EINVAL));
  return OpenedDownload{std::move(*file), static_cast<uint64_t>(st.st_size)};
}

}  // namespace varlo::bazlo
