/*
 * Walks UTF-8 text one character at a time with ICU's U8_NEXT to check, trim, repair, count, cut
 * and quote it. The shared step is next_char, which moves a byte index forward and reports an
 * ill-formed run as a negative value that the caller may interpret or ignore. Lower-casing
 * differs: ASCII text is changed byte by byte, other text goes through UTF-16 and ICU's string
 * functions. The trimming and cutting functions return views into the caller's bytes, which must
 * outlive the result.
 */
#include "platform/text/text.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace varlo::text {
namespace {

constexpr UChar32 kReplacement = 0xFFFD;

// The character at `i` (advancing `i` past it), or a negative value for an
// ill-formed subsequence, which `i` then skips as one unit.
UChar32 next_char(std::string_view s, std::int64_t& i) {
  const auto length = static_cast<std::int64_t>(s.size());
  UChar32 c = 0;
  U8_NEXT(s.data(), i, length, c);
  return c;
}

bool is_ascii(std::string_view s) {
  for (char ch : s) {
    if (static_cast<unsigned char>(ch) >= 0x80) return false;
  }
  return true;
}

bool needs_code_point_escape(UChar32 c) {
  // The ASCII space is in Zs, so it has to be let through before the category switch.
  // Grapheme_Extend is tested separately because a combining mark such as U+0301 is in none of the
  // listed categories; left raw, it would attach to the character before it, which may be the
  // opening quote.
  if (c == ' ') return false;
  if (u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND)) return true;
  switch (u_charType(c)) {
    case U_CONTROL_CHAR:         // Cc
    case U_FORMAT_CHAR:          // Cf
    case U_SURROGATE:            // Cs
    case U_PRIVATE_USE_CHAR:     // Co
    case U_UNASSIGNED:           // Cn
    case U_LINE_SEPARATOR:       // Zl
    case U_PARAGRAPH_SEPARATOR:  // Zp
    case U_SPACE_SEPARATOR:      // Zs
      return true;
    default:
      return false;
  }
}

void append_code_point_escape(std::string& out, UChar32 c) {
  static constexpr char kHex[] = "0123456789abcdef";
  char digits[8];
  int n = 0;
  auto v = static_cast<std::uint32_t>(c);
  do {
    digits[n++] = kHex[v & 0xF];
    v >>= 4;
  } while (v != 0);
  out += "\\u{";
  while (n > 0) out += digits[--n];
  out += '}';
}

}  // namespace

bool is_utf8(std::string_view s) {
  std::int64_t i = 0;
  while (i < static_cast<std::int64_t>(s.size())) {
    if (next_char(s, i) < 0) return false;
  }
  return true;
}

std::string_view trim_white_space(std::string_view s) {
  std::int64_t i = 0;
  // A begin equal to s.size() means that nothing to keep has been seen yet, since a real start is
  // smaller. For " a b ", begin becomes 1 while end moves to 2 and then 4, so the inner space
  // stays.
  std::size_t begin = s.size();
  std::size_t end = 0;
  while (i < static_cast<std::int64_t>(s.size())) {
    const auto start = static_cast<std::size_t>(i);
    const UChar32 c = next_char(s, i);
    if (c >= 0 && u_isUWhiteSpace(c)) continue;
    if (begin == s.size()) begin = start;
    end = static_cast<std::size_t>(i);
  }
  if (begin >= end) return s.substr(0, 0);
  return s.substr(begin, end - begin);
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& ch : out) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  return out;
}

std::string to_valid_utf8(std::string_view s) {
  if (is_utf8(s)) return std::string(s);
  std::string out;
  out.reserve(s.size() + 8);
  std::int64_t i = 0;
  while (i < static_cast<std::int64_t>(s.size())) {
    const std::int64_t start = i;
    if (next_char(s, i) < 0) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(s.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    }
  }
  return out;
}

std::string to_lower_full(std::string_view s) {
  if (is_ascii(s)) return ascii_lower(s);

  UErrorCode status = U_ZERO_ERROR;
  int32_t len16 = 0;
  const auto len8 = static_cast<int32_t>(s.size());
  u_strFromUTF8WithSub(nullptr, 0, &len16, s.data(), len8, kReplacement, nullptr, &status);
  // With no buffer, ICU reports the needed length together with an overflow status, which
  // U_FAILURE counts as an error, so it is exempted here. Other failures give the text back
  // unchanged.
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return std::string(s);
  std::u16string utf16(static_cast<std::size_t>(len16), u'\0');
  status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(utf16.data(), len16, &len16, s.data(), len8, kReplacement, nullptr, &status);
  if (U_FAILURE(status)) return std::string(s);

  // Full mappings can grow the text (U+0130 becomes two code points).
  std::u16string lower(utf16.size() + utf16.size() / 2 + 4, u'\0');
  status = U_ZERO_ERROR;
  int32_t lower_len = u_strToLower(lower.data(), static_cast<int32_t>(lower.size()), utf16.data(),
                                   len16, "", &status);
  // The first size is a guess. On overflow ICU still reports the full length, so the second call
  // gets exactly that much room; a missing terminator is a warning in ICU, not a failure.
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    lower.assign(static_cast<std::size_t>(lower_len), u'\0');
    status = U_ZERO_ERROR;
    lower_len = u_strToLower(lower.data(), lower_len, utf16.data(), len16, "", &status);
  }
  if (U_FAILURE(status)) return std::string(s);

  int32_t out_len = 0;
  status = U_ZERO_ERROR;
  u_strToUTF8(nullptr, 0, &out_len, lower.data(), lower_len, &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return std::string(s);
  std::string out(static_cast<std::size_t>(out_len), '\0');
  status = U_ZERO_ERROR;
  u_strToUTF8(out.data(), out_len, &out_len, lower.data(), lower_len, &status);
  if (U_FAILURE(status)) return std::string(s);
  return out;
}

std::size_t count_scalars(std::string_view s) {
  std::size_t n = 0;
  std::int64_t i = 0;
  while (i < static_cast<std::int64_t>(s.size())) {
    next_char(s, i);
    ++n;
  }
  return n;
}

std::string_view first_scalars(std::string_view s, std::size_t n) {
  std::int64_t i = 0;
  for (std::size_t k = 0; k < n && i < static_cast<std::int64_t>(s.size()); ++k) next_char(s, i);
  return s.substr(0, static_cast<std::size_t>(i));
}

std::string script_string_literal(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  std::int64_t i = 0;
  while (i < static_cast<std::int64_t>(s.size())) {
    const auto start = static_cast<std::size_t>(i);
    const UChar32 c = next_char(s, i);
    const auto after = static_cast<std::size_t>(i);
    // Each continue in this switch moves on to the next character of the loop; the general
    // escaping below is reached through the default case.
    switch (c) {
      case '\\':
        out += "\\\\";
        continue;
      case '"':
        out += "\\\"";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case 0:
        // "\0" directly before a digit would be read as a legacy octal escape (and
        // is an error in strict code).
        if (after < s.size() && s[after] >= '0' && s[after] <= '9') {
          out += "\\u{0}";
        } else {
          out += "\\0";
        }
        continue;
      default:
        break;
    }
    if (c < 0) {
      append_code_point_escape(out, kReplacement);
    } else if (needs_code_point_escape(c)) {
      append_code_point_escape(out, c);
    } else {
      out.append(s.substr(start, after - start));
    }
  }
  out += '"';
  return out;
}

}  // namespace varlo::text
