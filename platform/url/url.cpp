/*
 * Reads an address byte by byte with a state machine and writes the result back out as text.
 * preprocess first cleans the input, then parse_url passes each byte to the current state,
 * collecting text in one buffer until its meaning is known. A state that meets a byte meant for
 * its successor steps the position back, so that the byte is read again. Components are
 * percent-encoded while they are stored, so href() only has to join them. origin() calls the
 * parser again for the URL inside a blob address.
 */
#include "platform/url/url.h"

#include <unicode/utf8.h>

#include <cstddef>

#include "platform/url/host.h"
#include "platform/url/percent.h"

namespace varlo::url {
namespace {

// Lies outside the range of a byte, so the end of input can go through the same switch as the
// bytes do.
constexpr int kEof = -1;

// Says what the next byte is read as. Each state either uses up the byte or hands it on by
// stepping back.
enum class State {
  scheme_start,
  scheme,
  no_scheme,
  special_relative_or_authority,
  path_or_authority,
  relative,
  relative_slash,
  special_authority_slashes,
  special_authority_ignore_slashes,
  authority,
  host,
  port,
  file,
  file_slash,
  file_host,
  path_start,
  path,
  opaque_path,
  query,
  fragment,
};

// The argument is an int so that kEof can be passed and is simply not a letter. The tests cover
// ASCII only and do not depend on the locale.
bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
char to_lower(int c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); }

// The input as the state machine reads it: without leading and trailing C0
// controls and spaces, without tabs and newlines, and with each ill-formed UTF-8
// subsequence replaced by U+FFFD. Copies only when something has to change.
std::string_view preprocess(std::string_view in, std::string& storage) {
  while (!in.empty() && static_cast<unsigned char>(in.front()) <= 0x20) in.remove_prefix(1);
  while (!in.empty() && static_cast<unsigned char>(in.back()) <= 0x20) in.remove_suffix(1);

  // A first pass only looks for something to change and stops at the first find. Most work is
  // saved for plain ASCII, where each byte costs one comparison or so.
  bool clean = true;
  const auto length = static_cast<std::int64_t>(in.size());
  for (std::int64_t i = 0; i < length && clean;) {
    const auto ch = static_cast<unsigned char>(in[static_cast<std::size_t>(i)]);
    if (ch == '\t' || ch == '\n' || ch == '\r') {
      clean = false;
    } else if (ch < 0x80) {
      ++i;
    } else {
      UChar32 c = 0;
      // U8_NEXT moves i past the sequence itself and leaves c negative if it is ill-formed.
      U8_NEXT(in.data(), i, length, c);
      clean = c >= 0;
    }
  }
  // The view points into the caller's text here and into storage below, so both must outlive it.
  if (clean) return in;

  // Room for a few replacements: a single bad byte grows to the three bytes of U+FFFD.
  storage.reserve(in.size() + 8);
  for (std::int64_t i = 0; i < length;) {
    const std::int64_t start = i;
    UChar32 c = 0;
    U8_NEXT(in.data(), i, length, c);
    // Tabs and newlines disappear from the middle of the text too, so "varlo\t.exa\nmple" reads as
    // "varlo.example".
    if (c == '\t' || c == '\n' || c == '\r') continue;
    if (c < 0) {
      storage += "\xEF\xBF\xBD";
    } else {
      storage.append(
          in.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    }
  }
  return storage;
}

// Paths are kept serialised: each segment preceded by '/'. Segments never hold a
// '/', so the list structure can be read back from the text.
std::string_view first_segment(std::string_view path) {
  if (path.empty()) return {};
  // The search starts at 1 to pass the leading '/'. In "/C:/dir" it finds index 3, and the two
  // characters from index 1 give "C:".
  const std::size_t end = path.find('/', 1);
  return path.substr(1, end == std::string_view::npos ? std::string_view::npos : end - 1);
}

// "/C:" has one segment. "/C:/" has two, the second of them empty, and so does not count.
bool has_single_segment(std::string_view path) {
  return !path.empty() && path.find('/', 1) == std::string_view::npos;
}

// Accepts both spellings, "C:" and "C|", as they may come in the input.
bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

// For stored paths, where the path state has already turned a leading "C|" into "C:".
bool is_normalized_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(s[0]) && s[1] == ':';
}

// The drive letter has to stand alone as a segment: "C|/x" and "C|?q" qualify, "C|x" does not.
bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  return s.size() == 2 || s[2] == '/' || s[2] == '\\' || s[2] == '?' || s[2] == '#';
}

