// The window set: what GTK knows of a window, its monitors and the pointer.
#include <array>

#include "platform/shell/builtins/sets.h"

namespace varlo::shell::builtins {

namespace {

// Null until the window is realized, so callers check it before use.
GdkWindow* gdk_of(const WindowRecord& w) { return gtk_widget_get_window(GTK_WIDGET(w.window)); }

// Without a GDK window no flag is set, so the queries built on this (above, fullscreen, iconified)
// answer false rather than fail.
GdkWindowState state_of(const WindowRecord& w) {
  GdkWindow* gdk = gdk_of(w);
  return gdk ? gdk_window_get_state(gdk) : GdkWindowState{};
}

// A monitor: its model name, area and work area in logical pixels, and scale.
json monitor_json(GdkMonitor* m) {
  // A missing monitor becomes JSON null, which lets callers pass on a lookup result unchecked.
  if (m == nullptr) return json();
  GdkRectangle area, work;
  gdk_monitor_get_geometry(m, &area);
  gdk_monitor_get_workarea(m, &work);
  // GDK may not know the model; the name is then null, since a null char pointer can't be made
  // into a JSON string.
  const char* model = gdk_monitor_get_model(m);
  return json{
      {"name", model ? json(model) : json()},
      {"position", point_json(area.x, area.y)},
      {"size", size_json(area.width, area.height)},
      {"workArea",
       {{"position", point_json(work.x, work.y)}, {"size", size_json(work.width, work.height)}}},
      {"scaleFactor", gdk_monitor_get_scale_factor(m)}};
}

GdkDisplay* display_of(const WindowRecord& w) {
  return gtk_widget_get_display(GTK_WIDGET(w.window));
}

// Some displays, such as Wayland ones, name no primary monitor, so the first one stands in. With
// no monitors at all this is still null, which monitor_json accepts.
GdkMonitor* primary(GdkDisplay* d) {
  GdkMonitor* m = gdk_display_get_primary_monitor(d);
  return m ? m : gdk_display_get_monitor(d, 0);
}

// The client area's place on the screen and its size.
GdkRectangle inner_rect(const WindowRecord& w) {
  GdkRectangle r{0, 0, 0, 0};
  GdkWindow* gdk = gdk_of(w);
  if (gdk != nullptr) {
    gdk_window_get_origin(gdk, &r.x, &r.y);
    r.width = gdk_window_get_width(gdk);
    r.height = gdk_window_get_height(gdk);
  } else {
    // An unrealized window has no place on the screen yet: the position stays 0, 0 and the size is
    // the one GTK holds for it.
    gtk_window_get_size(w.window, &r.width, &r.height);
  }
  return r;
}

// The window with the frame the window manager draws around it.
GdkRectangle outer_rect(const WindowRecord& w) {
  GdkWindow* gdk = gdk_of(w);
  // No frame exists before the window is realized, so the outer and inner rectangles are then the
  // same.
  if (gdk == nullptr) return inner_rect(w);
  GdkRectangle r;
  gdk_window_get_frame_extents(gdk, &r);
  return r;
}

// Dark if the application preference is set or the theme name ends in a known dark suffix:
// "Adwaita-dark" is dark even with the preference off, "Adwaita" is light. The match is
// case-sensitive and covers only the spellings listed.
std::string theme_of(const WindowRecord& w) {
  GtkSettings* settings = gtk_widget_get_settings(GTK_WIDGET(w.window));
  gboolean prefer_dark = FALSE;
  // g_object_get returns a newly allocated copy of the string, which g_autofree releases on
  // return.
  g_autofree char* name = nullptr;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &name,
               nullptr);
  const std::string theme = name ? name : "";
  const bool dark = prefer_dark || theme.ends_with("-dark") || theme.ends_with(":dark") ||
                    theme.ends_with("-Dark");
  return dark ? "dark" : "light";
}

using Query = json (*)(const WindowRecord& w);

// Queries that need nothing but the window, looked up by name at the end of window_set. The array
// size must equal the number of entries: more would not compile, and fewer would leave entries
// with an empty name and a null function. Captureless lambdas convert to the plain function
// pointer Query.
const std::array<std::pair<std::string_view, Query>, 20> kQueries{{
    {"title",
     [](const WindowRecord& w) {
       const char* t = gtk_window_get_title(w.window);
       return json(t ? t : "");
     }},
    {"inner_position",
     [](const WindowRecord& w) {
       GdkRectangle r = inner_rect(w);
       return point_json(r.x, r.y);
     }},
    {"inner_size",
     [](const WindowRecord& w) {
       GdkRectangle r = inner_rect(w);
       return size_json(r.width, r.height);
     }},
    {"outer_position",
     [](const WindowRecord& w) {
       GdkRectangle r = outer_rect(w);
       return point_json(r.x, r.y);
     }},
    {"outer_size",
     [](const WindowRecord& w) {
       GdkRectangle r = outer_rect(w);
       return size_json(r.width, r.height);
     }},
    {"scale_factor",
     [](const WindowRecord& w) { return json(gtk_widget_get_scale_factor(GTK_WIDGET(w.window))); }},
    {"current_monitor",
     [](const WindowRecord& w) {
       GdkWindow* gdk = gdk_of(w);
       // GDK finds the monitor from the window's place on screen; before the window is realized
       // the primary monitor is reported instead.
       return monitor_json(gdk ? gdk_display_get_monitor_at_window(display_of(w), gdk)
                               : primary(display_of(w)));
     }},
    {"primary_monitor", [](const WindowRecord& w) { return monitor_json(primary(display_of(w))); }},
    {"available_monitors",
     [](const WindowRecord& w) {
       GdkDisplay* d = display_of(w);
       json out = json::array();
       for (int i = 0, n = gdk_display_get_n_monitors(d); i < n; ++i) {
         out.push_back(monitor_json(gdk_display_get_monitor(d, i)));
       }
       return out;
     }},
    {"cursor_position",
     [](const WindowRecord& w) {
       GdkSeat* seat = gdk_display_get_default_seat(display_of(w));
       GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
       int x = 0, y = 0;
       // Passing null skips the screen the pointer is on. Without a seat or a pointer device the
       // answer stays 0, 0.
       if (pointer != nullptr) gdk_device_get_position(pointer, nullptr, &x, &y);
       return point_json(x, y);
     }},
    {"is_always_on_top",
     [](const WindowRecord& w) { return json((state_of(w) & GDK_WINDOW_STATE_ABOVE) != 0); }},
    {"is_closable",
     [](const WindowRecord& w) { return json(gtk_window_get_deletable(w.window) != 0); }},
    {"is_decorated",
     [](const WindowRecord& w) { return json(gtk_window_get_decorated(w.window) != 0); }},
    {"is_enabled",
     [](const WindowRecord& w) {
       return json(gtk_widget_get_sensitive(GTK_WIDGET(w.window)) != 0);
     }},
    {"is_focused", [](const WindowRecord& w) { return json(gtk_window_is_active(w.window) != 0); }},
    {"is_fullscreen",
     [](const WindowRecord& w) { return json((state_of(w) & GDK_WINDOW_STATE_FULLSCREEN) != 0); }},
    {"is_maximized",
     [](const WindowRecord& w) { return json(gtk_window_is_maximized(w.window) != 0); }},
    {"is_minimized",
     [](const WindowRecord& w) { return json((state_of(w) & GDK_WINDOW_STATE_ICONIFIED) != 0); }},
    {"is_visible",
     [](const WindowRecord& w) { return json(gtk_widget_get_visible(GTK_WIDGET(w.window)) != 0); }},
    {"theme", [](const WindowRecord& w) { return json(theme_of(w)); }},
}};

}  // namespace

