// Sign out everywhere with the real keyring and the platform stand-in.
#include "shared-signin/src/signout/signout.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "shared-signin/src/lock/lock.h"
#include "shared-signin/tests/test_support.h"
#include "tests/harness/cpp/platform_stand_in.h"

namespace varlo::signin {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::lstat_of;
using testing::read_file;
using testing::write_file;

// Gives each test an empty keyring entry, a fresh temporary directory and a logout route that
// answers 204.
class SignOutTest : public varlo::test::PlatformStandInTest {
 protected:
  void SetUp() override {
    PlatformStandInTest::SetUp();
    ASSERT_EQ(::chmod(tmp.path().c_str(), 0700), 0);
    // The real keyring outlives a test, so a record left by an earlier one would otherwise be
    // found here.
    ASSERT_TRUE(vault_delete(vault_config()));
    platform().route("/api/auth/logout", json::array({{{"status", 204}}}));
  }
  // SetUp does not create this directory. A test that puts a file there beforehand has to make it
  // first or take the lock, which creates it.
  std::string dir() const { return tmp / "shared"; }
  SigninContext context() const { return make_signin_context(dir()); }
  // Filtered by path, so that the counts in the tests concern logout calls alone.
  std::vector<varlo::test::StandInRequest> logouts() {
    std::vector<varlo::test::StandInRequest> out;
    for (auto& r : platform().requests()) {
      if (r.path == "/api/auth/logout") out.push_back(r);
    }
    return out;
  }
  void store(const SharedRecord& r) { ASSERT_TRUE(vault_write(vault_config(), r.to_json())); }
  // value() covers the read itself and has_value() the entry, so a keyring that cannot be read is
  // not mistaken for an empty one.
  bool keyring_empty() { return !vault_read(vault_config()).value().has_value(); }

  testing::TempDir tmp;
  SharedRecord record{1, "user-1", "stored-refresh-token", 1};
};

TEST_F(SignOutTest, WithARecord) {
  store(record);
  // Taken before the call, so that the stamp can be bracketed between two readings of the clock.
  int64_t before = now_ms();
  SignOutResult r = sign_out_everywhere(context());
  EXPECT_EQ(r.outcome, SignOutOutcome::signed_out);
  EXPECT_TRUE(r.had_record);
  auto sent = logouts();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].host, "app.varlo.test");
  EXPECT_EQ(sent[0].body, R"({"everywhere":true,"refreshToken":"stored-refresh-token"})");
  EXPECT_TRUE(keyring_empty());
  EXPECT_GE(read_signed_out_at(dir()), before);
  EXPECT_LE(read_signed_out_at(dir()), now_ms());
  // The lock file must be gone once the call returns, or the next process would have to wait for
  // it.
  EXPECT_FALSE(lstat_of(dir() + "/device.lock"));
}

// The logout's reply body is not waited for: trickled one byte per 0.5 s, it
// does not keep the sign-out (and its lock) going.
TEST_F(SignOutTest, ASlowLogoutBodyIsNotWaitedFor) {
  platform().route("/api/auth/logout",
                   json::array({{{"status", 200},
                                 {"body", R"({"revoked":true,"sessions":12})"},
                                 {"trickle", {{"bytes", 1}, {"interval_ms", 500}}}}}));
  store(record);
  auto start = std::chrono::steady_clock::now();
  SignOutResult r = sign_out_everywhere(context());
  // The 30 bytes of the body would take about 15 s at this pace.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
  EXPECT_EQ(r.outcome, SignOutOutcome::signed_out);
  EXPECT_EQ(logouts().size(), 1u);
  EXPECT_TRUE(keyring_empty());
  EXPECT_GT(read_signed_out_at(dir()), 0);
}

// Signing out leaves its stamp even when there was nothing to remove. There is no token to send,
// so the platform is not called.
TEST_F(SignOutTest, WithoutARecord) {
  SignOutResult r = sign_out_everywhere(context());
  EXPECT_EQ(r.outcome, SignOutOutcome::signed_out);
  EXPECT_FALSE(r.had_record);
  EXPECT_TRUE(logouts().empty());
  EXPECT_GT(read_signed_out_at(dir()), 0);
  auto text = read_file(dir() + "/signed-out-at");
  ASSERT_TRUE(text);
  // The file holds the decimal number and a newline. Other tests write it by hand in the same
  // form.
  EXPECT_EQ(*text, std::to_string(read_signed_out_at(dir())) + "\n");
}

TEST_F(SignOutTest, TextThatIsNoRecordIsRemovedWithoutALogout) {
  // Version 2 and a one-byte token make this no valid record. Its token must not be sent, yet the
  // entry has to go.
  ASSERT_TRUE(vault_write(vault_config(), R"({"v":2,"user_id":"u","refresh_token":"x"})"));
  SignOutResult r = sign_out_everywhere(context());
  EXPECT_EQ(r.outcome, SignOutOutcome::signed_out);
  EXPECT_FALSE(r.had_record);
  EXPECT_TRUE(logouts().empty());
  EXPECT_TRUE(keyring_empty());
}

