// The edition's embedded assets ("/index.html", "/splash.html", "/icon.png",
// "/vazirmatn.woff2") and its default window icon, compiled into the program's
// read-only data at build time.
#pragma once

#include "platform/assets/assets.h"

namespace varlo::embedded {

// The asset table; its entries are brotli streams that live as long as the program.
assets::AssetTable asset_table();

// The 32 x 32 window icon as raw RGBA (4096 bytes), the icon's picture at small size.
assets::RgbaImage window_icon();

}  // namespace varlo::embedded
