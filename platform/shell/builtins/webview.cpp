// The web-view set: each window holds one web view under the window's label.
#include "platform/shell/builtins/sets.h"

namespace varlo::shell::builtins {

// The listing is answered before any target is looked up, so it needs no window; the remaining
// commands act on the one that target_window finds.
Result<json> webview_set(const Invocation& inv, std::string_view name) {
  if (name == "get_all_webviews") {
    json views = json::array();
    for (const auto& [label, w] : inv.app->windows) {
      if (w->alive) views.push_back({{"label", label}, {"windowLabel", label}});
    }
    return views;
  }
  auto target = target_window(inv);
  if (!target) return err(std::move(target).error());
  const WindowRecord& w = **target;
  GtkWidget* view = GTK_WIDGET(w.view);
  if (name == "webview_position") {
    int x = 0, y = 0;
    // Maps the view's own corner (0, 0) into the window's coordinates, so the answer is relative
    // to the window, not the screen: a view 30 pixels below the window's top gives y 30.
    gtk_widget_translate_coordinates(view, GTK_WIDGET(w.window), 0, 0, &x, &y);
    return point_json(x, y);
  }
  if (name == "webview_size") {
    return size_json(gtk_widget_get_allocated_width(view), gtk_widget_get_allocated_height(view));
  }
  if (name == "internal_toggle_devtools") {
    WebKitSettings* settings = webkit_web_view_get_settings(w.view);
    if (!webkit_settings_get_enable_developer_extras(settings)) {
      return refuse(inv, "developer tools are off in this shell");
    }
    WebKitWebInspector* inspector = webkit_web_view_get_inspector(w.view);
    // The inspector has a web view of its own only while it is open, so this test decides between
    // closing and showing.
    if (webkit_web_inspector_get_web_view(inspector) != nullptr) {
      webkit_web_inspector_close(inspector);
    } else {
      webkit_web_inspector_show(inspector);
    }
    return json();
  }
  return not_offered(inv);
}

}  // namespace varlo::shell::builtins
