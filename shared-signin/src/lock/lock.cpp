#include "shared-signin/src/lock/lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <stop_token>
#include <thread>

#include "platform/os/error.h"
#include "platform/os/fd.h"
#include "shared-signin/src/dir/dir.h"

namespace varlo::signin {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kLockName = "device.lock";
constexpr auto kStaleAfter = 20s;
constexpr auto kRetryEvery = 40ms;
// Well inside kStaleAfter, so that a held lock never looks stale to others.
constexpr auto kRenewEvery = 2s;
// How long another of this library's users may keep the directory's kernel lock
// before a waiter gives up, beyond its own wait: the steps under it are a few
// system calls, so only a process paused in the middle of one keeps it longer.
constexpr auto kStepGrace = 200ms;
constexpr auto kStepRetryEvery = 2ms;

// Older than kStaleAfter on the wall clock, strictly; a time in the future is
// never stale.
bool is_stale(const struct stat& st) {
  timespec now{};
  if (clock_gettime(CLOCK_REALTIME, &now) != 0) return false;
  int64_t seconds = 0;
  // Only a time far before the epoch overflows: that file is stale.
  if (__builtin_sub_overflow(static_cast<int64_t>(now.tv_sec),
                             static_cast<int64_t>(st.st_mtim.tv_sec), &seconds)) {
    return true;
  }
  int64_t nanos = static_cast<int64_t>(now.tv_nsec) - st.st_mtim.tv_nsec;
  if (nanos < 0) {
    seconds -= 1;
    nanos += 1'000'000'000;
  }
  constexpr int64_t limit = std::chrono::seconds(kStaleAfter).count();
  return seconds > limit || (seconds == limit && nanos > 0);
}

// The kernel lock on the shared directory under which this library's users look
// at "device.lock" and change it: the stale test and the removal of a stale
// file, the creation of a new one and the release are then one step each
// against every other user of this library, and the kernel drops the lock of a
// process that dies. Apps that only know the file protocol do not take it and
// go on as before.
class DirStep {
 public:
  enum class State { held, contended, unsupported };

  explicit DirStep(int dir_fd) : fd_(dir_fd) {
    for (;;) {
      if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
        state_ = State::held;
        return;
      }
      if (errno == EINTR) continue;
      // A file system without flock: the file protocol alone decides.
      state_ = errno == EWOULDBLOCK ? State::contended : State::unsupported;
      return;
    }
  }
  DirStep(const DirStep&) = delete;
  DirStep& operator=(const DirStep&) = delete;
  ~DirStep() {
    if (state_ == State::held) (void)::flock(fd_, LOCK_UN);
  }

  State state() const { return state_; }

 private:
  int fd_;
  State state_ = State::unsupported;
};

// Waits for the step lock until `give_up`, then goes on without it rather than
// not at all: used where the step must happen (the release).
template <class Body>
void in_step(int dir_fd, Clock::time_point give_up, Body body) {
  for (;;) {
    DirStep step(dir_fd);
    if (step.state() != DirStep::State::contended || Clock::now() >= give_up) {
      body();
      return;
    }
    std::this_thread::sleep_for(kStepRetryEvery);
  }
}

// One try at the lock file, under the step lock when there is one.
struct Attempt {
  enum class Kind { taken, busy, failed } kind = Kind::busy;
  UniqueFd file;
  int error = 0;
};

Attempt try_create(int dir_fd) {
  for (;;) {
    int fd =
        ::openat(dir_fd, kLockName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) return {Attempt::Kind::taken, UniqueFd(fd), 0};
    int e = errno;
    if (e == EINTR) continue;
    if (e == EEXIST) return {Attempt::Kind::busy, UniqueFd(), 0};
    return {Attempt::Kind::failed, UniqueFd(), e};
  }
}

Attempt attempt(int dir_fd) {
  Attempt first = try_create(dir_fd);
  if (first.kind != Attempt::Kind::busy) return first;
  struct stat st {};
  if (::fstatat(dir_fd, kLockName, &st, AT_SYMLINK_NOFOLLOW) != 0 || !is_stale(st)) return first;
  // Left by a holder that died (or stopped renewing). Nobody of this library can
  // replace the file between the test and the removal, so only that file goes.
  (void)::unlinkat(dir_fd, kLockName, 0);
  return try_create(dir_fd);
}

