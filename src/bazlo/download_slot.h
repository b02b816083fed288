// Download slots: at most one download in progress each, behind a mutex that
// remembers when a holder failed while holding it. A download is a file the
// shell writes, chunk by chunk, into a folder of its own in the temporary
// folder; the installers take the finished file from here.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/os/fd.h"
#include "platform/result.h"

namespace varlo::bazlo {

struct Download {
  std::string path;
  uint64_t total = 0;  // 0 = unknown
  uint64_t written = 0;
};

struct DownloadSlot {
  std::mutex mu;
  bool poisoned = false;            // guarded by mu
  std::optional<Download> current;  // guarded by mu
};

// The two app-managed slots, one type each.
struct UpdateSlot : DownloadSlot {};
struct StoreSlot : DownloadSlot {};

// The slots' folders under the temporary folder.
inline constexpr const char* kUpdateFolder = "varlo-update";
inline constexpr const char* kStoreFolder = "varlo-bazlo";

// The system temporary folder: TMPDIR when set and not empty, else "/tmp".
std::string temp_dir_path();
// temp_dir_path() joined with `folder`.
std::string slot_folder(std::string_view folder);

// The slot's lock. Dropped while an exception leaves its holder, it marks the
// slot poisoned: every later lock_slot answers "state poisoned".
class SlotLock {
 public:
  SlotLock(SlotLock&& other) noexcept = default;
  SlotLock& operator=(SlotLock&&) = delete;
  ~SlotLock();
  std::optional<Download>& current() { return slot_->current; }

 private:
  friend Result<SlotLock> lock_slot(DownloadSlot& slot);
  explicit SlotLock(DownloadSlot& slot);
  std::unique_lock<std::mutex> lock_;
  DownloadSlot* slot_;
  int exceptions_at_entry_;
};
Result<SlotLock> lock_slot(DownloadSlot& slot);

// Starts a download named by `filename` (see check_installer_name) in `folder`,
// made when missing and checked to be a private folder of this user: the file
// is created empty (or emptied) and replaces whatever the slot held. The answer
// is the file's path. `total` 0 or none: size unknown.
Result<std::string> begin_download(DownloadSlot& slot, const std::string& folder,
                                   std::string_view filename, std::optional<uint64_t> total);

struct ChunkWritten {
  uint64_t written = 0;  // after this chunk
  uint64_t total = 0;
};
// Decodes `base64` and appends it to the slot's download.
Result<ChunkWritten> write_chunk(DownloadSlot& slot, std::string_view base64);

// Drops the slot's download, if any, and deletes its file.
Status<> cancel_download(DownloadSlot& slot);

// Deletes a download's file, only inside its folder while that is still a
// private folder of this user: nothing is deleted through a folder someone
// else has put in its place. A failure is not reported.
void remove_download_file(const Download& download);

// The slot's download taken out (the slot is then empty), or none.
Result<std::optional<Download>> take_download(DownloadSlot& slot);
// A copy of the slot's download, which stays in the slot, or none.
Result<std::optional<Download>> peek_download(DownloadSlot& slot);

// Opens the download's file for reading the way it was written: its folder
// must still be a private folder of this user, and the file itself a regular
// file reached without following a link. The checks an installer makes before
// it runs or copies a package.
struct OpenedDownload {
  os::UniqueFd file;
  uint64_t size = 0;
};
Result<OpenedDownload> open_download(const Download& download);

}  // namespace varlo::bazlo
