// "device.lock": the one lock between all the platform's desktop apps of a user,
// held around every read-modify-write of the shared record.
//
// The lock is the exclusive creation of the file; a file older than 20 s is
// taken for the leftover of a holder that died and is removed. Users of this
// library take a kernel lock on the directory around each look at the file and
// change to it, so that a stale file is removed and replaced in one step and a
// live holder's fresh file is never taken away; apps that only create and
// remove the file keep working beside them. While a guard holds the lock it
// renews the file's modification time, so that a long piece of work never looks
// abandoned, but only for a bounded time, so that a stuck holder does not keep
// the lock for ever; its release removes the file only when it is still the one
// this guard created.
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

struct LockOptions;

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
                                                           std::chrono::milliseconds,
                                                           const LockOptions&);
  friend void release_device_lock(DeviceLock&);

  std::string path_;
  std::unique_ptr<Holder> holder_;
};

struct LockOptions {
  // How long a holder keeps its file fresh: past the longest work done under the
  // lock (the start decision's two calls of up to 16 s each and the keyring),
  // the file ages and goes stale 20 s later.
  std::chrono::milliseconds renew_for = std::chrono::seconds(60);
};

// Makes `dir` (mode 0700), then tries to create "device.lock" every 40 ms until
// it succeeds or `wait` has passed on the monotonic clock. At least one attempt
// is made. A directory that cannot be made or is not private to this user is
// an error, not busy, and is named once per process on standard error.
Result<DeviceLock, LockError> acquire_device_lock(const std::string& dir,
                                                  std::chrono::milliseconds wait);
Result<DeviceLock, LockError> acquire_device_lock(const std::string& dir,
                                                  std::chrono::milliseconds wait,
                                                  const LockOptions& options);

// Removes the lock file if `lock` holds it and it is still the file this guard
// created; the guard no longer holds afterwards. Does nothing otherwise.
void release_device_lock(DeviceLock& lock);

}  // namespace varlo::signin
