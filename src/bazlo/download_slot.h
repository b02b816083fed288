// Download slots: at most one download in progress each, behind a mutex that
// remembers when a holder failed while holding it.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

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

}  // namespace varlo::bazlo
