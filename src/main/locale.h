// The locale's say in the window title and the page language.
#pragma once

#include <string>
#include <string_view>

namespace varlo::app {

inline constexpr std::string_view kTitleLatin = "Wendrelia";
inline constexpr std::string_view kTitlePersian = "وندرلیا";

// True when the language part of a locale or language name is Persian.
bool is_persian_locale(std::string_view text);
// The window title for the current locale variables.
std::string localized_title();

}  // namespace varlo::app
