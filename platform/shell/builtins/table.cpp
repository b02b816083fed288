// The built-in sets by short name, and the helpers they share.
#include <array>
#include <utility>

#include "platform/shell/builtins/builtins.h"
#include "platform/shell/builtins/menu.h"
#include "platform/shell/builtins/sets.h"

namespace varlo::shell {

namespace builtins {

namespace {

// Menu choices and the app's lifecycle events come from the shell alone: a
// page may listen to them but not send them, so that no page can pass for a
// click in another page's menu.
bool shell_event(const std::string& event) {
  return event == kMenuItemEvent || event.starts_with(kAppEventPrefix);
}

Result<json> event_set(const Invocation& inv, std::string_view name) {
  if (name == "emit" || name == "emit_to") {
    auto event = get_command_arg<OptionalText>(inv, "event");
    if (event && *event && shell_event(**event)) {
      return refuse(inv, "the event `" + **event + "` is the shell's own");
    }
  }
  return event_command(inv, std::string(name));
}

constexpr std::array<std::pair<std::string_view, SetBody>, 9> kSets{{
    {"app", app_set},
    {"event", event_set},
    {"image", image_set},
    {"menu", menu_set},
    {"path", path_set},
    {"resources", resources_set},
    {"tray", tray_set},
    {"webview", webview_set},
    {"window", window_set},
}};

}  // namespace

Err<std::string> refuse(const Invocation& inv, std::string_view reason) {
  return err(inv.command + ": " + std::string(reason));
}

Err<std::string> not_offered(const Invocation& inv) {
  return err("the shell does not offer the command " + inv.command);
}

Result<WindowHandle> target_window(const Invocation& inv) {
  auto label = get_command_arg<OptionalText>(inv, "label");
  if (!label) return err(std::move(label).error());
  if (!*label) {
    if (!inv.window || !inv.window->alive) return err("the window has been closed");
    return inv.window;
  }
  auto it = inv.app->windows.find(**label);
  if (it == inv.app->windows.end() || !it->second->alive) {
    return refuse(inv, "no window is labelled `" + **label + "`");
  }
  return it->second;
}

json point_json(int x, int y) { return json{{"x", x}, {"y", y}}; }
json size_json(int width, int height) { return json{{"width", width}, {"height", height}}; }

}  // namespace builtins

void run_builtin(Invocation inv) {
  const std::string& c = inv.command;
  const std::string_view rest = std::string_view(c).substr(std::string_view("plugin:").size());
  const size_t bar = rest.find('|');
  Result<nlohmann::json> outcome = builtins::not_offered(inv);
  if (bar != std::string_view::npos) {
    for (const auto& [set, body] : builtins::kSets) {
      if (rest.substr(0, bar) == set) outcome = body(inv, rest.substr(bar + 1));
    }
  }
  resolve_invoke(inv.resolver, outcome);
}

}  // namespace varlo::shell
