/*
 * Keeps each menu as a plain tree of items and builds GTK widgets from it on demand. A command
 * finds the menu by its resource id and reads or edits the tree; after a successful edit, the menu
 * bars showing it are emptied and filled again. A click goes the other way: the widget knows the
 * menu only weakly and the item by id, so the handler looks the item up anew, then carries out its
 * role or sends an event to the window that made the menu. The app menu is remembered apart, so
 * that windows opened later get it too. The tree has no lock and relies on the UI thread.
 */
#include "platform/shell/builtins/menu.h"

#include <array>
#include <functional>

#include "platform/shell/builtins/builtins.h"
#include "platform/shell/builtins/sets.h"
#include "platform/shell/ui_thread.h"

namespace varlo::shell::builtins {

namespace {

using Kind = MenuItem::Kind;

// `text` is the label an item gets when the page gives it a role but no text of its own.
struct Role {
  std::string_view name;
  std::string_view text;
};

// Each name here must also be handled in act(): the reader accepts exactly these, and act() does
// nothing for a name it does not know.
constexpr std::array<Role, 10> kRoles{{
    {"undo", "Undo"},
    {"redo", "Redo"},
    {"cut", "Cut"},
    {"copy", "Copy"},
    {"paste", "Paste"},
    {"select_all", "Select All"},
    {"minimize", "Minimize"},
    {"maximize", "Maximize"},
    {"fullscreen", "Full Screen"},
    {"close", "Close Window"},
}};

// Read in both directions: from the page's word to the kind in ItemReader, and back again in
// kind_name().
constexpr std::array<std::pair<std::string_view, Kind>, 4> kKinds{{
    {"normal", Kind::normal},
    {"check", Kind::check},
    {"separator", Kind::separator},
    {"submenu", Kind::submenu},
}};

std::string_view kind_name(Kind k) {
  for (const auto& [name, kind] : kKinds) {
    if (kind == k) return name;
  }
  return "normal";
}

std::string too_long(const char* key) {
  return std::string("an item's `") + key + "` is longer than " + std::to_string(kMaxItemText) +
         " bytes";
}

// ---------------------------------------------------------------------------
// The item tree.

template <class F>
void each_item(std::vector<MenuItem>& items, const F& fn) {
  for (auto& item : items) {
    fn(item);
    each_item(item.items, fn);
  }
}

// Counts submenus as well as what they hold: one submenu with two children makes 3. The limit on
// items per menu starts from this number.
size_t count_items(const std::vector<MenuItem>& items) {
  size_t n = 0;
  for (const auto& item : items) n += 1 + count_items(item.items);
  return n;
}

// Names an item by its list and index, so that the caller can erase it as well as edit it. It
// holds only until that list, or one that contains it, is changed.
struct Place {
  std::vector<MenuItem>* list = nullptr;
  size_t index = 0;
  MenuItem& item() const { return (*list)[index]; }
};

// Searches depth first, each item before its children. Ids are unique in the whole menu, so the
// first match is the only one, at whatever depth.
std::optional<Place> find_in(std::vector<MenuItem>& items, std::string_view id) {
  for (size_t i = 0; i < items.size(); ++i) {
    if (items[i].id == id) return Place{&items, i};
    if (auto p = find_in(items[i].items, id)) return p;
  }
  return std::nullopt;
}

// The page's view of an item. An empty accelerator or role is given as null, the icon only as
// present or not, and `checked` and `items` appear just for the kinds that have them.
json item_json(const MenuItem& item) {
  json out{{"id", item.id},
           {"kind", kind_name(item.kind)},
           {"text", item.text},
           {"enabled", item.enabled},
           {"accelerator", item.accelerator.empty() ? json() : json(item.accelerator)},
           {"role", item.role.empty() ? json() : json(item.role)},
           {"hasIcon", item.icon != nullptr}};
  if (item.kind == Kind::check) out["checked"] = item.checked;
  if (item.kind == Kind::submenu) {
    out["items"] = json::array();
    for (const auto& child : item.items) out["items"].push_back(item_json(child));
  }
  return out;
}

json items_json(const std::vector<MenuItem>& items) {
  json out = json::array();
  for (const auto& item : items) out.push_back(item_json(item));
  return out;
}

// GTK reports text it cannot parse by a key of zero.
bool valid_accelerator(const std::string& text) {
  guint key = 0;
  GdkModifierType mods{};
  gtk_accelerator_parse(text.c_str(), &key, &mods);
  return key != 0;
}

// Reads items the page describes into `out`. Ids are unique in the menu;
// an item without one gets "item-<n>".
class ItemReader {
 public:
  // `held` is the number of items already in the menu, so that additions count towards the same
  // limit as the items present.
  ItemReader(const Invocation& inv, Menu& menu, size_t held)
      : inv_(inv), menu_(menu), held_(held) {}

