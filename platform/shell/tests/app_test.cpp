// The app object without the application's setup step: it opens no window, and
// it ends with the status an exit request gives.
#include "platform/shell/app.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "assets/embedded_assets.h"
#include "manifest/build_manifest.h"
#include "platform/shell/window.h"

namespace varlo::shell {
namespace {

TEST(App, WithoutASetupStepNoWindowOpensAndAnExitRequestEndsTheLoop) {
  auto manifest = manifest::build_app_manifest(embedded::asset_table());
  ASSERT_TRUE(manifest);
  auto app = build_app(provide_app_context(std::move(manifest.value())));
  ASSERT_TRUE(app) << describe_shell_error(app.error());

  std::atomic<bool> saw_window{true};
  std::thread asker([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    saw_window = find_webview_window(*app, "main").has_value() ||
                 find_webview_window(*app, "splash").has_value();
    EXPECT_TRUE(request_exit(*app, 7));
  });
  EXPECT_EQ(run_app(*app), 7);
  asker.join();
  EXPECT_FALSE(saw_window);
  EXPECT_FALSE(request_exit(*app, 0)) << "no loop runs any more";
}

TEST(App, StateIsOneValuePerType) {
  auto manifest = manifest::build_app_manifest(embedded::asset_table());
  ASSERT_TRUE(manifest);
  auto app = build_app(provide_app_context(std::move(manifest.value())));
  ASSERT_TRUE(app);
  struct Counter {
    int n = 0;
  };
  EXPECT_EQ(get_state<Counter>(*app), nullptr);
  EXPECT_TRUE(manage_state<Counter>(*app, Counter{1}));
  EXPECT_FALSE(manage_state<Counter>(*app, Counter{2})) << "a managed kind is left as it is";
  EXPECT_EQ(get_state<Counter>(*app)->n, 1);
}

}  // namespace
}  // namespace varlo::shell
