// Running a child with both output streams captured: streams read together to
// their end, what is kept of them, the child's standard input and environment,
// and the time limit.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/os/process.h"

namespace varlo::os {
namespace {

using namespace std::chrono_literals;

Result<CapturedRun> sh(const std::string& script, const CaptureOptions& options = {}) {
  return run_process_capture({"/bin/sh", "-c", script}, options);
}

TEST(RunProcessCapture, ReadsBothStreamsWhenEachOutgrowsAPipe) {
  // Standard error is filled first: a reader that waited on standard output
  // alone would never see either end.
  auto run =
      sh("head -c 300000 /dev/zero | tr '\\0' e >&2; head -c 300000 /dev/zero | tr '\\0' o;"
         " exit 3");
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->out, std::string(300000, 'o'));
  EXPECT_EQ(run->err, std::string(300000, 'e'));
  EXPECT_FALSE(run->out_cut);
  EXPECT_FALSE(run->err_cut);
  EXPECT_EQ(run->exit_code, 3);
}

TEST(RunProcessCapture, KeepsAtMostTheLimitAndDrainsTheRest) {
  CaptureOptions options;
  options.max_bytes = 1000;
  auto run = sh("head -c 5000000 /dev/zero; echo short >&2; echo done >&2", options);
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->out, std::string(1000, '\0'));
  EXPECT_TRUE(run->out_cut);
  EXPECT_EQ(run->err, "short\ndone\n");
  EXPECT_FALSE(run->err_cut);
  EXPECT_EQ(run->exit_code, 0);  // not stopped by a full pipe
}

TEST(RunProcessCapture, NullInputSetVariablesAndNoOtherDescriptors) {
  ASSERT_EQ(setenv("VARLO_CAPTURE_OLD", "parent", 1), 0);
  ASSERT_EQ(setenv("VARLO_CAPTURE_KEPT", "kept", 1), 0);
  CaptureOptions options;
  options.env = {{"VARLO_CAPTURE_OLD", "child"}, {"VARLO_CAPTURE_NEW", "a b=c"}};
  auto run =
      sh("cat; readlink /proc/$$/fd/0; ls /proc/$$/fd | tr '\\n' ' '; echo;"
         " env | grep -c '^VARLO_CAPTURE_OLD=';"
         " printf '%s|%s|%s' \"$VARLO_CAPTURE_OLD\" \"$VARLO_CAPTURE_NEW\" "
         "\"$VARLO_CAPTURE_KEPT\"",
         options);
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->out, "/dev/null\n0 1 2 \n1\nchild|a b=c|kept");
  EXPECT_STREQ(getenv("VARLO_CAPTURE_OLD"), "parent");
}

TEST(RunProcessCapture, ExitStatusAndFailures) {
  auto killed = sh("echo before; kill -9 $$");
  ASSERT_TRUE(killed) << killed.error();
  EXPECT_EQ(killed->exit_code, -1);
  EXPECT_EQ(killed->out, "before\n");

  auto missing = run_process_capture({"/nonexistent/program", "x"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
  auto nul = run_process_capture({"/bin/echo", std::string("a\0b", 3)});
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error(), "Invalid argument (os error 22)");
  CaptureOptions bad_name;
  bad_name.env = {{"A=B", "x"}};
  EXPECT_FALSE(sh("true", bad_name));
  EXPECT_FALSE(run_process_capture({}));
}

TEST(RunProcessCapture, TheTimeLimitEndsAHangingRun) {
  CaptureOptions options;
  options.time_limit = 300ms;
  const std::string expected = "the program did not end within 300 ms";
  // Still running; gone but with a stream held open by a process it left
  // behind; streams closed but still running.
  for (const char* script : {"sleep 30", "sleep 30 & echo started", "exec >&- 2>&-; sleep 30"}) {
    const auto start = std::chrono::steady_clock::now();
    auto run = sh(script, options);
    ASSERT_FALSE(run) << script;
    EXPECT_EQ(run.error(), expected) << script;
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s) << script;
  }
  // Within the limit the run is as without one.
  options.time_limit = 20s;
  auto quick = sh("echo ok", options);
  ASSERT_TRUE(quick) << quick.error();
  EXPECT_EQ(quick->out, "ok\n");
}

}  // namespace
}  // namespace varlo::os
