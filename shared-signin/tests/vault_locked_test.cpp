// A locked keyring, which a plain lookup cannot tell from an empty one: reading,
// writing and deleting report errors, and the sign-out changes nothing.
#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include "shared-signin/src/lock/lock.h"
#include "shared-signin/src/signout/signout.h"
#include "shared-signin/src/vault/vault.h"
#include "shared-signin/tests/test_support.h"

namespace varlo::signin {
namespace {

// Returns void because the ASSERT macros need it. A failed one leaves just this function, so
// callers wrap the call in ASSERT_NO_FATAL_FAILURE to stop as well.
void lock_default_collection() {
  g_autoptr(GError) error = nullptr;
  g_autoptr(SecretService) service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  ASSERT_NE(service, nullptr) << error->message;
  g_autoptr(SecretCollection) collection =
      secret_collection_for_alias_sync(service, "default", SECRET_COLLECTION_NONE, nullptr, &error);
  // A null collection without an error means that no collection has the alias, hence the two
  // messages.
  ASSERT_NE(collection, nullptr) << (error ? error->message : "no default collection");
  // A one-element list on the stack: it borrows the collection, which g_autoptr releases, and
  // needs no freeing itself.
  GList objects = {collection, nullptr, nullptr};
  ASSERT_TRUE(secret_service_lock_sync(service, &objects, nullptr, nullptr, &error))
      << error->message;
  ASSERT_TRUE(secret_collection_get_locked(collection));
}

TEST(LockedKeyring, IsAnErrorNotAnEmptyKeyring) {
  VaultConfig config = vault_config();
  SharedRecord record{1, "u1", "abcdefghijklmnop", 1};
  // The record has to be stored before the lock, so that there is a locked item to run into.
  ASSERT_TRUE(vault_write(config, record.to_json()));
  ASSERT_NO_FATAL_FAILURE(lock_default_collection());

  ReadOutcome read = read_shared_record(config);
  ASSERT_TRUE(std::holds_alternative<VaultError>(read));
  EXPECT_EQ(std::get<VaultError>(read).text, "the keyring is locked");

  EXPECT_FALSE(vault_delete(config)) << "the item stays in the locked keyring";
  EXPECT_FALSE(vault_write(config, record.to_json()));

  testing::TempDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0700), 0);
  // A known stamp, so that a sign-out which rewrote or removed it would show up below.
  testing::write_file(dir / "signed-out-at", "100\n");
  SigninContext context = make_signin_context(dir.path());
  SignOutResult result = sign_out_everywhere(context);
  EXPECT_EQ(result.outcome, SignOutOutcome::no_vault);
  EXPECT_EQ(testing::read_file(dir / "signed-out-at"), "100\n");
  EXPECT_FALSE(testing::lstat_of(dir / "device.lock")) << "the lock is released";
}

TEST(LockedKeyring, NothingStoredIsStillNoRecord) {
  ASSERT_NO_FATAL_FAILURE(lock_default_collection());
  // Nothing is stored for this service, so the locked collection holds no matching item: deleting
  // succeeds and reading gives NoRecord, not an error.
  VaultConfig config{"other.service.desktop.signin", "shared"};
  EXPECT_TRUE(vault_delete(config));
  EXPECT_TRUE(std::holds_alternative<NoRecord>(read_shared_record(config)));
}

}  // namespace
}  // namespace varlo::signin
