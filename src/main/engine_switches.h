// Web-engine switches set before the engine starts.
#pragma once

namespace varlo::app {

// Sets "WEBKIT_DISABLE_DMABUF_RENDERER" and then "WEBKIT_DISABLE_COMPOSITING_MODE"
// to "1" where absent; a variable that is set keeps its bytes, whatever they
// are. Ends the process with status 101 when a variable cannot be set.
void set_engine_switches();

}  // namespace varlo::app