  // Reads one list and, through read_one(), the lists nested in it. `depth` is 0 for the menu's
  // own list. On failure `out` may be partly filled, so callers pass a list that is not yet part
  // of the menu.
  Status<> read(const json& list, int depth, std::vector<MenuItem>& out) {
    if (!list.is_array()) return fail("the items are not a sequence");
    if (depth > kMaxMenuDepth) {
      return fail("submenus nest deeper than " + std::to_string(kMaxMenuDepth));
    }
    for (const json& desc : list) {
      // Counted across all nested lists: with 3 items held, a new submenu with two children brings
      // this to 6.
      if (++held_ > kMaxMenuItems) {
        return fail("a menu holds at most " + std::to_string(kMaxMenuItems) + " items");
      }
      auto item = read_one(desc, depth);
      if (!item) return err(std::move(item).error());
      out.push_back(std::move(item).value());
    }
    return ok_unit;
  }

 private:
  Err<std::string> fail(const std::string& reason) const {
    return err("invalid args `items` for command `" + inv_.command + "`: " + reason);
  }

  // Checks one description completely before its item joins a list. The order matters: the kind is
  // settled before the role, and the id is recorded before the children are read.
  Result<MenuItem> read_one(const json& desc, int depth) {
    if (!desc.is_object()) return fail("an item is not a map");
    MenuItem item;
    // A missing or null key leaves the default in place; a value of another type is an error, not
    // converted.
    auto text = [&](const char* key, std::string& into) -> Status<> {
      auto it = desc.find(key);
      if (it == desc.end() || it->is_null()) return ok_unit;
      if (!it->is_string()) return fail(std::string("the item's `") + key + "` is not a string");
      into = it->get<std::string>();
      if (into.size() > kMaxItemText) return fail(too_long(key));
      return ok_unit;
    };
    auto flag = [&](const char* key, bool& into) -> Status<> {
      auto it = desc.find(key);
      if (it == desc.end() || it->is_null()) return ok_unit;
      if (!it->is_boolean()) return fail(std::string("the item's `") + key + "` is not a boolean");
      into = it->get<bool>();
      return ok_unit;
    };
    // Only a default: a description with `items` is a submenu unless it names its kind. With
    // `kind` given as "normal", its `items` are left unread.
    std::string kind = desc.contains("items") ? "submenu" : "normal";
    // The braces run all seven reads, from left to right; the loop then reports the first that
    // failed.
    for (auto s : {text("id", item.id), text("text", item.text), text("kind", kind),
                   text("accelerator", item.accelerator), text("role", item.role),
                   flag("enabled", item.enabled), flag("checked", item.checked)}) {
      if (!s) return err(std::move(s).error());
    }
    bool known = false;
    for (const auto& [name, k] : kKinds) {
      if (name == kind) item.kind = k, known = true;
    }
    if (!known) return fail("no item kind is named `" + kind + "`");
    if (!item.role.empty()) {
      const Role* role = nullptr;
      for (const auto& r : kRoles) {
        if (r.name == item.role) role = &r;
      }
      if (role == nullptr) return fail("no item role is named `" + item.role + "`");
      if (item.kind != Kind::normal) return fail("an item with a role is a normal item");
      // The role's own label steps in only here, so text sent by the page wins.
      if (item.text.empty()) item.text = role->text;
    }
    if (!item.accelerator.empty() && !valid_accelerator(item.accelerator)) {
      return fail("`" + item.accelerator + "` is not an accelerator");
    }
    if (item.id.empty()) {
      do {
        // The counter belongs to the menu and moves on with each try. If it stands at 3 and
        // "item-3" is in use, the item becomes "item-4", and 3 is not tried again.
        item.id = "item-" + std::to_string(menu_.next_id++);
      } while (find_in(menu_.items, item.id) || taken(item.id));
    } else if (find_in(menu_.items, item.id) || taken(item.id)) {
      return fail("the item id `" + item.id + "` is taken");
    }
    // Recorded before the children are read, since this item is not in the tree yet and a child
    // could otherwise take the same id.
    ids_.push_back(item.id);
    if (auto icon = desc.find("icon"); icon != desc.end() && !icon->is_null()) {
      if (!icon->is_number_unsigned()) return fail("the item's `icon` is not an image id");
      const Resource* r = find_resource(inv_.window->view, icon->get<uint64_t>());
      const auto* image = r ? std::get_if<std::shared_ptr<const Image>>(r) : nullptr;
      if (image == nullptr) return fail("the page holds no image " + icon->dump());
      // The item shares ownership of the image, so its pixels stay as long as the item needs them,
      // even if the page lets go of its id.
      item.icon = *image;
    }
    if (item.kind == Kind::submenu) {
      auto children = desc.find("items");
      if (children != desc.end()) {
        // Children go through the same reader, which carries on the item count and the ids seen so
        // far.
        if (auto s = read(*children, depth + 1, item.items); !s) return err(std::move(s).error());
      }
    }
    return item;
  }