bool is_percent_2e(std::string_view s) {
  return s.size() == 3 && s[0] == '%' && s[1] == '2' && (s[2] == 'e' || s[2] == 'E');
}

bool is_single_dot(std::string_view s) { return s == "." || is_percent_2e(s); }

// Covers "..", ".%2e", "%2e." and "%2e%2e", with 'e' in either case, so that an encoded dot climbs
// just as a plain one does. The lengths 4 and 6 tell the forms apart.
bool is_double_dot(std::string_view s) {
  if (s == "..") return true;
  if (s.size() == 4) {
    return (s[0] == '.' && is_percent_2e(s.substr(1))) ||
           (is_percent_2e(s.substr(0, 3)) && s[3] == '.');
  }
  return s.size() == 6 && is_percent_2e(s.substr(0, 3)) && is_percent_2e(s.substr(3));
}

// Removes the last path segment, but keeps a lone drive letter of a file URL.
void shorten_path(Url& url) {
  // With this, ".." leaves "/C:" as it is, while "/C:/dir" still shrinks to "/C:".
  if (url.scheme == "file" && has_single_segment(url.path) &&
      is_normalized_windows_drive_letter(first_segment(url.path))) {
    return;
  }
  // Climbing above the root is no error. A path that is not empty starts with '/' here, so rfind
  // below always finds one.
  if (url.path.empty()) return;
  url.path.resize(url.path.rfind('/'));
}

void append_port(std::string& out, std::uint16_t port) {
  out += ':';
  out += std::to_string(port);
}

}  // namespace

// These schemes treat '\' as '/', use another encode set in the query, and always get a path. The
// comparison is exact; parse_url has lowered the scheme before it asks.
bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp" || scheme == "file";
}

// Without a default, as for "file" or an unknown scheme, no port compares equal and a given one is
// kept.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

