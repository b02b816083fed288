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

struct SigninContext {
  VaultConfig vault;
  std::string dir;
  std::chrono::milliseconds lock_wait{3000};
  HttpClient client;
};

// vault_config(), `dir`, a lock wait of 3 s and signin_http_client().
SigninContext make_signin_context(std::string dir = shared_dir());

}  // namespace varlo::signin
