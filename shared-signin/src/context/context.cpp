/*
 * Combines the app's settings and a directory into one context value.
 */
#include "shared-signin/src/context/context.h"

namespace varlo::signin {

SigninContext make_signin_context(const SigninSettings& settings, std::string dir) {
  // `settings` is only read: client and context each get their own copy of the origin.
  return SigninContext{vault_config(settings.keyring_service), std::move(dir),
                       std::chrono::milliseconds(3000),
                       signin_http_client(settings.platform_origin, settings.configure_http),
                       settings.platform_origin};
}

}  // namespace varlo::signin
