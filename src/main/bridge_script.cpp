#include "src/main/bridge_script.h"

#include <cstddef>
#include <string>

#include "edition/edition.h"
#include "platform/text/text.h"

// assets/desktop_bridge.js, byte for byte, compiled in at build time.
namespace varlo::app::generated {
extern const unsigned char desktop_bridge_js[];
extern const std::size_t desktop_bridge_js_size;
}  // namespace varlo::app::generated

namespace varlo::app {

namespace {

// The script names the platform domain by this token, a string literal of its
// own, so that one script serves every edition.
constexpr std::string_view kDomainPlaceholder = "\"@VARLO_PLATFORM_DOMAIN@\"";

std::string assemble() {
  std::string script(reinterpret_cast<const char*>(generated::desktop_bridge_js),
                     generated::desktop_bridge_js_size);
  const std::string domain = text::script_string_literal(edition::platform_domain());
  for (std::size_t at = script.find(kDomainPlaceholder); at != std::string::npos;
       at = script.find(kDomainPlaceholder, at + domain.size())) {
    script.replace(at, kDomainPlaceholder.size(), domain);
  }
  return script;
}

}  // namespace

std::string_view desktop_bridge_script() {
  static const std::string script = assemble();
  return script;
}

}  // namespace varlo::app
