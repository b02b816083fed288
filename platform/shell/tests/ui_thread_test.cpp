// Waiting on the UI thread: a wait that gives up leaves nothing behind. The UI
// thread here is a plain GLib loop on a thread of the test; no display is needed.
#include "platform/shell/ui_thread.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

namespace varlo::shell {
namespace {

using namespace std::chrono_literals;

class UiThreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    loop_ = g_main_loop_new(nullptr, FALSE);
    ui_ = std::thread([this] {
      mark_ui_thread();
      g_main_loop_run(loop_);
    });
    // The loop answers before the tests start.
    ASSERT_TRUE(run_on_ui([] { return true; }, 60s).value_or(false));
  }
  void TearDown() override {
    post_to_ui([this] { g_main_loop_quit(loop_); });
    ui_.join();
    g_main_loop_unref(loop_);
  }
  // Keeps the UI thread busy for `span`, starting now.
  static void hold_ui(std::chrono::milliseconds span) {
    std::atomic<bool> held{false};
    post_to_ui([&held, span] {
      held = true;
      std::this_thread::sleep_for(span);
    });
    while (!held) std::this_thread::sleep_for(1ms);
  }
  // Waits until every job posted so far has had its turn.
  static void drain() {
    ASSERT_TRUE(run_on_ui([] { return 0; }, 60s));
  }

  GMainLoop* loop_ = nullptr;
  std::thread ui_;
};

TEST_F(UiThreadTest, AWaitThatRunsOutMeansTheJobNeverRuns) {
  hold_ui(3s);
  std::atomic<int> runs{0};
  auto r = run_on_ui([&runs] { return ++runs; }, 200ms);
  EXPECT_FALSE(r.has_value());
  drain();
  EXPECT_EQ(runs.load(), 0) << "the job ran after its caller had been told it failed";
}

TEST_F(UiThreadTest, AJobThatStartedInTimeIsWaitedForToItsEnd) {
  // Starts well within the bound on an idle loop, and ends well after it.
  auto r = run_on_ui(
      [] {
        std::this_thread::sleep_for(3s);
        return 42;
      },
      1s);
  ASSERT_TRUE(r.has_value()) << "a slow job on a live loop is not a failure";
  EXPECT_EQ(*r, 42);
}

TEST_F(UiThreadTest, OnTheRaceBetweenStartAndGivingUpTheAnswerMatchesWhatHappened) {
  // Busy spans around the bound, so that the job's start and the waiter's
  // giving up fall close together: each answer must agree with whether the job
  // ran, never both "failed" and "done".
  int answered = 0, dropped = 0;
  for (int i = 0; i < 60; ++i) {
    std::atomic<bool> ran{false};
    post_to_ui([i] { std::this_thread::sleep_for(std::chrono::milliseconds(15 + i % 11)); });
    auto r = run_on_ui([&ran] { return ran.exchange(true); }, 20ms);
    drain();
    EXPECT_EQ(r.has_value(), ran.load()) << "round " << i;
    (r ? answered : dropped)++;
  }
  std::printf("answered %d, dropped %d\n", answered, dropped);
}

TEST_F(UiThreadTest, OnTheUiThreadTheJobRunsAtOnce) {
  auto r = run_on_ui([] { return run_on_ui([] { return on_ui_thread(); }, 0ms); });
  ASSERT_TRUE(r && *r);
  EXPECT_TRUE(**r);
}

}  // namespace
}  // namespace varlo::shell