// base may be null, and then an input without a scheme is an error. What is needed from the base
// is copied into the result, so it has to live only for the call. The first error ends the parse,
// and no partial Url is returned.
Result<Url> parse_url(std::string_view raw, const Url* base) {
  // Declared before the view and kept to the end, because in may point into it.
  std::string storage;
  const std::string_view in = preprocess(raw, storage);
  const auto n = static_cast<std::ptrdiff_t>(in.size());

  Url url;
  // Has to change together with url.scheme, since ends_component reads it by reference at each
  // call.
  bool special = false;
  std::string buffer;
  buffer.reserve(in.size());
  bool at_sign_seen = false;
  bool inside_brackets = false;
  bool password_token_seen = false;
  State state = State::scheme_start;

  // Uses base without a check: the states that call it are reached only when there is one.
  const auto take_base_scheme = [&] {
    url.scheme = base->scheme;
    special = is_special_scheme(url.scheme);
  };
  const auto ends_component = [&](int c) {
    return c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\');
  };

  // Has no condition of its own, because one more pass is needed at p == n, where kEof lets the
  // current state close its component.
  for (std::ptrdiff_t p = 0;; ++p) {
    const int c = p < n ? static_cast<unsigned char>(in[static_cast<std::size_t>(p)]) : kEof;
    // The code point after c, if any.
    const int next =
        p + 1 < n ? static_cast<unsigned char>(in[static_cast<std::size_t>(p + 1)]) : kEof;
    const std::string_view from_here = p < n ? in.substr(static_cast<std::size_t>(p)) : "";

    switch (state) {
      case State::scheme_start:
        if (is_alpha(c)) {
          buffer += to_lower(c);
          state = State::scheme;
        } else {
          // Stepping back cancels the loop's ++p, so the next state sees this same byte. The other
          // states use --p in the same way.
          state = State::no_scheme;
          --p;
        }
        break;

      case State::scheme:
        if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
          buffer += to_lower(c);
        } else if (c == ':') {
          url.scheme = buffer;
          buffer.clear();
          special = is_special_scheme(url.scheme);
          if (url.scheme == "file") {
            // File URLs have states of their own, for drive letters and for a host that may be
            // empty.
            state = State::file;
          } else if (special && base != nullptr && base->scheme == url.scheme) {
            state = State::special_relative_or_authority;
          } else if (special) {
            state = State::special_authority_slashes;
          } else if (next == '/') {
            state = State::path_or_authority;
            ++p;
          } else {
            // With no slash after the colon, as in "mailto:", the rest is plain text without
            // segments or host.
            url.opaque_path = true;
            state = State::opaque_path;
          }
        } else {
          // Not a scheme after all: start over, reading the input as relative.
          buffer.clear();
          // The loop's ++p turns -1 into 0. "app.varlo.example/x" gets here at its '/', and
          // "store" only at the end of the input, as every byte before could still belong to a
          // scheme.
          state = State::no_scheme;
          p = -1;
        }
        break;

      case State::no_scheme:
        if (base == nullptr) return err("relative URL without a base");
        if (base->opaque_path && c != '#') return err("relative URL against an opaque base");
        // Only a '#' gets this far, and it is used up here, so the fragment starts with the next
        // byte.
        if (base->opaque_path) {
          take_base_scheme();
          url.path = base->path;
          url.opaque_path = true;
          url.query = base->query;
          url.fragment.emplace();
          state = State::fragment;
        } else if (base->scheme != "file") {
          state = State::relative;
          --p;
        } else {
          state = State::file;
          --p;
        }
        break;

      case State::special_relative_or_authority:
        // Two slashes begin a new authority; anything else is resolved against the base.
        if (c == '/' && next == '/') {
          state = State::special_authority_ignore_slashes;
          ++p;
        } else {
          state = State::relative;
          --p;
        }
        break;

      case State::path_or_authority:
        if (c == '/') {
          state = State::authority;
        } else {
          state = State::path;
          --p;
        }
        break;

      case State::relative:
        take_base_scheme();
        if (c == '/' || (special && c == '\\')) {
          state = State::relative_slash;
        } else {
          // Starts from the base and then takes away what the input replaces. The base's fragment
          // is not copied, so an empty input gives the base without it.
          url.username = base->username;
          url.password = base->password;
          url.host = base->host;
          url.port = base->port;
          url.path = base->path;
          url.query = base->query;
          if (c == '?') {
            url.query.emplace();
            state = State::query;
          } else if (c == '#') {
            url.fragment.emplace();
            state = State::fragment;
          } else if (c != kEof) {
            // The old query and the last segment go before new text is added: "store" on
            // "/app/wendrel" first leaves "/app".
            url.query.reset();
            shorten_path(url);
            state = State::path;
            --p;
          }
        }
        break;

      case State::relative_slash:
        if (special && (c == '/' || c == '\\')) {
          state = State::special_authority_ignore_slashes;
        } else if (c == '/') {
          state = State::authority;
        } else {
          // The base's path is not copied here, because a leading slash replaces it as a whole.
          // The path state writes the '/' itself.
          url.username = base->username;
          url.password = base->password;
          url.host = base->host;
          url.port = base->port;
          state = State::path;
          --p;
        }
        break;

      // The slashes are optional in special URLs: "https:app.varlo.example/x" goes on to the
      // authority as well.
      case State::special_authority_slashes:
        state = State::special_authority_ignore_slashes;
        if (c == '/' && next == '/') {
          ++p;
        } else {
          --p;
        }
        break;

      case State::special_authority_ignore_slashes:
        if (c != '/' && c != '\\') {
          state = State::authority;
          --p;
        }
        break;

      case State::authority:
        if (c == '@') {
          // An '@' that is followed by another belongs to the credentials. In "a@b@h" the second
          // one finds "b" in the buffer, and the "%40" put in front stands for the first.
          if (at_sign_seen) buffer.insert(0, "%40");
          at_sign_seen = true;
          for (const char ch : buffer) {
            // Only the first ':' splits name from password; later ones are part of the password.
            // The flag outlives the loop, as credentials can arrive in several buffers.
            if (ch == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            append_encoded(password_token_seen ? url.password : url.username,
                           static_cast<unsigned char>(ch), kUserinfoSet);
          }
          buffer.clear();
        } else if (ends_component(c)) {
          if (at_sign_seen && buffer.empty()) return err("missing host after credentials");
          // Read the same characters again as the host.
          p -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
          buffer.clear();
          state = State::host;
        } else {
          buffer += static_cast<char>(c);
        }
        break;

      case State::host:
        // Inside brackets a colon is part of an IPv6 address, so "[::1]:8443" splits only at the
        // last one.
        if (c == ':' && !inside_brackets) {
          if (buffer.empty()) return err("missing host");
          auto host = parse_host(buffer, special);
          if (!host) return err(std::move(host).error());
          url.host = std::move(*host);
          buffer.clear();
          state = State::port;
        } else if (ends_component(c)) {
          // The byte that ended the host is left for path_start to judge.
          --p;
          // Only special schemes insist on a host here; for others the empty buffer goes to
          // parse_host.
          if (special && buffer.empty()) return err("missing host");
          auto host = parse_host(buffer, special);
          if (!host) return err(std::move(host).error());
          url.host = std::move(*host);
          buffer.clear();
          state = State::path_start;
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          buffer += static_cast<char>(c);
        }
        break;

      case State::port:
        if (is_digit(c)) {
          buffer += static_cast<char>(c);
        } else if (ends_component(c)) {
          if (!buffer.empty()) {
            std::uint32_t port = 0;
            // Leading zeros add nothing, so "00080" gives 80. The limit is checked after each
            // digit, which keeps the number below 655360 and so far from overflow, however many
            // digits follow.
            for (const char d : buffer) {
              port = port * 10 + static_cast<std::uint32_t>(d - '0');
              if (port > 65535) return err("port out of range");
            }
            const auto value = static_cast<std::uint16_t>(port);
            if (default_port(url.scheme) == value) {
              url.port.reset();
            } else {
              url.port = value;
            }
            buffer.clear();
          }
          state = State::path_start;
          --p;
        } else {
          return err("invalid port");
        }
        break;

      case State::file:
        url.scheme = "file";
        special = true;
        url.host.emplace();
        if (c == '/' || c == '\\') {
          state = State::file_slash;
        } else if (base != nullptr && base->scheme == "file") {
          url.host = base->host;
          url.path = base->path;
          url.query = base->query;
          if (c == '?') {
            url.query.emplace();
            state = State::query;
          } else if (c == '#') {
            url.fragment.emplace();
            state = State::fragment;
          } else if (c != kEof) {
            url.query.reset();
            if (!starts_with_windows_drive_letter(from_here)) {
              shorten_path(url);
            } else {
              url.path.clear();
            }
            state = State::path;
            --p;
          }
        } else {
          state = State::path;
          --p;
        }
        break;

      case State::file_slash:
        if (c == '/' || c == '\\') {
          state = State::file_host;
        } else {
          if (base != nullptr && base->scheme == "file") {
            url.host = base->host;
            const std::string_view base_first = first_segment(base->path);
            if (!starts_with_windows_drive_letter(from_here) &&
                is_normalized_windows_drive_letter(base_first)) {
              url.path += '/';
              url.path += base_first;
            }
          }
          state = State::path;
          --p;
        }
        break;

      case State::file_host:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --p;
          if (is_windows_drive_letter(buffer)) {
            // "file://C|/..." reads the drive letter as the first path segment; the
            // buffer carries it over into the path state.
            state = State::path;
          } else if (buffer.empty()) {
            url.host.emplace();
            state = State::path_start;
          } else {
            auto host = parse_host(buffer, true);
            if (!host) return err(std::move(host).error());
            if (*host == "localhost") host->clear();
            url.host = std::move(*host);
            buffer.clear();
            state = State::path_start;
          }
        } else {
          buffer += static_cast<char>(c);
        }
        break;

      case State::path_start:
        if (special) {
          state = State::path;
          if (c != '/' && c != '\\') --p;
        } else if (c == '?') {
          url.query.emplace();
          state = State::query;
        } else if (c == '#') {
          url.fragment.emplace();
          state = State::fragment;
        } else if (c != kEof) {
          state = State::path;
          if (c != '/') --p;
        }
        break;

      case State::path:
        // The buffer holds one segment, already encoded, until a separator or the end shows that
        // it is complete.
        if (ends_component(c)) {
          const bool slash = c == '/' || (special && c == '\\');
          // If no slash follows, the dots were the last segment and the path has to end in '/':
          // "/a/b/.." gives "/a/". If one follows, the next segment brings its own '/'.
          if (is_double_dot(buffer)) {
            shorten_path(url);
            if (!slash) url.path += '/';
          } else if (is_single_dot(buffer)) {
            if (!slash) url.path += '/';
          } else {
            // Only the first segment can be a drive letter, so a later "C|" is left alone.
            if (url.scheme == "file" && url.path.empty() && is_windows_drive_letter(buffer)) {
              buffer[1] = ':';
            }
            url.path += '/';
            url.path += buffer;
          }
          buffer.clear();
          if (c == '?') {
            url.query.emplace();
            state = State::query;
          } else if (c == '#') {
            url.fragment.emplace();
            state = State::fragment;
          }
        } else {
          append_encoded(buffer, static_cast<unsigned char>(c), kPathSet);
        }
        break;

      case State::opaque_path:
        // No segments are looked for, so dots and slashes stay as written. In "opaque  ?hi" only
        // the space right before the '?' becomes "%20".
        if (c == '?') {
          url.query.emplace();
          state = State::query;
        } else if (c == '#') {
          url.fragment.emplace();
          state = State::fragment;
        } else if (c == ' ' && (next == '?' || next == '#')) {
          // An opaque path never ends in a bare space, so that it survives the
          // removal of the query or fragment (the standard since 2025, and WebKit).
          url.path += "%20";
        } else if (c != kEof) {
          append_encoded(url.path, static_cast<unsigned char>(c), kC0ControlSet);
        }
        break;

      case State::query:
        // The first '#' ends the query; a further '?' is ordinary text in it.
        if (c == '#') {
          url.fragment.emplace();
          state = State::fragment;
        } else if (c != kEof) {
          append_encoded(*url.query, static_cast<unsigned char>(c),
                         special ? kSpecialQuerySet : kQuerySet);
        }
        break;

      case State::fragment:
        // Nothing ends a fragment but the end of the input, so a second '#' stays in it.
        if (c != kEof) append_encoded(*url.fragment, static_cast<unsigned char>(c), kFragmentSet);
        break;
    }
    if (p >= n) break;
  }
  return url;
}

