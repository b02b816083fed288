#include "src/main/speech.h"

#include <climits>
#include <cmath>
#include <vector>

#include "platform/os/process.h"
#include "platform/text/text.h"

namespace varlo::app {

TtsAvailableCache tts_available_cache;

namespace {

constexpr const char* kSpeechProgram = "spd-say";
constexpr std::size_t kMaxTextScalars = 400;

void cancel_speech() { (void)os::run_process({kSpeechProgram, "-C"}); }

}  // namespace

std::optional<std::string> find_speech_backend() {
  auto status = os::run_process({"which", kSpeechProgram}, {.discard_output = true});
  if (status && *status == 0) return std::string(kSpeechProgram);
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
  return os::spawn_process(argv, {.discard_output = true});
}

}  // namespace varlo::app
