#include "shared-signin/src/lock/lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <thread>

#include "platform/os/error.h"
#include "platform/os/fd.h"
#include "shared-signin/src/dir/dir.h"

namespace varlo::signin {

namespace {

using namespace std::chrono_literals;

constexpr const char* kLockName = "device.lock";
constexpr auto kStaleAfter = 20s;
constexpr auto kRetryEvery = 40ms;
// Well inside kStaleAfter, so that a held lock never looks stale to others.
constexpr auto kRenewEvery = 2s;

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

// Removes "device.lock" when `keep_out` holds for the file standing there. The
// file is first renamed aside, so that the test and the removal see the same
// file even when other processes replace it meanwhile; a file that fails the
// test is put back. Returns false when the file stayed (or came back).
template <class Test>
bool remove_lock_file_if(int dir_fd, Test keep_out) {
  static std::atomic<unsigned> counter{0};
  std::string aside = std::string(kLockName) + "." + std::to_string(::getpid()) + "." +
                      std::to_string(counter.fetch_add(1)) + ".old";
  if (::renameat(dir_fd, kLockName, dir_fd, aside.c_str()) != 0) return errno == ENOENT;
  struct stat st {};
  bool remove = ::fstatat(dir_fd, aside.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && keep_out(st);
  if (!remove) {
    // Someone else's live lock: put it back. If a new lock was created in the
    // meantime, that one stands and this one is dropped.
    (void)::linkat(dir_fd, aside.c_str(), dir_fd, kLockName, 0);
  }
  (void)::unlinkat(dir_fd, aside.c_str(), 0);
  return remove;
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

  void start_renewing() {
    renewer = std::jthread([this](std::stop_token stop) {
      std::unique_lock lock(mutex);
      while (!wake.wait_for(lock, stop, kRenewEvery, [] { return false; }) &&
             !stop.stop_requested()) {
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
  if (auto made = make_dirs(dir); !made) return err(LockError{false, made.error()});
  auto dir_fd = open_private_dir(dir, true);
  if (!dir_fd) return err(LockError{false, dir_fd.error()});
  auto start = std::chrono::steady_clock::now();
  for (;;) {
    int fd = ::openat(dir_fd->get(), kLockName,
                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
      auto holder = std::make_unique<DeviceLock::Holder>();
      holder->dir = std::move(*dir_fd);
      holder->file = UniqueFd(fd);
      std::string pid = std::to_string(::getpid()) + "\n";
      (void)!::write(fd, pid.data(), pid.size());
      struct stat st {};
      if (::fstat(fd, &st) == 0) {
        holder->dev = st.st_dev;
        holder->ino = st.st_ino;
      }
      holder->start_renewing();
      DeviceLock lock;
      lock.path_ = dir.empty() || dir.back() == '/' ? dir + kLockName : dir + "/" + kLockName;
      lock.holder_ = std::move(holder);
      return lock;
    }
    int e = errno;
    if (e == EINTR) continue;
    if (e != EEXIST) return err(LockError{false, os::os_error_text(e)});
    struct stat st {};
    if (::fstatat(dir_fd->get(), kLockName, &st, AT_SYMLINK_NOFOLLOW) == 0 && is_stale(st)) {
      if (remove_lock_file_if(dir_fd->get(), [](const struct stat& s) { return is_stale(s); })) {
        continue;
      }
    }
    if (std::chrono::steady_clock::now() - start >= wait) return err(LockError{true, "busy"});
    std::this_thread::sleep_for(kRetryEvery);
  }
}

void release_device_lock(DeviceLock& lock) {
  if (!lock.holder_) return;
  std::unique_ptr<DeviceLock::Holder> holder = std::move(lock.holder_);
  holder->renewer = std::jthread();  // stops and joins the renewer
  dev_t dev = holder->dev;
  ino_t ino = holder->ino;
  remove_lock_file_if(holder->dir.get(), [dev, ino](const struct stat& st) {
    return st.st_dev == dev && st.st_ino == ino;
  });
}

}  // namespace varlo::signin
