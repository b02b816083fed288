#include "src/main/speech.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace varlo::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Args = std::vector<std::string>;

// A descriptor of the test process that children must not see.
constexpr int kLeakFd = 90;

// Stand-in for "which" and "spd-say". Each run appends one record to the log:
// the field count, then NUL-terminated fields: program name, pid, the targets
// of its descriptors 1 and 2, whether it sees descriptor 90, and its arguments.
// "which" exits with the status in the file which-status. A speaking "spd-say"
// (first argument "-r") waits for the file "release" while the file "hold" exists.
constexpr const char* kStandIn = R"(#!/bin/sh
dir='@DIR@'
name=${0##*/}
out=$(/usr/bin/readlink /proc/$$/fd/1)
err=$(/usr/bin/readlink /proc/$$/fd/2)
leak=no
[ -e /proc/$$/fd/90 ] && leak=yes
printf '%s\0' $(($# + 5)) "$name" "$$" "$out" "$err" "$leak" "$@" >> "$dir/log"
if [ "$name" = which ]; then
  read s < "$dir/which-status" || s=1
  exit "$s"
fi
if [ "${1-}" = -r ] && [ -e "$dir/hold" ]; then
  i=0
  while [ ! -e "$dir/release" ] && [ $i -lt 400 ]; do /bin/sleep 0.05; i=$((i + 1)); done
fi
exit 0
)";

struct ChildRun {
  std::string name;
  int pid = 0;
  std::string out, err;
  bool saw_leaked_fd = false;
  Args args;
};

class SpeechTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/speech_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    std::string script = kStandIn;
    script.replace(script.find("@DIR@"), 5, dir_.string());
    for (const char* name : {"which", "spd-say"}) install(name, script);
    set_which_status(0);
    const char* path = std::getenv("PATH");
    old_path_ = path ? path : "";
    use_path(dir_.string() + ":" + old_path_);
    tts_available_cache = {};
  }

  void TearDown() override {
    use_path(old_path_);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  void install(const char* name, const std::string& script) {
    std::ofstream(dir_ / name) << script;
    fs::permissions(dir_ / name, fs::perms::owner_all);
  }
  static void use_path(const std::string& path) { setenv("PATH", path.c_str(), 1); }
  void set_which_status(int status) { std::ofstream(dir_ / "which-status") << status << "\n"; }
  void touch(const char* name) { std::ofstream(dir_ / name) << ""; }
  void clear_log() { fs::remove(dir_ / "log"); }

  std::vector<ChildRun> runs() const {
    std::string data;
    if (FILE* f = std::fopen((dir_ / "log").c_str(), "rb")) {
      char buf[4096];
      for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) data.append(buf, n);
      std::fclose(f);
    }
    std::vector<std::string> fields;
    std::size_t at = 0;
    for (std::size_t nul; (nul = data.find('\0', at)) != std::string::npos; at = nul + 1) {
      fields.push_back(data.substr(at, nul - at));
    }
    std::vector<ChildRun> out;
    for (std::size_t i = 0; i < fields.size();) {
      const std::size_t n = std::stoul(fields[i]);
      if (i + 1 + n > fields.size()) break;  // a record still being written
      ChildRun r{fields[i + 1],
                 std::stoi(fields[i + 2]),
                 fields[i + 3],
                 fields[i + 4],
                 fields[i + 5] == "yes",
                 Args(fields.begin() + static_cast<long>(i) + 6,
                      fields.begin() + static_cast<long>(i + 1 + n))};
      out.push_back(std::move(r));
      i += 1 + n;
    }
    return out;
  }

  // The runs once there are `count` of them; the speaking program is not waited
  // for by the code under test, so its record may come a moment later.
  std::vector<ChildRun> wait_for_runs(std::size_t count) const {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    auto r = runs();
    while (r.size() < count && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(10ms);
      r = runs();
    }
    return r;
  }

  // The arguments of the speaking "spd-say" started by one tts_speak call, after
  // checking the probe and the cancel before it.
  Args spoken(const std::string& text, const std::optional<std::string>& lang,
              std::optional<float> rate) {
    clear_log();
    auto status = tts_speak(text, lang, rate);
    EXPECT_TRUE(status.ok()) << (status.ok() ? "" : status.error());
    auto r = wait_for_runs(3);
    if (r.size() != 3) {
      ADD_FAILURE() << "expected which, the cancel and the speaker; got " << r.size() << " runs";
      return {};
    }
    EXPECT_EQ(r[0].name, "which");
    EXPECT_EQ(r[0].args, Args{"spd-say"});
    EXPECT_EQ(r[1].name, "spd-say");
    EXPECT_EQ(r[1].args, Args{"-C"});
    EXPECT_EQ(r[2].name, "spd-say");
    return r[2].args;
  }

  fs::path dir_;
  std::string old_path_;
};

