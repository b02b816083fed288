// Text helpers on UTF-8 strings: validity, Unicode trimming and lower-casing,
// cuts by scalar value, and the quoting of a value in a page script.
//
// Invalid UTF-8: each maximal ill-formed subsequence (as ICU's U8_NEXT finds it)
// counts as one character that stands for U+FFFD. It is never white space, it
// counts as one scalar value and a cut or trim keeps its bytes as they are;
// to_lower_full and script_string_literal write it as U+FFFD, and ascii_lower
// leaves every byte that is not an ASCII capital alone.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace varlo::text {

// True when the bytes are well-formed UTF-8 (no surrogates, overlong forms or
// code points above U+10FFFF).
bool is_utf8(std::string_view s);

// `s` without leading and trailing characters that have the Unicode White_Space
// property (U+0009..U+000D, U+0020, U+0085, U+00A0, U+1680, U+2000..U+200A,
// U+2028, U+2029, U+202F, U+205F, U+3000).
std::string_view trim_white_space(std::string_view s);

// `s` with each ill-formed subsequence replaced by U+FFFD.
std::string to_valid_utf8(std::string_view s);

// Full Unicode lower-case mapping in the root locale ("İ" becomes "i̇").
std::string to_lower_full(std::string_view s);

// Lower-cases the ASCII letters A..Z only.
std::string ascii_lower(std::string_view s);

// The number of Unicode scalar values.
std::size_t count_scalars(std::string_view s);

// The first `n` scalar values of `s` (all of `s` when it is shorter); a
// multi-byte character is never split.
std::string_view first_scalars(std::string_view s, std::size_t n);

// `s` as a double-quoted page-script string literal that evaluates back to `s`:
// backslash, double quote, NUL, tab, CR and LF get their short escapes; characters
// with Grapheme_Extend and those of the categories Cc, Cf, Cs, Co, Cn, Zl, Zp and
// Zs (the ASCII space excepted) are written as \u{hex}. NUL is written \u{0}
// instead of \0 when an ASCII digit follows it, since "\0" and a digit would read
// as a legacy octal escape.
std::string script_string_literal(std::string_view s);

}  // namespace varlo::text
