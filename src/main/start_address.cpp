#include "src/main/start_address.h"

#include "edition/edition.h"
#include "platform/text/text.h"

namespace varlo::app {

const PanelAddress& panel_address() {
  static const PanelAddress panel = [] {
    PanelAddress p{std::string(edition::default_panel_url()), std::nullopt};
    if (auto parsed = url::parse_url(p.text)) p.url = std::move(parsed).value();
    return p;
  }();
  return panel;
}

const std::string& default_panel_url() { return panel_address().text; }

bool on_panel_host(const url::Url& address) {
  const auto& panel = panel_address().url;
  return panel && address.scheme == "https" && address.host && panel->host &&
         *address.host == *panel->host;
}

std::string choose_start_address(const std::vector<std::string>& args) {
  if (args.size() < 2) return default_panel_url();
  const std::string& arg = args[1];
  if (!text::is_utf8(arg)) return default_panel_url();
  auto given = url::parse_url(arg);
  if (!given || !on_panel_host(*given)) return default_panel_url();
  return arg;
}

}  // namespace varlo::app
