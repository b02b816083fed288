// Percent-encoding and decoding of URL components, byte by byte on UTF-8 text.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace varlo::url {

// The percent-encode sets, as bit flags.
enum EncodeSet : std::uint8_t {
  kC0ControlSet = 1,     // C0 controls and everything above U+007E
  kFragmentSet = 2,      // C0 + space " < > `
  kQuerySet = 4,         // C0 + space " # < >
  kSpecialQuerySet = 8,  // query + '
  kPathSet = 16,         // query + ? ^ ` { }
  kUserinfoSet = 32,     // path + / : ; = @ [ \ ] |
};

namespace detail {
constexpr std::array<std::uint8_t, 256> make_encode_sets() {
  std::array<std::uint8_t, 256> t{};
  for (int c = 0; c < 256; ++c) {
    const bool c0 = c < 0x20 || c > 0x7E;
    const bool fragment = c0 || c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    const bool query = c0 || c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    const bool special_query = query || c == '\'';
    const bool path = query || c == '?' || c == '^' || c == '`' || c == '{' || c == '}';
    const bool userinfo = path || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
                          (c >= '[' && c <= '^') || c == '|';
    t[static_cast<std::size_t>(c)] =
        static_cast<std::uint8_t>((c0 ? kC0ControlSet : 0) | (fragment ? kFragmentSet : 0) |
                                  (query ? kQuerySet : 0) | (special_query ? kSpecialQuerySet : 0) |
                                  (path ? kPathSet : 0) | (userinfo ? kUserinfoSet : 0));
  }
  return t;
}
inline constexpr std::array<std::uint8_t, 256> kEncodeSets = make_encode_sets();
inline constexpr char kUpperHex[] = "0123456789ABCDEF";
}  // namespace detail

inline bool in_encode_set(unsigned char c, EncodeSet set) {
  return (detail::kEncodeSets[c] & set) != 0;
}

// Appends the byte, percent-encoded when it is in `set`.
inline void append_encoded(std::string& out, unsigned char c, EncodeSet set) {
  if (in_encode_set(c, set)) {
    out += '%';
    out += detail::kUpperHex[c >> 4];
    out += detail::kUpperHex[c & 0xF];
  } else {
    out += static_cast<char>(c);
  }
}

inline void append_encoded(std::string& out, std::string_view s, EncodeSet set) {
  for (char ch : s) append_encoded(out, static_cast<unsigned char>(ch), set);
}

inline int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%XX" becomes the byte XX; a '%' not followed by two hex digits stays.
inline std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

}  // namespace varlo::url
