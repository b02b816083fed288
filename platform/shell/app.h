// The web-view application shell: one app object per process that owns the web
// engine context, the labelled windows, app-managed state and the event loop.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <typeindex>

#include "platform/manifest/app_manifest.h"
#include "platform/result.h"

typedef struct _WebKitWebContext WebKitWebContext;

namespace varlo::shell {

struct AppCore;
// A clonable handle of the app, usable from any thread.
using AppHandle = std::shared_ptr<AppCore>;

struct Invocation;
// Handles every page command the shell's own command sets do not: true when it
// took the invocation over (and answers it), false for an unknown name.
using CommandHandler = std::function<bool(Invocation)>;
// Runs once on the UI thread when the event loop is ready, before any page runs.
using SetupHook = std::function<Status<>(const AppHandle&)>;
// The embedder's own settings of the web engine context (a proxy, extra
// trust), applied once when the context is made.
using WebContextHook = std::function<void(WebKitWebContext*)>;

struct ShellError {
  std::string message;
};
std::string describe_shell_error(const ShellError& error);

// Configuration gathered before the shell is built.
struct ShellBuilder {
  std::shared_ptr<const manifest::AppManifest> manifest;
  CommandHandler command_handler;
  SetupHook setup;
  WebContextHook configure_web_context;  // none: the engine's defaults
};

// A builder for the app that `manifest` describes.
ShellBuilder provide_app_context(manifest::AppManifest manifest);
void set_command_handler(ShellBuilder& builder, CommandHandler handler);
void set_setup_hook(ShellBuilder& builder, SetupHook hook);
void set_web_context_hook(ShellBuilder& builder, WebContextHook hook);

// Opens the display and makes the web engine context. Fails when there is no
// display to open.
Result<AppHandle, ShellError> build_app(ShellBuilder builder);

// Runs the setup hook and then the event loop on this thread until the app
// exits; returns the exit status. A failing setup hook ends start-up with
// "Failed to setup app: <error>" and status 1.
int run_app(const AppHandle& app);

// Asks the event loop to end with `code`. Always posted to the loop; fails when
// the loop is not running.
Status<> request_exit(const AppHandle& app, int code);

const manifest::AppManifest& app_manifest(const AppHandle& app);

// App-managed state, one value per type.
namespace detail {
bool manage_state_erased(const AppHandle& app, std::type_index type, std::shared_ptr<void> value);
std::shared_ptr<void> get_state_erased(const AppHandle& app, std::type_index type);
}  // namespace detail

// Registers a T made from `args` unless a value of this type is already
// managed; true when it was registered.
template <class T, class... Args>
bool manage_state(const AppHandle& app, Args&&... args) {
  return detail::manage_state_erased(app, typeid(T),
                                     std::make_shared<T>(std::forward<Args>(args)...));
}

// The managed value of type T, or null when none is.
template <class T>
std::shared_ptr<T> get_state(const AppHandle& app) {
  return std::static_pointer_cast<T>(detail::get_state_erased(app, typeid(T)));
}

}  // namespace varlo::shell
