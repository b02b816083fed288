#include "platform/shell/args.h"

#include <cmath>
#include <string>

#include "platform/shell/invoke.h"

namespace varlo::shell {

namespace {

using nlohmann::json;

std::string wrap(const Invocation& inv, const char* key, const std::string& reason) {
  return "invalid args `" + std::string(key) + "` for command `" + inv.command + "`: " + reason;
}

// How an unexpected JSON value is named in a reason.
std::string describe(const json& v) {
  switch (v.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case json::value_t::number_unsigned:
      return "integer `" + std::to_string(v.get<uint64_t>()) + "`";
    case json::value_t::number_integer:
      return "integer `" + std::to_string(v.get<int64_t>()) + "`";
    case json::value_t::number_float: {
      std::string s = json(v.get<double>()).dump();
      double d = v.get<double>();
      if (std::isfinite(d) && s.find_first_of(".eE") == std::string::npos) s += ".0";
      return "floating point `" + s + "`";
    }
    case json::value_t::string:
      return "string " + v.dump();
    case json::value_t::array:
      return "sequence";
    case json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

std::string invalid_type(const json& v, const char* expected) {
  return "invalid type: " + describe(v) + ", expected " + expected;
}

// The member, nothing when absent (arguments that are not an object have no
// members), or the bytes-payload failure.
Result<const json*> member(const Invocation& inv, const char* key) {
  if (std::holds_alternative<RawBody>(inv.args)) {
    return err(wrap(inv, key,
                    "command " + inv.command + " expected a value for key " + key +
                        " but the IPC call used a bytes payload"));
  }
  const json& args = std::get<json>(inv.args);
  if (!args.is_object()) return static_cast<const json*>(nullptr);
  auto it = args.find(key);
  if (it == args.end()) return static_cast<const json*>(nullptr);
  return &*it;
}

}  // namespace

namespace detail {

Result<std::string> arg_text(const Invocation& inv, const char* key) {
  auto m = member(inv, key);
  if (!m) return err(m.error());
  if (*m == nullptr) {
    return err(wrap(inv, key, "command " + inv.command + " missing required key " + key));
  }
  if (!(*m)->is_string()) return err(wrap(inv, key, invalid_type(**m, "a string")));
  return (*m)->get<std::string>();
}

Result<std::optional<std::string>> arg_optional_text(const Invocation& inv, const char* key) {
  auto m = member(inv, key);
  if (!m) return err(m.error());
  if (*m == nullptr || (*m)->is_null()) return std::optional<std::string>();
  if (!(*m)->is_string()) return err(wrap(inv, key, invalid_type(**m, "a string")));
  return std::optional<std::string>((*m)->get<std::string>());
}

Result<std::optional<double>> arg_optional_number(const Invocation& inv, const char* key) {
  auto m = member(inv, key);
  if (!m) return err(m.error());
  if (*m == nullptr || (*m)->is_null()) return std::optional<double>();
  if (!(*m)->is_number()) return err(wrap(inv, key, invalid_type(**m, "f64")));
  return std::optional<double>((*m)->get<double>());
}

Result<std::optional<float>> arg_optional_float(const Invocation& inv, const char* key) {
  auto m = member(inv, key);
  if (!m) return err(m.error());
  if (*m == nullptr || (*m)->is_null()) return std::optional<float>();
  if (!(*m)->is_number()) return err(wrap(inv, key, invalid_type(**m, "f32")));
  return std::optional<float>(static_cast<float>((*m)->get<double>()));
}

Result<std::optional<uint64_t>> arg_optional_count(const Invocation& inv, const char* key) {
  auto m = member(inv, key);
  if (!m) return err(m.error());
  if (*m == nullptr || (*m)->is_null()) return std::optional<uint64_t>();
  const json& v = **m;
  if (v.is_number_unsigned()) return std::optional<uint64_t>(v.get<uint64_t>());
  if (v.is_number_integer()) {
    return err(wrap(inv, key, "invalid value: " + describe(v) + ", expected u64"));
  }
  return err(wrap(inv, key, invalid_type(v, "u64")));
}

namespace {

// The member, or the "missing required key" failure when absent.
Result<const json*> required(const Invocation& inv, const char* key) {
  auto m = member(inv, key);
  if (!m) return err(m.error());
  if (*m == nullptr) {
    return err(wrap(inv, key, "command " + inv.command + " missing required key " + key));
  }
  return *m;
}

}  // namespace

Result<bool> arg_flag(const Invocation& inv, const char* key) {
  auto m = required(inv, key);
  if (!m) return err(m.error());
  if (!(*m)->is_boolean()) return err(wrap(inv, key, invalid_type(**m, "a boolean")));
  return (*m)->get<bool>();
}

Result<uint64_t> arg_count(const Invocation& inv, const char* key) {
  auto m = required(inv, key);
  if (!m) return err(m.error());
  const json& v = **m;
  if (v.is_number_unsigned()) return v.get<uint64_t>();
  if (v.is_number_integer() && v.get<int64_t>() >= 0)
    return static_cast<uint64_t>(v.get<int64_t>());
  if (v.is_number_integer()) {
    return err(wrap(inv, key, "invalid value: " + describe(v) + ", expected u64"));
  }
  return err(wrap(inv, key, invalid_type(v, "u64")));
}

Result<double> arg_number(const Invocation& inv, const char* key) {
  auto m = required(inv, key);
  if (!m) return err(m.error());
  if (!(*m)->is_number()) return err(wrap(inv, key, invalid_type(**m, "f64")));
  return (*m)->get<double>();
}

Result<std::vector<std::string>> arg_texts(const Invocation& inv, const char* key) {
  auto m = required(inv, key);
  if (!m) return err(m.error());
  if (!(*m)->is_array()) return err(wrap(inv, key, invalid_type(**m, "a sequence")));
  std::vector<std::string> out;
  out.reserve((*m)->size());
  for (const json& item : **m) {
    if (!item.is_string()) return err(wrap(inv, key, invalid_type(item, "a string")));
    out.push_back(item.get<std::string>());
  }
  return out;
}

Result<json> arg_any(const Invocation& inv, const char* key) {
  auto m = member(inv, key);
  if (!m) return err(m.error());
  return *m == nullptr ? json() : **m;
}

}  // namespace detail

}  // namespace varlo::shell
