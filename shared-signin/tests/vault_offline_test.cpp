// No Secret Service on the session bus: every keyring operation is an error,
// never "no record", and the sign-out reports no-vault.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "shared-signin/src/signout/signout.h"
#include "shared-signin/src/vault/vault.h"
#include "shared-signin/tests/test_support.h"

namespace varlo::signin {
namespace {

class NoSecretService : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Before anything talks to the bus: a bus address that leads nowhere.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/varlo-test-bus", 1);
    ::unsetenv("DISPLAY");
  }
  VaultConfig config = vault_config();
};

TEST_F(NoSecretService, EveryOperationIsAnError) {
  ReadOutcome read = read_shared_record(config);
  ASSERT_TRUE(std::holds_alternative<VaultError>(read));
  EXPECT_FALSE(std::get<VaultError>(read).text.empty());
  EXPECT_FALSE(vault_write(config, "x"));
  EXPECT_FALSE(vault_delete(config));
  EXPECT_FALSE(open_vault_entry(config));
}

TEST_F(NoSecretService, SignOutIsNoVaultAndLeavesTheStamp) {
  testing::TempDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0700), 0);
  SigninContext context = make_signin_context(dir.path());
  SignOutResult result = sign_out_everywhere(context);
  EXPECT_EQ(result.outcome, SignOutOutcome::no_vault);
  EXPECT_FALSE(testing::lstat_of(dir / "signed-out-at"));
  EXPECT_FALSE(testing::lstat_of(dir / "device.lock"));
}

}  // namespace
}  // namespace varlo::signin
