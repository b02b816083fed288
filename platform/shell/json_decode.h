// Decoding of command arguments, which may carry megabytes of text.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace varlo::shell {

// One JSON value from `text`, or a discarded value when it is not one. Uses
// simdjson for speed and gives the same values as nlohmann's reader (integers
// without a sign are unsigned). May grow `text`'s capacity; its content stays.
nlohmann::json decode_json(std::string& text);

}  // namespace varlo::shell
