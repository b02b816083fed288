#include "src/remote/commands.h"

#include "platform/os/process.h"
#include "src/main/start_address.h"
#include "src/remote/engine.h"
#include "src/remote/rules.h"

namespace varlo::remote {

namespace {

using app::CommandRow;
using app::Runs;
using nlohmann::json;

constexpr const char* kNotThisApp = "not the remote-desktop app";

bool in_remote_edition() { return is_remote_desktop_edition(app::default_panel_url()); }

// Programs whose exit status is not looked at: only a failure to start counts.
Result<json> run_and_forget_status(const std::vector<std::string>& argv) {
  auto status = os::run_process(argv);
  if (!status) return err(std::move(status).error());
  return json();
}

Result<json> rd_start(const shell::Invocation&) {
  if (!in_remote_edition()) return err(kNotThisApp);
  return run_and_forget_status({"systemctl", "--user", "start", "varlo-remote-desktop.service"});
}

Result<json> rd_set_password(const shell::Invocation& inv) {
  VARLO_ARG(password, Text, "password");
  if (!in_remote_edition()) return err(kNotThisApp);
  if (!is_valid_password(*password)) return err("bad password");
  auto engine = find_remote_engine();
  if (!engine) return err(engine_not_installed());
  // The engine takes its new password as this one argument; "pkexec" asks the
  // user to allow the call and runs the engine as root.
  return run_and_forget_status({"pkexec", *engine, "--password", *password});
}

Result<json> rd_new_password(const shell::Invocation&) {
  if (!in_remote_edition()) return err(kNotThisApp);
  auto engine = find_remote_engine();
  if (!engine) return err(engine_not_installed());
  auto output = run_remote_engine(*engine, "--varlo-new-password");
  if (!output) return err(std::move(output).error());
  return json();
}

Result<json> rd_info(const shell::Invocation&) {
  if (!in_remote_edition()) return err(kNotThisApp);
  auto engine = find_remote_engine();
  if (!engine) return json{{"installed", false}};
  auto output = run_remote_engine(*engine, "--varlo-info");
  if (!output) return err(std::move(output).error());
  return engine_info(*output);
}

constexpr CommandRow kRows[] = {
    {"varlo_rd_info", Runs::task, rd_info},
    {"varlo_rd_start", Runs::task, rd_start},
    {"varlo_rd_new_password", Runs::task, rd_new_password},
    {"varlo_rd_set_password", Runs::task, rd_set_password},
};

}  // namespace

app::CommandRows remote_commands() { return kRows; }

}  // namespace varlo::remote
