/*
 * Turns the command line into one sign-in mode and carries that mode out to the end of the
 * process. match_signin_switches picks the mode; run_signin_mode must be called only for state and
 * sign_out, since it treats every mode other than state, none included, as a sign-out.
 */
#include "src/signin/cli_modes.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "shared-signin/src/signout/signout.h"
#include "src/signin/settings.h"

namespace varlo::signin_app {

SigninMode match_signin_switches(const std::vector<std::string>& args) {
  auto has = [&](const char* s) { return std::find(args.begin(), args.end(), s) != args.end(); };
  bool sign_out = has("--varlo-signout");
  if (has("--varlo-signin-state")) return SigninMode::state;
  return sign_out ? SigninMode::sign_out : SigninMode::none;
}

void run_signin_mode(SigninMode mode) {
  auto ctx = make_signin_context();
  if (mode == SigninMode::state) {
    // A vault that can't be read also prints "signed out", still with status 0.
    bool in = std::holds_alternative<signin::SharedRecord>(signin::read_shared_record(ctx.vault));
    std::printf("shared sign-in: %s\n", in ? "signed in" : "signed out");
    std::fflush(stdout);
    std::exit(0);
  }
  auto result = signin::sign_out_everywhere(ctx);
  switch (result.outcome) {
    case signin::SignOutOutcome::signed_out:
      std::printf("shared sign-in: signed out (%s)\n",
                  result.had_record ? "record removed" : "no record");
      std::fflush(stdout);
      std::exit(0);
    case signin::SignOutOutcome::busy:
      std::fputs("shared sign-in: sign-out failed (busy)\n", stderr);
      std::exit(2);
    // Leaves the switch for the failure exit below.
    case signin::SignOutOutcome::no_vault:
      break;
  }
  std::fputs("shared sign-in: sign-out failed (no-vault)\n", stderr);
  std::exit(2);
}

}  // namespace varlo::signin_app
