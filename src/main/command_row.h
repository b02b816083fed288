// One row of the dispatcher's table: a command name, where its body runs and
// the body. Each feature exports its own rows; the dispatcher joins them.
#pragma once

#include <span>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/result.h"
#include "platform/shell/invoke.h"

namespace varlo::app {

// ui: decoded and answered inline on the UI thread; task: the invocation moves
// into a task on the run time, which answers the page.
enum class Runs { ui, task };

using CommandBody = Result<nlohmann::json> (*)(const shell::Invocation&);

struct CommandRow {
  std::string_view name;
  Runs runs;
  CommandBody body;
};

using CommandRows = std::span<const CommandRow>;

// A body's empty success as JSON null, or its error.
inline Result<nlohmann::json> from_status(const Status<>& s) {
  if (!s) return err(s.error());
  return nlohmann::json();
}

// True only for the panel's own https page on the panel host in "main".
bool is_own_page(const shell::WindowHandle& window);

}  // namespace varlo::app

// Inside a body: decodes an argument of kind `kind` (see platform/shell/invoke.h)
// into `var`, or ends the body with the decoding error.
#define VARLO_ARG(var, kind, key)                                             \
  auto var = ::varlo::shell::get_command_arg<::varlo::shell::kind>(inv, key); \
  if (!var) return ::varlo::err(std::move(var).error())

// Inside a body: the calling window into `var`, or ends the body with the error.
#define VARLO_WINDOW(var)                              \
  auto var = ::varlo::shell::get_invoking_window(inv); \
  if (!var) return ::varlo::err(std::move(var).error())
