// Child processes, started by name with an argument vector, never through a
// shell. Only standard input, output and error pass to a child, which starts
// with no blocked signals and SIGPIPE at its default.
#pragma once

#include <string>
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

}  // namespace varlo::os
