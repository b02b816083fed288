/*
 * Reshapes POSIX paths as plain text and answers the page's path commands with the results.
 * path_set decodes the arguments and picks the rule; join, resolve and the named-folder lookup all
 * end in path_normalize, while basename, dirname and extname work on the text as given and leave
 * "." and ".." steps alone. Folder lookups take their bases from session_folders, so
 * resolve_directory itself depends on its arguments alone. The process's working directory is read
 * just for "resolve".
 */
#include "platform/shell/builtins/path.h"

#include <glib.h>
#include <unistd.h>

#include <array>
#include <climits>

#include "platform/shell/builtins/sets.h"

namespace varlo::shell::builtins {

namespace {

// Stops at one character, so "///" becomes "/" and the root is not lost; an empty view stays
// empty. The result points into the caller's text.
std::string_view strip_trailing_slashes(std::string_view p) {
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  return p;
}

}  // namespace

bool path_is_absolute(std::string_view path) { return !path.empty() && path.front() == '/'; }

std::string path_normalize(std::string_view path) {
  const bool absolute = path_is_absolute(path);
  const bool trailing = !path.empty() && path.back() == '/';
  // These views point into `path`, so the names are copied just once, when `out` is built.
  std::vector<std::string_view> steps;
  size_t at = 0;
  // `at` may equal the size: for "a/" the last round sees an empty step at 2, which is skipped,
  // and the loop ends with `at` at 3. An empty path takes one such round.
  while (at <= path.size()) {
    size_t end = path.find('/', at);
    if (end == std::string_view::npos) end = path.size();
    std::string_view step = path.substr(at, end - at);
    if (step == "..") {
      // A ".." cancels a name but not another "..", so "../../x" keeps both steps. In an absolute
      // path nothing is left to cancel at the root and the step is dropped: "/../x" gives "/x".
      if (!steps.empty() && steps.back() != "..") {
        steps.pop_back();
      } else if (!absolute) {
        steps.push_back(step);
      }
    } else if (!step.empty() && step != ".") {
      steps.push_back(step);
    }
    at = end + 1;
  }
  std::string out = absolute ? "/" : "";
  for (size_t i = 0; i < steps.size(); ++i) {
    if (i > 0) out += '/';
    out += steps[i];
  }
  if (out.empty()) out = ".";
  // The check on the last character keeps "/" from becoming "//". When the steps cancel out, the
  // slash follows the ".": "a/../" gives "./".
  if (trailing && out.back() != '/') out += '/';
  return out;
}

std::string path_join(const std::vector<std::string>& parts) {
  std::string joined;
  for (const auto& part : parts) {
    if (part.empty()) continue;
    // A part that starts with "/" yields a double slash here, which path_normalize folds: "a" and
    // "/b" become "a//b", then "a/b". Only the first non-empty part can make the result absolute.
    if (!joined.empty()) joined += '/';
    joined += part;
  }
  return joined.empty() ? "." : path_normalize(joined);
}

std::string path_resolve(const std::vector<std::string>& parts, std::string_view cwd) {
  std::string resolved;
  // Walks from the right and stops once the text is absolute: for "/a", "b", "/c", "d" it builds
  // "d", then "/c/d", and never reads "b" or "/a".
  for (auto it = parts.rbegin(); it != parts.rend() && !path_is_absolute(resolved); ++it) {
    if (it->empty()) continue;
    resolved = resolved.empty() ? *it : *it + "/" + resolved;
  }
  if (!path_is_absolute(resolved)) {
    resolved = resolved.empty() ? std::string(cwd) : std::string(cwd) + "/" + resolved;
  }
  std::string out = path_normalize(resolved);
  // Normalising leaves at most one trailing slash, so one pop is enough; the size check spares the
  // root.
  if (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

std::string path_basename(std::string_view path, std::string_view ext) {
  std::string_view p = strip_trailing_slashes(path);
  // The root has no last name. Without this, the text after its slash would still be empty, but an
  // empty path and "/" both answer "" by intent of the table of cases.
  if (p == "/") return "";
  const size_t slash = p.rfind('/');
  std::string_view base = slash == std::string_view::npos ? p : p.substr(slash + 1);
  // `ext` is matched as a plain suffix, with or without a dot: "b.txt" less "txt" is "b.". The
  // strict size comparison keeps ".txt" whole when `ext` is ".txt".
  if (!ext.empty() && base.size() > ext.size() && base.ends_with(ext)) {
    base.remove_suffix(ext.size());
  }
  return std::string(base);
}

std::string path_dirname(std::string_view path) {
  std::string_view p = strip_trailing_slashes(path);
  const size_t slash = p.rfind('/');
  if (slash == std::string_view::npos) return ".";
  // A slash at 0 is the root itself and is kept, so "/a" gives "/". The second strip handles
  // repeated slashes: "a//b" is cut to "a/", then to "a".
  std::string_view dir = strip_trailing_slashes(p.substr(0, slash == 0 ? 1 : slash));
  return std::string(dir);
}

std::string path_extname(std::string_view path) {
  const std::string base = path_basename(path);
  const size_t first = base.find_first_not_of('.');
  const size_t dot = base.rfind('.');
  // A last dot before the first other character belongs to the leading dots: ".profile" has its
  // dot at 0 and first letter at 1, so no extension. In ".profile.bak" the dot at 8 counts. A name
  // of dots alone has no first letter.
  if (first == std::string::npos || dot == std::string::npos || dot < first) return "";
  return base.substr(dot);
}

Result<std::string> resolve_directory(const Folders& f, std::string_view identifier,
                                      std::string_view name, std::string_view sub) {
  const std::string id(identifier);
  const std::array<std::pair<std::string_view, std::optional<std::string>>, 21> table{{
      {"home", f.home},
      {"config", f.config},
      {"data", f.data},
      {"cache", f.cache},
      {"state", f.state},
      {"runtime", f.runtime},
      {"temp", f.temp},
      {"desktop", f.desktop},
      {"document", f.document},
      {"download", f.download},
      {"music", f.music},
      {"picture", f.picture},
      {"public", f.public_share},
      {"template", f.templates},
      {"video", f.video},
      {"appConfig", f.config + "/" + id},
      {"appData", f.data + "/" + id},
      {"appLocalData", f.data + "/" + id},
      {"appCache", f.cache + "/" + id},
      {"appState", f.state + "/" + id},
      {"appLog", f.state + "/" + id + "/logs"},
  }};
  // A pointer to the optional keeps two failures apart: null means the name is unknown, an empty
  // optional means this session lacks that folder.
  const std::optional<std::string>* found = nullptr;
  for (const auto& [key, value] : table) {
    if (key == name) found = &value;
  }
  if (found == nullptr) return err("no folder is named `" + std::string(name) + "`");
  if (!*found) return err("this session has no " + std::string(name) + " folder");
  if (sub.empty()) return path_normalize(**found);
  // Normalising first brings any escaping ".." to the front, so "a/../../x" is seen as "../x" and
  // refused, while "x/../y" passes as "y". A name such as "..x" is still allowed, since the test
  // asks for ".." alone or followed by "/".
  const std::string inner = path_normalize(sub);
  if (path_is_absolute(inner) || inner == ".." || inner.starts_with("../")) {
    return err("the path `" + std::string(sub) + "` leaves the folder");
  }
  return path_join({**found, inner});
}

Folders session_folders() {
  auto special = [](GUserDirectory d) -> std::optional<std::string> {
    const char* p = g_get_user_special_dir(d);
    // GLib returns null for a special folder that is not set up, and a std::string must not be
    // built from null.
    if (p == nullptr) return std::nullopt;
    return std::string(p);
  };
  Folders f;
  f.home = g_get_home_dir();
  f.config = g_get_user_config_dir();
  f.data = g_get_user_data_dir();
  f.cache = g_get_user_cache_dir();
  f.state = g_get_user_state_dir();
  f.runtime = g_get_user_runtime_dir();
  f.temp = g_get_tmp_dir();
  f.desktop = special(G_USER_DIRECTORY_DESKTOP);
  f.document = special(G_USER_DIRECTORY_DOCUMENTS);
  f.download = special(G_USER_DIRECTORY_DOWNLOAD);
  f.music = special(G_USER_DIRECTORY_MUSIC);
  f.picture = special(G_USER_DIRECTORY_PICTURES);
  f.public_share = special(G_USER_DIRECTORY_PUBLIC_SHARE);
  f.templates = special(G_USER_DIRECTORY_TEMPLATES);
  f.video = special(G_USER_DIRECTORY_VIDEOS);
  return f;
}

namespace {

Result<std::string> one_path(const Invocation& inv) { return get_command_arg<Text>(inv, "path"); }

std::string current_dir() {
  std::array<char, PATH_MAX> buf{};
  // When the working directory can't be read, for example because it was removed, "/" still gives
  // path_resolve an absolute base.
  if (::getcwd(buf.data(), buf.size()) == nullptr) return "/";
  return buf.data();
}

}  // namespace

Result<json> path_set(const Invocation& inv, std::string_view name) {
  if (name == "join" || name == "resolve") {
    auto parts = get_command_arg<Texts>(inv, "paths");
    if (!parts) return err(std::move(parts).error());
    return json(name == "join" ? path_join(*parts) : path_resolve(*parts, current_dir()));
  }
  if (name == "resolve_directory") {
    auto directory = get_command_arg<Text>(inv, "directory");
    if (!directory) return err(std::move(directory).error());
    auto sub = get_command_arg<OptionalText>(inv, "path");
    if (!sub) return err(std::move(sub).error());
    auto out = resolve_directory(session_folders(), inv.app->manifest->identifier, *directory,
                                 sub->value_or(""));
    if (!out) return refuse(inv, out.error());
    return json(*out);
  }
  // The remaining commands all take "path", so it is decoded before the name is matched; a name
  // unknown here reaches not_offered only after that succeeds.
  auto path = one_path(inv);
  if (!path) return err(std::move(path).error());
  if (name == "basename") {
    auto ext = get_command_arg<OptionalText>(inv, "ext");
    if (!ext) return err(std::move(ext).error());
    return json(path_basename(*path, ext->value_or("")));
  }
  if (name == "dirname") return json(path_dirname(*path));
  if (name == "extname") return json(path_extname(*path));
  if (name == "is_absolute") return json(path_is_absolute(*path));
  if (name == "normalize") return json(path_normalize(*path));
  return not_offered(inv);
}

}  // namespace varlo::shell::builtins
