#include "src/bazlo/download_commands.h"

namespace varlo::bazlo {

namespace {

constexpr const char* kNoSlot = "state poisoned";

Result<nlohmann::json> bazlo_begin(const shell::Invocation& inv) {
  return begin_command(inv, command_slot<StoreSlot>(inv).get(), kStoreFolder);
}

Result<nlohmann::json> bazlo_chunk(const shell::Invocation& inv) {
  auto written = chunk_command(inv, command_slot<StoreSlot>(inv).get());
  if (!written) return err(std::move(written).error());
  return nlohmann::json(written->written);
}

Result<nlohmann::json> bazlo_cancel(const shell::Invocation& inv) {
  auto slot = command_slot<StoreSlot>(inv);
  if (!slot) return err(kNoSlot);
  return app::from_status(cancel_download(*slot));
}

constexpr app::CommandRow kRows[] = {
    {"varlo_bazlo_begin", app::Runs::ui, bazlo_begin},
    {"varlo_bazlo_chunk", app::Runs::ui, bazlo_chunk},
    {"varlo_bazlo_cancel", app::Runs::ui, bazlo_cancel},
};

}  // namespace

Result<nlohmann::json> begin_command(const shell::Invocation& inv, DownloadSlot* slot,
                                     std::string_view folder) {
  if (!slot) return err(kNoSlot);
  VARLO_ARG(filename, Text, "filename");
  VARLO_ARG(total, OptionalCount, "total");
  auto path = begin_download(*slot, slot_folder(folder), *filename, *total);
  if (!path) return err(std::move(path).error());
  return nlohmann::json(*path);
}

Result<ChunkWritten> chunk_command(const shell::Invocation& inv, DownloadSlot* slot) {
  if (!slot) return err(kNoSlot);
  // The chunk's text is the largest value a page sends: read it where it lies
  // when it is a string, and let the argument decoder word any other case.
  if (const auto* args = std::get_if<nlohmann::json>(&inv.args); args && args->is_object()) {
    if (auto it = args->find("data"); it != args->end() && it->is_string()) {
      return write_chunk(*slot, *it->get_ptr<const std::string*>());
    }
  }
  VARLO_ARG(data, Text, "data");
  return write_chunk(*slot, *data);
}

app::CommandRows bazlo_download_commands() { return kRows; }

}  // namespace varlo::bazlo
