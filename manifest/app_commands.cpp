#include "manifest/app_commands.h"
#include "manifest/naming.h"

#include <array>
#include <string>

namespace varlo::manifest {

namespace {

constexpr std::array<std::string_view, 30> kAppCommands{
    // Granted for the browser edition's pages; this edition has no handler.
    "korvi_devtools",
    "korvi_private_window",
    "korvi_set_options",
    // Windows, the gate and readiness.
    "varlo_app_ready",
    "varlo_gate_open",
    "varlo_gate_show",
    "varlo_open_app_window",
    "varlo_open_window",
    // Store packages.
    "varlo_bazlo_begin",
    "varlo_bazlo_cancel",
    "varlo_bazlo_chunk",
    "varlo_bazlo_install",
    "varlo_bazlo_installed",
    "varlo_bazlo_launch",
    // Remote-desktop engine.
    "varlo_rd_info",
    "varlo_rd_new_password",
    "varlo_rd_set_password",
    "varlo_rd_start",
    // Shared sign-in.
    "varlo_signin_forget",
    "varlo_signin_forget_here",
    "varlo_signin_mint",
    "varlo_signin_share",
    "varlo_signin_state",
    // Updates.
    "varlo_update_begin",
    "varlo_update_chunk",
    "varlo_update_install",
    "varlo_window_ctl",
    // Speech.
    "tts_available",
    "tts_speak",
    "tts_stop",
};

}  // namespace

std::span<const std::string_view> app_commands() { return kAppCommands; }

acl::PermissionManifest app_permission_set() {
  acl::PermissionManifest set;
  set.key = std::string(kAppPermissionSet);
  for (std::string_view command : kAppCommands) {
    const std::string allow = "allow-" + dashed(command);
    const std::string deny = "deny-" + dashed(command);
    set.permissions[allow] = {allow, {std::string(command)}, {}};
    set.permissions[deny] = {deny, {}, {std::string(command)}};
  }
  return set;
}

}  // namespace varlo::manifest
