#include "src/main/bridge_script.h"

namespace varlo::app {

// Filled in block by block as the page-side services arrive.
std::string_view desktop_bridge_script() { return ""; }

}  // namespace varlo::app
