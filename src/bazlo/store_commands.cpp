#include "src/bazlo/store_commands.h"

#include "platform/runtime/runtime.h"
#include "src/bazlo/download_commands.h"
#include "src/bazlo/download_slot.h"
#include "src/bazlo/installed_apps.h"
#include "src/bazlo/store_install.h"

namespace varlo::bazlo {

namespace {

using app::CommandRow;
using app::Runs;
using nlohmann::json;

Result<json> store_install(const shell::Invocation& inv) {
  auto slot = command_slot<StoreSlot>(inv);
  if (!slot) return err("state poisoned");  // as the download commands answer
  VARLO_ARG(kind, OptionalText, "kind");
  return install_from_slot(*slot, kind->value_or(""));
}

Result<json> store_installed(const shell::Invocation&) {
  auto apps = rt::await_task(rt::spawn_blocking([] { return list_installed_appimages(); }));
  if (!apps) return err("the scan task ended without a result");
  return std::move(*apps);
}

Result<json> store_launch(const shell::Invocation& inv) {
  VARLO_ARG(path, Text, "path");
  return app::from_status(launch_store_app(*path));
}

constexpr CommandRow kRows[] = {
    {"varlo_bazlo_install", Runs::task, store_install},
    {"varlo_bazlo_installed", Runs::task, store_installed},
    {"varlo_bazlo_launch", Runs::ui, store_launch},
};

}  // namespace

app::CommandRows bazlo_store_commands() { return kRows; }

}  // namespace varlo::bazlo
