// Resources a page holds in the shell by id: images and menus. Each web view
// has its own ids; its resources go with its page (a new page load or the
// view's end). UI thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <variant>

#include "platform/result.h"

typedef struct _WebKitWebView WebKitWebView;

namespace varlo::shell::builtins {

// Straight RGBA, 8 bits a channel, rows from the top without padding.
struct Image {
  int width = 0;
  int height = 0;
  std::string rgba;
};

struct Menu;

using Resource = std::variant<std::shared_ptr<const Image>, std::shared_ptr<Menu>>;

// Bounds of what one web view may hold.
inline constexpr size_t kMaxResources = 4096;
inline constexpr size_t kMaxImageBytes = size_t{512} << 20;
inline constexpr size_t kMaxMenus = 64;

// Stores `r` for the view's page and gives its id, or fails when the view
// holds too much already.
Result<uint64_t> add_resource(WebKitWebView* view, Resource r);
// The resource, or null when the view holds none with this id.
const Resource* find_resource(WebKitWebView* view, uint64_t rid);
// Drops one resource; false when there was none.
bool close_resource(WebKitWebView* view, uint64_t rid);
// How many resources the view holds (for tests and bounds).
size_t resource_count(WebKitWebView* view);

}  // namespace varlo::shell::builtins
