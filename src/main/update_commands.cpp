#include "src/main/update_commands.h"

#include "src/bazlo/download_commands.h"

namespace varlo::app {

namespace {

Result<nlohmann::json> update_begin(const shell::Invocation& inv) {
  return bazlo::begin_command(inv, bazlo::command_slot<bazlo::UpdateSlot>(inv).get(),
                              bazlo::kUpdateFolder);
}

Result<nlohmann::json> update_chunk(const shell::Invocation& inv) {
  auto written = bazlo::chunk_command(inv, bazlo::command_slot<bazlo::UpdateSlot>(inv).get());
  if (!written) return err(std::move(written).error());
  return nlohmann::json(written->written);
}

constexpr CommandRow kRows[] = {
    {"varlo_update_begin", Runs::ui, update_begin},
    {"varlo_update_chunk", Runs::ui, update_chunk},
};

}  // namespace

CommandRows update_commands() { return kRows; }

}  // namespace varlo::app
