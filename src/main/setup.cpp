#include "src/main/setup.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "platform/os/thread.h"
#include "platform/shell/ui_thread.h"
#include "platform/text/text.h"
#include "platform/url/url.h"
#include "src/bazlo/download_slot.h"
#include "src/main/bridge_script.h"
#include "src/main/media_policy.h"
#include "src/main/page_language.h"
#include "src/main/ready.h"
#include "src/signin/start_decision.h"
#include "src/signin/switch.h"
#include "src/signin/watch.h"

namespace varlo::app {

namespace {

using namespace std::chrono_literals;

bool begins_with_http(const std::string& address) {
  return address.size() >= 4 && address.compare(0, 4, "http") == 0;
}

[[noreturn]] void fatal(const char* message) {
  std::fprintf(stderr, "%s\n", message);
  std::exit(101);
}

shell::WindowOptions splash_options(const std::string& title, const std::string& language) {
  shell::WindowOptions o;
  o.label = "splash";
  o.url = shell::WebviewUrl::app("splash.html");
  o.title = title;
  o.width = 640;
  o.height = 400;
  o.resizable = false;
  o.decorations = false;
  o.always_on_top = true;
  o.skip_taskbar = true;
  o.center = true;
  o.background = shell::Rgba{0, 0, 0, 255};
  o.visible = true;
  shell::add_init_script(o, splash_page_script(language));
  return o;
}

shell::WindowOptions main_options(const std::string& title, shell::WebviewUrl page,
                                  const std::string& given_start, const std::string& language) {
  shell::WindowOptions o;
  o.label = "main";
  o.url = std::move(page);
  o.title = title;
  o.width = 1280;
  o.height = 800;
  o.min_width = 480;
  o.min_height = 360;
  o.maximized = true;
  o.visible = false;
  o.drag_drop = false;
  shell::add_init_script(
      o, main_page_globals(given_start, language) + std::string(desktop_bridge_script()));
  return o;
}

}  // namespace

std::string splash_page_script(const std::string& language) {
  return "window.__VL_LANG=" + text::script_string_literal(language) + ";";
}

std::string main_page_globals(const std::string& given_start, const std::string& language) {
  return "window.__VL_PANEL_URL=" + text::script_string_literal(given_start) +
         ";\nwindow.__VL_BOOT_LANG=" + text::script_string_literal(language) + ";\n";
}

Status<> setup_app(const shell::AppHandle& app, const std::string& title,
                   const std::string& given_start) {
  shell::manage_state<bazlo::UpdateSlot>(app);
  shell::manage_state<bazlo::StoreSlot>(app);

  const std::string address = signin_app::decide_start_address(given_start);
  shell::WebviewUrl page = shell::WebviewUrl::app("index.html");
  if (begins_with_http(address)) {
    auto parsed = url::parse_url(address);
    if (!parsed) fatal("invalid start address");
    page = shell::WebviewUrl::external(*parsed);
  }
  const std::string language = page_language();

  // A splash that cannot be built is not worth stopping for.
  (void)shell::create_webview_window(app, splash_options(title, language));

  auto main = shell::create_webview_window(app, main_options(title, page, given_start, language));
  if (!main) return err(main.error());

  (void)shell::with_native_webview(*main, enable_media_in_webview);
  if (begins_with_http(given_start)) {
    std::optional<std::string> start_host;
    if (auto parsed = url::parse_url(given_start)) start_host = parsed->host;
    (void)shell::with_native_webview(
        *main, [start_host](WebKitWebView* view) { hook_permission_requests(view, start_host); });
  }

  if (signin_app::shared_signin_enabled()) {
    (void)shell::on_window_event(*main, [m = *main, given_start](const shell::WindowEvent& e) {
      signin_app::on_main_window_event(m, given_start, e);
    });
    auto watcher = os::spawn_thread("", 0, [m = *main, given_start] {
      signin_app::watch_signed_out_elsewhere(m, given_start);
    });
    if (!watcher) fatal("failed to spawn thread");
    watcher->detach();
  }

  auto closer = os::spawn_thread("", 0, [m = *main, app] { close_splash_when_ready(m, app); });
  if (!closer) fatal("failed to spawn thread");
  closer->detach();
  return ok_unit;
}

void close_splash_when_ready(const shell::WindowHandle& main, const shell::AppHandle& app) {
  const auto t0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(1500ms);
  while (!page_ready.load() && std::chrono::steady_clock::now() - t0 < 30s) {
    std::this_thread::sleep_for(100ms);
  }
  const auto elapsed = std::chrono::steady_clock::now() - t0;
  const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  const char* reason = page_ready.load() ? "page ready" : "timeout";
  std::fprintf(stderr, "splash: closed after %lld ms (%s)\n", ms, reason);
  // Queued rather than waited for, so that a UI thread that is only slow
  // still shows the main window and closes the splash.
  shell::post_to_ui([main, app] {
    (void)shell::show_window(main);
    (void)shell::focus_window(main);
    if (auto splash = shell::find_webview_window(app, "splash")) (void)shell::close_window(*splash);
  });
}

}  // namespace varlo::app
