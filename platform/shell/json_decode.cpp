#include "platform/shell/json_decode.h"

#include <simdjson.h>

#include <cstring>
#include <optional>

namespace varlo::shell {

namespace {

using nlohmann::json;

// Bodies up to this size are read by one parser per thread, which keeps its
// buffers; a larger one gets a parser of its own, so that one huge argument
// does not pin its buffers for the rest of the run.
constexpr size_t kKeptParserCapacity = size_t{4} << 20;

// Recurses once per level: the parser has bounded the depth.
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

std::optional<json> decode_fast(std::string& text, simdjson::dom::parser& parser) {
  if (parser.max_depth() != kMaxJsonDepth &&
      parser.allocate(0, kMaxJsonDepth) != simdjson::SUCCESS) {
    return std::nullopt;
  }
  simdjson::dom::element root;
  if (parser.parse(text.data(), text.size(), false).get(root) != simdjson::SUCCESS) {
    return std::nullopt;
  }
  return convert(root);
}

// nlohmann's reader, held to the same depth, with -0 read as the fast path
// reads it. It takes a NUL byte for the end of the text, so a text holding one
// is refused first: JSON has no place for a raw NUL.
json decode_reference(const std::string& text) {
  if (std::memchr(text.data(), '\0', text.size()) != nullptr) return json::value_t::discarded;
  bool too_deep = false;
  json::parser_callback_t check = [&too_deep](int depth, json::parse_event_t event, json& parsed) {
    if (event == json::parse_event_t::object_start || event == json::parse_event_t::array_start) {
      if (static_cast<size_t>(depth) >= kMaxJsonDepth) too_deep = true;
      return !too_deep;
    }
    if (event == json::parse_event_t::value && parsed.is_number_integer() &&
        !parsed.is_number_unsigned() && parsed.get<int64_t>() == 0) {
      parsed = uint64_t{0};
    }
    return !too_deep;
  };
  json out = json::parse(text, check, /*allow_exceptions=*/false);
  if (too_deep) return json::value_t::discarded;
  return out;
}

}  // namespace

json decode_json(std::string& text) {
  text.reserve(text.size() + simdjson::SIMDJSON_PADDING);
  std::optional<json> fast;
  if (text.size() <= kKeptParserCapacity) {
    thread_local simdjson::dom::parser parser;
    fast = decode_fast(text, parser);
  } else {
    simdjson::dom::parser parser;
    fast = decode_fast(text, parser);
  }
  if (fast) return std::move(*fast);
  // simdjson refuses a few valid texts nlohmann reads (integers beyond 64 bits,
  // read as floating point there); let the reference reader decide those.
  return decode_reference(text);
}

}  // namespace varlo::shell
