// The panel page's sign-in commands.
#pragma once

#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "platform/result.h"
#include "platform/shell/window.h"
#include "src/main/command_row.h"

namespace varlo::signin_app {

// The outcome of a blocking sign-in task: true/false, or one error word.
using TaskOutcome = Result<bool>;

TaskOutcome mint_shared_session(const std::string& dir, const std::string& access);
TaskOutcome adopt_shared_session(const std::string& dir, const std::string& ticket);
TaskOutcome forget_shared_session(const std::string& dir);
// false at once when sharing is off; else the forget on the blocking pool.
TaskOutcome run_forget_in_background();

// Command bodies; `own_page` is the dispatcher's own-page test of the window.
Result<nlohmann::json> varlo_signin_mint(bool own_page, const std::string& access);
Result<nlohmann::json> varlo_signin_share(bool own_page, const std::string& ticket);
Result<nlohmann::json> varlo_signin_forget();
Result<nlohmann::json> varlo_signin_forget_here(bool own_page, const shell::WindowHandle& window);
Result<nlohmann::json> varlo_signin_state(bool own_page);

// The sign-in commands' rows of the dispatcher's table.
app::CommandRows signin_commands();

}  // namespace varlo::signin_app
