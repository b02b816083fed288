// Page commands as the application's handler sees them: the command name, its
// arguments, the calling window and the resolver that answers the page once.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/result.h"
#include "platform/shell/app.h"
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

// Argument kinds, decoded by member name.
struct Text {
  using type = std::string;
};
struct OptionalText {
  using type = std::optional<std::string>;
};
struct OptionalNumber {
  using type = std::optional<double>;
};
struct OptionalFloat {
  using type = std::optional<float>;
};
struct OptionalCount {
  using type = std::optional<uint64_t>;
};
struct Flag {
  using type = bool;
};
struct Count {
  using type = uint64_t;
};
struct Number {
  using type = double;
};
struct Texts {
  using type = std::vector<std::string>;
};
// The member as it stands, null when absent.
struct AnyValue {
  using type = nlohmann::json;
};

namespace detail {
Result<std::string> arg_text(const Invocation& inv, const char* key);
Result<std::optional<std::string>> arg_optional_text(const Invocation& inv, const char* key);
Result<std::optional<double>> arg_optional_number(const Invocation& inv, const char* key);
Result<std::optional<float>> arg_optional_float(const Invocation& inv, const char* key);
Result<std::optional<uint64_t>> arg_optional_count(const Invocation& inv, const char* key);
Result<bool> arg_flag(const Invocation& inv, const char* key);
Result<uint64_t> arg_count(const Invocation& inv, const char* key);
Result<double> arg_number(const Invocation& inv, const char* key);
Result<std::vector<std::string>> arg_texts(const Invocation& inv, const char* key);
Result<nlohmann::json> arg_any(const Invocation& inv, const char* key);
}  // namespace detail

// Decodes member `key` of the call's JSON arguments as kind K. Failures are
// "invalid args `key` for command `name`: <reason>".
template <class K>
Result<typename K::type> get_command_arg(const Invocation& inv, const char* key) {
  if constexpr (std::is_same_v<K, Text>) {
    return detail::arg_text(inv, key);
  } else if constexpr (std::is_same_v<K, OptionalText>) {
    return detail::arg_optional_text(inv, key);
  } else if constexpr (std::is_same_v<K, OptionalNumber>) {
    return detail::arg_optional_number(inv, key);
  } else if constexpr (std::is_same_v<K, OptionalFloat>) {
    return detail::arg_optional_float(inv, key);
  } else if constexpr (std::is_same_v<K, OptionalCount>) {
    return detail::arg_optional_count(inv, key);
  } else if constexpr (std::is_same_v<K, Flag>) {
    return detail::arg_flag(inv, key);
  } else if constexpr (std::is_same_v<K, Count>) {
    return detail::arg_count(inv, key);
  } else if constexpr (std::is_same_v<K, Number>) {
    return detail::arg_number(inv, key);
  } else if constexpr (std::is_same_v<K, Texts>) {
    return detail::arg_texts(inv, key);
  } else {
    static_assert(std::is_same_v<K, AnyValue>, "an argument kind");
    return detail::arg_any(inv, key);
  }
}

Result<WindowHandle> get_invoking_window(const Invocation& inv);
AppHandle get_app_handle(const Invocation& inv);

// Hands a command body's outcome to the page.
void resolve_invoke(const Resolver& resolver, const Result<nlohmann::json>& outcome);

}  // namespace varlo::shell
