#include "src/main/engine_switches.h"

#include <cstdio>
#include <cstdlib>

#include "platform/os/env.h"

namespace varlo::app {

namespace {
void set_env_flag(const char* name) {
  if (auto status = os::env_set(name, "1"); !status) {
    std::fprintf(stderr, "cannot set %s: %s\n", name, status.error().c_str());
    std::exit(101);
  }
}
}  // namespace

void set_engine_switches() {
  for (const char* name : {"WEBKIT_DISABLE_DMABUF_RENDERER", "WEBKIT_DISABLE_COMPOSITING_MODE"}) {
    if (!os::env_get_raw(name)) set_env_flag(name);
  }
}

}  // namespace varlo::app
