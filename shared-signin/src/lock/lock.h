// "device.lock": the one lock between all the platform's desktop apps of a user,
// held around every read-modify-write of the shared record.
//
// The lock is the exclusive creation of the file; a file older than 20 s is
// taken for the leftover of a holder that died and is removed. While a guard
// holds the lock it renews the file's modification time, so that a long piece
// of work never looks abandoned, and its release removes the file only when it
// is still the one this guard created.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "platform/result.h"

namespace varlo::signin {

// Why the lock was not taken: busy (held by someone else for the whole wait),
// or the text of the error that stopped the attempt.
struct LockError {
  bool busy = false;
  std::string text;
};

// A taken lock. Moving transfers it; destruction releases it.
class DeviceLock {
 public:
  DeviceLock();
  DeviceLock(DeviceLock&&) noexcept;
  DeviceLock& operator=(DeviceLock&&) noexcept;
  ~DeviceLock();

  // The lock file: the shared directory joined with "device.lock".
  const std::string& path() const { return path_; }
  bool held() const;

 private:
  struct Holder;
  friend Result<DeviceLock, LockError> acquire_device_lock(const std::string&,
                                                           std::chrono::milliseconds);
  friend void release_device_lock(DeviceLock&);

  std::string path_;
  std::unique_ptr<Holder> holder_;
};

// Makes `dir` (mode 0700), then tries to create "device.lock" every 40 ms until
// it succeeds or `wait` has passed on the monotonic clock. At least one attempt
// is made. A directory that cannot be made or is not private to this user is
// an error, not busy.
Result<DeviceLock, LockError> acquire_device_lock(const std::string& dir,
                                                  std::chrono::milliseconds wait);

// Removes the lock file if `lock` holds it and it is still the file this guard
// created; the guard no longer holds afterwards. Does nothing otherwise.
void release_device_lock(DeviceLock& lock);

}  // namespace varlo::signin
