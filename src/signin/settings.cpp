/*
 * Fills the shared library's settings from the edition's values and builds sign-in contexts from
 * them.
 */
#include "src/signin/settings.h"

#include "edition/edition.h"

namespace varlo::signin_app {

const signin::SigninSettings& signin_settings() {
  // Built once, at the first call, and kept until the process ends, so the returned reference
  // stays valid.
  static const signin::SigninSettings settings{std::string(edition::platform_origin()),
                                               std::string(edition::signin_service()),
                                               edition::configure_http_client};
  return settings;
}

signin::SigninContext make_signin_context(std::string dir) {
  return signin::make_signin_context(signin_settings(), std::move(dir));
}

}  // namespace varlo::signin_app