TEST(SpeechArguments, RateMapsOntoMinus90To100) {
  const struct {
    float rate;
    const char* arg;
  } cases[] = {{1.0f, "0"},     {1.5f, "50"},  {0.5f, "-50"},  {1.234f, "23"},
               {0.125f, "-88"}, {0.1f, "-90"}, {0.0f, "-90"},  {-3.0f, "-90"},
               {2.0f, "100"},   {5.0f, "100"}, {1e30f, "100"}, {-1e30f, "-90"}};
  for (const auto& c : cases) EXPECT_EQ(rate_argument(c.rate), c.arg) << "rate " << c.rate;
}

TEST(SpeechArguments, LanguageIsThePartBeforeTheFirstSeparator) {
  const struct {
    const char* lang;
    const char* arg;
  } cases[] = {{"fa-IR", "fa"}, {"en_US", "en"}, {"de", "de"},        {"", ""},
               {"-x", ""},      {"_x", ""},      {"zh_Hant-TW", "zh"}};
  for (const auto& c : cases) EXPECT_EQ(language_argument(c.lang), c.arg) << c.lang;
}

TEST_F(SpeechTest, SpeakPassesTheRate) {
  const struct {
    std::optional<float> rate;
    const char* arg;
  } cases[] = {{std::nullopt, "0"}, {1.0f, "0"},     {1.5f, "50"},  {0.5f, "-50"},
               {1.234f, "23"},      {0.125f, "-88"}, {0.1f, "-90"}, {0.0f, "-90"},
               {-3.0f, "-90"},      {2.0f, "100"},   {5.0f, "100"}};
  for (const auto& c : cases) {
    EXPECT_EQ(spoken("hello", std::nullopt, c.rate), (Args{"-r", c.arg, "--", "hello"}))
        << "rate " << (c.rate ? std::to_string(*c.rate) : "absent");
  }
}

TEST_F(SpeechTest, SpeakPassesTheLanguageOnlyWhenGiven) {
  const struct {
    std::optional<std::string> lang;
    Args args;
  } cases[] = {
      {"fa-IR", {"-r", "0", "-l", "fa", "--", "salam"}},
      {"en_US", {"-r", "0", "-l", "en", "--", "salam"}},
      {"de", {"-r", "0", "-l", "de", "--", "salam"}},
      {"", {"-r", "0", "-l", "", "--", "salam"}},
      {"-x", {"-r", "0", "-l", "", "--", "salam"}},
      {std::nullopt, {"-r", "0", "--", "salam"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(spoken("salam", c.lang, 1.0f), c.args) << (c.lang ? *c.lang : "absent");
  }
}

TEST_F(SpeechTest, TextIsCutAt400ScalarValues) {
  // The 400th character is two bytes in UTF-8, or two UTF-16 units.
  for (const char* last : {"\u00e9", "\U0001F600"}) {
    const std::string text = std::string(399, 'a') + last + std::string(50, 'b');
    EXPECT_EQ(spoken(text, std::nullopt, std::nullopt),
              (Args{"-r", "0", "--", std::string(399, 'a') + last}));
  }
  const std::string exact(400, 'x');
  EXPECT_EQ(spoken(exact, std::nullopt, std::nullopt), (Args{"-r", "0", "--", exact}));
}

TEST_F(SpeechTest, TextIsPassedAsItIs) {
  // Blanks only decide whether there is anything to say; options end before the
  // text, so one that reads like options is still spoken.
  for (const std::string text : {"  hello \n", "-r 100 -l xx", "--", "-C"}) {
    EXPECT_EQ(spoken(text, "en", 2.0f), (Args{"-r", "100", "-l", "en", "--", text}));
  }
}

TEST_F(SpeechTest, BlankTextRunsNothingButTheProbe) {
  // White space after the cut: also a text whose first 400 characters are blank.
  for (const std::string& text : {std::string(), std::string(" \t\n\r "),
                                  std::string("\u3000\u00a0"), std::string(400, ' ') + "late"}) {
    clear_log();
    EXPECT_TRUE(tts_speak(text, "en", 1.0f).ok());
    std::this_thread::sleep_for(50ms);
    const auto r = runs();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].name, "which");
  }
}

