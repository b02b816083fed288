// Sign out everywhere: revoke the shared refresh token at the platform, remove
// the shared record from the keyring and advance the sign-out stamp, so that
// every running app of the platform notices.
#pragma once

#include "shared-signin/src/context/context.h"

namespace varlo::signin {

enum class SignOutOutcome {
  signed_out,
  busy,      // the device lock was not taken
  no_vault,  // the keyring could not be read, or the record not deleted
};

struct SignOutResult {
  SignOutOutcome outcome = SignOutOutcome::signed_out;
  bool had_record = false;  // with signed_out: a valid record was found and removed
};

// Holds the device lock throughout: reads the record, posts the logout when
// there was one (whatever its answer), deletes the item, and writes a stamp
// greater than both the clock and the stamp found.
SignOutResult sign_out_everywhere(const SigninContext& context);

}  // namespace varlo::signin
