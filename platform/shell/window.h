// Labelled windows, each holding one web view.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/result.h"
#include "platform/shell/app.h"

typedef struct _WebKitWebView WebKitWebView;

namespace varlo::url {
struct Url;
}

namespace varlo::shell {

struct WindowRecord;
// A clonable handle of one window and its web view, usable from any thread.
// Operations on a closed window fail with "the window has been closed".
using WindowHandle = std::shared_ptr<WindowRecord>;

// What a window's web view opens first.
struct WebviewUrl {
  enum class Kind { external, app } kind = Kind::app;
  std::string
      value;  // external: a parsed address's serialisation; app: a path such as "splash.html"
  static WebviewUrl external(const url::Url& address);
  static WebviewUrl app(std::string path);
};

struct Rgba {
  uint8_t r = 0, g = 0, b = 0, a = 255;
};

struct WindowOptions {
  std::string label;
  WebviewUrl url;
  std::string title;
  double width = 800;  // inner size, logical pixels
  double height = 600;
  std::optional<double> min_width, min_height;
  bool resizable = true;
  bool decorations = true;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool center = false;
  bool visible = true;
  bool maximized = false;
  bool focused = true;
  std::optional<Rgba> background;
  // The web view's own file-drop handling. Off, drops still reach the page as
  // HTML drag-and-drop, but a file the page does not take is not opened in it.
  bool drag_drop = true;
  std::vector<std::string> init_scripts;
};

// Adds a page script: top frame only, at document start of every page load,
// after the shell's own page globals and before any script of the page.
void add_init_script(WindowOptions& options, std::string script);

// Builds and opens the window (on the UI thread; posted and waited for from
// other threads). Fails when the label is taken or the app is shutting down.
Result<WindowHandle> create_webview_window(const AppHandle& app, WindowOptions options);
std::optional<WindowHandle> find_webview_window(const AppHandle& app, const std::string& label);

// The window under the options' label, or a new one built from the options when
// there is none: the look-up and the build are one step on the UI thread, so
// calls that race for one new label build one window and all find it.
struct OpenedWindow {
  WindowHandle window;
  bool created = false;  // false: the label was in use and nothing was built
};
Result<OpenedWindow> find_or_create_webview_window(const AppHandle& app, WindowOptions options);

Status<> show_window(const WindowHandle& window);
Status<> focus_window(const WindowHandle& window);
Status<> close_window(const WindowHandle& window);  // always posted
Status<> set_window_size(const WindowHandle& window, double width, double height);
Status<> center_window(const WindowHandle& window);
Status<> maximize_window(const WindowHandle& window);
Status<> unmaximize_window(const WindowHandle& window);
Status<> set_window_fullscreen(const WindowHandle& window, bool on);
Status<> set_window_decorations(const WindowHandle& window, bool on);

const std::string& get_webview_label(const WindowHandle& window);
// False once the window has been closed; any thread, no wait on the UI thread.
bool window_is_open(const WindowHandle& window);
// The address the web view shows now.
Result<std::string> get_webview_url(const WindowHandle& window);
Status<> navigate_webview(const WindowHandle& window, const url::Url& address);
// Removes all website data of the shell's web context, of all time.
Status<> clear_browsing_data(const WindowHandle& window);
// Runs fn with the native web view on the UI thread.
Status<> with_native_webview(const WindowHandle& window, std::function<void(WebKitWebView*)> fn);

struct WindowEvent {
  enum class Kind { focused, blurred, destroyed } kind;
};
// Calls fn on the UI thread for each event of the window.
Status<> on_window_event(const WindowHandle& window, std::function<void(const WindowEvent&)> fn);

AppHandle window_app(const WindowHandle& window);

}  // namespace varlo::shell
