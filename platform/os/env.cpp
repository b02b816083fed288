/*
 * Wraps the process environment; reads return copies, so later changes to a variable do not affect
 * them.
 */
#include "platform/os/env.h"

#include <glib.h>

#include <cerrno>
#include <cstdlib>

#include "platform/os/error.h"

namespace varlo::os {

std::optional<std::string> env_get_raw(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

std::optional<std::string> env_get(const char* name) {
  auto v = env_get_raw(name);
  if (!v || !g_utf8_validate(v->data(), static_cast<gssize>(v->size()), nullptr))
    return std::nullopt;
  return v;
}

Status<> env_set(const char* name, std::string_view value) {
  // The copy supplies the terminating zero a string_view may lack; the 1 replaces an existing
  // value.
  if (setenv(name, std::string(value).c_str(), 1) != 0) return err(last_os_error());
  return ok_unit;
}

}  // namespace varlo::os
