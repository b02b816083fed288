// A contender for the device lock in its own process, for the lock tests:
//   signin_lock_worker DIR ROUNDS
// Each round takes the lock, checks that nobody else is inside, adds one to
// DIR/counter with a pause between reading and writing, and releases. Exit
// status 0 when every round went well, 1 on two holders at once, 2 when the
// lock could not be taken.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "shared-signin/src/lock/lock.h"

int main(int argc, char** argv) {
  if (argc != 3) return 64;
  std::string dir = argv[1];
  int rounds = std::atoi(argv[2]);
  std::string inside = dir + "/inside", counter = dir + "/counter";
  for (int i = 0; i < rounds; ++i) {
    auto lock = varlo::signin::acquire_device_lock(dir, std::chrono::seconds(30));
    if (!lock) {
      std::fprintf(stderr, "lock: %s\n", lock.error().text.c_str());
      return 2;
    }
    int marker = ::open(inside.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (marker < 0) return 1;
    ::close(marker);
    long value = 0;
    std::ifstream(counter) >> value;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    std::ofstream(counter, std::ios::trunc) << value + 1;
    ::unlink(inside.c_str());
  }
  return 0;
}
