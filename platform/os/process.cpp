#include "platform/os/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <optional>
#include <thread>
#include <utility>

#include "platform/os/error.h"
#include "platform/os/fd.h"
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

// Where a child's standard streams go and what environment it gets.
struct ChildIo {
  bool discard_output = false;  // standard output and error to /dev/null
  bool null_input = false;      // standard input from /dev/null
  int out_fd = -1;              // when set, becomes standard output
  int err_fd = -1;              // when set, becomes standard error
  char* const* envp = environ;
};

// Starts argv[0] (looked up on the current PATH when it has no "/"). Standard
// input is inherited or the null device; standard output and error are
// inherited, sent to /dev/null or put on the descriptors given. Every other
// descriptor is closed in the child, whether or not its owner marked it
// close-on-exec. Failure: errno.
Result<pid_t, int> start_child(const std::vector<std::string>& argv, const ChildIo& io) {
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
  if (io.null_input) {
    rc = posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  if (rc == 0 && io.discard_output) {
    rc = posix_spawn_file_actions_addopen(actions.get(), STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    if (rc == 0) rc = posix_spawn_file_actions_adddup2(actions.get(), STDOUT_FILENO, STDERR_FILENO);
  }
  if (rc == 0 && io.out_fd >= 0) {
    rc = posix_spawn_file_actions_adddup2(actions.get(), io.out_fd, STDOUT_FILENO);
  }
  if (rc == 0 && io.err_fd >= 0) {
    rc = posix_spawn_file_actions_adddup2(actions.get(), io.err_fd, STDERR_FILENO);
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
  rc = posix_spawnp(&pid, args[0], actions.get(), attr.get(), args.data(), io.envp);
  if (rc != 0) return err(rc);
  return pid;
}

Result<pid_t, int> start_program(const std::vector<std::string>& argv, ProcessOptions options) {
  return start_child(argv, ChildIo{.discard_output = options.discard_output});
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

struct Pipe {
  UniqueFd read, write;
};

// A close-on-exec pipe whose ends lie above the standard descriptors, so that
// putting an end on descriptor 1 or 2 in the child is always a real copy.
Result<Pipe, int> make_pipe() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return err(errno);
  UniqueFd ends[2] = {UniqueFd(fds[0]), UniqueFd(fds[1])};
  for (UniqueFd& end : ends) {
    if (end.get() > STDERR_FILENO) continue;
    int moved = fcntl(end.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (moved < 0) return err(errno);
    end = UniqueFd(moved);
  }
  return Pipe{std::move(ends[0]), std::move(ends[1])};
}

// This process's environment with `extra` set on top, as "NAME=value" entries.
struct ChildEnv {
  std::vector<std::string> entries;
  std::vector<char*> pointers;
};

Result<ChildEnv, int> child_env(const std::vector<std::pair<std::string, std::string>>& extra) {
  ChildEnv env;
  for (const auto& [name, value] : extra) {
    if (name.empty() || name.find_first_of(std::string_view("=\0", 2)) != std::string::npos ||
        value.find('\0') != std::string::npos) {
      return err(EINVAL);
    }
  }
  auto overridden = [&](const char* entry) {
    return std::any_of(extra.begin(), extra.end(), [&](const auto& kv) {
      return std::strncmp(entry, kv.first.c_str(), kv.first.size()) == 0 &&
             entry[kv.first.size()] == '=';
    });
  };
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    if (!overridden(*e)) env.entries.emplace_back(*e);
  }
  for (const auto& [name, value] : extra) env.entries.push_back(name + "=" + value);
  for (auto& entry : env.entries) env.pointers.push_back(entry.data());
  env.pointers.push_back(nullptr);
  return env;
}

// A started child that is killed and reaped unless it was waited for.
class ChildGuard {
 public:
  explicit ChildGuard(pid_t pid) : pid_(pid) {}
  ChildGuard(const ChildGuard&) = delete;
  ChildGuard& operator=(const ChildGuard&) = delete;
  ~ChildGuard() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      (void)wait_for(pid_);
    }
  }
  pid_t pid() const { return pid_; }
  void waited() { pid_ = -1; }

 private:
  pid_t pid_;
};

using Clock = std::chrono::steady_clock;

// Milliseconds left until the deadline for poll(): -1 without one, never below 0.
int poll_timeout(const std::optional<Clock::time_point>& deadline) {
  if (!deadline) return -1;
  auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
}

std::string time_limit_text(std::chrono::milliseconds limit) {
  return "the program did not end within " + std::to_string(limit.count()) + " ms";
}

// One stream being read: what is kept of it and whether more came.
struct Capture {
  UniqueFd fd;
  std::string* into;
  bool* cut;
};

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

Result<CapturedRun> run_process_capture(const std::vector<std::string>& argv,
                                        const CaptureOptions& options) {
  auto env = child_env(options.env);
  if (!env) return err(os_error_text(env.error()));
  auto out = make_pipe();
  if (!out) return err(os_error_text(out.error()));
  auto errs = make_pipe();
  if (!errs) return err(os_error_text(errs.error()));

  ChildIo io{.null_input = true,
             .out_fd = out->write.get(),
             .err_fd = errs->write.get(),
             .envp = env->pointers.data()};
  auto pid = start_child(argv, io);
  if (!pid) return err(os_error_text(pid.error()));
  ChildGuard child(*pid);
  // Only the child holds the write ends now: its exit ends the streams.
  out->write.reset();
  errs->write.reset();

  std::optional<Clock::time_point> deadline;
  if (options.time_limit) deadline = Clock::now() + *options.time_limit;

  CapturedRun run;
  Capture streams[2] = {{std::move(out->read), &run.out, &run.out_cut},
                        {std::move(errs->read), &run.err, &run.err_cut}};
  char buf[64 * 1024];
  for (;;) {
    pollfd fds[2];
    int open = 0;
    for (int i = 0; i < 2; ++i) {
      fds[i] = {streams[i].fd.get(), POLLIN, 0};  // a closed stream (-1) is skipped
      if (streams[i].fd.get() >= 0) ++open;
    }
    if (open == 0) break;
    int n = poll(fds, 2, poll_timeout(deadline));
    if (n < 0) {
      if (errno == EINTR) continue;
      return err(last_os_error());
    }
    if (n == 0) return err(time_limit_text(*options.time_limit));
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t got = read(fds[i].fd, buf, sizeof buf);
      if (got < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        return err(last_os_error());
      }
      if (got == 0) {
        streams[i].fd.reset();
        continue;
      }
      std::string& into = *streams[i].into;
      size_t keep = std::min(static_cast<size_t>(got), options.max_bytes - into.size());
      into.append(buf, keep);
      if (keep < static_cast<size_t>(got)) *streams[i].cut = true;
    }
  }

  // Both streams have ended; the child has normally ended with them.
  int status = 0;
  if (!deadline) {
    auto waited = wait_for(child.pid());
    if (!waited) return err(last_os_error());
    status = *waited;
  } else {
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
      pid_t r = waitpid(child.pid(), &status, WNOHANG);
      if (r == child.pid()) break;
      if (r < 0 && errno != EINTR) return err(last_os_error());
      if (Clock::now() >= *deadline) return err(time_limit_text(*options.time_limit));
      std::this_thread::sleep_for(pause);
      pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
  }
  child.waited();
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

}  // namespace varlo::os
