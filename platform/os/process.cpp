#include "platform/os/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <optional>

#include "platform/os/error.h"
#include "platform/os/thread.h"

extern char** environ;

namespace varlo::os {

namespace {

class SpawnFileActions {
 public:
  SpawnFileActions() { posix_spawn_file_actions_init(&fa_); }
  ~SpawnFileActions() { posix_spawn_file_actions_destroy(&fa_); }
  SpawnFileActions(const SpawnFileActions&) = delete;
  SpawnFileActions& operator=(const SpawnFileActions&) = delete;
  posix_spawn_file_actions_t* get() { return &fa_; }

 private:
  posix_spawn_file_actions_t fa_;
};

class SpawnAttr {
 public:
  SpawnAttr() { posix_spawnattr_init(&attr_); }
  ~SpawnAttr() { posix_spawnattr_destroy(&attr_); }
  SpawnAttr(const SpawnAttr&) = delete;
  SpawnAttr& operator=(const SpawnAttr&) = delete;
  posix_spawnattr_t* get() { return &attr_; }

 private:
  posix_spawnattr_t attr_;
};

// Starts argv[0] (looked up on the current PATH when it has no "/") with the
// current environment. Standard input is inherited; standard output and error
// are inherited or sent to /dev/null. Every other descriptor is closed in the
// child, whether or not its owner marked it close-on-exec. Failure: errno.
Result<pid_t, int> start_program(const std::vector<std::string>& argv, ProcessOptions options) {
  if (argv.empty()) return err(EINVAL);
  std::vector<char*> args;
  for (const auto& a : argv) {
    // An argument vector cannot carry a NUL byte; the program would see a cut.
    if (a.find('\0') != std::string::npos) return err(EINVAL);
    args.push_back(const_cast<char*>(a.c_str()));
  }
  args.push_back(nullptr);

  SpawnFileActions actions;
  int rc = 0;
  if (options.discard_output) {
    rc = posix_spawn_file_actions_addopen(actions.get(), STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    if (rc == 0) rc = posix_spawn_file_actions_adddup2(actions.get(), STDOUT_FILENO, STDERR_FILENO);
  }
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(actions.get(), STDERR_FILENO + 1);

  // The calling thread may run with signals blocked or SIGPIPE ignored; the
  // child starts with the usual defaults.
  SpawnAttr attr;
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  if (rc == 0) rc = posix_spawnattr_setsigmask(attr.get(), &none);
  if (rc == 0) rc = posix_spawnattr_setsigdefault(attr.get(), &defaults);
  if (rc == 0) {
    rc = posix_spawnattr_setflags(attr.get(), POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  if (rc != 0) return err(rc);

  pid_t pid = -1;
  rc = posix_spawnp(&pid, args[0], actions.get(), attr.get(), args.data(), environ);
  if (rc != 0) return err(rc);
  return pid;
}

// Waits for the child; its wait status, or nothing when it cannot be waited for.
std::optional<int> wait_for(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::nullopt;
  }
  return status;
}

// A program left running is still our child: a small detached thread waits for
// it so that it does not stay behind as a zombie.
void reap_in_background(pid_t pid) {
  auto reaper = spawn_thread("reap", 64 * 1024, [pid] { (void)wait_for(pid); });
  if (reaper) reaper->detach();
}

}  // namespace

Status<> spawn_process(const std::vector<std::string>& argv, ProcessOptions options) {
  auto pid = start_program(argv, options);
  if (!pid) return err(os_error_text(pid.error()));
  reap_in_background(*pid);
  return ok_unit;
}

Result<ExitStatus> run_process_status(const std::vector<std::string>& argv,
                                      ProcessOptions options) {
  auto pid = start_program(argv, options);
  if (!pid) return err(os_error_text(pid.error()));
  auto status = wait_for(*pid);
  if (!status) return err(last_os_error());
  if (WIFEXITED(*status)) return ExitStatus{WEXITSTATUS(*status), 0, true};
  return ExitStatus{0, WTERMSIG(*status), false};
}

Result<int> run_process(const std::vector<std::string>& argv, ProcessOptions options) {
  auto status = run_process_status(argv, options);
  if (!status) return err(std::move(status).error());
  return status->code_or_minus_one();
}

Result<std::string> current_exe_path() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n < 0) return err(last_os_error());
  return std::string(buf, static_cast<size_t>(n));
}

}  // namespace varlo::os
