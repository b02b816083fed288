// Native menus held as resources of the page that made them: a tree of items
// the page builds and changes, popped up in a window or shown as its menu bar.
// A chosen item is the event "varlo://menu-item" {menu, item, checked?} to
// that page alone; items with a role act in their window instead.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/shell/builtins/resources.h"
#include "platform/shell/gobject.h"
#include "platform/shell/window.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkAccelGroup GtkAccelGroup;

namespace varlo::shell::builtins {

inline constexpr const char* kMenuItemEvent = "varlo://menu-item";
// Bounds of one menu: submenus inside submenus, and items in all.
inline constexpr int kMaxMenuDepth = 8;
inline constexpr size_t kMaxMenuItems = 1000;
// The longest text of an item (its id, text or accelerator), in bytes.
inline constexpr size_t kMaxItemText = 1024;

struct MenuItem {
  enum class Kind { normal, check, separator, submenu };
  std::string id;
  Kind kind = Kind::normal;
  std::string text;
  bool enabled = true;
  bool checked = false;
  std::string accelerator;  // GTK's form, such as "<Control>q"; empty for none
  std::string role;         // a predefined action; empty for the page's own items
  std::shared_ptr<const Image> icon;
  std::vector<MenuItem> items;  // a submenu's items
};

// A menu bar showing a menu in one window.
struct MenuBar {
  GRef<GtkWidget> bar;
  std::weak_ptr<WindowRecord> window;
};

struct Menu {
  uint64_t rid = 0;
  std::weak_ptr<WindowRecord> maker;
  std::vector<MenuItem> items;
  uint64_t next_id = 1;
  std::vector<MenuBar> bars;
  GRef<GtkWidget> popup;

  Menu() = default;
  Menu(const Menu&) = delete;
  Menu& operator=(const Menu&) = delete;
  // Takes the menu off the windows that show it.
  ~Menu();
};

}  // namespace varlo::shell::builtins