std::string Url::href() const {
  std::string out;
  // An estimate that saves reallocations; the string still grows if the credentials are long.
  out.reserve(scheme.size() + (host ? host->size() : 0) + path.size() +
              (query ? query->size() : 0) + (fragment ? fragment->size() : 0) + 16);
  out += scheme;
  out += ':';
  if (host) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) {
        out += ':';
        out += password;
      }
      out += '@';
    }
    out += *host;
    if (port) append_port(out, *port);
  } else if (!opaque_path && path.size() >= 2 && path[0] == '/' && path[1] == '/') {
    // Without "/." a path beginning with an empty segment would read as a host.
    out += "/.";
  }
  out += path;
  // Tests for presence and not for content, so a bare '?' or '#' at the end of an address is kept.
  if (query) {
    out += '?';
    out += *query;
  }
  if (fragment) {
    out += '#';
    out += *fragment;
  }
  return out;
}

// For a blob the path is parsed as a URL in its own right. The inner scheme has to be http or
// https, so the call to itself goes one level deep at most.
std::string Url::origin() const {
  if (scheme == "blob") {
    auto inner = parse_url(path);
    if (inner && (inner->scheme == "http" || inner->scheme == "https")) return inner->origin();
    return "null";
  }
  // "file" is left out although it is special, and so gets "null" like any other scheme. A default
  // port cannot appear, since the parser did not store it.
  if (scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
      scheme == "ftp") {
    std::string out = scheme + "://" + host.value_or("");
    if (port) append_port(out, *port);
    return out;
  }
  return "null";
}

// An absent host and an empty one both give ""; the host field itself tells them apart.
std::string Url::hostname() const { return host.value_or(""); }

// Copies the host as an optional, so that its absence is not lost, and takes the serialisation
// from href().
UrlParts url_parts(const Url& url) { return UrlParts{url.scheme, url.host, url.href()}; }

}  // namespace varlo::url
