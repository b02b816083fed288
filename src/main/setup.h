// The setup step: opens the splash and the hidden main window.
#pragma once

#include <string>

#include "platform/shell/app.h"
#include "platform/shell/window.h"

namespace varlo::app {

Status<> setup_app(const shell::AppHandle& app, const std::string& title,
                   const std::string& given_start);

// Shows the main window and closes the splash once the page is ready, or after
// 30 s at the latest. The body of the splash-closer thread.
void close_splash_when_ready(const shell::WindowHandle& main, const shell::AppHandle& app);

// The main window's page script before the bridge script.
std::string main_page_globals(const std::string& given_start, const std::string& language);
std::string splash_page_script(const std::string& language);

}  // namespace varlo::app
