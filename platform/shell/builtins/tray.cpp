// The tray set is granted to pages, but this shell keeps no system-tray icon.
#include "platform/shell/builtins/sets.h"

namespace varlo::shell::builtins {

Result<json> tray_set(const Invocation& inv, std::string_view) {
  return refuse(inv, "this shell has no system tray");
}

}  // namespace varlo::shell::builtins
