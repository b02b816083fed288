// The start decision's later steps against the real keyring and the platform
// stand-in: what the keyring holds when the ticket call fails after a
// successful refresh, a rotated token the record refuses, and the stamp taken
// as seen whatever follows.
#include "src/signin/start_decision.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "shared-signin/src/dir/dir.h"
#include "shared-signin/src/vault/vault.h"
#include "shared-signin/tests/test_support.h"
#include "src/signin/switch.h"
#include "tests/harness/cpp/platform_stand_in.h"

namespace varlo::signin_app {
namespace {

using nlohmann::json;
using signin::testing::EnvOverride;
using signin::testing::lstat_of;
using signin::testing::write_file;

constexpr const char* kPanel = "https://app.varlo.test/app/wendrel?standalone=1&sv=1.0.0.11";

// A route takes a list of replies, so both helpers wrap their one reply in an array.
json ok(json body) { return json::array({{{"status", 200}, {"json", std::move(body)}}}); }
json status(int code) { return json::array({{{"status", code}}}); }

class StartDecisionTest : public varlo::test::PlatformStandInTest {
 protected:
  void SetUp() override {
    PlatformStandInTest::SetUp();
    env.set("VARLO_SIGNIN_DIR", dir()).unset("VARLO_SHARED_SIGNIN");
    ASSERT_TRUE(signin::vault_delete(signin::vault_config()));
    ASSERT_TRUE(signin::vault_write(signin::vault_config(), kStored));
    // The stamp is a process-wide variable, so a value from an earlier test would otherwise
    // remain.
    last_seen_signout.store(0);
  }
  // The keyring entry lies outside the temporary directory and has to be removed by itself.
  void TearDown() override { (void)signin::vault_delete(signin::vault_config()); }

  std::string dir() const { return tmp / "shared"; }
  // The shared directory as another app leaves it: private to this user.
  void make_shared_dir() {
    ASSERT_TRUE(signin::make_dirs(dir()));
    ASSERT_EQ(::chmod(dir().c_str(), 0700), 0);
  }

  // The address and the one line logged.
  std::pair<std::string, std::string> decide(const std::string& given = kPanel) {
    ::testing::internal::CaptureStderr();
    // Only what is written to stderr during this call is captured, so the tests can compare the
    // log as a whole: a second line would fail them.
    std::string address = decide_start_address(given);
    return {address, ::testing::internal::GetCapturedStderr()};
  }

  // nullopt stands for an empty keyring and for one that can't be read alike, so a test that must
  // know it is empty asks vault_read as well.
  std::optional<signin::SharedRecord> stored() {
    auto read = signin::read_shared_record(signin::vault_config());
    if (!std::holds_alternative<signin::SharedRecord>(read)) return std::nullopt;
    return std::get<signin::SharedRecord>(read);
  }

  std::vector<std::string> paths() {
    std::vector<std::string> out;
    for (const auto& r : platform().requests()) out.push_back(r.path);
    return out;
  }

  void refreshes_to(const std::string& rotated) {
    platform().route("/api/auth/refresh",
                     ok({{"token", "access-from-refresh"}, {"refreshToken", rotated}}));
  }

