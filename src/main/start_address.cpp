#include "src/main/start_address.h"

#include "edition/edition.h"
#include "platform/text/text.h"
#include "platform/url/url.h"

namespace varlo::app {

const std::string& default_panel_url() {
  static const std::string url(edition::default_panel_url());
  return url;
}

std::string choose_start_address(const std::vector<std::string>& args) {
  if (args.size() < 2) return default_panel_url();
  const std::string& arg = args[1];
  if (!text::is_utf8(arg)) return default_panel_url();
  auto given = url::parse_url(arg);
  auto panel = url::parse_url(default_panel_url());
  if (!given || !panel) return default_panel_url();
  auto g = url::url_parts(*given);
  auto p = url::url_parts(*panel);
  if (g.scheme != "https" || !g.host || !p.host || *g.host != *p.host) return default_panel_url();
  return arg;
}

}  // namespace varlo::app
