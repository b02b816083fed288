#include "platform/shell/window.h"
#include "platform/url/url.h"
#include "src/main/command_row.h"
#include "src/main/start_address.h"

namespace varlo::app {

bool is_own_page(const shell::WindowHandle& window) {
  auto panel = url::parse_url(default_panel_url());
  if (!panel) return false;
  auto address = shell::get_webview_url(window);
  if (!address) return false;
  auto page = url::parse_url(*address);
  if (!page || page->scheme != "https") return false;
  if (page->host != panel->host) return false;
  return shell::get_webview_label(window) == "main";
}

}  // namespace varlo::app