  bool taken(const std::string& id) const {
    for (const auto& i : ids_) {
      if (i == id) return true;
    }
    return false;
  }

  const Invocation& inv_;
  Menu& menu_;
  size_t held_;
  // Ids given out in this reading, at all depths. find_in() cannot see them, because the new items
  // join the menu only after the reading is done.
  std::vector<std::string> ids_;
};

// ---------------------------------------------------------------------------
// GTK widgets, built from the tree whenever it is shown or changes.

struct ItemLink {
  // What a widget knows of its item. Weak references keep a widget from holding its menu or window
  // alive, and the id stays right when the tree's vectors move their items.
  std::weak_ptr<Menu> menu;
  std::string id;
  std::weak_ptr<WindowRecord> shown_in;
};

// GLib calls this when the signal connection goes, which is when the widget's link is freed.
void drop_link(gpointer data, GClosure*) {
  std::unique_ptr<ItemLink> gone(static_cast<ItemLink*>(data));
}

// Carries out a role on the window that shows the menu, which need not be the window that made it.
// Editing roles go to the web view, the others to the window.
void act(const std::string& role, WindowRecord& w) {
  const std::array<std::pair<std::string_view, const char*>, 6> editing{{
      {"undo", WEBKIT_EDITING_COMMAND_UNDO},
      {"redo", WEBKIT_EDITING_COMMAND_REDO},
      {"cut", WEBKIT_EDITING_COMMAND_CUT},
      {"copy", WEBKIT_EDITING_COMMAND_COPY},
      {"paste", WEBKIT_EDITING_COMMAND_PASTE},
      {"select_all", WEBKIT_EDITING_COMMAND_SELECT_ALL},
  }};
  for (const auto& [name, command] : editing) {
    if (role == name) webkit_web_view_execute_editing_command(w.view, command);
  }
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w.window));
  // A window not yet realized has no GdkWindow; its state then counts as empty, so "fullscreen"
  // turns full screen on.
  const GdkWindowState state = gdk ? gdk_window_get_state(gdk) : GdkWindowState{};
  if (role == "minimize") gtk_window_iconify(w.window);
  if (role == "maximize") {
    if (gtk_window_is_maximized(w.window)) {
      gtk_window_unmaximize(w.window);
    } else {
      gtk_window_maximize(w.window);
    }
  }
  if (role == "fullscreen") {
    if (state & GDK_WINDOW_STATE_FULLSCREEN) {
      gtk_window_unfullscreen(w.window);
    } else {
      gtk_window_fullscreen(w.window);
    }
  }
  if (role == "close") gtk_window_close(w.window);
}

// The menu or the item may be gone by the time a click arrives; then nothing happens.
void on_activate(GtkMenuItem* widget, gpointer data) {
  auto* link = static_cast<ItemLink*>(data);
  auto menu = link->menu.lock();
  if (!menu) return;
  auto place = find_in(menu->items, link->id);
  if (!place) return;
  MenuItem& item = place->item();
  json payload{{"menu", menu->rid}, {"item", item.id}};
  if (item.kind == Kind::check) {
    // GTK has switched the check mark before this handler runs, so the widget's state is the new
    // one and is copied into the tree.
    item.checked = gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(widget)) != 0;
    payload["checked"] = item.checked;
  }
  // An item with a role acts on the window and sends no event to the page.
  if (!item.role.empty()) {
    auto shown_in = link->shown_in.lock();
    if (shown_in && shown_in->alive) act(item.role, *shown_in);
    return;
  }
  auto maker = menu->maker.lock();
  if (maker && maker->alive) deliver(*maker, kMenuItemEvent, payload);
}

GtkWidget* icon_widget(const Image& icon) {
  // The pixels outlive the picture made over them here: no copy.
  g_autoptr(GBytes) bytes = g_bytes_new_static(icon.rgba.data(), icon.rgba.size());
  g_autoptr(GdkPixbuf) full = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8,
                                                        icon.width, icon.height, icon.width * 4);
  constexpr int kSide = 16;
  // Scaling makes a new picture with pixels of its own, so the widget does not refer to the
  // image's buffer. Icons that are not square are stretched to 16 x 16.
  g_autoptr(GdkPixbuf) small = gdk_pixbuf_scale_simple(full, kSide, kSide, GDK_INTERP_BILINEAR);
  return gtk_image_new_from_pixbuf(small);
}

