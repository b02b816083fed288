// The sharing switch, read from the environment at every call.
#include "src/signin/switch.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "shared-signin/tests/test_support.h"

namespace varlo::signin_app {
namespace {

using signin::testing::EnvOverride;

// The value is trimmed, then compared as a whole with "0", so near misses such as "00", "0x" and
// "-0" leave the switch on.
TEST(SharedSigninEnabled, OnUnlessTheTrimmedValueIsExactlyZero) {
  // The optional keeps an unset variable apart from one set to the empty string; both must read as
  // on.
  struct Case {
    std::optional<std::string> value;
    bool on;
  } cases[] = {
      {std::nullopt, true},
      {"0", false},
      {" 0 ", false},
      {"0\n", false},
      {"\t0\r\n", false},
      {"\xe3\x80\x80"
       "0\xc2\xa0",
       false},  // ideographic and no-break spaces
      {"00", true},
      {"", true},
      {" ", true},
      {"no", true},
      {"false", true},
      {"off", true},
      {"1", true},
      {"0x", true},
      {"-0", true},
      {"0\xe2\x80\x8b", true},  // a zero-width space is no white space
      {"0\xff", true},          // not UTF-8: as if unset
  };
  for (const auto& c : cases) {
    EnvOverride env;
    if (c.value) {
      env.set("VARLO_SHARED_SIGNIN", *c.value);
    } else {
      // Unset explicitly, so a value inherited from the environment of the test run cannot decide
      // this row.
      env.unset("VARLO_SHARED_SIGNIN");
    }
    EXPECT_EQ(shared_signin_enabled(), c.on) << "value: " << c.value.value_or("(unset)");
  }
}

// The answers must go off, on, off, on within one process; a result cached at the first call would
// already fail at the second expectation.
TEST(SharedSigninEnabled, FollowsTheEnvironmentAtEveryCall) {
  EnvOverride env;
  env.set("VARLO_SHARED_SIGNIN", "0");
  EXPECT_FALSE(shared_signin_enabled());
  env.set("VARLO_SHARED_SIGNIN", "1");
  EXPECT_TRUE(shared_signin_enabled());
  env.set("VARLO_SHARED_SIGNIN", "0");
  EXPECT_FALSE(shared_signin_enabled());
  env.unset("VARLO_SHARED_SIGNIN");
  EXPECT_TRUE(shared_signin_enabled());
}

}  // namespace
}  // namespace varlo::signin_app
