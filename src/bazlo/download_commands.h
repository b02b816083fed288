// The store page's download commands, and the command steps the update
// download shares with them.
#pragma once

#include <memory>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/result.h"
#include "platform/shell/app.h"
#include "platform/shell/invoke.h"
#include "src/bazlo/download_slot.h"
#include "src/main/command_row.h"

namespace varlo::bazlo {

// The app's managed slot of type S, or null when the call carries no app.
template <class S>
std::shared_ptr<S> command_slot(const shell::Invocation& inv) {
  return inv.app ? shell::get_state<S>(inv.app) : nullptr;
}

// "filename" and "total" decoded, then the download started in `folder` under
// the temporary folder: the new file's path.
Result<nlohmann::json> begin_command(const shell::Invocation& inv, DownloadSlot* slot,
                                     std::string_view folder);
// "data" decoded, then appended to the slot's download.
Result<ChunkWritten> chunk_command(const shell::Invocation& inv, DownloadSlot* slot);

// "varlo_bazlo_begin", "varlo_bazlo_chunk" and "varlo_bazlo_cancel".
app::CommandRows bazlo_download_commands();

}  // namespace varlo::bazlo
