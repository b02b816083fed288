// The application set: identity from the manifest, and listeners for the
// app's lifecycle events. This shell has one: "window-closed", sent with
// {label} when one of its windows closes, to the pages that listen for it.
#include <array>

#include "platform/shell/builtins/builtins.h"
#include "platform/shell/builtins/sets.h"
#include "platform/shell/ipc.h"

namespace varlo::shell::builtins {

namespace {

inline constexpr const char* kShellVersion = "0.1.0";
inline constexpr std::array<std::string_view, 1> kLifecycleEvents{"window-closed"};

// The event name a lifecycle event travels under.
std::string lifecycle_event(std::string_view name) {
  return std::string(kAppEventPrefix) + std::string(name);
}

std::weak_ptr<AppCore>& hooked_app() {
  static std::weak_ptr<AppCore> app;
  return app;
}

// Every toplevel of the shell is unrealized once, when it goes; its role is
// its label. Popups (menus) and windows without a label are not the app's.
gboolean on_unrealize(GSignalInvocationHint*, guint n, const GValue* values, gpointer) {
  if (n == 0) return TRUE;
  auto* widget = static_cast<GtkWidget*>(g_value_get_object(&values[0]));
  if (!GTK_IS_WINDOW(widget)) return TRUE;
  GtkWindow* window = GTK_WINDOW(widget);
  const char* role = gtk_window_get_role(window);
  if (gtk_window_get_window_type(window) != GTK_WINDOW_TOPLEVEL || role == nullptr) return TRUE;
  auto app = hooked_app().lock();
  if (app && app->running) {
    (void)emit_event(app, lifecycle_event("window-closed"), json{{"label", role}});
  }
  return TRUE;
}

void hook_lifecycle(const AppHandle& app) {
  if (!hooked_app().expired()) return;
  hooked_app() = app;
  g_signal_add_emission_hook(g_signal_lookup("unrealize", GTK_TYPE_WIDGET), 0, on_unrealize,
                             nullptr, nullptr);
}

// register_listener {event, handler} and remove_listener {event, handler}: the
// handler id is one the page's bridge registered, as for the event set.
Result<json> listener(const Invocation& inv, bool add) {
  auto event = get_command_arg<Text>(inv, "event");
  if (!event) return err(std::move(event).error());
  auto handler = get_command_arg<Count>(inv, "handler");
  if (!handler) return err(std::move(handler).error());
  auto secret = get_command_arg<OptionalText>(inv, "secret");  // the page's document secret
  if (!secret) return err(std::move(secret).error());
  bool known = false;
  for (auto e : kLifecycleEvents) known = known || e == *event;
  if (!known) return refuse(inv, "the app has no lifecycle event `" + *event + "`");
  if (add) hook_lifecycle(inv.app);
  json args = {{"event", lifecycle_event(*event)},
               {add ? "handler" : "eventId", static_cast<int64_t>(*handler)}};
  if (*secret) args["secret"] = **secret;
  Invocation as_event = inv;
  as_event.args = std::move(args);
  return event_command(as_event, add ? "listen" : "unlisten");
}

}  // namespace

Result<json> app_set(const Invocation& inv, std::string_view name) {
  const auto& m = *inv.app->manifest;
  if (name == "name") return json(m.product_name);
  if (name == "version") return json(m.version);
  if (name == "identifier") return json(m.identifier);
  if (name == "shell_version") return json(kShellVersion);
  if (name == "supports_multiple_windows") return json(true);
  if (name == "bundle_type") return json();
  if (name == "register_listener") return listener(inv, true);
  if (name == "remove_listener") return listener(inv, false);
  return not_offered(inv);
}

}  // namespace varlo::shell::builtins
