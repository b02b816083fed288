#include "shared-signin/src/lock/lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <map>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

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

// What the callers report as "busy" is named once per process, with the
// directory and the reason.
TEST_F(DeviceLockTest, UnusableDirectoryIsNamedOnceOnStandardError) {
  write_file(dir(), "a plain file");
  std::string worker = SIGNIN_LOCK_WORKER, d = dir(), rounds = "3", mode = "try";
  std::string out = tmp / "stderr";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  char* argv[] = {worker.data(), d.data(), rounds.data(), mode.data(), nullptr};
  pid_t pid = -1;
  ASSERT_EQ(::posix_spawn(&pid, worker.c_str(), &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_EQ(read_file(out), "[varlo-signin] the shared directory cannot be used: " + dir() +
                                ": File exists (os error 17)\n");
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

// Several processes take turns at the lock while some are killed in the middle
// of their hold and others wait; the figures of one such run.
struct StressRun {
  int kills = 0;  // holders killed while holding
  long rounds = 0, lost_increments = 0, overlaps = 0, busy = 0;
  std::vector<std::string> failures;
};

struct WorkerKind {
  int count = 0;
  bool file_only = false;
  bool paused = false;  // with the pause before each removal of the lock file
};

class LockStress {
 public:
  explicit LockStress(std::string dir, int hold_ms = 0) : dir_(std::move(dir)), hold_ms_(hold_ms) {}

  pid_t spawn(const WorkerKind& kind, long rounds) {
    std::string worker = SIGNIN_LOCK_WORKER, r = std::to_string(rounds), mode = "file-only";
    std::vector<char*> argv = {worker.data(), dir_.data(), r.data()};
    if (kind.file_only) argv.push_back(mode.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_text;
    for (char** e = environ; *e != nullptr; ++e) env_text.emplace_back(*e);
    if (kind.paused) {
      env_text.emplace_back(std::string("LD_PRELOAD=") + SIGNIN_PAUSE_PRELOAD);
      env_text.emplace_back("VARLO_TEST_PAUSE_MS=300");
    }
    if (hold_ms_ > 0) env_text.emplace_back("VARLO_TEST_HOLD_MS=" + std::to_string(hold_ms_));
    std::vector<char*> env;
    for (auto& e : env_text) env.push_back(e.data());
    env.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawn(&pid, worker.c_str(), nullptr, nullptr, argv.data(), env.data()) != 0) {
      return -1;
    }
    return pid;
  }

  // Runs the kinds of workers for `rounds` each (0: until stopped); with
  // `kills`, kills that many holders mid-hold, each time aging the dead
  // holder's file past 20 s so that the next one breaks it at once, and starts
  // a new worker in its place.
  StressRun run(const std::vector<WorkerKind>& kinds, long rounds, int kills) {
    StressRun out;
    std::map<pid_t, WorkerKind> live;
    for (const auto& kind : kinds) {
      for (int i = 0; i < kind.count; ++i) live[spawn(kind, rounds)] = kind;
    }
    std::mt19937 random(12);
    const std::string lock_path = dir_ + "/device.lock";
    auto give_up = Clock::now() + 80s;
    while (out.kills < kills && Clock::now() < give_up) {
      // Room for a few rounds between kills.
      std::this_thread::sleep_for(std::chrono::milliseconds(3 * hold_ms_ + 10 + random() % 50));
      // A worker inside its hold: its marker and the lock file both name it.
      auto marker = read_file(dir_ + "/inside");
      auto content = read_file(lock_path);
      if (!marker || !content) continue;
      pid_t holder = static_cast<pid_t>(std::atol(content->c_str()));
      auto it = live.find(holder);
      if (it == live.end() || holder <= 0 || *marker != std::to_string(holder)) continue;
      WorkerKind kind = it->second;
      ::kill(holder, SIGKILL);
      int status = 0;
      ::waitpid(holder, &status, 0);
      live.erase(it);
      if (read_file(lock_path) == content) {
        set_mtime_from_now(lock_path, -25s);
        ++out.kills;
      }
      live[spawn(kind, rounds)] = kind;
    }
    write_file(dir_ + "/stop", "");
    for (auto [pid, kind] : live) {
      int status = 0;
      ::waitpid(pid, &status, 0);
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        out.failures.push_back("worker " + std::to_string(pid) + " status " +
                               std::to_string(status));
      }
    }
    long previous = 0;
    std::istringstream journal(read_file(dir_ + "/journal").value_or(""));
    for (long value; journal >> value; previous = value) {
      ++out.rounds;
      if (value != previous + 1) ++out.lost_increments;
    }
    auto lines = [this](const char* name) {
      std::string text = read_file(dir_ + "/" + name).value_or("");
      return static_cast<long>(std::count(text.begin(), text.end(), '\n'));
    };
    out.overlaps = lines("overlaps");
    out.busy = lines("busy");
    std::printf(
        "lock stress: %ld rounds, %d kills mid-hold, %ld overlaps, %ld lost increments, "
        "%ld busy\n",
        out.rounds, out.kills, out.overlaps, out.lost_increments, out.busy);
    return out;
  }

 private:
  std::string dir_;
  int hold_ms_;
};

void expect_clean(const StressRun& run) {
  EXPECT_EQ(run.overlaps, 0);
  EXPECT_EQ(run.lost_increments, 0);
  EXPECT_EQ(run.busy, 0);
  EXPECT_TRUE(run.failures.empty()) << run.failures.front();
}

TEST_F(DeviceLockTest, ProcessesTakeTurnsBesideFileOnlyPeers) {
  ASSERT_TRUE(make_dirs(dir()));
  ASSERT_EQ(::chmod(dir().c_str(), 0700), 0);
  auto run = LockStress(dir()).run({{4, false, false}, {2, true, false}}, 30, 0);
  expect_clean(run);
  EXPECT_EQ(run.rounds, 6 * 30);
  EXPECT_FALSE(lstat_of(lock_path()));
}

// Holders killed mid-hold leave files that the others break as stale, many
// times over: each break and the new lock are one step, so no one ever holds a
// lock beside another and no increment is lost.
TEST_F(DeviceLockTest, KilledHoldersNeverLeaveTwoHolders) {
  ASSERT_TRUE(make_dirs(dir()));
  ASSERT_EQ(::chmod(dir().c_str(), 0700), 0);
  auto run = LockStress(dir()).run({{5, false, false}}, 0, 40);
  EXPECT_EQ(run.kills, 40);
  expect_clean(run);
  EXPECT_GT(run.rounds, 40);
}

// The same with half the workers pausing 300 ms between each look at the lock
// file and each change to it, and holds long enough for a second holder to be
// seen.
TEST_F(DeviceLockTest, PausedBreakerNeverLeavesTwoHolders) {
  ASSERT_TRUE(make_dirs(dir()));
  ASSERT_EQ(::chmod(dir().c_str(), 0700), 0);
  auto run = LockStress(dir(), 100).run({{2, false, true}, {2, false, false}}, 0, 16);
  EXPECT_EQ(run.kills, 16);
  expect_clean(run);
  EXPECT_GT(run.rounds, 0);
}

// A holder stuck past the renewal bound stops keeping its file fresh, so the
// 20 s rule lets others go on; before the bound the file stays fresh.
TEST_F(DeviceLockTest, StuckHolderStopsRenewingPastTheBound) {
  auto lock = acquire_device_lock(dir(), 0ms, LockOptions{3s});
  ASSERT_TRUE(lock);
  auto mtime = [&] { return lstat_of(lock_path())->st_mtim.tv_sec; };
  ASSERT_TRUE(set_mtime_from_now(lock_path(), -30s));
  auto aged = mtime();
  auto deadline = Clock::now() + 10s;
  while (mtime() == aged && Clock::now() < deadline) std::this_thread::sleep_for(50ms);
  EXPECT_NE(mtime(), aged) << "renewed within the bound";

  std::this_thread::sleep_for(4s);  // past the bound
  ASSERT_TRUE(set_mtime_from_now(lock_path(), -30s));
  aged = mtime();
  std::this_thread::sleep_for(4s);  // two renewal periods
  EXPECT_EQ(mtime(), aged) << "no renewal past the bound";
  auto other = acquire_device_lock(dir(), 0ms);
  ASSERT_TRUE(other) << "the stuck holder's file went stale";
}

}  // namespace
}  // namespace varlo::signin
