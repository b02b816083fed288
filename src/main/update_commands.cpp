#include "src/main/update_commands.h"

#include "src/bazlo/download_commands.h"
#include "src/main/update_install.h"

namespace varlo::app {

namespace {

Result<nlohmann::json> update_begin(const shell::Invocation& inv) {
  return bazlo::begin_command(inv, bazlo::command_slot<bazlo::UpdateSlot>(inv).get(),
                              bazlo::kUpdateFolder);
}

// After the lock is released; a broadcast that fails does not change the answer.
Result<nlohmann::json> update_chunk(const shell::Invocation& inv) {
  auto written = bazlo::chunk_command(inv, bazlo::command_slot<bazlo::UpdateSlot>(inv).get());
  if (!written) return err(std::move(written).error());
  if (inv.app) {
    (void)emit_update_progress(inv.app, update_progress(written->written, written->total));
  }
  return nlohmann::json(written->written);
}

Result<nlohmann::json> update_install(const shell::Invocation& inv) {
  auto slot = bazlo::command_slot<bazlo::UpdateSlot>(inv);
  if (!slot) return err("state poisoned");
  auto path = varlo_update_install(shell::get_app_handle(inv), *slot);
  if (!path) return err(std::move(path).error());
  return nlohmann::json(*path);
}

constexpr CommandRow kRows[] = {
    {"varlo_update_begin", Runs::ui, update_begin},
    {"varlo_update_chunk", Runs::ui, update_chunk},
    {"varlo_update_install", Runs::ui, update_install},
};

}  // namespace

CommandRows update_commands() { return kRows; }

}  // namespace varlo::app
