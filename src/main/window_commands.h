// The page's window commands.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/result.h"
#include "platform/shell/app.h"
#include "platform/shell/window.h"
#include "src/main/command_row.h"

namespace varlo::app {

// Lower bound first, then upper bound.
double clamp_size(std::optional<double> value, double fallback, double low, double high);
// Keeps ASCII letters, digits, "-" and "_", at most 48; "varlo-game" when empty.
std::string sanitize_window_label(const std::optional<std::string>& label);

struct AddressTexts {
  const char* no_panel;
  const char* bad_address;
  const char* foreign_host;
};
// The address when it is https on the panel's host; else one of the texts.
Result<std::string> check_panel_address(const std::string& address, const AddressTexts& texts);

// The steps of sizing a window, each with its outcome: leave full screen,
// un-maximise, resize (logical pixels), and centre once the resize succeeded.
struct SizeSteps {
  Status<> left_fullscreen = ok_unit;
  Status<> unmaximized = ok_unit;
  Status<> resized = ok_unit;
  std::optional<Status<>> centred;  // nothing when the resize failed
};
SizeSteps size_window(const shell::WindowHandle& window, double width, double height);

Result<nlohmann::json> varlo_window_ctl(const shell::WindowHandle& window, const std::string& op,
                                        std::optional<double> width, std::optional<double> height);
Result<nlohmann::json> varlo_open_window(const shell::AppHandle& app, const std::string& url,
                                         std::optional<double> width, std::optional<double> height,
                                         const std::optional<std::string>& label,
                                         const std::optional<std::string>& title);
Result<nlohmann::json> varlo_open_app_window(const std::string& url);
Result<nlohmann::json> varlo_gate_show(const shell::WindowHandle& window);
Result<nlohmann::json> varlo_app_ready(const shell::WindowHandle& window);

// The page script of an extra window.
std::string extra_window_script();

// The window, gate and ready commands' rows of the dispatcher's table.
CommandRows window_commands();

}  // namespace varlo::app
