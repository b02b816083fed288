// How the app-local scheme answers a request from the asset table.
#pragma once

#include <string>
#include <string_view>

#include "platform/assets/assets.h"
#include "platform/result.h"

namespace varlo::assets {

struct ServedAsset {
  std::string bytes;
  std::string_view content_type;
};

// Answers the path of an app-local request ("/splash.html", "/", "" or the same
// without the leading "/"; a query or fragment is cut off). One leading "/" is
// dropped, nothing else, and an empty path means "index.html". The keys tried, in order:
// "/" + path, "/" + path + ".html", "/" + path + "/index.html", "/index.html".
// None: the error "asset not found: " + path.
Result<ServedAsset> serve_asset(const AssetTable& table, std::string_view request_path);

// The content type served for a key, by its extension.
std::string_view content_type_for(std::string_view key);

}  // namespace varlo::assets
