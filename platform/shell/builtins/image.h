// Decoding images for the image set: bytes in a common format (PNG, JPEG, GIF,
// BMP, ICO, ...) through gdk-pixbuf into straight RGBA, bounded in size.
#pragma once

#include <string>
#include <string_view>

#include "platform/result.h"
#include "platform/shell/builtins/resources.h"

namespace varlo::shell::builtins {

// The largest picture decoded: each side and the pixel count.
inline constexpr int kMaxImageSide = 16384;
inline constexpr long long kMaxImagePixels = 40LL << 20;
// The largest image file read by path.
inline constexpr size_t kMaxImageFile = size_t{64} << 20;

Result<Image> decode_image(std::string_view bytes);
Result<Image> read_image_file(const std::string& path);
// An image from straight RGBA bytes; fails unless there are width × height × 4.
Result<Image> image_from_rgba(std::string rgba, uint64_t width, uint64_t height);

}  // namespace varlo::shell::builtins
