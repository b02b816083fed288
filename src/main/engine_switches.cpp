#include "src/main/engine_switches.h"

#include <cstdio>
#include <cstdlib>

#include "platform/os/env.h"

namespace varlo::app {

namespace {

// WEBKIT_DISABLE_DMABUF_RENDERER
//   Why: since WebKitGTK 2.42 the web process renders into a buffer that it
//   hands to the UI process as a DMA-BUF, imported there through EGL and GBM
//   (upstream: https://bugs.webkit.org/show_bug.cgi?id=252988, "[GTK] Use DMABuf
//   and WebKit IPC for rendering instead of wpe/x11"). Where the graphics stack
//   cannot share such buffers (NVIDIA's proprietary driver without GBM, many
//   virtual machines, software-only X servers) the page is reported to stay
//   blank in a window that otherwise works. Off, the engine shows the page the
//   way it did before 2.42.
//   When it can go: once the WebKitGTK of every supported system falls back by
//   itself where the buffers cannot be shared; check by starting the shell with
//   the variable set to "0" (kept as it is, see below) on those systems and on
//   the CI's X server.
//
// WEBKIT_DISABLE_COMPOSITING_MODE
//   Why: with the DMA-BUF path off, accelerated compositing on GTK 3 under X11
//   needs a GL context of its own, which the same drivers fail to give (GTK 3
//   has no EGL on X11), with blank or flickering views as the result. Off,
//   pages are composited in software: correct everywhere, slower for heavy
//   CSS animation and 3D transforms.
//   When it can go: together with the first, or once the shell moves to GTK 4,
//   whose web engine composites through the toolkit's own GL context.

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