// An unusable shared directory is reported as busy by the callers; say once per
// process which directory it was and why, so that the user can act.
void tell_once(const std::string& dir, const std::string& reason) {
  static std::atomic<bool> told{false};
  if (told.exchange(true)) return;
  std::string line = "[varlo-signin] the shared directory cannot be used: ";
  line += reason.find(dir) == std::string::npos ? dir + ": " + reason : reason;
  line += "\n";
  std::fputs(line.c_str(), stderr);
}

}  // namespace

struct DeviceLock::Holder {
  UniqueFd dir;
  UniqueFd file;
  dev_t dev = 0;
  ino_t ino = 0;
  std::mutex mutex;
  std::condition_variable_any wake;
  std::jthread renewer;  // last: stopped and joined before the rest goes

  // Renews every kRenewEvery until `renew_for` has passed: a holder stuck longer
  // than any legitimate work lets its file go stale, so other apps go on.
  void start_renewing(std::chrono::milliseconds renew_for) {
    auto until = Clock::now() + renew_for;
    renewer = std::jthread([this, until](std::stop_token stop) {
      std::unique_lock lock(mutex);
      while (!wake.wait_for(lock, stop, kRenewEvery, [] { return false; }) &&
             !stop.stop_requested() && Clock::now() < until) {
        (void)::futimens(file.get(), nullptr);
      }
    });
  }
};

DeviceLock::DeviceLock() = default;
DeviceLock::DeviceLock(DeviceLock&&) noexcept = default;
DeviceLock& DeviceLock::operator=(DeviceLock&& other) noexcept {
  if (this != &other) {
    release_device_lock(*this);
    path_ = std::move(other.path_);
    holder_ = std::move(other.holder_);
  }
  return *this;
}
DeviceLock::~DeviceLock() { release_device_lock(*this); }

bool DeviceLock::held() const { return holder_ != nullptr; }

Result<DeviceLock, LockError> acquire_device_lock(const std::string& dir,
                                                  std::chrono::milliseconds wait) {
  return acquire_device_lock(dir, wait, LockOptions{});
}

Result<DeviceLock, LockError> acquire_device_lock(const std::string& dir,
                                                  std::chrono::milliseconds wait,
                                                  const LockOptions& options) {
  if (auto made = make_dirs(dir); !made) {
    tell_once(dir, made.error());
    return err(LockError{false, made.error()});
  }
  auto dir_fd = open_private_dir(dir, true);
  if (!dir_fd) {
    tell_once(dir, dir_fd.error());
    return err(LockError{false, dir_fd.error()});
  }
  auto start = Clock::now();
  for (;;) {
    Attempt a;
    {
      DirStep step(dir_fd->get());
      if (step.state() == DirStep::State::contended) {
        if (Clock::now() - start >= wait + kStepGrace) return err(LockError{true, "busy"});
        std::this_thread::sleep_for(kStepRetryEvery);
        continue;
      }
      a = attempt(dir_fd->get());
    }
    if (a.kind == Attempt::Kind::failed) return err(LockError{false, os::os_error_text(a.error)});
    if (a.kind == Attempt::Kind::taken) {
      auto holder = std::make_unique<DeviceLock::Holder>();
      holder->dir = std::move(*dir_fd);
      holder->file = std::move(a.file);
      int fd = holder->file.get();
      std::string pid = std::to_string(::getpid()) + "\n";
      (void)!::write(fd, pid.data(), pid.size());
      struct stat st {};
      if (::fstat(fd, &st) == 0) {
        holder->dev = st.st_dev;
        holder->ino = st.st_ino;
      }
      holder->start_renewing(options.renew_for);
      DeviceLock lock;
      lock.path_ = dir.empty() || dir.back() == '/' ? dir + kLockName : dir + "/" + kLockName;
      lock.holder_ = std::move(holder);
      return lock;
    }
    if (Clock::now() - start >= wait) return err(LockError{true, "busy"});
    std::this_thread::sleep_for(kRetryEvery);
  }
}

void release_device_lock(DeviceLock& lock) {
  if (!lock.holder_) return;
  std::unique_ptr<DeviceLock::Holder> holder = std::move(lock.holder_);
  holder->renewer = std::jthread();  // stops and joins the renewer
  int dir_fd = holder->dir.get();
  in_step(dir_fd, Clock::now() + 1s, [&] {
    // Only the file this guard created: after a takeover the name belongs to
    // the new holder.
    struct stat st {};
    if (::fstatat(dir_fd, kLockName, &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_dev == holder->dev &&
        st.st_ino == holder->ino) {
      (void)::unlinkat(dir_fd, kLockName, 0);
    }
  });
}

}  // namespace varlo::signin