void fill(GtkMenuShell* shell, const std::shared_ptr<Menu>& menu,
          const std::vector<MenuItem>& items, const WindowHandle& shown_in, GtkAccelGroup* accels);

// Makes the widget for one item, and for a submenu everything below it. Text, sensitivity and
// check mark are copied in, so a later edit of the tree shows only after a rebuild.
GtkWidget* build_item(const std::shared_ptr<Menu>& menu, const MenuItem& item,
                      const WindowHandle& shown_in, GtkAccelGroup* accels) {
  if (item.kind == Kind::separator) return gtk_separator_menu_item_new();
  GtkWidget* widget = item.kind == Kind::check ? gtk_check_menu_item_new() : gtk_menu_item_new();
  if (item.kind == Kind::check) {
    // Set before the handler is connected: changing the state emits "activate", which would
    // otherwise count as a click by the user.
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), item.checked);
  }
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
  if (item.icon) gtk_box_pack_start(GTK_BOX(box), icon_widget(*item.icon), FALSE, FALSE, 0);
  GtkWidget* label = gtk_accel_label_new(item.text.c_str());
  gtk_label_set_xalign(GTK_LABEL(label), 0);
  if (!item.accelerator.empty()) {
    guint key = 0;
    GdkModifierType mods{};
    gtk_accelerator_parse(item.accelerator.c_str(), &key, &mods);
    gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), key, mods);
    // With no group the shortcut is only shown beside the text. A submenu's widget gets none, as
    // it has no action to trigger.
    if (accels != nullptr && item.kind != Kind::submenu) {
      gtk_widget_add_accelerator(widget, "activate", accels, key, mods, GTK_ACCEL_VISIBLE);
    }
  }
  gtk_box_pack_start(GTK_BOX(box), label, TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(widget), box);
  gtk_widget_set_sensitive(widget, item.enabled);
  if (item.kind == Kind::submenu) {
    GtkWidget* sub = gtk_menu_new();
    // The group is set before the submenu is filled, so that its items are built under the same
    // shortcuts as the bar.
    if (accels != nullptr) gtk_menu_set_accel_group(GTK_MENU(sub), accels);
    fill(GTK_MENU_SHELL(sub), menu, item.items, shown_in, accels);
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), sub);
  } else {
    // The link passes to the signal connection, and drop_link() frees it. Submenus get no link, so
    // opening one sends no event.
    auto link = std::make_unique<ItemLink>(ItemLink{menu, item.id, shown_in});
    g_signal_connect_data(widget, "activate", G_CALLBACK(on_activate), link.release(), drop_link,
                          GConnectFlags{});
  }
  return widget;
}

// Appends in list order, and calls itself through build_item() for submenus. New GTK widgets start
// hidden, hence the show at the end.
void fill(GtkMenuShell* shell, const std::shared_ptr<Menu>& menu,
          const std::vector<MenuItem>& items, const WindowHandle& shown_in, GtkAccelGroup* accels) {
  for (const auto& item : items) {
    gtk_menu_shell_append(shell, build_item(menu, item, shown_in, accels));
  }
  gtk_widget_show_all(GTK_WIDGET(shell));
}

// The window's accelerators for its menu bar, made once per window.
GtkAccelGroup* window_accels(WindowRecord& w) {
  constexpr const char* kKey = "varlo-menu-accels";
  auto* group = static_cast<GtkAccelGroup*>(g_object_get_data(G_OBJECT(w.window), kKey));
  if (group == nullptr) {
    group = gtk_accel_group_new();
    gtk_window_add_accel_group(w.window, group);
    // The window's data holds the group's first reference and drops it with the window, so callers
    // get a borrowed pointer.
    g_object_set_data_full(G_OBJECT(w.window), kKey, group, g_object_unref);
  }
  return group;
}

// A destroyed bar has left its parent, but the reference held here keeps the object valid, so
// asking for the parent still works.
bool bar_shown(const MenuBar& b) {
  auto w = b.window.lock();
  return w && w->alive && gtk_widget_get_parent(b.bar.get()) != nullptr;
}

void refill_bars(const std::shared_ptr<Menu>& menu) {
  // Entries for closed windows or replaced bars go first; after that the window lock in the loop
  // cannot come back empty.
  std::erase_if(menu->bars, [](const MenuBar& b) { return !bar_shown(b); });
  for (auto& b : menu->bars) {
    auto w = b.window.lock();
    GList* children = gtk_container_get_children(GTK_CONTAINER(b.bar.get()));
    // The list from GTK is a copy, so destroying the children while walking it is fine; only the
    // list itself is freed afterwards.
    for (GList* c = children; c != nullptr; c = c->next) gtk_widget_destroy(GTK_WIDGET(c->data));
    g_list_free(children);
    fill(GTK_MENU_SHELL(b.bar.get()), menu, menu->items, w, window_accels(*w));
  }
}

