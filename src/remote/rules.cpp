#include "src/remote/rules.h"

#include "platform/text/text.h"

namespace varlo::remote {

namespace {

// Nesting the engine's line may use; a deeper value reads as a broken line, so
// that no outside text drives the reader or the writer into deep recursion.
constexpr int kMaxDepth = 128;

// Whether brackets outside strings nest deeper than `limit`. Only a text that
// passes is handed to the JSON reader, which decides what is valid.
bool nests_deeper_than(std::string_view s, int limit) {
  int depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (char c : s) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      if (++depth > limit) return true;
    } else if (c == '}' || c == ']') {
      --depth;
    }
  }
  return false;
}

// The first line that starts with "{" once leading white space is skipped,
// without its line feed and a carriage return before it; "{}" when none does.
std::string_view first_object_line(std::string_view output) {
  while (!output.empty()) {
    size_t end = output.find('\n');
    std::string_view line = output.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (text::trim_white_space(line).starts_with('{')) return line;
    if (end == std::string_view::npos) break;
    output.remove_prefix(end + 1);
  }
  return "{}";
}

}  // namespace

bool is_remote_desktop_edition(std::string_view panel_url) {
  return panel_url.find("/app/remote-desktop") != std::string_view::npos;
}

bool is_valid_password(std::string_view password) {
  return text::count_scalars(password) >= 8 && password.size() <= 128 &&
         password.find_first_of("\"'") == std::string_view::npos;
}

nlohmann::json engine_info(std::string_view output) {
  std::string_view line = first_object_line(output);
  nlohmann::json info;
  if (!nests_deeper_than(line, kMaxDepth)) {
    info = nlohmann::json::parse(line, nullptr, /*allow_exceptions=*/false);
  }
  if (!info.is_object()) info = nlohmann::json::object();
  info["installed"] = true;
  auto service = info.find("service");
  if (service == info.end() || !(service->is_boolean() && service->get<bool>())) {
    info["id"] = nullptr;
  }
  return info;
}

}  // namespace varlo::remote
