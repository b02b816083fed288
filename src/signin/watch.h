// Notices a sign-out made by another app of the platform and shows the sign-in
// again: one check, run every 1.5 s by a watcher thread and when the main
// window gains the focus.
#pragma once

#include <string>

#include "platform/shell/window.h"

namespace varlo::signin_app {

// True while the main web view is still there and the watch goes on.
bool check_signed_out_elsewhere(const shell::WindowHandle& main, const std::string& start);
// The body of the watcher thread; returns when the check answers false.
void watch_signed_out_elsewhere(shell::WindowHandle main, std::string start);
// The focus hook of the main window.
void on_main_window_event(const shell::WindowHandle& main, const std::string& start,
                          const shell::WindowEvent& event);

}  // namespace varlo::signin_app