// A window shows its web view alone until it gets a menu bar; then both stand
// in a vertical box, the bar on top.
GtkBox* window_box(WindowRecord& w) {
  GtkWidget* child = gtk_bin_get_child(GTK_BIN(w.window));
  // A box is already there from an earlier menu bar and is used again.
  if (GTK_IS_BOX(child)) return GTK_BOX(child);
  GtkWidget* view = GTK_WIDGET(w.view);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  // Removing the view drops the window's reference to it, which may be the last; this extra one
  // keeps the view alive until the box holds it.
  g_object_ref(view);
  gtk_container_remove(GTK_CONTAINER(w.window), view);
  gtk_box_pack_end(GTK_BOX(box), view, TRUE, TRUE, 0);
  g_object_unref(view);
  gtk_container_add(GTK_CONTAINER(w.window), box);
  gtk_widget_show(box);
  return GTK_BOX(box);
}

// Gives the window this menu as its bar, in place of any bar there, whether from this menu or
// another. The menu keeps an entry for each bar so that later edits reach it.
void show_as_bar(const std::shared_ptr<Menu>& menu, const WindowHandle& w) {
  GtkBox* box = window_box(*w);
  GList* children = gtk_container_get_children(GTK_CONTAINER(box));
  for (GList* c = children; c != nullptr; c = c->next) {
    if (GTK_IS_MENU_BAR(c->data)) gtk_widget_destroy(GTK_WIDGET(c->data));
  }
  g_list_free(children);
  GtkWidget* bar = gtk_menu_bar_new();
  MenuBar held{GRef<GtkWidget>::retain(bar), w};
  gtk_box_pack_start(box, bar, FALSE, FALSE, 0);
  gtk_box_reorder_child(box, bar, 0);
  fill(GTK_MENU_SHELL(bar), menu, menu->items, w, window_accels(*w));
  menu->bars.push_back(std::move(held));
  // If the bar replaced above belonged to this same menu, its old entry is dropped here.
  std::erase_if(menu->bars, [](const MenuBar& b) { return !bar_shown(b); });
}

Status<> popup(const std::shared_ptr<Menu>& menu, const WindowHandle& w, std::optional<double> x,
               std::optional<double> y) {
  // Beyond this test the window is mapped and so has the GdkWindow used below.
  if (!gtk_widget_get_mapped(GTK_WIDGET(w->window))) return err("the window is not shown");
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w->window));
  GdkRectangle at{0, 0, 1, 1};
  // Both coordinates are needed: with only one given, or none, the menu opens at the pointer, or
  // at 0, 0 if there is no pointer device. Fractions are cut off.
  if (x && y) {
    at.x = static_cast<int>(*x);
    at.y = static_cast<int>(*y);
  } else {
    GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(gdk));
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (pointer != nullptr) gdk_window_get_device_position(gdk, pointer, &at.x, &at.y, nullptr);
  }
  // A menu has one popup at a time. The previous one is destroyed only now, not when it closes,
  // and the new one is built from the tree as it stands.
  if (menu->popup) gtk_widget_destroy(menu->popup.get());
  GtkWidget* shell = gtk_menu_new();
  menu->popup = GRef<GtkWidget>::retain(shell);
  gtk_menu_attach_to_widget(GTK_MENU(shell), GTK_WIDGET(w->window), nullptr);
  // No accelerator group: a popup shows its shortcuts but does not register them with the window.
  fill(GTK_MENU_SHELL(shell), menu, menu->items, w, nullptr);
  gtk_menu_popup_at_rect(GTK_MENU(shell), gdk, &at, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST,
                         nullptr);
  return ok_unit;
}

// The app menu: shown on every window, also on those opened while it lasts.
struct AppMenu {
  std::weak_ptr<AppCore> app;
  std::weak_ptr<Menu> menu;
};

// The references are weak, so being the app menu does not keep a menu alive. Once it is gone, new
// windows simply get no bar.
AppMenu& app_menu() {
  static AppMenu held;
  return held;
}

