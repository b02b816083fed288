// The channel and the own-page test inside a shell of this edition, with the
// edition's manifest and dispatcher: pages on the app-local origin under several
// window labels (the real shell never shows one in a granted window), and
// `is_own_page` for the addresses a window can show. The shell's event loop runs
// on a thread of its own; the tests drive it from the test thread.
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "assets/embedded_assets.h"
#include "edition/edition.h"
#include "manifest/build_manifest.h"
#include "platform/shell/app.h"
#include "platform/shell/ui_thread.h"
#include "platform/shell/window.h"
#include "platform/url/url.h"
#include "src/main/dispatch.h"
#include "tests/harness/cpp/platform_stand_in.h"

namespace varlo::app {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// What a script evaluated in a page gave: its value as JSON, or the failure.
struct Evaluated {
  // Guards done and value, which the callback writes and the waiting test thread reads.
  std::mutex mu;
  std::condition_variable cv;
  // The wait tests this flag, so an answer that arrives before the wait begins is not lost.
  bool done = false;
  std::string value;
};

void on_evaluated(GObject* source, GAsyncResult* result, gpointer data) {
  // Takes over the heap-allocated shared_ptr made in eval. That reference keeps the result alive
  // even when eval has already given up waiting.
  std::unique_ptr<std::shared_ptr<Evaluated>> slot(static_cast<std::shared_ptr<Evaluated>*>(data));
  g_autoptr(GError) error = nullptr;
  g_autoptr(JSCValue) value = webkit_web_view_call_async_javascript_function_finish(
      WEBKIT_WEB_VIEW(source), result, &error);
  std::string text;
  // A script that throws yields no value but an error. Its text is stored in place of JSON, so the
  // waiter still wakes at once and the test shows the reason.
  if (value == nullptr) {
    text = std::string("script failed: ") + (error ? error->message : "?");
  } else {
    g_autofree char* j = jsc_value_to_json(value, 0);
    text = j ? j : "null";
  }
  // Declared after slot, the lock is released first; the other order could destroy the mutex while
  // it is still held.
  std::lock_guard lock((*slot)->mu);
  (*slot)->value = text;
  (*slot)->done = true;
  (*slot)->cv.notify_all();
}

// One shell serves the whole suite, held in function-local statics, while each test opens its own
// windows and closes them in TearDown.
class OwnPageShellTest : public test::PlatformStandInTest {
 protected:
  // Starts the shell thread and returns once the setup hook has published the handle, a build
  // failure is flagged, or 30 seconds have passed. The outcome of the wait is not checked here: an
  // empty handle makes SetUp fail for each test.
  static void SetUpTestSuite() {
    PlatformStandInTest::SetUpTestSuite();
    auto manifest = manifest::build_app_manifest(embedded::asset_table());
    ASSERT_TRUE(manifest) << manifest.error();
    // The builder, the app and its loop all stay on this one thread. The lambda is mutable because
    // the manifest is moved out of its capture.
    ui() = std::thread([m = std::move(manifest.value())]() mutable {
      auto builder = shell::provide_app_context(std::move(m));
      shell::set_command_handler(builder, dispatch_command);
      shell::set_web_context_hook(builder, edition::configure_web_context);
      shell::set_setup_hook(builder, [](const shell::AppHandle& app) -> Status<> {
        // Keeps the app alive while the tests open and close their windows.
        shell::WindowOptions o;
        // The label is one that no test uses, so tests can open and close "main" freely.
        o.label = "keeper";
        o.url = shell::WebviewUrl::app("index.html");
        o.visible = false;
        auto kept = shell::create_webview_window(app, std::move(o));
        if (!kept) return err(kept.error());
        // Published only after the keeper window exists, so no test can begin while the app has no
        // window to hold it open.
        std::lock_guard lock(mu());
        handle() = app;
        ready().notify_all();
        return ok_unit;
      });
      auto app = shell::build_app(std::move(builder));
      if (!app) {
        std::lock_guard lock(mu());
        failed() = true;
        ready().notify_all();
        return;
      }
      shell::run_app(*app);
    });
    std::unique_lock lock(mu());
    // The predicate covers a notification sent before this wait starts as well as spurious
    // wake-ups.
    ready().wait_for(lock, 30s, [] { return handle() != nullptr || failed(); });
  }

