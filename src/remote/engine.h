// The local remote-desktop engine: a program of the platform installed beside
// the shell or system-wide. The shell only finds it and runs it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/result.h"

namespace varlo::remote {

// The paths tried for the engine, in order: "engine/varloremotedesktop" in the
// running program's folder (left out when `exe_path` is unknown or has no
// folder), then the two system-wide places.
std::vector<std::string> engine_candidates(const std::optional<std::string>& exe_path);

// The first path that names a regular file once symbolic links are followed.
// Nothing else is asked of it, the execute bit included.
std::optional<std::string> first_regular_file(const std::vector<std::string>& paths);

// The engine's path, or nothing when it is not installed.
std::optional<std::string> find_remote_engine();

// Runs the engine with the one argument and "APPDIR" set to its folder,
// standard input on nothing and both output streams captured. Its standard
// output as text (invalid UTF-8 replaced), trimmed of white space at both ends;
// standard error and the exit status are not looked at. Failure to start, read
// or wait: the operating system's error text.
Result<std::string> run_remote_engine(const std::string& engine, const std::string& argument);

// "engine not installed".
std::string engine_not_installed();

}  // namespace varlo::remote
