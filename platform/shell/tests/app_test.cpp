// The app object on a small manifest of its own, without an application's setup
// step: it opens no window, it ends with the status an exit request gives, it
// runs the embedder's web-context hook, and a window asked for while the UI
// thread is held opens exactly when the call says it did.
#include "platform/shell/app.h"

#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/shell/ui_thread.h"
#include "platform/shell/window.h"

namespace varlo::shell {
namespace {

using namespace std::chrono_literals;

manifest::AppManifest test_manifest() {
  manifest::AppManifest m;
  m.product_name = "Shell test";
  m.version = "0.1.0";
  m.identifier = "io.varlo.test.shell";
  m.package.name = m.product_name;
  return m;
}

TEST(App, WithoutASetupStepNoWindowOpensAndAnExitRequestEndsTheLoop) {
  auto app = build_app(provide_app_context(test_manifest()));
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
  auto app = build_app(provide_app_context(test_manifest()));
  ASSERT_TRUE(app);
  struct Counter {
    int n = 0;
  };
  EXPECT_EQ(get_state<Counter>(*app), nullptr);
  EXPECT_TRUE(manage_state<Counter>(*app, Counter{1}));
  EXPECT_FALSE(manage_state<Counter>(*app, Counter{2})) << "a managed kind is left as it is";
  EXPECT_EQ(get_state<Counter>(*app)->n, 1);
}

TEST(App, TheEmbeddersWebContextHookRunsOnceOnTheAppsContext) {
  ShellBuilder builder = provide_app_context(test_manifest());
  int calls = 0;
  WebKitWebContext* seen = nullptr;
  set_web_context_hook(builder, [&](WebKitWebContext* context) {
    ++calls;
    seen = context;
  });
  auto app = build_app(std::move(builder));
  ASSERT_TRUE(app);
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(WEBKIT_IS_WEB_CONTEXT(seen));
}

// The UI thread held well past the wait bound: the call fails, and the window
// it asked for never opens, also once the UI thread is free again.
TEST(App, AWindowAskedForWhileTheUiThreadIsHeldOpensOnlyWhenTheCallSaysSo) {
  auto app = build_app(provide_app_context(test_manifest()));
  ASSERT_TRUE(app);
  std::atomic<bool> built{false}, found{false};
  std::thread worker([&] {
    ASSERT_TRUE(run_on_ui([] { return true; }, 60s)) << "the loop never started";
    std::atomic<bool> held{false};
    post_to_ui([&held] {
      held = true;
      std::this_thread::sleep_for(kUiWait + 5s);
    });
    while (!held) std::this_thread::sleep_for(1ms);
    WindowOptions o;
    o.label = "late";
    o.url = WebviewUrl::app("late.html");
    o.visible = false;
    built = create_webview_window(*app, std::move(o)).ok();
    // Every job posted so far has had its turn once this one answers.
    found = run_on_ui([&] { return find_webview_window(*app, "late").has_value(); }, 60s)
                .value_or(true);
    EXPECT_TRUE(request_exit(*app, 0));
  });
  EXPECT_EQ(run_app(*app), 0);
  worker.join();
  EXPECT_FALSE(built) << "the wait should have run out";
  EXPECT_EQ(built.load(), found.load()) << "the call's answer and the windows disagree";
}

}  // namespace
}  // namespace varlo::shell
