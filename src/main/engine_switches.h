// Web-engine switches set before the engine starts. Each works around a fault of
// the web engine on some systems; engine_switches.cpp gives, for each, the fault,
// the upstream change it comes from and when the switch can go.
#pragma once

namespace varlo::app {

// Sets "WEBKIT_DISABLE_DMABUF_RENDERER" and then "WEBKIT_DISABLE_COMPOSITING_MODE"
// to "1" where absent; a variable that is set keeps its bytes, whatever they
// are. Ends the process with status 101 when a variable cannot be set.
void set_engine_switches();

}  // namespace varlo::app
