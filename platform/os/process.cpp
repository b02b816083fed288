#include "platform/os/process.h"

#include <glib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "platform/os/error.h"

namespace varlo::os {

namespace {

std::vector<char*> c_argv(const std::vector<std::string>& argv) {
  std::vector<char*> v;
  for (const auto& a : argv) v.push_back(const_cast<char*>(a.c_str()));
  v.push_back(nullptr);
  return v;
}

GSpawnFlags flags_for(const std::vector<std::string>& argv, ProcessOptions o) {
  int f = G_SPAWN_CHILD_INHERITS_STDIN;
  if (argv.empty() || argv[0].find('/') == std::string::npos) f |= G_SPAWN_SEARCH_PATH;
  if (o.discard_output) f |= G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL;
  return static_cast<GSpawnFlags>(f);
}

// GLib reports a failed start as a GError; pass on the OS text where it has one.
std::string spawn_error_text(const GError* error) {
  if (error->domain == G_SPAWN_ERROR) {
    switch (error->code) {
      case G_SPAWN_ERROR_NOENT:
        return os_error_text(ENOENT);
      case G_SPAWN_ERROR_ACCES:
        return os_error_text(EACCES);
      case G_SPAWN_ERROR_PERM:
        return os_error_text(EPERM);
      case G_SPAWN_ERROR_NOEXEC:
        return os_error_text(ENOEXEC);
      case G_SPAWN_ERROR_ISDIR:
        return os_error_text(EISDIR);
      case G_SPAWN_ERROR_NOMEM:
        return os_error_text(ENOMEM);
      case G_SPAWN_ERROR_TOO_BIG:
        return os_error_text(E2BIG);
      default:
        break;
    }
  }
  return error->message;
}

}  // namespace

Status<> spawn_process(const std::vector<std::string>& argv, ProcessOptions options) {
  if (argv.empty()) return err(os_error_text(EINVAL));
  auto args = c_argv(argv);
  g_autoptr(GError) error = nullptr;
  // Without G_SPAWN_DO_NOT_REAP_CHILD, GLib reaps the child from its main loop.
  if (!g_spawn_async(nullptr, args.data(), nullptr, flags_for(argv, options), nullptr, nullptr,
                     nullptr, &error)) {
    return err(spawn_error_text(error));
  }
  return ok_unit;
}

Result<int> run_process(const std::vector<std::string>& argv, ProcessOptions options) {
  if (argv.empty()) return err(os_error_text(EINVAL));
  auto args = c_argv(argv);
  g_autoptr(GError) error = nullptr;
  int status = 0;
  int f = flags_for(argv, options) | G_SPAWN_CHILD_INHERITS_STDOUT | G_SPAWN_CHILD_INHERITS_STDERR;
  if (options.discard_output) f = flags_for(argv, options);
  if (!g_spawn_sync(nullptr, args.data(), nullptr, static_cast<GSpawnFlags>(f), nullptr, nullptr,
                    nullptr, nullptr, &status, &error)) {
    return err(spawn_error_text(error));
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return -1;
}

Result<std::string> current_exe_path() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n < 0) return err(last_os_error());
  return std::string(buf, static_cast<size_t>(n));
}

}  // namespace varlo::os
