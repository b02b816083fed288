#include "platform/shell/app.h"

#include <glib/gstdio.h>

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "platform/shell/app_core.h"
#include "platform/shell/ui_thread.h"

namespace varlo::shell {

std::string describe_shell_error(const ShellError& error) { return error.message; }

ShellBuilder provide_app_context(manifest::AppManifest manifest) {
  ShellBuilder b;
  b.manifest = std::make_shared<const manifest::AppManifest>(std::move(manifest));
  return b;
}

void set_command_handler(ShellBuilder& builder, CommandHandler handler) {
  builder.command_handler = std::move(handler);
}

void set_setup_hook(ShellBuilder& builder, SetupHook hook) { builder.setup = std::move(hook); }

void set_web_context_hook(ShellBuilder& builder, WebContextHook hook) {
  builder.configure_web_context = std::move(hook);
}

namespace {

// The website data of this app lives in folders named by its identifier, away
// from any other program's.
GRef<WebKitWebsiteDataManager> make_data_manager(const std::string& identifier) {
  g_autofree char* data = g_build_filename(g_get_user_data_dir(), identifier.c_str(), nullptr);
  g_autofree char* cache = g_build_filename(g_get_user_cache_dir(), identifier.c_str(), nullptr);
  return GRef<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new(
      "base-data-directory", data, "base-cache-directory", cache, nullptr));
}

void set_default_icon(const manifest::AppManifest& m) {
  const auto& icon = m.default_window_icon;
  if (icon.pixels.size() != size_t{icon.width} * icon.height * 4 || icon.width == 0) return;
  // The pixels live in read-only data for the whole process: no copy, no free.
  g_autoptr(GdkPixbuf) pixbuf = gdk_pixbuf_new_from_data(
      icon.pixels.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
      static_cast<int>(icon.height), static_cast<int>(icon.width * 4), nullptr, nullptr);
  gtk_window_set_default_icon(pixbuf);
}

// WebKit gives each sandbox a D-Bus proxy with the session bus's folder mounted,
// and ends the whole program at the first page when that folder does not exist
// (an address left over from a session that is gone). No client reaches such a
// bus anyway; the pages then run unsandboxed rather than not at all.
std::optional<std::string> missing_session_bus_folder() {
  const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address == nullptr) return std::nullopt;
  std::string_view first(address);
  first = first.substr(0, first.find(';'));
  if (!first.starts_with("unix:")) return std::nullopt;
  const size_t at = first.find("path=");
  if (at == std::string_view::npos) return std::nullopt;
  std::string path(first.substr(at + 5, first.find(',', at) - (at + 5)));
  g_autofree char* folder = g_path_get_dirname(path.c_str());
  if (g_file_test(folder, G_FILE_TEST_IS_DIR)) return std::nullopt;
  return std::string(folder);
}

}  // namespace

Result<AppHandle, ShellError> build_app(ShellBuilder builder) {
  if (!builder.manifest) return err(ShellError{"no application context was provided"});
  if (!gtk_init_check(nullptr, nullptr)) {
    return err(ShellError{"failed to initialise GTK: cannot open the display"});
  }
  mark_ui_thread();
  auto app = std::make_shared<AppCore>();
  app->manifest = std::move(builder.manifest);
  app->command_handler = std::move(builder.command_handler);
  app->setup = std::move(builder.setup);

  auto manager = make_data_manager(app->manifest->identifier);
  app->context = GRef<WebKitWebContext>::adopt(
      webkit_web_context_new_with_website_data_manager(manager.get()));
  if (!app->context) return err(ShellError{"failed to create the web engine context"});
  // Web processes show remote pages: they run in WebKit's sandbox (bubblewrap),
  // which sees only what WebKit grants them, this app's data folders among it.
  // It must be on before the first web view starts one.
  if (auto missing = missing_session_bus_folder()) {
    std::fprintf(stderr, "web process sandbox off: the session bus folder %s does not exist\n",
                 missing->c_str());
  } else {
    webkit_web_context_set_sandbox_enabled(app->context.get(), TRUE);
  }
  register_app_scheme(app, app->context.get());
  register_ipc_scheme(app, app->context.get());
  if (builder.configure_web_context) builder.configure_web_context(app->context.get());
  set_default_icon(*app->manifest);
  return app;
}

namespace {
struct SetupCall {
  AppHandle app;
};

gboolean run_setup(gpointer data) {
  auto* call = static_cast<SetupCall*>(data);
  AppHandle app = call->app;
  if (app->setup) {
    auto status = app->setup(app);
    if (!status) {
      std::fprintf(stderr, "Failed to setup app: %s\n", status.error().c_str());
      app->exit_code = 1;
      gtk_main_quit();
    }
  }
  return G_SOURCE_REMOVE;
}

void drop_setup(gpointer data) { std::unique_ptr<SetupCall> owned(static_cast<SetupCall*>(data)); }
}  // namespace

int run_app(const AppHandle& app) {
  mark_ui_thread();
  app->running = true;
  auto call = std::make_unique<SetupCall>(SetupCall{app});
  g_idle_add_full(G_PRIORITY_HIGH, run_setup, call.release(), drop_setup);
  gtk_main();
  app->running = false;
  // Close what is left so that web processes end with the shell.
  auto windows = app->windows;
  for (auto& [label, w] : windows) {
    if (w->alive && w->window) gtk_widget_destroy(GTK_WIDGET(w->window));
  }
  return app->exit_code;
}

Status<> request_exit(const AppHandle& app, int code) {
  if (!app->running) return err("the event loop is not running");
  post_to_ui([app, code] {
    app->exit_code = code;
    gtk_main_quit();
  });
  return ok_unit;
}

const manifest::AppManifest& app_manifest(const AppHandle& app) { return *app->manifest; }

namespace detail {

bool manage_state_erased(const AppHandle& app, std::type_index type, std::shared_ptr<void> value) {
  std::lock_guard lock(app->state_mu);
  return app->state.emplace(type, std::move(value)).second;
}

std::shared_ptr<void> get_state_erased(const AppHandle& app, std::type_index type) {
  std::lock_guard lock(app->state_mu);
  auto it = app->state.find(type);
  return it == app->state.end() ? nullptr : it->second;
}

}  // namespace detail

}  // namespace varlo::shell