// Commands are tried in order: those that need no window, then those with arguments, side effects
// or shared answers, and last the kQueries table. A name that matches none ends in not_offered.
Result<json> window_set(const Invocation& inv, std::string_view name) {
  if (name == "activity_name") return refuse(inv, "windows have no activity on this system");
  if (name == "scene_identifier") return refuse(inv, "windows have no scene on this system");
  if (name == "get_all_windows") {
    json labels = json::array();
    for (const auto& [label, w] : inv.app->windows) {
      // Records of closed windows can still be in the map, so only live ones are listed.
      if (w->alive) labels.push_back(label);
    }
    return labels;
  }
  // Everything below reads or changes one window, so a failed lookup ends the call here with its
  // error.
  auto target = target_window(inv);
  if (!target) return err(std::move(target).error());
  const WindowRecord& w = **target;
  // A window's size can always be changed here except where it is fixed; the
  // desktop offers to minimize every window.
  if (name == "is_resizable" || name == "is_maximizable") {
    return json(gtk_window_get_resizable(w.window) != 0);
  }
  if (name == "is_minimizable") return json(true);
  if (name == "internal_toggle_maximize") {
    // Restoring is tried first, so a maximized window can be restored even if it is not resizable.
    // A fixed-size window that is not maximized is left as it is, and the page still gets null.
    if (gtk_window_is_maximized(w.window)) {
      gtk_window_unmaximize(w.window);
    } else if (gtk_window_get_resizable(w.window)) {
      gtk_window_maximize(w.window);
    }
    return json();
  }
  if (name == "monitor_from_point") {
    // Both coordinates are decoded before any monitor is examined; a bad one ends the call with
    // the decoder's error.
    auto x = get_command_arg<Number>(inv, "x");
    if (!x) return err(std::move(x).error());
    auto y = get_command_arg<Number>(inv, "y");
    if (!y) return err(std::move(y).error());
    GdkDisplay* d = display_of(w);
    for (int i = 0, n = gdk_display_get_n_monitors(d); i < n; ++i) {
      GdkMonitor* m = gdk_display_get_monitor(d, i);
      GdkRectangle a;
      gdk_monitor_get_geometry(m, &a);
      // The right and bottom edges are excluded so that adjoining monitors do not overlap: with
      // one monitor at x 0, 1920 wide, and the next at 1920, the point x 1920 belongs to the
      // second and 1919.5 to the first.
      if (*x >= a.x && *x < a.x + a.width && *y >= a.y && *y < a.y + a.height) {
        return monitor_json(m);
      }
    }
    // A point outside every monitor, such as in a gap of an uneven layout, gives null rather than
    // an error.
    return json();
  }
  for (const auto& [query, body] : kQueries) {
    if (query == name) return body(w);
  }
  return not_offered(inv);
}

}  // namespace varlo::shell::builtins
