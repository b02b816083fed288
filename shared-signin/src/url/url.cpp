#include "shared-signin/src/url/url.h"

#include "platform/text/text.h"

namespace varlo::signin {

namespace {
bool is_unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}
}  // namespace

std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (is_unreserved(c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xf];
    }
  }
  return out;
}

std::string session_url(std::string_view origin, std::string_view ticket, std::string_view next) {
  std::string url(origin);
  url += "/api/sso/session?ticket=";
  url += percent_encode(ticket);
  url += "&next=";
  url += percent_encode(next);
  return url;
}

std::string same_origin_path(std::string_view address) {
  std::string_view s = text::trim_white_space(address);
  if (size_t scheme_end = s.find("://"); scheme_end != std::string_view::npos) {
    s.remove_prefix(scheme_end + 3);
  }
  size_t start = s.find_first_of("/?#");
  if (start == std::string_view::npos) return "/";
  std::string path;
  if (s[start] != '/') path = "/";
  path += s.substr(start);
  size_t extra = 0;
  while (path.size() - extra >= 2 && path[extra] == '/' && path[extra + 1] == '/') ++extra;
  return path.substr(extra);
}

}  // namespace varlo::signin
