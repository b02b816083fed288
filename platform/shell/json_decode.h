// Decoding of command arguments, which may carry megabytes of text.
#pragma once

#include <cstddef>
#include <string>

#include <nlohmann/json.hpp>

namespace varlo::shell {

// The deepest nesting of arrays and objects a decoded value may have. Values go
// on to routines that recurse once per level (the JSON writer among them), so a
// page must not choose the depth; no command argument comes near this.
inline constexpr size_t kMaxJsonDepth = 256;

// One JSON value from the whole of `text`, or a discarded value when it is not
// one or nests deeper than kMaxJsonDepth. Uses simdjson for speed and gives the
// same values as nlohmann's reader for every input, except that -0 is the
// unsigned 0 (integers without a sign are unsigned). May grow `text`'s
// capacity; its content stays.
nlohmann::json decode_json(std::string& text);

}  // namespace varlo::shell
