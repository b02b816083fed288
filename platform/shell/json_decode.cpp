#include "platform/shell/json_decode.h"

#include <simdjson.h>

namespace varlo::shell {

namespace {

using nlohmann::json;

json convert(simdjson::dom::element e) {
  switch (e.type()) {
    case simdjson::dom::element_type::OBJECT: {
      json out = json::object();
      for (auto field : e.get_object()) {
        out[std::string(field.key)] = convert(field.value);
      }
      return out;
    }
    case simdjson::dom::element_type::ARRAY: {
      json out = json::array();
      for (auto item : e.get_array()) out.push_back(convert(item));
      return out;
    }
    case simdjson::dom::element_type::STRING:
      return json(std::string(std::string_view(e.get_string())));
    case simdjson::dom::element_type::INT64: {
      int64_t v = e.get_int64();
      if (v >= 0) return json(static_cast<uint64_t>(v));
      return json(v);
    }
    case simdjson::dom::element_type::UINT64:
      return json(static_cast<uint64_t>(e.get_uint64()));
    case simdjson::dom::element_type::DOUBLE:
      return json(static_cast<double>(e.get_double()));
    case simdjson::dom::element_type::BOOL:
      return json(static_cast<bool>(e.get_bool()));
    case simdjson::dom::element_type::NULL_VALUE:
      return json();
  }
  return json();
}

}  // namespace

json decode_json(std::string& text) {
  const size_t length = text.size();
  text.reserve(length + simdjson::SIMDJSON_PADDING);
  thread_local simdjson::dom::parser parser;
  simdjson::dom::element root;
  if (parser.parse(text.data(), length, false).get(root) == simdjson::SUCCESS) {
    return convert(root);
  }
  // simdjson refuses a few valid texts nlohmann reads (integers beyond 64 bits,
  // read as floating point there); let the reference reader decide those.
  return json::parse(text, nullptr, /*allow_exceptions=*/false);
}

}  // namespace varlo::shell
