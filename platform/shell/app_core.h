// The app object's insides, shared by the units of the shell library.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <typeindex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/shell/app.h"
#include "platform/shell/gobject.h"
#include "platform/shell/window.h"

namespace varlo::shell {

inline constexpr const char* kAppScheme = "varlo-app";
inline constexpr const char* kAppOrigin = "varlo-app://localhost";

struct AppCore {
  std::shared_ptr<const manifest::AppManifest> manifest;
  CommandHandler command_handler;
  SetupHook setup;

  std::mutex state_mu;
  std::unordered_map<std::type_index, std::shared_ptr<void>> state;

  std::atomic<bool> running{false};

  // UI thread only.
  GRef<WebKitWebContext> context;
  std::map<std::string, WindowHandle, std::less<>> windows;
  bool had_window = false;
  int exit_code = 0;
};

struct WindowRecord {
  std::string label;
  std::weak_ptr<AppCore> app;
  std::atomic<bool> alive{true};
  // UI thread only; GTK owns the toplevel, these are valid while alive.
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  // What on_window_event registered (page events have listeners of their own).
  std::vector<std::function<void(const WindowEvent&)>> window_event_handlers;
  // The inner size last asked for and the minimum: a resize takes effect only
  // when the window manager answers, and centring must use the new size.
  std::optional<std::pair<int, int>> requested_size;
  int min_width = 0, min_height = 0;
  // Clearing the website data finishes later, in the network process: a load
  // asked for meanwhile waits for it, so that its requests carry nothing that
  // was to be cleared.
  int clears_running = 0;
  std::vector<std::string> loads_after_clear;
};

// Registers the app-local scheme that serves the embedded assets.
void register_app_scheme(const AppHandle& app, WebKitWebContext* context);
// Registers the command channel's scheme.
void register_ipc_scheme(const AppHandle& app, WebKitWebContext* context);
// Drops a view's event listeners when its page goes.
void track_view_listeners(WebKitWebView* view);

}  // namespace varlo::shell
