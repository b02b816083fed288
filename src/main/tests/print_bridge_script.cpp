// Writes the assembled page script to standard output, for its JavaScript tests.
#include <cstdio>

#include "src/main/bridge_script.h"

int main() {
  const auto script = varlo::app::desktop_bridge_script();
  return std::fwrite(script.data(), 1, script.size(), stdout) == script.size() ? 0 : 1;
}
