#include "src/main/page_language.h"

#include "platform/os/env.h"
#include "platform/text/text.h"

namespace varlo::app {

std::string page_language() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    auto v = os::env_get(name);
    if (!v) continue;
    std::string part =
        text::to_lower_full(std::string_view(*v).substr(0, v->find_first_of("_.-@")));
    if (part.size() == 2) return part;
  }
  return "";
}

}  // namespace varlo::app
