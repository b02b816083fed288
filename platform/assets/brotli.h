// Decoding one complete brotli stream (RFC 7932).
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "platform/result.h"

namespace varlo::assets {

// The decoded bytes. A truncated stream, a malformed one or bytes after the end of
// the stream are errors.
Result<std::string> brotli_decompress(std::span<const uint8_t> stream);

}  // namespace varlo::assets
