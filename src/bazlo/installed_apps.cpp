#include "src/bazlo/installed_apps.h"

#include "platform/os/env.h"
#include "platform/os/files.h"
#include "platform/os/process.h"
#include "platform/text/text.h"

namespace varlo::bazlo {

namespace {

constexpr std::string_view kSuffix = ".AppImage";
// The folder is the user's, but its size is not ours to trust: the listing, and
// so the page's answer, stops after this many entries.
constexpr size_t kMaxEntries = 20000;

bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The first run of digits and dots that holds a dot and begins with a digit,
// without the dots at its ends.
std::string version_of(std::string_view name) {
  size_t i = 0;
  while (i <= name.size()) {
    size_t end = i;
    while (end < name.size() && (is_digit(name[end]) || name[end] == '.')) ++end;
    std::string_view piece = name.substr(i, end - i);
    if (!piece.empty() && is_digit(piece.front()) && piece.find('.') != std::string_view::npos) {
      while (!piece.empty() && piece.back() == '.') piece.remove_suffix(1);
      return std::string(piece);
    }
    i = end + 1;
  }
  return "";
}

std::string_view name_of(std::string_view file) {
  while (ends_with(file, kSuffix)) file.remove_suffix(kSuffix.size());
  return file;
}

// The platform's name in its two scripts.
constexpr std::string_view kPlatformNames[] = {"varlo", "\xD9\x88\xD8\xA7\xD8\xB1\xD9\x84\xD9\x88"};

bool names_platform(const std::string& path) {
  const std::string lower = text::to_lower_full(path);
  for (std::string_view name : kPlatformNames) {
    if (lower.find(name) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

nlohmann::json installed_app(const std::string& folder, std::string_view entry_name) {
  const std::string name = text::to_valid_utf8(entry_name);
  return {{"key", name},
          {"location", text::to_valid_utf8(os::join_path(folder, std::string(entry_name)))},
          {"name", std::string(name_of(name))},
          {"version", version_of(name)}};
}

nlohmann::json list_installed_appimages() {
  auto apps = nlohmann::json::array();
  auto home = os::env_get("HOME");
  if (!home) return apps;
  const std::string folder = os::join_path(*home, "Applications");
  auto listing = os::list_dir(folder, kMaxEntries);
  if (!listing) return apps;
  for (const std::string& entry : listing->names) {
    if (!ends_with(text::ascii_lower(text::to_valid_utf8(entry)), ".appimage")) continue;
    apps.push_back(installed_app(folder, entry));
  }
  return apps;
}

Status<> launch_store_app(const std::string& quoted) {
  std::string_view path = quoted;
  while (!path.empty() && path.front() == '"') path.remove_prefix(1);
  while (!path.empty() && path.back() == '"') path.remove_suffix(1);
  const std::string bare(path);
  if (!names_platform(bare)) return err("not a Varlo program");
  if (!os::file_metadata(bare)) return err("not installed");
  return os::spawn_process({bare});
}

}  // namespace varlo::bazlo
