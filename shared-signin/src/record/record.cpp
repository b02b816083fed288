#include "shared-signin/src/record/record.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <set>

#include "shared-signin/src/dir/dir.h"

namespace varlo::signin {

namespace {

bool is_ascii_alnum(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

std::string json_string(std::string_view s) {
  return nlohmann::json(std::string(s))
      .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

using Json = nlohmann::json;

// Reads the record's shape straight off the parser's events, which lets it see
// a repeated key and skip unknown values of any depth.
class RecordReader : public nlohmann::json_sax<Json> {
 public:
  // The fields read so far.
  std::optional<int64_t> v, updated_at;
  std::optional<std::string> user_id, refresh_token;

  bool done_well() const {
    if (shape_ == Shape::object) return v && user_id && refresh_token;
    if (shape_ == Shape::array) return index_ == 3 || index_ == 4;
    return false;
  }

  bool null() override { return scalar(Value{}); }
  bool boolean(bool) override { return scalar(Value{}); }
  bool number_integer(number_integer_t n) override {
    return scalar(Value{Kind::integer, static_cast<int64_t>(n)});
  }
  bool number_unsigned(number_unsigned_t n) override {
    if (n > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return scalar(Value{});
    return scalar(Value{Kind::integer, static_cast<int64_t>(n)});
  }
  bool number_float(number_float_t, const string_t&) override { return scalar(Value{}); }
  bool string(string_t& s) override { return scalar(Value{Kind::text, 0, &s}); }
  bool binary(binary_t&) override { return false; }

  bool start_object(std::size_t) override { return open(Shape::object); }
  bool start_array(std::size_t) override { return open(Shape::array); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }

  bool key(string_t& k) override {
    if (depth_ != 1) return true;  // inside a skipped value
    if (!keys_.insert(k).second) return false;
    key_ = k;
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  enum class Shape { none, object, array };
  enum class Kind { other, integer, text };
  struct Value {
    Kind kind = Kind::other;
    int64_t integer = 0;
    std::string* text = nullptr;
  };
  enum class Field { v, user_id, refresh_token, updated_at, unknown };

  Field field_for_key() const {
    if (key_ == "v") return Field::v;
    if (key_ == "user_id") return Field::user_id;
    if (key_ == "refresh_token") return Field::refresh_token;
    if (key_ == "updated_at") return Field::updated_at;
    return Field::unknown;
  }

  // The field that the next value at depth 1 fills.
  Field current_field() const {
    if (shape_ == Shape::object) return field_for_key();
    switch (index_) {
      case 0:
        return Field::v;
      case 1:
        return Field::user_id;
      case 2:
        return Field::refresh_token;
      case 3:
        return Field::updated_at;
      default:
        return Field::unknown;
    }
  }

  bool scalar(const Value& value) {
    if (depth_ == 0) return false;  // a bare string, number or null
    if (depth_ > 1) return true;    // part of a skipped value
    Field field = current_field();
    if (shape_ == Shape::array && ++index_ > 4) return false;
    switch (field) {
      case Field::v:
        if (value.kind != Kind::integer || value.integer < 0 || value.integer > 255) return false;
        v = value.integer;
        return true;
      case Field::updated_at:
        if (value.kind != Kind::integer) return false;
        updated_at = value.integer;
        return true;
      case Field::user_id:
      case Field::refresh_token:
        if (value.kind != Kind::text) return false;
        (field == Field::user_id ? user_id : refresh_token) = std::move(*value.text);
        return true;
      case Field::unknown:
        return true;
    }
    return false;
  }

  bool open(Shape shape) {
    if (depth_ == 0) {
      shape_ = shape;
      depth_ = 1;
      return true;
    }
    // A container as a field's value: only an unknown key of the object form may
    // hold one, and it is skipped.
    if (depth_ == 1 && (shape_ == Shape::array || field_for_key() != Field::unknown)) return false;
    ++depth_;
    return true;
  }

  bool close() {
    --depth_;
    return true;
  }

  Shape shape_ = Shape::none;
  int depth_ = 0;
  std::size_t index_ = 0;
  std::string key_;
  std::set<std::string> keys_;
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A whole JSON number: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
bool is_json_number(std::string_view t) {
  size_t i = 0;
  auto digits = [&] {
    size_t from = i;
    while (i < t.size() && is_digit(t[i])) ++i;
    return i > from;
  };
  if (i < t.size() && t[i] == '-') ++i;
  if (i < t.size() && t[i] == '0') {
    ++i;
  } else if (!digits()) {
    return false;
  }
  if (i < t.size() && t[i] == '.') {
    ++i;
    if (!digits()) return false;
  }
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    if (!digits()) return false;
  }
  return i == t.size();
}

// The parser ends the whole text at a number it cannot hold in a double
// ("1e400", or four hundred digits), though an unknown member is to be skipped
// whatever its value. The reader asks of a number only whether it is a small
// integer, so every other number (a fraction, an exponent, more than 19 digits)
// stands in as "0.0", which the parser holds and the reader treats alike. A
// text that is not JSON stays as it was, and so stays invalid.
std::string with_plain_numbers(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (c == '"') {  // a string, escapes and all, is copied as it stands
      size_t j = i + 1;
      while (j < text.size() && text[j] != '"') j += text[j] == '\\' ? 2 : 1;
      j = std::min(j + 1, text.size());
      out.append(text.substr(i, j - i));
      i = j;
      continue;
    }
    if (c == '-' || is_digit(c)) {
      size_t j = i;
      while (j < text.size() && (is_digit(text[j]) || text[j] == '-' || text[j] == '+' ||
                                 text[j] == '.' || text[j] == 'e' || text[j] == 'E')) {
        ++j;
      }
      std::string_view token = text.substr(i, j - i);
      size_t digit_count = static_cast<size_t>(std::count_if(token.begin(), token.end(), is_digit));
      bool plain = token.find_first_of(".eE") == std::string_view::npos && digit_count <= 19;
      if (is_json_number(token) && !plain) {
        out += "0.0";
      } else {
        out.append(token);
      }
      i = j;
      continue;
    }
    out += c;
    ++i;
  }
  return out;
}

}  // namespace

bool is_token_charset_bad(std::string_view token) {
  for (unsigned char c : token) {
    if (is_ascii_alnum(c)) continue;
    switch (c) {
      case '+':
      case '-':
      case '.':
      case '/':
      case '=':
      case '_':
      case '~':
        continue;
      default:
        return true;
    }
  }
  return false;
}

bool is_valid_user_id(std::string_view user_id) {
  if (user_id.empty() || user_id.size() > 64) return false;
  for (unsigned char c : user_id) {
    if (!is_ascii_alnum(c) && c != '_' && c != '-') return false;
  }
  return true;
}

bool is_valid_refresh_token(std::string_view token) {
  return token.size() >= 16 && token.size() <= 4096 && !is_token_charset_bad(token);
}

std::optional<SharedRecord> SharedRecord::create(std::string_view user_id,
                                                 std::string_view refresh_token) {
  if (!is_valid_user_id(user_id) || !is_valid_refresh_token(refresh_token)) return std::nullopt;
  SharedRecord record;
  record.v = 1;
  record.user_id = std::string(user_id);
  record.refresh_token = std::string(refresh_token);
  record.updated_at = now_ms();
  return record;
}

std::string SharedRecord::to_json() const {
  std::string out = "{\"v\":";
  out += std::to_string(v);
  out += ",\"user_id\":";
  out += json_string(user_id);
  out += ",\"refresh_token\":";
  out += json_string(refresh_token);
  out += ",\"updated_at\":";
  out += std::to_string(updated_at);
  out += '}';
  return out;
}

std::optional<SharedRecord> parse_shared_record(std::string_view text) {
  // The parser would skip a byte-order mark and end the text at a NUL byte;
  // the stored format has neither, and nothing may follow the value.
  if (text.starts_with("\xEF\xBB\xBF") || text.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  RecordReader reader;
  if (!Json::sax_parse(with_plain_numbers(text), &reader, nlohmann::json::input_format_t::json,
                       true) ||
      !reader.done_well()) {
    return std::nullopt;
  }
  SharedRecord record;
  if (*reader.v != 1) return std::nullopt;
  record.v = 1;
  record.user_id = std::move(*reader.user_id);
  record.refresh_token = std::move(*reader.refresh_token);
  record.updated_at = reader.updated_at.value_or(0);
  if (!is_valid_user_id(record.user_id) || !is_valid_refresh_token(record.refresh_token)) {
    return std::nullopt;
  }
  return record;
}

}  // namespace varlo::signin