  static void TearDownTestSuite() {
    // The app's last reference must go on the UI thread, where its web engine
    // lives: the posted request takes this one there.
    if (handle()) {
      shell::post_to_ui([app = std::move(handle())] { (void)shell::request_exit(app, 0); });
    }
    // Joined before the base class tears down the platform the shell runs against. The thread is
    // not joinable if the manifest failed to build, since it was then never started.
    if (ui().joinable()) ui().join();
    PlatformStandInTest::TearDownTestSuite();
  }

  void SetUp() override {
    PlatformStandInTest::SetUp();
    ASSERT_TRUE(handle()) << "the shell did not start";
  }

  // Closing is requested for all windows first, then each label gets up to 100 × 20 ms, about 2
  // seconds, to disappear. The wait matters because several tests reuse the label "main".
  void TearDown() override {
    for (const auto& label : opened_) {
      if (auto w = shell::find_webview_window(handle(), label)) (void)shell::close_window(*w);
    }
    for (const auto& label : opened_) {
      for (int i = 0; i < 100 && shell::find_webview_window(handle(), label); ++i) {
        std::this_thread::sleep_for(20ms);
      }
    }
  }

  // Runs body as the body of an async function, so it needs its own return and may use await.
  // Gives the value as JSON text, or a plain message that is not JSON when posting, running or
  // waiting fails.
  static std::string eval(const shell::WindowHandle& w, const std::string& body) {
    auto slot = std::make_shared<Evaluated>();
    // Both captures are copies, since the request may outlive this call after a timeout.
    auto posted = shell::with_native_webview(w, [slot, body](WebKitWebView* view) {
      webkit_web_view_call_async_javascript_function(view, body.c_str(), -1, nullptr, nullptr,
                                                     nullptr, nullptr, on_evaluated,
                                                     new std::shared_ptr<Evaluated>(slot));
    });
    if (!posted) return "not evaluated: " + posted.error();
    std::unique_lock lock(slot->mu);
    // After a timeout the callback may still come; it then writes to a result nobody reads.
    if (!slot->cv.wait_for(lock, 15s, [&] { return slot->done; })) return "no answer";
    return slot->value;
  }

