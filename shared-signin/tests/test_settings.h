// The library's calls as the tests make them: with the test edition's platform
// (the local stand-in, through the proxy and trust it is given), its keyring
// service and the shared directory the test names.
#pragma once

#include <string>

#include "edition/edition.h"
#include "shared-signin/src/context/context.h"

namespace varlo::signin {

inline SigninSettings test_signin_settings() {
  return {std::string(edition::platform_origin()), std::string(edition::signin_service()),
          edition::configure_http_client};
}

inline VaultConfig vault_config() { return vault_config(test_signin_settings().keyring_service); }

inline HttpClient signin_http_client() {
  SigninSettings s = test_signin_settings();
  return signin_http_client(s.platform_origin, s.configure_http);
}

inline SigninContext make_signin_context(std::string dir) {
  return make_signin_context(test_signin_settings(), std::move(dir));
}

}  // namespace varlo::signin
