// The address the main window opens when the shell starts.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/url/url.h"

namespace varlo::app {

// The edition's built-in panel address, parsed once for the whole run.
struct PanelAddress {
  std::string text;             // as built in
  std::optional<url::Url> url;  // nothing when the text does not parse
};
const PanelAddress& panel_address();

// The edition's built-in panel address as text.
const std::string& default_panel_url();

// The rule of what belongs to the panel: an https address on the panel's host.
// False when the built-in panel address does not parse.
bool on_panel_host(const url::Url& address);

// `DEFAULT_PANEL_URL`, or the argument at position 1 exactly as typed when it is
// an https address on the panel's host.
std::string choose_start_address(const std::vector<std::string>& args);

}  // namespace varlo::app