  // Waits until the window's page has loaded at `href`.
  static bool loaded(const shell::WindowHandle& w, const std::string& href) {
    const std::string want = json(json::array({href, "complete"})).dump();
    // Failure messages from eval just count as not loaded yet and are retried. The pauses alone
    // add up to 15 seconds.
    for (int i = 0; i < 150; ++i) {
      if (eval(w, "return [location.href, document.readyState];") == want) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }

  // Gives nullptr when the window cannot be created, which callers must assert on. A page that
  // does not load is reported as a failure, but the handle is still returned.
  shell::WindowHandle open(const std::string& label, shell::WebviewUrl page,
                           const std::string& href) {
    shell::WindowOptions o;
    o.label = label;
    o.url = std::move(page);
    o.width = 400;
    o.height = 300;
    auto w = shell::create_webview_window(handle(), std::move(o));
    EXPECT_TRUE(w) << (w ? "" : w.error());
    if (!w) return nullptr;
    // Recorded before the load check, so TearDown also closes a window whose page never loaded.
    opened_.push_back(label);
    EXPECT_TRUE(loaded(*w, href)) << label << " did not load " << href;
    return *w;
  }

  // The outcome of one call through the page's invoke entry.
  static json invoke(const shell::WindowHandle& w, const std::string& cmd, const json& args) {
    // Dumping cmd as JSON quotes and escapes it into a valid script literal. The result is {"ok":
    // value} or {"err": reason}, so a refusal can be compared like any other answer.
    std::string out =
        eval(w, "try { return {ok: await window.__VARLO_IPC__.invoke(" + json(cmd).dump() + ", " +
                    args.dump() + ")}; } catch (e) { return {err: e}; }");
    // Exceptions are off: text that is not JSON becomes a discarded value, which equals none of
    // the expected results.
    return json::parse(out, nullptr, false);
  }

  // Gives the platform a small page for url; tests call it before a window goes there.
  void page(const std::string& url) {
    platform().page(url, "<!doctype html><meta name=\"varlo-splash\" content=\"manual\"><p>page");
  }

  static shell::AppHandle& handle() {
    static shell::AppHandle h;
    return h;
  }
  static std::thread& ui() {
    static std::thread t;
    return t;
  }
  static std::mutex& mu() {
    static std::mutex m;
    return m;
  }
  static std::condition_variable& ready() {
    static std::condition_variable cv;
    return cv;
  }
  static bool& failed() {
    static bool f = false;
    return f;
  }

  std::vector<std::string> opened_;
};

// An operation the command does not know. Its "unknown op" answer proves that the call passed the
// permission check and reached the command, without changing the window.
const json kProbe = {{"op", "probe"}};
const json kThrough = {{"err", "varlo_window_ctl: unknown op"}};

json refused(const std::string& cmd) { return {{"err", "Command " + cmd + " not allowed by ACL"}}; }

TEST_F(OwnPageShellTest, AppLocalPagesAreGrantedByWindowLabel) {
  struct Case {
    const char* label;
    bool granted;
  };
  // "main2" shows that "main" must match in full.
  for (const Case& c : {Case{"main", true}, Case{"varlo-battle-1", true}, Case{"private-x", true},
                        Case{"varlo-game", false}, Case{"main2", false}}) {
    auto w =
        open(c.label, shell::WebviewUrl::app("index.html"), "varlo-app://localhost/index.html");
    ASSERT_TRUE(w);
    if (c.granted) {
      EXPECT_EQ(invoke(w, "varlo_window_ctl", kProbe), kThrough) << c.label;
      EXPECT_EQ(invoke(w, "plugin:app|name", json::object()), (json{{"ok", "Varlo-wendrel"}}))
          << c.label;
    } else {
      EXPECT_EQ(invoke(w, "varlo_window_ctl", kProbe), refused("varlo_window_ctl")) << c.label;
      EXPECT_EQ(invoke(w, "plugin:app|name", json::object()), refused("plugin:app|name"))
          << c.label;
    }
    // An app-local page is never the application's own page.
    EXPECT_FALSE(is_own_page(w)) << c.label;
    // The permission check comes first: a granted window reaches the command and gets its own-page
    // error, while the others are stopped before it with the ACL refusal.
    const json not_own = {{"err", "ready: not the application's own page"}};
    EXPECT_EQ(invoke(w, "varlo_app_ready", json::object()),
              c.granted ? not_own : refused("varlo_app_ready"))
        << c.label;
  }
}

TEST_F(OwnPageShellTest, TheSplashLabelIsRefusedOnItsOwnPage) {
  // The real splash page runs no command; a call from a page in the splash
  // window would be refused all the same.
  auto w =
      open("splash", shell::WebviewUrl::app("splash.html"), "varlo-app://localhost/splash.html");
  ASSERT_TRUE(w);
  EXPECT_EQ(invoke(w, "varlo_window_ctl", kProbe), refused("varlo_window_ctl"));
  EXPECT_EQ(invoke(w, "varlo_app_ready", json::object()), refused("varlo_app_ready"));
  EXPECT_EQ(invoke(w, "plugin:event|listen", {{"event", "varlo://x"}, {"handler", 1}}),
            refused("plugin:event|listen"));
}

// The window stays "main" throughout, so the address alone decides. Scheme and host must match;
// port, path, query and fragment may vary.
TEST_F(OwnPageShellTest, OwnPageByAddress) {
  struct Case {
    const char* address;  // as given to the window
    const char* shown;    // as the window then shows it
    bool own;
  };
  const Case cases[] = {
      {"https://app.varlo.test/app/wendrel?standalone=1&sv=1.0.0.11",
       "https://app.varlo.test/app/wendrel?standalone=1&sv=1.0.0.11", true},
      {"https://app.varlo.test/api/sso/session?t=1#frag",
       "https://app.varlo.test/api/sso/session?t=1#frag", true},
      {"HTTPS://APP.VARLO.TEST/Upper", "https://app.varlo.test/Upper", true},
      {"https://app.varlo.test:8443/app/wendrel", "https://app.varlo.test:8443/app/wendrel", true},
      {"http://app.varlo.test/app/wendrel", "http://app.varlo.test/app/wendrel", false},
      {"https://sibling.varlo.test/app/wendrel", "https://sibling.varlo.test/app/wendrel", false},
      {"https://other.varlo.test/app/wendrel", "https://other.varlo.test/app/wendrel", false},
      {"https://varlo.test/app/wendrel", "https://varlo.test/app/wendrel", false},
      {"https://foreign.test/app/wendrel", "https://foreign.test/app/wendrel", false},
  };
  // Registered under the shown form, because the engine lower-cases scheme and host before loading
  // but keeps the path, as in "/Upper".
  for (const Case& c : cases) page(c.shown);
  auto main =
      open("main", shell::WebviewUrl::app("index.html"), "varlo-app://localhost/index.html");
  ASSERT_TRUE(main);
  for (const Case& c : cases) {
    auto address = url::parse_url(c.address);
    ASSERT_TRUE(address) << c.address;
    ASSERT_TRUE(shell::navigate_webview(main, *address));
    // Without this wait, is_own_page could still be judging the previous address.
    ASSERT_TRUE(loaded(main, c.shown)) << c.address;
    EXPECT_EQ(is_own_page(main), c.own) << c.address;
  }
  // Back on the app-local root page: not the own page.
  ASSERT_TRUE(shell::navigate_webview(main, *url::parse_url("varlo-app://localhost/index.html")));
  ASSERT_TRUE(loaded(main, "varlo-app://localhost/index.html"));
  EXPECT_FALSE(is_own_page(main));
}

// Each window shows the right address, so only its label can fail it. "main " and "Main" show that
// the label is compared without trimming or case folding.
TEST_F(OwnPageShellTest, OnlyTheWindowLabelledMainHasTheOwnPage) {
  const std::string panel = "https://app.varlo.test/app/wendrel?standalone=1&sv=1.0.0.11";
  page(panel);
  for (const char* label : {"varlo-battle-1", "private-main", "main ", "Main"}) {
    auto w = open(label, shell::WebviewUrl::external(*url::parse_url(panel)), panel);
    ASSERT_TRUE(w);
    EXPECT_FALSE(is_own_page(w)) << label;
  }
}

TEST_F(OwnPageShellTest, AClosedWindowHasNoOwnPage) {
  const std::string panel = "https://app.varlo.test/app/wendrel?standalone=1&sv=1.0.0.11";
  page(panel);
  auto main = open("main", shell::WebviewUrl::external(*url::parse_url(panel)), panel);
  ASSERT_TRUE(main);
  // Establishes that the answer was true while the window was open, so the later false comes from
  // the closing.
  ASSERT_TRUE(is_own_page(main));
  ASSERT_TRUE(shell::close_window(main));
  // Closing takes effect later on the UI thread. The handle held here outlives the window, and
  // asking about it must then give false.
  for (int i = 0; i < 100 && shell::find_webview_window(handle(), "main"); ++i) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_FALSE(is_own_page(main));
}

}  // namespace
}  // namespace varlo::app
