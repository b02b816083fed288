#include "shared-signin/src/signout/signout.h"

#include <algorithm>
#include <limits>
#include <variant>

#include "shared-signin/src/lock/lock.h"

namespace varlo::signin {

SignOutResult sign_out_everywhere(const SigninContext& context) {
  auto lock = acquire_device_lock(context.dir, context.lock_wait);
  if (!lock) return {SignOutOutcome::busy, false};

  ReadOutcome read = read_shared_record(context.vault);
  if (std::holds_alternative<VaultError>(read)) return {SignOutOutcome::no_vault, false};
  const auto* record = std::get_if<SharedRecord>(&read);
  if (record != nullptr) logout_session(context.client, record->refresh_token);

  // Also when no valid record was found: a text that does not read as one goes too.
  if (!vault_delete(context.vault)) return {SignOutOutcome::no_vault, false};

  (void)make_dirs(context.dir);
  int64_t found = read_signed_out_at(context.dir);
  int64_t after_found = found == std::numeric_limits<int64_t>::max() ? found : found + 1;
  (void)write_signed_out_at(context.dir, std::max(now_ms(), after_found));
  return {SignOutOutcome::signed_out, record != nullptr};
}

}  // namespace varlo::signin
