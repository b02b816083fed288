#include "src/signin/watch.h"

#include <chrono>
#include <thread>

#include "platform/url/url.h"
#include "shared-signin/src/dir/dir.h"
#include "src/signin/switch.h"

namespace varlo::signin_app {

namespace {

// Clears the data and loads the start address. A step the UI thread did not
// take in time was not taken at all (see run_on_ui): the caller tries again.
Status<> show_sign_in_wall(const shell::WindowHandle& main, const std::string& start) {
  auto cleared = shell::clear_browsing_data(main);
  if (!cleared) return cleared;
  if (auto address = url::parse_url(start)) return shell::navigate_webview(main, *address);
  return shell::get_webview_url(main).ok() ? Status<>(ok_unit) : err("the web view has gone");
}

}  // namespace

bool check_signed_out_elsewhere(const shell::WindowHandle& main, const std::string& start) {
  int64_t stamp = signin::read_signed_out_at(signin::shared_dir());
  int64_t seen = last_seen_signout.load();
  if (stamp > seen) {
    last_seen_signout.store(stamp);
    log_line("signed out elsewhere: clearing this app's cookies and showing the sign-in wall");
    if (show_sign_in_wall(main, start)) return true;
    if (!shell::window_is_open(main)) return false;
    // Only slow: the sign-out stays unseen so that the next check acts on it.
    int64_t expected = stamp;
    last_seen_signout.compare_exchange_strong(expected, seen);
    return true;
  }
  // A loop that does not answer in time is still there while the window is.
  return shell::get_webview_url(main).ok() || shell::window_is_open(main);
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
