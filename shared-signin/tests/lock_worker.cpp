// A contender for the device lock in its own process, for the lock tests:
//   signin_lock_worker DIR ROUNDS [file-only | try]
// Each round takes the lock, checks that nobody else is inside, appends the
// next number to DIR/journal with a pause between reading the last one and
// writing, and releases. With ROUNDS 0 it goes on until DIR/stop exists. With
// "file-only" it takes the lock as an app that knows only the file protocol
// would: exclusive creation, removal of a file older than 20 s, removal on
// release. With "try" it only tries to take the lock ROUNDS times without
// waiting and always exits 0. VARLO_TEST_HOLD_MS sets the pause inside the hold (2 ms). Exit status
// 0 when every round went well, 1 on two holders at once (also noted in DIR/overlaps), 2 when the
// lock could not be taken (also noted in DIR/busy).
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "shared-signin/src/lock/lock.h"

namespace {

using namespace std::chrono_literals;

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void append(const std::string& path, const std::string& line) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  (void)!::write(fd, line.data(), line.size());  // one write: a kill cannot split it
  ::close(fd);
}

bool alive(pid_t pid) { return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM); }

long last_number(const std::string& journal) {
  std::string text = read_all(journal);
  while (!text.empty() && text.back() == '\n') text.pop_back();
  size_t from = text.find_last_of('\n');
  return text.empty() ? 0 : std::atol(text.c_str() + (from == std::string::npos ? 0 : from + 1));
}

// The lock as a peer without this library takes it.
bool file_only_acquire(const std::string& path) {
  auto give_up = std::chrono::steady_clock::now() + 30s;
  for (;;) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      std::string pid = std::to_string(::getpid()) + "\n";
      (void)!::write(fd, pid.data(), pid.size());
      ::close(fd);
      return true;
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && std::time(nullptr) - st.st_mtime > 20) {
      ::unlink(path.c_str());
      continue;
    }
    if (std::chrono::steady_clock::now() >= give_up) return false;
    std::this_thread::sleep_for(40ms);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) return 64;
  std::string dir = argv[1];
  long rounds = std::atol(argv[2]);
  std::string mode = argc == 4 ? argv[3] : "";
  bool file_only = mode == "file-only";
  if (mode == "try") {
    for (long i = 0; i < rounds; ++i) (void)varlo::signin::acquire_device_lock(dir, 0ms);
    return 0;
  }
  std::string inside = dir + "/inside", journal = dir + "/journal", stop = dir + "/stop";
  std::string me = std::to_string(::getpid());
  const char* hold_ms = std::getenv("VARLO_TEST_HOLD_MS");
  auto hold = std::chrono::milliseconds(hold_ms != nullptr ? std::atol(hold_ms) : 2);
  for (long i = 0; rounds == 0 ? ::access(stop.c_str(), F_OK) != 0 : i < rounds; ++i) {
    varlo::signin::DeviceLock lock;
    if (file_only) {
      if (!file_only_acquire(dir + "/device.lock")) {
        append(dir + "/busy", me + "\n");
        return 2;
      }
    } else {
      auto taken = varlo::signin::acquire_device_lock(dir, 30s);
      if (!taken) {
        append(dir + "/busy", me + " " + taken.error().text + "\n");
        return 2;
      }
      lock = std::move(*taken);
    }
    // The marker names its holder; one left by a holder that was killed is
    // taken over, one of a live process means two holders.
    for (;;) {
      int marker = ::open(inside.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (marker >= 0) {
        (void)!::write(marker, me.data(), me.size());
        ::close(marker);
        break;
      }
      pid_t other = static_cast<pid_t>(std::atol(read_all(inside).c_str()));
      if (alive(other)) {
        append(dir + "/overlaps", me + " " + std::to_string(other) + "\n");
        return 1;
      }
      ::unlink(inside.c_str());
    }
    long value = last_number(journal);
    std::this_thread::sleep_for(hold);
    append(journal, std::to_string(value + 1) + "\n");
    if (read_all(inside) != me) {
      append(dir + "/overlaps", me + " lost its marker\n");
      return 1;
    }
    ::unlink(inside.c_str());
    if (file_only) ::unlink((dir + "/device.lock").c_str());
  }
  return 0;
}
