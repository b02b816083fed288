#include "shared-signin/src/context/context.h"

namespace varlo::signin {

SigninContext make_signin_context(std::string dir) {
  return SigninContext{vault_config(), std::move(dir), std::chrono::milliseconds(3000),
                       signin_http_client()};
}

}  // namespace varlo::signin
