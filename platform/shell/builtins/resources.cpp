/*
 * Keeps, for each web view, a numbered store of the images and menus its page holds, and enforces
 * the bounds on them. add_resource checks the bounds, hooks the view's signals on first use and
 * hands out an id; find_resource and close_resource look that id up in the same view's store
 * alone. The hooks empty the store when a new page is committed or the view is disposed. The
 * shared state is two function-local maps and sets keyed by view pointer.
 */
#include "platform/shell/builtins/resources.h"

#include <webkit2/webkit2.h>

#include <map>
#include <set>

#include "platform/shell/builtins/sets.h"

namespace varlo::shell::builtins {

namespace {

// `next` only grows, so a closed id is not given out again while this store lives. Dropping the
// store restarts the count at 1.
struct ViewResources {
  uint64_t next = 1;
  std::map<uint64_t, Resource> held;
};

std::map<WebKitWebView*, ViewResources>& table() {
  static std::map<WebKitWebView*, ViewResources> t;
  return t;
}

// Views whose lifetime is hooked; a view is hooked once, on its first resource.
std::set<WebKitWebView*>& hooked() {
  static std::set<WebKitWebView*> s;
  return s;
}

// Dropping a menu may run GTK code that looks at the table again: take the
// view's resources out first, then let them go.
void drop_all(WebKitWebView* view) {
  auto it = table().find(view);
  if (it == table().end()) return;
  ViewResources gone = std::move(it->second);
  table().erase(it);
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  // At commit the new page replaces the old one; a load that fails before that leaves the old
  // page, and so its resources, in place.
  if (event == WEBKIT_LOAD_COMMITTED) drop_all(view);
}

void on_view_gone(gpointer view, GObject*) {
  // The view is being disposed, so the pointer serves as a map key only. Unhooking it lets a later
  // view at the same address be hooked afresh.
  auto* v = static_cast<WebKitWebView*>(view);
  hooked().erase(v);
  drop_all(v);
}

// Counted anew on each call instead of kept as a total; an image held under two ids counts twice.
size_t image_bytes(const ViewResources& r) {
  size_t total = 0;
  for (const auto& [rid, res] : r.held) {
    if (const auto* image = std::get_if<std::shared_ptr<const Image>>(&res)) {
      total += (*image)->rgba.size();
    }
  }
  return total;
}

}  // namespace

Result<uint64_t> add_resource(WebKitWebView* view, Resource r) {
  if (view == nullptr) return err("the web view has gone");
  ViewResources& mine = table()[view];
  if (mine.held.size() >= kMaxResources) {
    return err("the page holds " + std::to_string(kMaxResources) +
               " resources already: close some first");
  }
  if (const auto* image = std::get_if<std::shared_ptr<const Image>>(&r)) {
    if (image_bytes(mine) + (*image)->rgba.size() > kMaxImageBytes) {
      return err("the page's images hold " + std::to_string(kMaxImageBytes >> 20) +
                 " MiB already: close some first");
    }
  }
  if (std::holds_alternative<std::shared_ptr<Menu>>(r)) {
    size_t menus = 0;
    for (const auto& [rid, res] : mine.held)
      menus += std::holds_alternative<std::shared_ptr<Menu>>(res);
    if (menus >= kMaxMenus) {
      return err("the page holds " + std::to_string(kMaxMenus) +
                 " menus already: close some first");
    }
  }
  // The hook outlives a page load, though the store does not; connecting again for each store
  // would pile up handlers.
  if (hooked().insert(view).second) {
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
    g_object_weak_ref(G_OBJECT(view), on_view_gone, view);
  }
  const uint64_t rid = mine.next++;
  mine.held.emplace(rid, std::move(r));
  return rid;
}

// The pointer stays valid while other entries come and go, as std::map nodes don't move, but ends
// with its own entry.
const Resource* find_resource(WebKitWebView* view, uint64_t rid) {
  auto it = table().find(view);
  if (it == table().end()) return nullptr;
  auto r = it->second.held.find(rid);
  return r == it->second.held.end() ? nullptr : &r->second;
}

bool close_resource(WebKitWebView* view, uint64_t rid) {
  auto it = table().find(view);
  if (it == table().end()) return false;
  auto r = it->second.held.find(rid);
  if (r == it->second.held.end()) return false;
  // Moved out first so that the destructor runs on return, after the entry has left the map, as in
  // drop_all.
  Resource gone = std::move(r->second);
  it->second.held.erase(r);
  return true;
}

size_t resource_count(WebKitWebView* view) {
  auto it = table().find(view);
  return it == table().end() ? 0 : it->second.held.size();
}

Result<json> resources_set(const Invocation& inv, std::string_view name) {
  if (name != "close") return not_offered(inv);
  auto rid = get_command_arg<Count>(inv, "rid");
  if (!rid) return err(std::move(rid).error());
  if (!close_resource(inv.window->view, *rid)) {
    return refuse(inv, "the page holds no resource " + std::to_string(*rid));
  }
  return json();
}

}  // namespace varlo::shell::builtins
