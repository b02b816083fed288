#include "src/remote/engine.h"

#include <sys/stat.h>

#include <chrono>
#include <filesystem>

#include "platform/os/process.h"
#include "platform/text/text.h"

namespace varlo::remote {

namespace {

constexpr const char* kEngineName = "varloremotedesktop";

// The engine answers at once; one that hangs, or leaves a process behind that
// holds its output open, must not hold a worker of the run time for good.
constexpr std::chrono::seconds kEngineTimeLimit{30};
// Far more than the one JSON line that is read from it.
constexpr std::size_t kEngineOutputLimit = std::size_t{1} << 20;

}  // namespace

std::vector<std::string> engine_candidates(const std::optional<std::string>& exe_path) {
  std::vector<std::string> paths;
  if (exe_path) {
    std::filesystem::path folder = std::filesystem::path(*exe_path).parent_path();
    if (!folder.empty()) paths.push_back((folder / "engine" / kEngineName).string());
  }
  paths.push_back(std::string("/opt/varlo-remote-desktop/") + kEngineName);
  paths.push_back(std::string("/usr/bin/") + kEngineName);
  return paths;
}

std::optional<std::string> first_regular_file(const std::vector<std::string>& paths) {
  for (const std::string& path : paths) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return path;
  }
  return std::nullopt;
}

std::optional<std::string> find_remote_engine() {
  std::optional<std::string> exe;
  if (auto path = os::current_exe_path()) exe = std::move(*path);
  return first_regular_file(engine_candidates(exe));
}

Result<std::string> run_remote_engine(const std::string& engine, const std::string& argument) {
  os::CaptureOptions options;
  options.env.emplace_back("APPDIR", std::filesystem::path(engine).parent_path().string());
  options.max_bytes = kEngineOutputLimit;
  options.time_limit = kEngineTimeLimit;
  auto run = os::run_process_capture({engine, argument}, options);
  if (!run) return err(std::move(run).error());
  return std::string(text::trim_white_space(text::to_valid_utf8(run->out)));
}

std::string engine_not_installed() { return "engine not installed"; }

}  // namespace varlo::remote
