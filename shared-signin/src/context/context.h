// What every piece of sign-in work builds afresh before it starts and drops
// after it: the keyring coordinates, the shared directory, the lock wait and the
// sign-in HTTP client.
#pragma once

#include <chrono>
#include <string>

#include "shared-signin/src/dir/dir.h"
#include "shared-signin/src/net/net.h"
#include "shared-signin/src/vault/vault.h"

namespace varlo::signin {

// What the app that links the library tells it about its platform.
struct SigninSettings {
  std::string platform_origin;  // "https://" + the platform's host, no trailing "/"
  std::string keyring_service;  // the service the shared record is kept under
  HttpHook configure_http;      // optional: the app's own settings of each request
};

struct SigninContext {
  VaultConfig vault;
  std::string dir;
  std::chrono::milliseconds lock_wait{3000};
  HttpClient client;
  std::string platform_origin;
};

// vault_config(keyring service), `dir`, a lock wait of 3 s and
// signin_http_client(platform origin, configure_http).
SigninContext make_signin_context(const SigninSettings& settings, std::string dir = shared_dir());

}  // namespace varlo::signin
