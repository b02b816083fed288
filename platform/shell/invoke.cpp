/*
 * Carries a command's outcome back to the page through the shared PendingCall, as JSON text on
 * success or plain error text on failure, and gives command bodies their window and app.
 */
#include "platform/shell/invoke.h"

#include "platform/shell/pending_call.h"

namespace varlo::shell {

void Resolver::resolve(const nlohmann::json& value) const {
  // A default-constructed Resolver holds no call, so answering through it does nothing.
  if (call_) call_->answer(true, value.dump());
}

void Resolver::reject(const std::string& error) const {
  if (call_) call_->answer(false, error);
}

Result<WindowHandle> get_invoking_window(const Invocation& inv) {
  if (!inv.window) return err("the call has no invoking window");
  return inv.window;
}

AppHandle get_app_handle(const Invocation& inv) { return inv.app; }

void resolve_invoke(const Resolver& resolver, const Result<nlohmann::json>& outcome) {
  if (outcome) {
    resolver.resolve(outcome.value());
  } else {
    resolver.reject(outcome.error());
  }
}

}  // namespace varlo::shell
