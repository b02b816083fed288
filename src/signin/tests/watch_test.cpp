// The signed-out-elsewhere check against a UI thread held past the wait bound:
// the check neither ends the watch nor loses the sign-out, and acts on it once
// the UI thread is free. A shell of this edition on its own display.
#include "src/signin/watch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "assets/embedded_assets.h"
#include "manifest/build_manifest.h"
#include "platform/shell/app.h"
#include "platform/shell/ui_thread.h"
#include "shared-signin/src/dir/dir.h"
#include "shared-signin/tests/test_support.h"
#include "src/signin/switch.h"

namespace varlo::signin_app {
namespace {

using namespace std::chrono_literals;

// The window opens on index.html without this query, so finding this address in the web view later
// shows that the check navigated there.
constexpr const char* kStart = "varlo-app://localhost/index.html?signed-out";

// The last call after the loop catches a condition that came true during the final 50 ms sleep.
template <class F>
bool poll_until(F done, std::chrono::seconds bound = 60s) {
  for (auto end = std::chrono::steady_clock::now() + bound; std::chrono::steady_clock::now() < end;
       std::this_thread::sleep_for(50ms)) {
    if (done()) return true;
  }
  return done();
}

TEST(Watch, ASignOutSeenWhileTheUiThreadIsHeldIsActedOnOnceItIsFree) {
  signin::testing::TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  signin::testing::EnvOverride env;
  env.set("VARLO_SIGNIN_DIR", dir.path());

  auto manifest = manifest::build_app_manifest(embedded::asset_table());
  ASSERT_TRUE(manifest);
  auto builder = shell::provide_app_context(std::move(manifest.value()));
  shell::set_setup_hook(builder, [](const shell::AppHandle& app) -> Status<> {
    shell::WindowOptions o;
    o.label = "main";
    o.url = shell::WebviewUrl::app("index.html");
    auto main = shell::create_webview_window(app, std::move(o));
    if (!main) return err(main.error());
    return ok_unit;
  });
  auto app = shell::build_app(std::move(builder));
  ASSERT_TRUE(app);

  // run_app occupies the test's own thread until an exit is requested, so the steps of the test
  // run on a second thread.
  std::thread worker([&] {
    std::optional<shell::WindowHandle> main;
    ASSERT_TRUE(poll_until([&] {
      main = shell::find_webview_window(*app, "main");
      return main.has_value();
    }));
    // Starting from 0 makes the stamp 1000 count as a new sign-out.
    last_seen_signout.store(0);
    ASSERT_TRUE(signin::write_signed_out_at(dir.path(), 1000));

    // The wait on this flag makes sure the UI thread is already inside the sleeping task when the
    // check begins. The task sleeps 5 s longer than kUiWait, so a wait for the UI thread runs out.
    std::atomic<bool> held{false};
    shell::post_to_ui([&held] {
      held = true;
      std::this_thread::sleep_for(shell::kUiWait + 5s);
    });
    while (!held) std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(check_signed_out_elsewhere(*main, kStart)) << "a slow loop ended the watch";
    // The check stores 1000 first, then puts 0 back when the wall could not be shown and the
    // window is still open.
    EXPECT_EQ(last_seen_signout.load(), 0) << "the sign-out was marked seen but not acted on";

    // 1000 is still newer than the restored 0, so this call tries the whole sign-out again.
    EXPECT_TRUE(check_signed_out_elsewhere(*main, kStart));
    EXPECT_EQ(last_seen_signout.load(), 1000);
    // The navigation is only started by the check, so the address is polled.
    EXPECT_TRUE(poll_until([&] {
      auto url = shell::get_webview_url(*main);
      return url.ok() && *url == kStart;
    }));
    EXPECT_TRUE(shell::request_exit(*app, 0));
  });
  EXPECT_EQ(shell::run_app(*app), 0);
  worker.join();
}

}  // namespace
}  // namespace varlo::signin_app