// A window of the app is realized once, as it opens, under its label (its
// role); it gets the bar once it stands in the app's table.
gboolean on_window_realize(GSignalInvocationHint*, guint n, const GValue* values, gpointer) {
  // This runs for every widget that is realized, so the cheap test comes first. Returning TRUE
  // keeps the hook installed.
  if (n == 0 || app_menu().menu.expired()) return TRUE;
  auto* widget = static_cast<GtkWidget*>(g_value_get_object(&values[0]));
  if (!GTK_IS_WINDOW(widget) ||
      gtk_window_get_window_type(GTK_WINDOW(widget)) != GTK_WINDOW_TOPLEVEL) {
    return TRUE;
  }
  const char* role = gtk_window_get_role(GTK_WINDOW(widget));
  if (role == nullptr) return TRUE;
  // Put off to a later turn of the UI thread, when the window can be found in the table. By then
  // `widget` may be gone, so it is only compared with the window listed under the label, not used.
  post_to_ui([label = std::string(role), widget] {
    auto app = app_menu().app.lock();
    auto menu = app_menu().menu.lock();
    if (!app || !menu) return;
    auto it = app->windows.find(label);
    if (it != app->windows.end() && it->second->alive && GTK_WIDGET(it->second->window) == widget) {
      show_as_bar(menu, it->second);
    }
  });
  return TRUE;
}

// Swaps in the new menu for windows opened from now on; those already open are the caller's task.
// The hook is installed once, since a second would give each new window its bar twice.
void set_app_menu(const AppHandle& app, const std::shared_ptr<Menu>& menu) {
  static bool hooked = false;
  app_menu() = AppMenu{app, menu};
  if (!hooked) {
    hooked = true;
    g_signal_add_emission_hook(g_signal_lookup("realize", GTK_TYPE_WIDGET), 0, on_window_realize,
                               nullptr, nullptr);
  }
}

// ---------------------------------------------------------------------------
// The commands.

Result<std::shared_ptr<Menu>> menu_arg(const Invocation& inv) {
  auto rid = get_command_arg<Count>(inv, "rid");
  if (!rid) return err(std::move(rid).error());
  const Resource* r = find_resource(inv.window->view, *rid);
  const auto* menu = r ? std::get_if<std::shared_ptr<Menu>>(r) : nullptr;
  if (menu == nullptr) return refuse(inv, "the page holds no menu " + std::to_string(*rid));
  return *menu;
}

// The list a call works on: the menu's own, or a submenu's named by "parent".
Result<std::vector<MenuItem>*> list_arg(const Invocation& inv, Menu& menu) {
  auto parent = get_command_arg<OptionalText>(inv, "parent");
  if (!parent) return err(std::move(parent).error());
  // No parent means the top level. The pointer returned leads into the tree and is good only until
  // the tree changes.
  if (!*parent) return &menu.items;
  auto place = find_in(menu.items, **parent);
  if (!place) return refuse(inv, "the menu has no item `" + **parent + "`");
  if (place->item().kind != Kind::submenu) {
    return refuse(inv, "the item `" + **parent + "` is not a submenu");
  }
  return &place->item().items;
}

Result<MenuItem*> item_arg(const Invocation& inv, Menu& menu) {
  auto id = get_command_arg<Text>(inv, "item");
  if (!id) return err(std::move(id).error());
  auto place = find_in(menu.items, *id);
  if (!place) return refuse(inv, "the menu has no item `" + *id + "`");
  return &place->item();
}

// Finds a list by its address: 0 for the menu's own list, 1 for a submenu in it, and so on; -1 if
// the list is not in this tree.
int depth_of(const std::vector<MenuItem>& root, const std::vector<MenuItem>* list, int depth = 0) {
  if (&root == list) return depth;
  for (const auto& item : root) {
    int d = depth_of(item.items, list, depth + 1);
    if (d >= 0) return d;
  }
  return -1;
}

// Reads the call's `items` into a list of its own, leaving the tree as it is; null gives an empty
// list. `into` is the list they will join and sets the depth they start from, so that nesting is
// limited as a whole.
Result<std::vector<MenuItem>> read_items(const Invocation& inv, Menu& menu,
                                         const std::vector<MenuItem>* into) {
  auto items = get_command_arg<AnyValue>(inv, "items");
  if (!items) return err(std::move(items).error());
  std::vector<MenuItem> out;
  if (items->is_null()) return out;
  const int depth = into ? depth_of(menu.items, into) : 0;
  ItemReader reader(inv, menu, count_items(menu.items));
  if (auto s = reader.read(*items, depth, out); !s) return err(std::move(s).error());
  return out;
}

