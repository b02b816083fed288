// Speech commands: the page speaks text through the desktop's "spd-say".
//
// All of them run on the UI thread. The programs are started by name, looked up
// on PATH at the moment of the call, with an argument vector (never a shell) and
// none of the shell's own descriptors beyond 0..2.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace varlo::app {

// Whether "tts_available" has looked for the speech program, and what it found.
// Process-wide, computed on the first call and kept for the life of the process.
// Touched only on the UI thread, so it has no lock.
struct TtsAvailableCache {
  bool computed = false;
  bool available = false;
};
extern TtsAvailableCache tts_available_cache;

// "spd-say" when `which spd-say` ends with status 0, nothing otherwise
// (including when "which" itself cannot be started).
std::optional<std::string> find_speech_backend();

// "tts_available": the cached answer of find_speech_backend(); never fails.
bool tts_available();

// "tts_stop": cancels current speech when the speech program exists
// ("spd-say -C", waited for, outcome ignored). Never fails.
Status<> tts_stop();

// "tts_speak": cancels what is being spoken and starts "spd-say" on the first
// 400 characters of `text`, without waiting for it. A text that is blank after
// that cut runs nothing. Errors: "no tts backend", or the OS error text when the
// program cannot be started.
Status<> tts_speak(const std::string& text, const std::optional<std::string>& lang,
                   std::optional<float> rate);

// The value after "-r": the rate 0.1..2.0 mapped onto -90..100, computed in
// single precision and rounded half away from zero; 1.0 gives "0".
std::string rate_argument(float rate);

// The value after "-l": `lang` up to its first "-" or "_" ("fa-IR" gives "fa").
std::string language_argument(std::string_view lang);

}  // namespace varlo::app
