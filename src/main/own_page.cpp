#include "platform/shell/window.h"
#include "platform/url/url.h"
#include "src/main/command_row.h"
#include "src/main/start_address.h"

namespace varlo::app {

bool is_own_page(const shell::WindowHandle& window) {
  auto address = shell::get_webview_url(window);
  if (!address) return false;
  auto page = url::parse_url(*address);
  if (!page || !on_panel_host(*page)) return false;
  return shell::get_webview_label(window) == "main";
}

}  // namespace varlo::app
