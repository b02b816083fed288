// Matching the two sign-in switches on the command line.
#include "src/signin/cli_modes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace varlo::signin_app {
namespace {

// The state query wins over the sign-out, so a command line that holds both only reads and removes
// nothing, whatever their order.
TEST(MatchSigninSwitches, WholeArgumentsAnywhereStateFirst) {
  const std::string out = "--varlo-signout";
  const std::string state = "--varlo-signin-state";
  struct Case {
    std::vector<std::string> args;
    SigninMode mode;
  } cases[] = {
      {{}, SigninMode::none},
      {{"varlo-wendrel"}, SigninMode::none},
      {{"varlo-wendrel", out}, SigninMode::sign_out},
      {{"varlo-wendrel", state}, SigninMode::state},
      {{"varlo-wendrel", "https://app.varlo.test/", "x", out}, SigninMode::sign_out},
      // The program name counts too.
      {{out}, SigninMode::sign_out},
      {{state, "https://app.varlo.test/"}, SigninMode::state},
      // Repetition changes nothing.
      {{"p", out, out, out}, SigninMode::sign_out},
      {{"p", state, state}, SigninMode::state},
      // Both, in either order and whatever else: the state query.
      {{"p", out, state}, SigninMode::state},
      {{"p", state, out}, SigninMode::state},
      {{out, "p", out, state, out}, SigninMode::state},
      // Exact bytes only.
      {{"p", "--VARLO-SIGNOUT"}, SigninMode::none},
      {{"p", "--Varlo-Signin-State"}, SigninMode::none},
      {{"p", "--varlo-signout=1"}, SigninMode::none},
      {{"p", "--varlo-signin-state="}, SigninMode::none},
      {{"p", "--varlo-sign"}, SigninMode::none},
      {{"p", "--varlo-signin"}, SigninMode::none},
      {{"p", "--varlo-signout-now"}, SigninMode::none},
      {{"p", " --varlo-signout"}, SigninMode::none},
      {{"p", "--varlo-signin-state "}, SigninMode::none},
      {{"p", "-varlo-signout"}, SigninMode::none},
      {{"p", "--varlo-signout=1", state + "=yes"}, SigninMode::none},
      {{"p", "--VARLO-SIGNIN-STATE", out}, SigninMode::sign_out},
  };
  // Near misses must not match, for a mistaken match would end the shared sign-in: a value after
  // "=", a stray blank, other letter case, a single dash or a longer word each spoil the switch.
  // In the last case the state switch in capitals counts for nothing, and the sign-out beside it
  // still applies.
  for (const auto& c : cases) {
    std::string shown;
    // Brackets round each argument make a stray blank visible in a failure, as in "[p][
    // --varlo-signout]".
    for (const auto& a : c.args) shown += "[" + a + "]";
    EXPECT_EQ(match_signin_switches(c.args), c.mode) << shown;
  }
}

}  // namespace
}  // namespace varlo::signin_app