TEST_F(SpeechTest, NoBackend) {
  set_which_status(1);
  for (const std::string text : {"hello", "   "}) {
    clear_log();
    auto status = tts_speak(text, "en", 1.0f);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error(), "no tts backend");
    ASSERT_EQ(runs().size(), 1u);
  }

  // No "which" on the search path at all.
  fs::remove(dir_ / "which");
  use_path(dir_.string());
  clear_log();
  auto status = tts_speak("hello", std::nullopt, std::nullopt);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), "no tts backend");
  EXPECT_TRUE(tts_stop().ok());
  EXPECT_FALSE(find_speech_backend());
  EXPECT_TRUE(runs().empty());
}

TEST_F(SpeechTest, SpeakerThatCannotStartGivesTheOsError) {
  // Found by "which" but not executable: the cancel fails quietly, the start
  // reports why.
  use_path(dir_.string());
  fs::permissions(dir_ / "spd-say", fs::perms::owner_read | fs::perms::owner_write);
  auto status = tts_speak("hello", std::nullopt, std::nullopt);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), "Permission denied (os error 13)");
}

TEST_F(SpeechTest, TextWithNulIsRefusedNotCut) {
  auto status = tts_speak(std::string("speak\0this", 10), std::nullopt, std::nullopt);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), "Invalid argument (os error 22)");
  const auto r = runs();
  ASSERT_EQ(r.size(), 2u);  // the probe and the cancel
  EXPECT_EQ(r[1].args, Args{"-C"});
}

TEST_F(SpeechTest, StopCancelsOnlyWhenTheProgramExists) {
  EXPECT_TRUE(tts_stop().ok());
  auto r = runs();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].name, "which");
  EXPECT_EQ(r[0].args, Args{"spd-say"});
  EXPECT_EQ(r[1].name, "spd-say");
  EXPECT_EQ(r[1].args, Args{"-C"});

  set_which_status(1);
  clear_log();
  EXPECT_TRUE(tts_stop().ok());
  r = runs();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].name, "which");
}

TEST_F(SpeechTest, AvailabilityIsProbedOnce) {
  EXPECT_TRUE(tts_available());
  set_which_status(1);
  EXPECT_TRUE(tts_available());
  EXPECT_EQ(runs().size(), 1u);
  // Speaking and stopping still probe afresh.
  EXPECT_EQ(tts_speak("hello", std::nullopt, std::nullopt).error(), "no tts backend");
  EXPECT_EQ(runs().size(), 2u);

  tts_available_cache = {};
  EXPECT_FALSE(tts_available());
  set_which_status(0);
  EXPECT_FALSE(tts_available());
  EXPECT_EQ(runs().size(), 3u);
}

TEST_F(SpeechTest, ChildrenGetTheirStreamsAndNoOtherDescriptor) {
  // A descriptor opened without close-on-exec, as other code of the shell might.
  const int fd = open("/dev/null", O_RDONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(dup2(fd, kLeakFd), kLeakFd);
  close(fd);

  touch("hold");  // the speaker keeps running until it is released
  EXPECT_TRUE(tts_speak("hello", std::nullopt, std::nullopt).ok());
  // tts_speak has returned while the speaker still runs: it was not waited for.
  auto r = wait_for_runs(3);
  ASSERT_EQ(r.size(), 3u);
  const ChildRun speaker = r[2];
  EXPECT_EQ(speaker.args, (Args{"-r", "0", "--", "hello"}));
  EXPECT_EQ(kill(speaker.pid, 0), 0) << "the speaker is still running";
  touch("release");

  for (const auto& run : r) EXPECT_FALSE(run.saw_leaked_fd) << run.name << " " << run.args[0];
  EXPECT_EQ(r[0].out, "/dev/null");
  EXPECT_EQ(r[0].err, "/dev/null");
  EXPECT_EQ(speaker.out, "/dev/null");
  EXPECT_EQ(speaker.err, "/dev/null");
  close(kLeakFd);

  // Once it ends it is reaped: no zombie stays behind.
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  const fs::path proc = "/proc/" + std::to_string(speaker.pid);
  while (fs::exists(proc) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_FALSE(fs::exists(proc)) << "the speaker was not reaped";
}

}  // namespace
}  // namespace varlo::app