  static constexpr const char* kStored =
      R"({"v":1,"user_id":"user-7","refresh_token":"stored-refresh-token-0001","updated_at":5})";
  signin::testing::TempDir tmp;
  EnvOverride env;
};

// The rotated token is written before the ticket is asked for. A 500 therefore leaves the rotated
// token for the next start, while a 403 counts as a refusal and deletes the record just written. A
// 200 whose ticket has only 15 bytes is treated like the 500.
TEST_F(StartDecisionTest, TicketFailuresAfterARefresh) {
  struct Case {
    const char* name;
    json ticket_reply;
    const char* word;
    bool keeps_rotated;  // else the keyring is empty
  } cases[] = {
      {"refused", status(403), "refused", false},
      {"unavailable", status(500), "offline", true},
      {"a ticket of 15 bytes", ok({{"ticket", "fifteen-bytes-t"}}), "offline", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without the reset, paths() would still hold the earlier case's requests; without the write
    // below, the case after "refused" would end at no-record.
    platform().reset();
    ASSERT_TRUE(signin::vault_write(signin::vault_config(), kStored));
    refreshes_to("rotated-refresh-token-0002");
    platform().route("/api/sso/ticket", c.ticket_reply);

    auto [address, log] = decide();
    EXPECT_EQ(address, kPanel);
    EXPECT_EQ(log, "[varlo-signin] start: own sign-in (" + std::string(c.word) + ")\n");
    EXPECT_EQ(paths(), (std::vector<std::string>{"/api/auth/refresh", "/api/sso/ticket"}));
    auto record = stored();
    if (c.keeps_rotated) {
      ASSERT_TRUE(record);
      EXPECT_EQ(record->user_id, "user-7");
      EXPECT_EQ(record->refresh_token, "rotated-refresh-token-0002");
    } else {
      EXPECT_FALSE(record);
      EXPECT_FALSE(signin::vault_read(signin::vault_config()).value());
    }
    // The lock file must be gone on failing paths too, or the next start would find it busy.
    EXPECT_FALSE(lstat_of(dir() + "/device.lock"));
  }
}

// The new record is built from the rotated token before anything is written. When it refuses the
// token, the start ends without touching the keyring or asking for a ticket, and the log says
// no-vault although the vault itself works.
TEST_F(StartDecisionTest, ARotatedTokenTheRecordRefusesKeepsTheOldRecord) {
  for (const char* rotated : {"", "too-short", "has a space in it 0001"}) {
    SCOPED_TRACE(rotated);
    platform().reset();
    refreshes_to(rotated);
    auto [address, log] = decide();
    EXPECT_EQ(address, kPanel);
    EXPECT_EQ(log, "[varlo-signin] start: own sign-in (no-vault)\n");
    // Compared as stored text: even a rewrite with the same token and a new "updated_at" would
    // show.
    EXPECT_EQ(signin::vault_read(signin::vault_config()).value(), std::string(kStored));
    EXPECT_EQ(paths(), std::vector<std::string>{"/api/auth/refresh"});
    EXPECT_FALSE(lstat_of(dir() + "/device.lock"));
  }
}

// Of the given address only path, query and fragment go into "next"; the port 8443 is dropped and
// the doubled slash becomes one. The text is escaped without being decoded first, so %41 turns
// into %2541.
TEST_F(StartDecisionTest, HandOffContinuesToTheGivenAddress) {
  refreshes_to("rotated-refresh-token-0002");
  platform().route("/api/sso/ticket", ok({{"ticket", "a ticket/of+20=bytes"}}));
  auto [address, log] = decide("https://app.varlo.test:8443//app/wendrel/x?y=1&z=%41#frag");
  EXPECT_EQ(address,
            "https://app.varlo.test/api/sso/session?ticket=a%20ticket%2Fof%2B20%3Dbytes"
            "&next=%2Fapp%2Fwendrel%2Fx%3Fy%3D1%26z%3D%2541%23frag");
  EXPECT_EQ(log, "[varlo-signin] start: shared session \xe2\x86\x92 ticket hand-off\n");
  EXPECT_FALSE(lstat_of(dir() + "/device.lock"));
}

// The lock file already there makes the start give up before it reads the keyring or sends a
// request. The stamp is stored before the lock is tried, so 1700000000123 counts as seen all the
// same.
TEST_F(StartDecisionTest, TheStampCountsAsSeenEvenWhenTheLockIsBusy) {
  make_shared_dir();
  write_file(dir() + "/signed-out-at", "1700000000123\n");
  write_file(dir() + "/device.lock", "999999\n");
  refreshes_to("rotated-refresh-token-0002");

  auto [address, log] = decide();
  EXPECT_EQ(address, kPanel);
  EXPECT_EQ(log, "[varlo-signin] start: own sign-in (busy)\n");
  EXPECT_EQ(last_seen_signout.load(), 1700000000123);
  EXPECT_TRUE(platform().requests().empty());
  EXPECT_EQ(signin::vault_read(signin::vault_config()).value(), std::string(kStored));
  // The lock belongs to another holder, so a start that failed to get it must not remove it.
  EXPECT_TRUE(lstat_of(dir() + "/device.lock"));
}

// A shared directory left open to others (and so not read) is made private
// before the stamp is read: the start takes as seen the stamp that the watch
// will find there, and an old sign-out does not clear the page a moment later.
TEST_F(StartDecisionTest, AnOpenDirectoryGivesTheStampTheWatchWillRead) {
  ASSERT_TRUE(signin::make_dirs(dir()));
  // Mode 0755 leaves the directory open to others, so a stamp read before the start makes it
  // private would not be the hour-old one.
  ASSERT_EQ(::chmod(dir().c_str(), 0755), 0);
  const int64_t an_hour_ago = signin::now_ms() - 3600 * 1000;
  write_file(dir() + "/signed-out-at", std::to_string(an_hour_ago) + "\n");
  // With no record the start stops before the refresh, and the stamp is all that is left to
  // compare.
  ASSERT_TRUE(signin::vault_delete(signin::vault_config()));

  auto [address, log] = decide();
  EXPECT_EQ(log, "[varlo-signin] start: own sign-in (no-record)\n");
  EXPECT_EQ(last_seen_signout.load(), an_hour_ago);
  EXPECT_EQ(signin::read_signed_out_at(dir()), last_seen_signout.load())
      << "the watch finds nothing new";
}

TEST_F(StartDecisionTest, SwitchedOffReadsNothing) {
  make_shared_dir();
  write_file(dir() + "/signed-out-at", "1700000000123\n");
  // White space round the 0 is trimmed, so this switches sharing off.
  env.set("VARLO_SHARED_SIGNIN", "\t0\n");
  // The file's stamp is not -7, so storing it, or a 0, would show. The refresh route is set so
  // that a request made by mistake would get a good answer and appear in the list.
  last_seen_signout.store(-7);
  refreshes_to("rotated-refresh-token-0002");

  auto [address, log] = decide("https://app.varlo.test/app/wendrel?from=argument");
  EXPECT_EQ(address, "https://app.varlo.test/app/wendrel?from=argument");
  EXPECT_EQ(log, "[varlo-signin] start: off\n");
  EXPECT_EQ(last_seen_signout.load(), -7);
  EXPECT_TRUE(platform().requests().empty());
  EXPECT_EQ(signin::vault_read(signin::vault_config()).value(), std::string(kStored));
}

}  // namespace
}  // namespace varlo::signin_app
