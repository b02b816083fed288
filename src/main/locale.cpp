#include "src/main/locale.h"

#include <optional>

#include "platform/os/env.h"
#include "platform/text/text.h"

namespace varlo::app {

namespace {

std::optional<std::string> trimmed_env(const char* name) {
  auto v = os::env_get(name);
  if (!v) return std::nullopt;
  return std::string(text::trim_white_space(*v));
}

bool persian_title() {
  std::string locale;
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    auto v = trimmed_env(name);
    if (v && !v->empty()) {
      locale = *v;
      break;
    }
  }
  if (locale.empty()) return false;
  if (locale == "C" || locale == "POSIX" || locale.starts_with("C.")) return false;
  if (auto language = trimmed_env("LANGUAGE"); language && !language->empty()) {
    std::string_view rest = *language;
    while (true) {
      size_t colon = rest.find(':');
      std::string_view piece = text::trim_white_space(rest.substr(0, colon));
      if (!piece.empty()) return is_persian_locale(piece);
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  return is_persian_locale(locale);
}

}  // namespace

bool is_persian_locale(std::string_view text) {
  std::string_view t = text::trim_white_space(text);
  if (t.empty()) return false;
  std::string lang = text::ascii_lower(t.substr(0, t.find_first_of("-.@_")));
  return lang == "fa" || lang == "fas" || lang == "per" || lang == "pes" || lang == "prs";
}

std::string localized_title() { return std::string(persian_title() ? kTitlePersian : kTitleLatin); }

}  // namespace varlo::app
