#include "src/signin/watch.h"

#include <chrono>
#include <thread>

#include "platform/url/url.h"
#include "shared-signin/src/dir/dir.h"
#include "src/signin/switch.h"

namespace varlo::signin_app {

bool check_signed_out_elsewhere(const shell::WindowHandle& main, const std::string& start) {
  int64_t stamp = signin::read_signed_out_at(signin::shared_dir());
  if (stamp > last_seen_signout.load()) {
    last_seen_signout.store(stamp);
    log_line("signed out elsewhere: clearing this app's cookies and showing the sign-in wall");
    (void)shell::clear_browsing_data(main);
    if (auto address = url::parse_url(start)) {
      return static_cast<bool>(shell::navigate_webview(main, *address));
    }
  }
  return static_cast<bool>(shell::get_webview_url(main));
}

void watch_signed_out_elsewhere(shell::WindowHandle main, std::string start) {
  do {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  } while (check_signed_out_elsewhere(main, start));
}

void on_main_window_event(const shell::WindowHandle& main, const std::string& start,
                          const shell::WindowEvent& event) {
  if (event.kind == shell::WindowEvent::Kind::focused)
    (void)check_signed_out_elsewhere(main, start);
}

}  // namespace varlo::signin_app
