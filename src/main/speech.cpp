#include "src/main/speech.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <vector>

#include "platform/os/error.h"
#include "platform/os/thread.h"
#include "platform/text/text.h"

extern char** environ;

namespace varlo::app {

TtsAvailableCache tts_available_cache;

namespace {

constexpr const char* kSpeechProgram = "spd-say";
constexpr std::size_t kMaxTextScalars = 400;

enum class Output { inherit, discard };

class SpawnFileActions {
 public:
  SpawnFileActions() { posix_spawn_file_actions_init(&fa_); }
  ~SpawnFileActions() { posix_spawn_file_actions_destroy(&fa_); }
  SpawnFileActions(const SpawnFileActions&) = delete;
  SpawnFileActions& operator=(const SpawnFileActions&) = delete;
  posix_spawn_file_actions_t* get() { return &fa_; }

 private:
  posix_spawn_file_actions_t fa_;
};

class SpawnAttr {
 public:
  SpawnAttr() { posix_spawnattr_init(&attr_); }
  ~SpawnAttr() { posix_spawnattr_destroy(&attr_); }
  SpawnAttr(const SpawnAttr&) = delete;
  SpawnAttr& operator=(const SpawnAttr&) = delete;
  posix_spawnattr_t* get() { return &attr_; }

 private:
  posix_spawnattr_t attr_;
};

// Starts argv[0], looked up on the current PATH, with the current environment.
// Standard input is always inherited; standard output and error are inherited
// or sent to /dev/null. Every other descriptor is closed in the child, whether
// or not its owner marked it close-on-exec. Failure: the errno value.
Result<pid_t, int> start_program(const std::vector<std::string>& argv, Output output) {
  std::vector<char*> args;
  for (const auto& a : argv) {
    // An argument vector cannot carry a NUL byte; the program would see a cut.
    if (a.find('\0') != std::string::npos) return err(EINVAL);
    args.push_back(const_cast<char*>(a.c_str()));
  }
  args.push_back(nullptr);

  SpawnFileActions actions;
  int rc = 0;
  if (output == Output::discard) {
    rc = posix_spawn_file_actions_addopen(actions.get(), STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    if (rc == 0) rc = posix_spawn_file_actions_adddup2(actions.get(), STDOUT_FILENO, STDERR_FILENO);
  }
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(actions.get(), STDERR_FILENO + 1);

  // The UI thread may run with signals blocked or SIGPIPE ignored; the child
  // starts with the usual defaults.
  SpawnAttr attr;
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  if (rc == 0) rc = posix_spawnattr_setsigmask(attr.get(), &none);
  if (rc == 0) rc = posix_spawnattr_setsigdefault(attr.get(), &defaults);
  if (rc == 0)
    rc = posix_spawnattr_setflags(attr.get(), POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  if (rc != 0) return err(rc);

  pid_t pid = -1;
  rc = posix_spawnp(&pid, args[0], actions.get(), attr.get(), args.data(), environ);
  if (rc != 0) return err(rc);
  return pid;
}

// Waits for the child; its wait status, or nothing when it cannot be waited for.
std::optional<int> wait_for(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::nullopt;
  }
  return status;
}

// Runs the program and waits for it; its wait status, or nothing when it could
// not be started.
std::optional<int> run_and_wait(const std::vector<std::string>& argv, Output output) {
  auto pid = start_program(argv, output);
  if (!pid) return std::nullopt;
  return wait_for(*pid);
}

// A program left running is still our child: a small detached thread waits for
// it so that it does not stay behind as a zombie.
void reap_in_background(pid_t pid) {
  auto reaper = os::spawn_thread("tts-reap", 64 * 1024, [pid] { (void)wait_for(pid); });
  if (reaper) reaper->detach();
}

void cancel_speech() { (void)run_and_wait({kSpeechProgram, "-C"}, Output::inherit); }

}  // namespace

std::optional<std::string> find_speech_backend() {
  auto status = run_and_wait({"which", kSpeechProgram}, Output::discard);
  if (status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) return std::string(kSpeechProgram);
  return std::nullopt;
}

bool tts_available() {
  if (!tts_available_cache.computed) {
    tts_available_cache.available = find_speech_backend().has_value();
    tts_available_cache.computed = true;
  }
  return tts_available_cache.available;
}

Status<> tts_stop() {
  if (find_speech_backend()) cancel_speech();
  return ok_unit;
}

std::string rate_argument(float rate) {
  float r = rate;
  if (r < 0.1f) r = 0.1f;
  if (r > 2.0f) r = 2.0f;
  const float x = std::round((r - 1.0f) * 100.0f);
  // Saturating conversion to a 32-bit integer; NaN gives 0.
  int value = 0;
  if (std::isnan(x)) {
    value = 0;
  } else if (x >= 2147483648.0f) {
    value = INT_MAX;
  } else if (x <= -2147483648.0f) {
    value = INT_MIN;
  } else {
    value = static_cast<int>(x);
  }
  if (value < -100) value = -100;
  if (value > 100) value = 100;
  return std::to_string(value);
}

std::string language_argument(std::string_view lang) {
  return std::string(lang.substr(0, lang.find_first_of("-_")));
}

Status<> tts_speak(const std::string& text, const std::optional<std::string>& lang,
                   std::optional<float> rate) {
  if (!find_speech_backend()) return err("no tts backend");
  const std::string_view cut = text::first_scalars(text, kMaxTextScalars);
  if (text::trim_white_space(cut).empty()) return ok_unit;

  cancel_speech();

  std::vector<std::string> argv{kSpeechProgram, "-r", rate_argument(rate.value_or(1.0f))};
  if (lang) {
    argv.emplace_back("-l");
    argv.push_back(language_argument(*lang));
  }
  argv.emplace_back("--");  // the text is the message even when it begins with "-"
  argv.emplace_back(cut);
  auto pid = start_program(argv, Output::discard);
  if (!pid) return err(os::os_error_text(pid.error()));
  reap_in_background(*pid);
  return ok_unit;
}

}  // namespace varlo::app
