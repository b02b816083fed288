#include "src/signin/start_decision.h"

#include <string_view>

#include "shared-signin/src/dir/dir.h"
#include "shared-signin/src/lock/lock.h"
#include "shared-signin/src/url/url.h"
#include "src/signin/settings.h"
#include "src/signin/switch.h"

namespace varlo::signin_app {

namespace {

using signin::NetError;

// Why the page runs its own sign-in.
enum class StartFallback { no_record, refused, offline, busy, no_vault };

std::string_view word(StartFallback f) {
  switch (f) {
    case StartFallback::no_record:
      return "no-record";
    case StartFallback::refused:
      return "refused";
    case StartFallback::offline:
      return "offline";
    case StartFallback::busy:
      return "busy";
    case StartFallback::no_vault:
      return "no-vault";
  }
  return "offline";
}

// The hand-off address, or why there is none. Holds the device lock throughout;
// the guard releases it on every path before the caller logs.
Result<std::string, StartFallback> hand_off(const signin::SigninContext& ctx,
                                            const std::string& given_start) {
  auto lock = signin::acquire_device_lock(ctx.dir, ctx.lock_wait);
  if (!lock) return err(StartFallback::busy);

  auto read = signin::read_shared_record(ctx.vault);
  if (std::holds_alternative<signin::VaultError>(read)) return err(StartFallback::no_vault);
  if (std::holds_alternative<signin::NoRecord>(read)) return err(StartFallback::no_record);
  const auto& record = std::get<signin::SharedRecord>(read);

  auto refreshed = signin::refresh_session(ctx.client, record.refresh_token);
  if (!refreshed) {
    if (refreshed.error() == NetError::refused) {
      (void)signin::vault_delete(ctx.vault);
      return err(StartFallback::refused);
    }
    return err(StartFallback::offline);
  }
  auto updated = signin::SharedRecord::create(record.user_id, refreshed->refresh_token);
  if (!updated) return err(StartFallback::no_vault);
  if (!signin::vault_write(ctx.vault, updated->to_json())) return err(StartFallback::no_vault);

  auto ticket = signin::mint_ticket(ctx.client, refreshed->token);
  if (!ticket) {
    if (ticket.error() == NetError::refused) {
      (void)signin::vault_delete(ctx.vault);
      return err(StartFallback::refused);
    }
    return err(StartFallback::offline);
  }
  return signin::session_url(ctx.platform_origin, *ticket, signin::same_origin_path(given_start));
}

}  // namespace

std::string decide_start_address(const std::string& given_start) {
  if (!shared_signin_enabled()) {
    log_line("start: off");
    return given_start;
  }
  auto ctx = make_signin_context();
  // The lock below makes the shared directory private, and the watch reads the
  // stamp only from a private directory; make it private first, so that the
  // stamp seen here is the one the watch will compare with.
  (void)signin::open_private_dir(ctx.dir, true);
  last_seen_signout.store(signin::read_signed_out_at(ctx.dir));
  auto address = hand_off(ctx, given_start);
  if (!address) {
    log_line("start: own sign-in (" + std::string(word(address.error())) + ")");
    return given_start;
  }
  log_line("start: shared session → ticket hand-off");
  return *address;
}

}  // namespace varlo::signin_app