TEST_F(SignOutTest, FailedLogoutDoesNotStopIt) {
  for (json reply : {json{{"status", 401}}, json{{"status", 500}}}) {
    // Stored again in each pass, because the sign-out before it emptied the keyring.
    store(record);
    platform().route("/api/auth/logout", json::array({reply}));
    int64_t found = read_signed_out_at(dir());
    SignOutResult r = sign_out_everywhere(context());
    EXPECT_EQ(r.outcome, SignOutOutcome::signed_out);
    EXPECT_TRUE(r.had_record);
    EXPECT_TRUE(keyring_empty());
    // Strictly greater, even if both passes fall within one millisecond, because a new stamp must
    // exceed the one found.
    EXPECT_GT(read_signed_out_at(dir()), found);
  }
  store(record);
  testing::EnvOverride env;
  env.set("VARLO_TEST_PROXY", "http://127.0.0.1:1");  // the platform unreachable
  SignOutResult r = sign_out_everywhere(context());
  EXPECT_EQ(r.outcome, SignOutOutcome::signed_out);
  EXPECT_TRUE(keyring_empty());
}

TEST_F(SignOutTest, StampAlwaysExceedsTheOneFound) {
  ASSERT_TRUE(make_dirs(dir()));
  ASSERT_EQ(::chmod(dir().c_str(), 0700), 0);
  // One hour ahead, as if the clock had been set back since. The current time would be smaller
  // than the stamp found, so the next value is that stamp plus one, and plus two after a second
  // sign-out.
  int64_t future = now_ms() + 3'600'000;
  write_file(dir() + "/signed-out-at", std::to_string(future) + "\n");
  ASSERT_EQ(sign_out_everywhere(context()).outcome, SignOutOutcome::signed_out);
  EXPECT_EQ(read_signed_out_at(dir()), future + 1);
  ASSERT_EQ(sign_out_everywhere(context()).outcome, SignOutOutcome::signed_out);
  EXPECT_EQ(read_signed_out_at(dir()), future + 2);

  // Text that is no number must not block the sign-out. The new stamp is then at least the current
  // time.
  write_file(dir() + "/signed-out-at", "garbage\n");
  int64_t before = now_ms();
  ASSERT_EQ(sign_out_everywhere(context()).outcome, SignOutOutcome::signed_out);
  EXPECT_GE(read_signed_out_at(dir()), before);
}

TEST_F(SignOutTest, BusyChangesNothing) {
  store(record);
  auto held = acquire_device_lock(dir(), 0ms);
  ASSERT_TRUE(held);
  // Written after the lock is taken, since by then the directory exists. The value 5 lets the test
  // see that the stamp was left alone.
  write_file(dir() + "/signed-out-at", "5\n");
  SigninContext c = context();
  // Shortened so that the test gives up after 200 ms.
  c.lock_wait = 200ms;
  SignOutResult r = sign_out_everywhere(c);
  EXPECT_EQ(r.outcome, SignOutOutcome::busy);
  EXPECT_TRUE(logouts().empty());
  EXPECT_FALSE(keyring_empty());
  EXPECT_EQ(read_signed_out_at(dir()), 5);
  // Giving up must not release or remove a lock that belongs to someone else.
  EXPECT_TRUE(held->held());
  EXPECT_TRUE(lstat_of(dir() + "/device.lock")) << "the other holder's lock stays";
}

TEST_F(SignOutTest, LockThatCannotBeMadeIsBusy) {
  // A regular file stands where a parent directory is needed, so the lock's directory cannot be
  // created. The caller sees the same outcome as for a lock held by another, and the record stays.
  write_file(tmp / "file", "x");
  SigninContext c = make_signin_context(tmp / "file/shared");
  store(record);
  EXPECT_EQ(sign_out_everywhere(c).outcome, SignOutOutcome::busy);
  EXPECT_FALSE(keyring_empty());
}

TEST_F(SignOutTest, StampThatCannotBeWrittenStillSignsOut) {
  // A directory with the stamp's name makes the write fail. Removing the record and releasing the
  // lock must still happen, and the outcome does not report the lost stamp.
  ASSERT_TRUE(make_dirs(dir() + "/signed-out-at"));  // a directory in its place
  store(record);
  SignOutResult r = sign_out_everywhere(context());
  EXPECT_EQ(r.outcome, SignOutOutcome::signed_out);
  EXPECT_TRUE(keyring_empty());
  EXPECT_FALSE(lstat_of(dir() + "/device.lock"));
}

}  // namespace
}  // namespace varlo::signin
