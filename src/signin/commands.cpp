/*
 * Carries out the panel page's sign-in commands. A table row names an adapter, which takes the
 * window and arguments from the invocation and calls the command body. Mint, share and the two
 * forgets do their keyring and network work on the blocking pool and wait for it, while the state
 * query reads the keyring directly. Mint and share meet in locked_sign_in and both end in
 * store_client_session. Errors travel up as single words.
 */
#include "src/signin/commands.h"

#include "platform/runtime/runtime.h"
#include "platform/shell/ui_thread.h"
#include "platform/text/text.h"
#include "platform/url/url.h"
#include "shared-signin/src/lock/lock.h"
#include "shared-signin/src/signout/signout.h"
#include "src/main/start_address.h"
#include "src/signin/settings.h"
#include "src/signin/switch.h"

namespace varlo::signin_app {

using nlohmann::json;

namespace {

constexpr const char* kNotOwnPage = "no";
constexpr const char* kWorker = "worker";

std::string net_word(signin::NetError e) { return std::string(signin::net_error_word(e)); }

// Stores the session behind a ticket as the shared record, under the lock.
Result<Unit> store_client_session(const signin::SigninContext& ctx, const std::string& ticket) {
  // The caller must hold the device lock. The old record is replaced only by the last step, so a
  // refused ticket, or a session the record does not accept, leaves it as it was.
  auto session = signin::open_client_session(ctx.client, ticket);
  if (!session) return err(net_word(session.error()));
  auto record = signin::SharedRecord::create(session->user_id, session->refresh_token);
  if (!record) return err("no-vault");
  if (!signin::vault_write(ctx.vault, record->to_json())) return err("no-vault");
  return ok_unit;
}

// The common shape of mint and adopt: empty test, lock, work, one log line.
TaskOutcome locked_sign_in(const std::string& dir, const std::string& token, const char* op,
                           const char* empty_word,
                           Result<Unit> (*work)(const signin::SigninContext&, const std::string&)) {
  auto ctx = make_signin_context(dir);
  Result<Unit> outcome = ok_unit;
  // Trimming serves this test alone: a token of mere blanks is refused before the lock is tried,
  // but another token goes to the work with its white space.
  if (text::trim_white_space(token).empty()) {
    outcome = err(empty_word);
  } else if (auto lock = signin::acquire_device_lock(ctx.dir, ctx.lock_wait); !lock) {
    outcome = err("busy");
  } else {
    outcome = work(ctx, token);
  }  // the lock is released here, before the line is written
  if (!outcome) {
    log_line(std::string(op) + ": " + outcome.error());
    return err(outcome.error());
  }
  log_line(std::string(op) + ": shared record written");
  return true;
}

// Turns the access token into a ticket first; from there the path is the same as for a ticket the
// page supplies.
Result<Unit> mint_work(const signin::SigninContext& ctx, const std::string& access) {
  auto ticket = signin::mint_ticket(ctx.client, access);
  if (!ticket) return err(net_word(ticket.error()));
  return store_client_session(ctx, *ticket);
}

// Runs a blocking task and waits for it; a task that did not finish is "worker".
template <class F>
TaskOutcome on_blocking_pool(F&& fn) {
  // Two results are nested: the outer one says whether the task finished, the inner one is the
  // task's own answer, passed on as it is.
  auto outcome = rt::await_task(rt::spawn_blocking(std::forward<F>(fn)));
  if (!outcome) return err(kWorker);
  return std::move(*outcome);
}

Result<json> as_answer(const TaskOutcome& outcome) {
  if (!outcome) return err(outcome.error());
  return json(*outcome);
}

}  // namespace

TaskOutcome mint_shared_session(const std::string& dir, const std::string& access) {
  return locked_sign_in(dir, access, "mint", "bad-token", mint_work);
}

TaskOutcome adopt_shared_session(const std::string& dir, const std::string& ticket) {
  return locked_sign_in(dir, ticket, "adopt", "bad-ticket", store_client_session);
}

// Takes no lock itself: "busy" comes from sign_out_everywhere. The answer is true only when a
// record was there; signing out without one succeeds and answers false.
TaskOutcome forget_shared_session(const std::string& dir) {
  auto ctx = make_signin_context(dir);
  auto result = signin::sign_out_everywhere(ctx);
  switch (result.outcome) {
    case signin::SignOutOutcome::signed_out:
      log_line(result.had_record ? "forget: record removed" : "forget: no record");
      return result.had_record;
    case signin::SignOutOutcome::busy:
      log_line("forget: busy");
      return err("busy");
    case signin::SignOutOutcome::no_vault:
      log_line("forget: no-vault");
      return err("no-vault");
  }
  return err("no-vault");
}

TaskOutcome run_forget_in_background() {
  if (!shared_signin_enabled()) return false;
  // The directory is settled before the task starts and copied into it, so the task refers to
  // nothing on this call's stack.
  std::string dir = signin::shared_dir();
  return on_blocking_pool([dir] { return forget_shared_session(dir); });
}

// Answers "no" for a foreign page, false while sharing is off and true once the record is written,
// else an error word.
Result<json> varlo_signin_mint(bool own_page, const std::string& access) {
  if (!own_page) return err(kNotOwnPage);
  if (!shared_signin_enabled()) return json(false);
  std::string dir = signin::shared_dir();
  return as_answer(on_blocking_pool([dir, access] { return mint_shared_session(dir, access); }));
}

Result<json> varlo_signin_share(bool own_page, const std::string& ticket) {
  if (!own_page) return err(kNotOwnPage);
  if (!shared_signin_enabled()) return json(false);
  std::string dir = signin::shared_dir();
  return as_answer(on_blocking_pool([dir, ticket] { return adopt_shared_session(dir, ticket); }));
}

Result<json> varlo_signin_forget() { return as_answer(run_forget_in_background()); }

Result<json> varlo_signin_forget_here(bool own_page, const shell::WindowHandle& window) {
  if (!own_page) return err(kNotOwnPage);
  // A failed forget returns before the clearing is queued, so this app keeps its cookies. With
  // sharing off the outcome is false, not an error, and the cookies are still cleared.
  auto outcome = run_forget_in_background();
  if (!outcome) return err(outcome.error());
  // Marks the sign-out just made as acted on before the clearing is queued, so that it does not
  // count as a new one later.
  last_seen_signout.store(signin::read_signed_out_at(signin::shared_dir()));
  log_line("forget: this app clears its cookies now");
  // Queued rather than waited for: a UI thread that is only slow must not
  // leave this app signed in. The load goes out once the clearing has ended,
  // so the page's answer, queued after, may still reach the old page.
  shell::post_to_ui([window] {
    (void)shell::clear_browsing_data(window);
    if (const auto& panel = app::panel_address().url) (void)shell::navigate_webview(window, *panel);
  });
  return json(*outcome);
}

Result<json> varlo_signin_state(bool own_page) {
  if (!own_page) return err(kNotOwnPage);
  // Stays false when sharing is off, when there is no record and when the vault can't be read; the
  // page gets no error for these.
  bool signed_in = false;
  if (shared_signin_enabled()) {
    auto ctx = make_signin_context();
    signed_in = std::holds_alternative<signin::SharedRecord>(signin::read_shared_record(ctx.vault));
  }
  return json{{"signed_in", signed_in}};
}

namespace {

using app::CommandRow;
using app::is_own_page;
using app::Runs;

Result<json> signin_state(const shell::Invocation& inv) {
  VARLO_WINDOW(window);
  return varlo_signin_state(is_own_page(*window));
}

Result<json> signin_mint(const shell::Invocation& inv) {
  VARLO_WINDOW(window);
  VARLO_ARG(access, Text, "access");
  return varlo_signin_mint(is_own_page(*window), *access);
}

Result<json> signin_share(const shell::Invocation& inv) {
  VARLO_WINDOW(window);
  VARLO_ARG(ticket, Text, "ticket");
  return varlo_signin_share(is_own_page(*window), *ticket);
}

Result<json> signin_forget(const shell::Invocation&) { return varlo_signin_forget(); }

Result<json> signin_forget_here(const shell::Invocation& inv) {
  VARLO_WINDOW(window);
  return varlo_signin_forget_here(is_own_page(*window), *window);
}

// The bodies that wait in on_blocking_pool run as tasks; the state query does not wait there and
// runs as ui. A new row that waits on the pool belongs with the tasks.
constexpr CommandRow kRows[] = {
    {"varlo_signin_state", Runs::ui, signin_state},
    {"varlo_signin_mint", Runs::task, signin_mint},
    {"varlo_signin_share", Runs::task, signin_share},
    {"varlo_signin_forget", Runs::task, signin_forget},
    {"varlo_signin_forget_here", Runs::task, signin_forget_here},
};

}  // namespace

app::CommandRows signin_commands() { return kRows; }

}  // namespace varlo::signin_app
