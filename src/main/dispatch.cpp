#include "src/main/dispatch.h"

#include <string_view>
#include <unordered_map>

#include "platform/runtime/runtime.h"
#include "src/bazlo/download_commands.h"
#include "src/bazlo/store_commands.h"
#include "src/main/command_row.h"
#include "src/main/speech_commands.h"
#include "src/main/update_commands.h"
#include "src/main/window_commands.h"
#include "src/remote/commands.h"
#include "src/signin/commands.h"

namespace varlo::app {

namespace {

// Every feature's rows, one line each.
const CommandRows kFeatures[] = {
    speech_commands(),
    window_commands(),
    signin_app::signin_commands(),
    update_commands(),
    bazlo::bazlo_download_commands(),
    bazlo::bazlo_store_commands(),
    remote::remote_commands(),
};

// The joined table, by exact name. A name given twice is a programming error,
// caught by the dispatcher's tests.
const std::unordered_map<std::string_view, const CommandRow*>& command_table() {
  static const auto table = [] {
    std::unordered_map<std::string_view, const CommandRow*> t;
    for (CommandRows rows : kFeatures)
      for (const CommandRow& row : rows) t.emplace(row.name, &row);
    return t;
  }();
  return table;
}

// Moves the invocation into a task on the run time; the task answers the page.
void spawn_command_task(CommandBody body, shell::Invocation inv) {
  (void)rt::spawn_async(
      [body, inv = std::move(inv)] { shell::resolve_invoke(inv.resolver, body(inv)); });
}

}  // namespace

std::vector<std::string_view> dispatcher_names() {
  std::vector<std::string_view> names;
  for (CommandRows rows : kFeatures)
    for (const CommandRow& row : rows) names.push_back(row.name);
  return names;
}

bool dispatch_command(shell::Invocation inv) {
  const auto& table = command_table();
  auto it = table.find(inv.command);
  if (it == table.end()) return false;
  const CommandRow& row = *it->second;
  if (row.runs == Runs::task) {
    spawn_command_task(row.body, std::move(inv));
  } else {
    shell::resolve_invoke(inv.resolver, row.body(inv));
  }
  return true;
}

}  // namespace varlo::app
