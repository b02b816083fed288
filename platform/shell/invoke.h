// Page commands as the application's handler sees them: the command name, its
// arguments, the calling window and the resolver that answers the page once.
// The decoding of arguments by member name comes with it (args.h).
#pragma once

#include <memory>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "platform/result.h"
#include "platform/shell/app.h"
#include "platform/shell/args.h"
#include "platform/shell/window.h"

namespace varlo::shell {

struct PendingCall;

// Answers one page call exactly once, from any thread. A call whose resolver
// is dropped unanswered is rejected with "command ended without an answer".
class Resolver {
 public:
  Resolver() = default;
  explicit Resolver(std::shared_ptr<PendingCall> call) : call_(std::move(call)) {}
  void resolve(const nlohmann::json& value) const;
  void reject(const std::string& error) const;

 private:
  std::shared_ptr<PendingCall> call_;
};

// A call that carried raw bytes instead of JSON arguments.
struct RawBody {
  std::string bytes;
};

struct Invocation {
  std::string command;
  std::variant<nlohmann::json, RawBody> args;
  WindowHandle window;
  AppHandle app;
  Resolver resolver;
};

// The window whose page made the call; an error for an invocation made without
// one (the channel always supplies it).
Result<WindowHandle> get_invoking_window(const Invocation& inv);
AppHandle get_app_handle(const Invocation& inv);

// Hands a command body's outcome to the page.
void resolve_invoke(const Resolver& resolver, const Result<nlohmann::json>& outcome);

}  // namespace varlo::shell