Result<json> make_menu(const Invocation& inv, const json& items) {
  auto menu = std::make_shared<Menu>();
  // Remembered as the receiver of click events, wherever the menu is shown later.
  menu->maker = inv.window;
  // A copy of the call with the items put in its arguments lets read_items() serve both the page's
  // list and the built-in one.
  Invocation with_items = inv;
  with_items.args = json{{"items", items}};
  auto read = read_items(with_items, *menu, nullptr);
  if (!read) return err(std::move(read).error());
  menu->items = std::move(read).value();
  auto rid = add_resource(inv.window->view, menu);
  if (!rid) return refuse(inv, rid.error());
  // The id exists only once the menu is stored; click events carry it, so it is set before the
  // page can show the menu.
  menu->rid = *rid;
  return json(*rid);
}

// Written in the form a page would send and read by the same reader: labels come from the role
// table, and separators get generated ids.
json default_items() {
  auto role = [](const char* r) { return json{{"id", r}, {"role", r}}; };
  json sep = {{"kind", "separator"}};
  return json::array({
      {{"id", "edit"},
       {"text", "Edit"},
       {"items",
        {role("undo"), role("redo"), sep, role("cut"), role("copy"), role("paste"), sep,
         role("select_all")}}},
      {{"id", "window"},
       {"text", "Window"},
       {"items", {role("minimize"), role("maximize"), role("fullscreen"), sep, role("close")}}},
  });
}

// Commands that change the tree; the windows showing the menu follow.
Result<json> change(const Invocation& inv, std::string_view name,
                    const std::shared_ptr<Menu>& menu) {
  // Each command checks its arguments before it touches the tree, so a refused call leaves the
  // items as they were.
  Menu& m = *menu;
  if (name == "append" || name == "prepend" || name == "insert") {
    auto list = list_arg(inv, m);
    if (!list) return err(std::move(list).error());
    size_t at = name == "prepend" ? 0 : (*list)->size();
    if (name == "insert") {
      auto position = get_command_arg<Count>(inv, "position");
      if (!position) return err(std::move(position).error());
      // Equal to the size is allowed and means the end: with 3 items, 0 to 3 are valid here, but
      // only 0 to 2 for "remove_at".
      if (*position > (*list)->size()) {
        return refuse(inv, "position " + std::to_string(*position) + " is past the end (" +
                               std::to_string((*list)->size()) + " items)");
      }
      at = *position;
    }
    // All new items are read before one is inserted, so a bad description adds nothing. The
    // reading does not change the tree, so the list pointer is still good.
    auto items = read_items(inv, m, *list);
    if (!items) return err(std::move(items).error());
    (*list)->insert((*list)->begin() + static_cast<std::ptrdiff_t>(at),
                    std::make_move_iterator(items->begin()), std::make_move_iterator(items->end()));
    return json();
  }
  if (name == "remove") {
    auto id = get_command_arg<Text>(inv, "item");
    if (!id) return err(std::move(id).error());
    auto place = find_in(m.items, *id);
    if (!place) return refuse(inv, "the menu has no item `" + *id + "`");
    // Erasing an item takes its whole subtree along.
    place->list->erase(place->list->begin() + static_cast<std::ptrdiff_t>(place->index));
    return json();
  }
  if (name == "remove_at") {
    auto list = list_arg(inv, m);
    if (!list) return err(std::move(list).error());
    auto position = get_command_arg<Count>(inv, "position");
    if (!position) return err(std::move(position).error());
    if (*position >= (*list)->size()) {
      return refuse(inv, "no item at position " + std::to_string(*position) + " (" +
                             std::to_string((*list)->size()) + " items)");
    }
    auto it = (*list)->begin() + static_cast<std::ptrdiff_t>(*position);
    // Described before it is erased, since the answer is built from the item itself.
    json gone = item_json(*it);
    (*list)->erase(it);
    return gone;
  }
  // The remaining commands each change one property of one item, found at any depth.
  auto item = item_arg(inv, m);
  if (!item) return err(std::move(item).error());
  MenuItem& i = **item;
  if (name == "set_text") {
    auto text = get_command_arg<Text>(inv, "text");
    if (!text) return err(std::move(text).error());
    if (text->size() > kMaxItemText) return refuse(inv, too_long("text"));
    i.text = *text;
  } else if (name == "set_enabled") {
    auto on = get_command_arg<Flag>(inv, "enabled");
    if (!on) return err(std::move(on).error());
    i.enabled = *on;
  } else if (name == "set_checked") {
    auto on = get_command_arg<Flag>(inv, "checked");
    if (!on) return err(std::move(on).error());
    if (i.kind != Kind::check) return refuse(inv, "the item `" + i.id + "` is not a check item");
    i.checked = *on;
  } else if (name == "set_accelerator") {
    auto accel = get_command_arg<OptionalText>(inv, "accelerator");
    if (!accel) return err(std::move(accel).error());
    if (*accel && !(*accel)->empty() && !valid_accelerator(**accel)) {
      return refuse(inv, "`" + **accel + "` is not an accelerator");
    }
    if (accel->value_or("").size() > kMaxItemText) return refuse(inv, too_long("accelerator"));
    // Null and empty text both remove the shortcut.
    i.accelerator = accel->value_or("");
  } else if (name == "set_icon") {
    auto icon = get_command_arg<OptionalCount>(inv, "icon");
    if (!icon) return err(std::move(icon).error());
    // Null takes the icon away; a number must be an image held by the calling page.
    if (!*icon) {
      i.icon = nullptr;
    } else {
      const Resource* r = find_resource(inv.window->view, **icon);
      const auto* image = r ? std::get_if<std::shared_ptr<const Image>>(r) : nullptr;
      if (image == nullptr) return refuse(inv, "the page holds no image " + std::to_string(**icon));
      i.icon = *image;
    }
  } else {
    return not_offered(inv);
  }
  return json();
}

