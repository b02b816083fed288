#include "src/main/speech_commands.h"
#include "src/main/command_row.h"
#include "src/main/speech.h"

namespace varlo::app {

namespace {

Result<nlohmann::json> speech_stop(const shell::Invocation&) { return from_status(tts_stop()); }

Result<nlohmann::json> speech_speak(const shell::Invocation& inv) {
  VARLO_ARG(text, Text, "text");
  VARLO_ARG(lang, OptionalText, "lang");
  VARLO_ARG(rate, OptionalFloat, "rate");
  return from_status(tts_speak(*text, *lang, *rate));
}

Result<nlohmann::json> speech_available(const shell::Invocation&) {
  return nlohmann::json(tts_available());
}

constexpr CommandRow kRows[] = {
    {"tts_stop", Runs::ui, speech_stop},
    {"tts_speak", Runs::ui, speech_speak},
    {"tts_available", Runs::ui, speech_available},
};

}  // namespace

CommandRows speech_commands() { return kRows; }

}  // namespace varlo::app
