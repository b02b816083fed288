// Command arguments decoded by member name, with the texts pages receive on a
// mismatch.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/result.h"

namespace varlo::shell {

struct Invocation;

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

}  // namespace varlo::shell
