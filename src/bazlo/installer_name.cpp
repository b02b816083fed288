#include "src/bazlo/installer_name.h"

#include "platform/text/text.h"

namespace varlo::bazlo {

namespace {

constexpr size_t kMaxNameBytes = 128;

bool kept(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_';
}

}  // namespace

Result<std::string> check_installer_name(std::string_view name) {
  if (size_t sep = name.find_last_of("/\\"); sep != std::string_view::npos) {
    name.remove_prefix(sep + 1);
  }
  std::string clean;
  for (char c : name) {
    if (kept(c)) clean.push_back(c);
  }
  const size_t first = clean.find_first_not_of('.');
  if (first == std::string::npos) return err("bad installer name");
  clean = clean.substr(first, clean.find_last_not_of('.') - first + 1);
  if (clean.size() > kMaxNameBytes) return err("bad installer name");
  const std::string lower = text::ascii_lower(clean);
  for (std::string_view suffix : {".exe", ".msi", ".appimage", ".deb"}) {
    if (lower.ends_with(suffix)) return clean;
  }
  return err("unsupported installer kind");
}

}  // namespace varlo::bazlo
