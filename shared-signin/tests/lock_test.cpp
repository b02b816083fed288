#include "shared-signin/src/lock/lock.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "shared-signin/src/dir/dir.h"
#include "shared-signin/tests/test_support.h"

extern char** environ;

namespace varlo::signin {
namespace {

using namespace std::chrono_literals;
using testing::lstat_of;
using testing::read_file;
using testing::set_mtime_from_now;
using testing::TempDir;
using testing::write_file;
using Clock = std::chrono::steady_clock;

class DeviceLockTest : public ::testing::Test {
 protected:
  std::string dir() const { return tmp / "shared"; }
  std::string lock_path() const { return dir() + "/device.lock"; }
  // A lock file left by another process, `age` old.
  void foreign_lock(std::chrono::milliseconds age) {
    ASSERT_TRUE(make_dirs(dir()));
    ASSERT_EQ(::chmod(dir().c_str(), 0700), 0);
    write_file(lock_path(), "1\n");
    ASSERT_TRUE(set_mtime_from_now(lock_path(), -age));
  }
  TempDir tmp;
};

TEST_F(DeviceLockTest, TakesAndReleases) {
  auto lock = acquire_device_lock(dir(), 0ms);
  ASSERT_TRUE(lock) << lock.error().text;
  EXPECT_TRUE(lock->held());
  EXPECT_EQ(lock->path(), lock_path());
  EXPECT_EQ(read_file(lock_path()), std::to_string(::getpid()) + "\n");
  auto st = lstat_of(dir());
  ASSERT_TRUE(st);
  EXPECT_EQ(st->st_mode & 07777, 0700u);

  auto second = acquire_device_lock(dir(), 100ms);
  ASSERT_FALSE(second);
  EXPECT_TRUE(second.error().busy) << "one holder at a time, in one process too";

  release_device_lock(*lock);
  EXPECT_FALSE(lock->held());
  EXPECT_FALSE(lstat_of(lock_path()));

  // A guard that no longer holds removes nothing.
  write_file(lock_path(), "someone else\n");
  release_device_lock(*lock);
  EXPECT_TRUE(lstat_of(lock_path()));
}

TEST_F(DeviceLockTest, GuardReleasesWhenDroppedAndMoves) {
  {
    auto lock = acquire_device_lock(dir(), 0ms);
    ASSERT_TRUE(lock);
    DeviceLock moved = std::move(*lock);
    EXPECT_TRUE(moved.held());
    EXPECT_TRUE(lstat_of(lock_path()));
  }
  EXPECT_FALSE(lstat_of(lock_path()));
}

TEST_F(DeviceLockTest, ExistingDirectoryIsClosedToOthers) {
  ASSERT_TRUE(make_dirs(dir()));
  ASSERT_EQ(::chmod(dir().c_str(), 0755), 0);
  auto lock = acquire_device_lock(dir(), 0ms);
  ASSERT_TRUE(lock) << lock.error().text;
  EXPECT_EQ(lstat_of(dir())->st_mode & 07777, 0700u);
}

TEST_F(DeviceLockTest, StaleRule) {
  {
    SCOPED_TRACE("10 s old: busy once the wait is over, and the file stays");
    foreign_lock(10s);
    auto st = lstat_of(lock_path());
    auto start = Clock::now();
    auto lock = acquire_device_lock(dir(), 300ms);
    ASSERT_FALSE(lock);
    EXPECT_TRUE(lock.error().busy);
    EXPECT_GE(Clock::now() - start, 300ms);
    auto after = lstat_of(lock_path());
    ASSERT_TRUE(after);
    EXPECT_EQ(after->st_ino, st->st_ino);
  }
  {
    SCOPED_TRACE("21 s old: removed, and the lock is taken at the first attempt");
    foreign_lock(21s);
    auto lock = acquire_device_lock(dir(), 0ms);
    ASSERT_TRUE(lock) << lock.error().text;
    EXPECT_EQ(read_file(lock_path()), std::to_string(::getpid()) + "\n");
  }
  {
    SCOPED_TRACE("19 s old: taken once it has passed 20 s, about 1 s into the wait");
    foreign_lock(19s);
    auto start = Clock::now();
    auto lock = acquire_device_lock(dir(), 3s);
    auto waited = Clock::now() - start;
    ASSERT_TRUE(lock) << lock.error().text;
    EXPECT_GE(waited, 900ms);
    EXPECT_LT(waited, 3s);
  }
  {
    SCOPED_TRACE("a time in the future is never stale");
    foreign_lock(-1h);
    EXPECT_FALSE(acquire_device_lock(dir(), 0ms));
    foreign_lock(-(365 * 24h));
    EXPECT_FALSE(acquire_device_lock(dir(), 0ms));
    EXPECT_TRUE(lstat_of(lock_path()));
  }
}

TEST_F(DeviceLockTest, DirectoryThatCannotBeMadeIsAnError) {
  write_file(tmp / "file", "x");
  auto lock = acquire_device_lock(tmp / "file/shared", 1s);
  ASSERT_FALSE(lock);
  EXPECT_FALSE(lock.error().busy);
  EXPECT_EQ(lock.error().text, "Not a directory (os error 20)");
}

TEST_F(DeviceLockTest, UnsafeDirectoriesAreErrors) {
  TempDir target;
  ASSERT_EQ(::symlink(target.path().c_str(), dir().c_str()), 0);
  auto lock = acquire_device_lock(dir(), 0ms);
  ASSERT_FALSE(lock);
  EXPECT_FALSE(lock.error().busy);
  EXPECT_FALSE(lstat_of(target / "device.lock")) << "nothing is made through the link";
  ::unlink(dir().c_str());

  if (::geteuid() == 0) {
    ASSERT_EQ(::mkdir(dir().c_str(), 0777), 0);
    ASSERT_EQ(::chown(dir().c_str(), 65534, 65534), 0);
    auto foreign = acquire_device_lock(dir(), 0ms);
    ASSERT_FALSE(foreign);
    EXPECT_FALSE(foreign.error().busy);
    EXPECT_FALSE(lstat_of(lock_path()));
  }
}

TEST_F(DeviceLockTest, LinkInPlaceOfTheLockIsNeverFollowed) {
  ASSERT_TRUE(make_dirs(dir()));
  write_file(tmp / "victim", "keep\n");
  ASSERT_EQ(::symlink((tmp / "victim").c_str(), lock_path().c_str()), 0);
  EXPECT_FALSE(acquire_device_lock(dir(), 0ms));
  EXPECT_EQ(read_file(tmp / "victim"), "keep\n");

  // Stale by the link's own time: the link goes, its target stays.
  ASSERT_TRUE(set_mtime_from_now(lock_path(), -30s));
  auto lock = acquire_device_lock(dir(), 0ms);
  ASSERT_TRUE(lock) << lock.error().text;
  EXPECT_EQ(read_file(tmp / "victim"), "keep\n");
  EXPECT_FALSE(S_ISLNK(lstat_of(lock_path())->st_mode));
}

// Work under the lock may outlast the 20 s after which others take a lock for
// abandoned; the holder keeps its file fresh.
TEST_F(DeviceLockTest, HeldLockStaysFresh) {
  auto lock = acquire_device_lock(dir(), 0ms);
  ASSERT_TRUE(lock);
  ASSERT_TRUE(set_mtime_from_now(lock_path(), -30s));
  auto deadline = Clock::now() + 10s;
  bool fresh = false;
  while (!fresh && Clock::now() < deadline) {
    std::this_thread::sleep_for(100ms);
    auto st = lstat_of(lock_path());
    ASSERT_TRUE(st);
    fresh = std::chrono::system_clock::now().time_since_epoch() -
                std::chrono::seconds(st->st_mtim.tv_sec) <
            20s;
  }
  EXPECT_TRUE(fresh);
  EXPECT_FALSE(acquire_device_lock(dir(), 0ms)) << "a held lock is not taken over";
}

// When another process took the file over after all, releasing leaves its lock.
TEST_F(DeviceLockTest, ReleaseRemovesOnlyItsOwnFile) {
  auto lock = acquire_device_lock(dir(), 0ms);
  ASSERT_TRUE(lock);
  ASSERT_EQ(::unlink(lock_path().c_str()), 0);
  write_file(lock_path(), "4242\n");
  release_device_lock(*lock);
  EXPECT_FALSE(lock->held());
  EXPECT_EQ(read_file(lock_path()), "4242\n");
}

TEST_F(DeviceLockTest, ProcessesTakeTurns) {
  constexpr int kProcesses = 6, kRounds = 30;
  ASSERT_TRUE(make_dirs(dir()));
  std::vector<pid_t> pids;
  for (int i = 0; i < kProcesses; ++i) {
    std::string worker = SIGNIN_LOCK_WORKER, d = dir(), rounds = std::to_string(kRounds);
    char* argv[] = {worker.data(), d.data(), rounds.data(), nullptr};
    pid_t pid = -1;
    ASSERT_EQ(::posix_spawn(&pid, worker.c_str(), nullptr, nullptr, argv, environ), 0);
    pids.push_back(pid);
  }
  for (pid_t pid : pids) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "worker status " << status;
  }
  EXPECT_EQ(read_file(dir() + "/counter"), std::to_string(kProcesses * kRounds));
  EXPECT_FALSE(lstat_of(lock_path()));
}

}  // namespace
}  // namespace varlo::signin