// Decides which names reach change() and cause the bars to be filled again, so a new editing
// command must be added both here and there.
bool changes_tree(std::string_view name) {
  constexpr std::array<std::string_view, 10> kChanges{
      "append",   "prepend",     "insert",          "remove",   "remove_at",
      "set_text", "set_enabled", "set_accelerator", "set_icon", "set_checked"};
  for (auto c : kChanges) {
    if (c == name) return true;
  }
  return false;
}

}  // namespace

// The menu's widgets go with it. Bars that have already left their window are not destroyed a
// second time.
Menu::~Menu() {
  for (auto& b : bars) {
    if (gtk_widget_get_parent(b.bar.get()) != nullptr) gtk_widget_destroy(b.bar.get());
  }
  if (popup) gtk_widget_destroy(popup.get());
}

Result<json> menu_set(const Invocation& inv, std::string_view name) {
  if (name == "set_as_help_menu_for_nsapp" || name == "set_as_windows_menu_for_nsapp") {
    return refuse(inv, "there is no application-wide menu bar of that kind on this system");
  }
  // The two commands that make a menu are handled before the lookup below, as they have no `rid`
  // yet.
  if (name == "new") {
    auto items = get_command_arg<AnyValue>(inv, "items");
    if (!items) return err(std::move(items).error());
    return make_menu(inv, items->is_null() ? json::array() : *items);
  }
  if (name == "create_default") return make_menu(inv, default_items());
  auto menu = menu_arg(inv);
  if (!menu) return err(std::move(menu).error());
  const std::shared_ptr<Menu>& m = *menu;
  if (changes_tree(name)) {
    auto out = change(inv, name, m);
    // Only after success: a refused change left the tree alone. Open popups are not rebuilt.
    if (out) refill_bars(m);
    return out;
  }
  if (name == "items") {
    auto list = list_arg(inv, *m);
    if (!list) return err(std::move(list).error());
    return items_json(**list);
  }
  if (name == "get") {
    auto id = get_command_arg<Text>(inv, "item");
    if (!id) return err(std::move(id).error());
    auto place = find_in(m->items, *id);
    // An unknown id is answered with null here, while the commands that use item_arg() refuse it.
    return place ? item_json(place->item()) : json();
  }
  if (name == "text" || name == "is_enabled" || name == "is_checked") {
    auto item = item_arg(inv, *m);
    if (!item) return err(std::move(item).error());
    if (name == "text") return json((*item)->text);
    if (name == "is_enabled") return json((*item)->enabled);
    if ((*item)->kind != Kind::check) {
      return refuse(inv, "the item `" + (*item)->id + "` is not a check item");
    }
    return json((*item)->checked);
  }
  if (name == "popup") {
    auto w = target_window(inv);
    if (!w) return err(std::move(w).error());
    auto x = get_command_arg<OptionalNumber>(inv, "x");
    if (!x) return err(std::move(x).error());
    auto y = get_command_arg<OptionalNumber>(inv, "y");
    if (!y) return err(std::move(y).error());
    if (auto s = popup(m, *w, *x, *y); !s) return refuse(inv, s.error());
    return json();
  }
  if (name == "set_as_window_menu") {
    auto w = target_window(inv);
    if (!w) return err(std::move(w).error());
    show_as_bar(m, *w);
    return json();
  }
  if (name == "set_as_app_menu") {
    // Works on a copy of the table, so the loop does not depend on the table staying unchanged
    // while bars are built.
    auto windows = inv.app->windows;
    for (auto& [label, w] : windows) {
      if (w->alive) show_as_bar(m, w);
    }
    set_app_menu(inv.app, m);
    return json();
  }
  return not_offered(inv);
}

}  // namespace varlo::shell::builtins
