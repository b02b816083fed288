// Child processes, started by name with an argument vector, never through a
// shell. Only standard input, output and error pass to a child, which starts
// with no blocked signals and SIGPIPE at its default.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/result.h"

namespace varlo::os {

struct ProcessOptions {
  bool discard_output = false;  // standard output and error to the null device
};

// Starts argv[0] (searched on PATH when it has no "/") and lets it run; a small
// thread reaps it when it ends. Failure: the operating system's error text (an
// argument holding a NUL byte is refused as an invalid argument).
Status<> spawn_process(const std::vector<std::string>& argv, ProcessOptions options = {});

// How a waited-for child ended: its exit code, or the signal that ended it.
struct ExitStatus {
  int code = 0;    // when exited
  int signal = 0;  // when !exited
  bool exited = true;
  // The exit code, or -1 when a signal ended the child.
  int code_or_minus_one() const { return exited ? code : -1; }
};

// Starts argv[0] and waits for it to end (only for ending: a stopped child is
// waited for further).
Result<ExitStatus> run_process_status(const std::vector<std::string>& argv,
                                      ProcessOptions options = {});

// Starts argv[0] and waits for it: its exit code, or -1 when a signal ended it.
Result<int> run_process(const std::vector<std::string>& argv, ProcessOptions options = {});

// The path of the running program.
Result<std::string> current_exe_path();

struct CaptureOptions {
  // Variables set for the child on top of this process's environment.
  std::vector<std::pair<std::string, std::string>> env;
  // Bytes kept of each stream; the rest is read and dropped, so that a child
  // that writes without end neither blocks nor grows this process's memory.
  std::size_t max_bytes = std::size_t{1} << 20;
  // When set, a child still running (or a stream still open) after this long
  // is killed and the run fails.
  std::optional<std::chrono::milliseconds> time_limit;
};

struct CapturedRun {
  int exit_code = 0;     // -1 when a signal ended the child
  std::string out;       // standard output, at most max_bytes of it
  std::string err;       // standard error, likewise
  bool out_cut = false;  // more was written than was kept
  bool err_cut = false;
};

// Starts argv[0] like run_process, with standard input on the null device and
// standard output and error on two pipes that are read together, each to its
// end, before the child is waited for: a child that fills one pipe while this
// side reads the other cannot stall. Failure to start, read or wait: the
// operating system's error text; past the time limit: a text that says so.
Result<CapturedRun> run_process_capture(const std::vector<std::string>& argv,
                                        const CaptureOptions& options = {});

}  // namespace varlo::os
