// The keyring store against a real Secret Service (gnome-keyring in a private
// D-Bus session), and against secret-tool as a client written by others.
#include "shared-signin/src/vault/vault.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "shared-signin/tests/test_settings.h"

namespace varlo::signin {
namespace {

// Runs a shell command, feeding `input`; its standard output, or nothing when it
// failed.
std::optional<std::string> run(const std::string& command, const std::string& input = "") {
  // printf %s adds no newline, so the command receives exactly the bytes of the input. The input
  // sits between single quotes and must not contain one itself. In a pipeline the shell reports
  // the last command's status, which is the one checked below.
  std::string with_input = input.empty() ? command : "printf %s '" + input + "' | " + command;
  FILE* p = ::popen(with_input.c_str(), "r");
  if (p == nullptr) return std::nullopt;
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int status = ::pclose(p);
  // Covers a non-zero exit, death by a signal and a failing pclose alike; output read up to then
  // is dropped.
  if (status != 0) return std::nullopt;
  return out;
}

class VaultTest : public ::testing::Test {
 protected:
  // Each test starts without an item for these coordinates, whatever an earlier one left behind.
  // Deleting nothing counts as success, and a failure here keeps the test body from running.
  void SetUp() override { ASSERT_TRUE(vault_delete(config)); }
  // The attribute pairs as secret-tool takes them on its command line, quoted for the shell.
  std::string coordinates() const {
    return "service '" + config.service + "' username '" + config.user + "'";
  }
  // How many items secret-tool finds for the coordinates.
  int items_found() const {
    // Standard error is merged in, so the item headers are counted whichever stream they arrive
    // on. A failed command counts as no items.
    auto out = run("secret-tool search --all " + coordinates() + " 2>&1");
    if (!out) return 0;
    int n = 0;
    // Each item begins with a line starting "[/". The search finds those after a line break, and
    // the return adds the one at the very start: "[/a]...\n[/b]..." gives one match plus one, 2.
    for (size_t at = 0; (at = out->find("\n[/", at)) != std::string::npos; ++at) ++n;
    return out->starts_with("[/") ? n + 1 : n;
  }
  VaultConfig config = vault_config();
};

TEST_F(VaultTest, ConfigComesFromTheEdition) {
  EXPECT_EQ(config.service, "test.varlo.desktop.signin");
  EXPECT_EQ(config.user, "shared");
}

TEST_F(VaultTest, NoItemIsNoRecordAndDeletingItSucceeds) {
  EXPECT_TRUE(std::holds_alternative<NoRecord>(read_shared_record(config)));
  auto text = vault_read(config);
  // Two layers: the outer result says whether the keyring answered, the inner optional whether
  // there was an item. Here the first is set and the second empty.
  ASSERT_TRUE(text) << text.error();
  EXPECT_FALSE(*text);
  EXPECT_TRUE(vault_delete(config));
}

TEST_F(VaultTest, WriteReadDelete) {
  auto record = SharedRecord::create("user-1", "refresh-token-0123456789");
  ASSERT_TRUE(record);
  ASSERT_TRUE(vault_write(config, record->to_json()));
  auto read = read_shared_record(config);
  ASSERT_TRUE(std::holds_alternative<SharedRecord>(read));
  // Compares the whole record, including the fields that create filled in by itself.
  EXPECT_EQ(std::get<SharedRecord>(read), *record);

  // A second write replaces the first.
  SharedRecord next{1, "user-2", "another-refresh-token", 5};
  ASSERT_TRUE(vault_write(config, next.to_json()));
  EXPECT_EQ(std::get<SharedRecord>(read_shared_record(config)), next);
  // Counted through secret-tool, because a leftover second item might not show in a read that
  // returns one record.
  EXPECT_EQ(items_found(), 1);

  ASSERT_TRUE(vault_delete(config));
  EXPECT_TRUE(std::holds_alternative<NoRecord>(read_shared_record(config)));
  EXPECT_EQ(items_found(), 0);
}

// Each row is stored as raw text and read back, giving a record or, for nullopt, NoRecord. The
// rows fix the limits from both sides: a user id of 64 bytes passes and 65 fails, a token passes
// at 16 and 4096 and fails at 15 and 4097. Unknown keys are ignored, even 1e400, but a repeated
// key spoils the object. A missing updated_at reads as 0, while null or 1.5 is refused.
TEST_F(VaultTest, ReadingTable) {
  const std::string tok = "abcdefghijklmnop";  // 16 bytes
  const std::string t = "\"" + tok + "\"";
  struct Case {
    std::string stored;
    std::optional<SharedRecord> expected;
  } cases[] = {
      {R"({"v":1,"user_id":"u1","refresh_token":)" + t + R"(,"updated_at":17})",
       SharedRecord{1, "u1", tok, 17}},
      {R"({"updated_at":-5,"refresh_token":)" + t + R"(,"user_id":"u1","v":1})",
       SharedRecord{1, "u1", tok, -5}},
      {R"({"v":1,"user_id":"u1","refresh_token":)" + t + "}", SharedRecord{1, "u1", tok, 0}},
      {R"({"v":1,"x":{"a":[1,{"b":null}],"user_id":"no"},"user_id":"u1","refresh_token":)" + t +
           R"(,"y":[[]]})",
       SharedRecord{1, "u1", tok, 0}},
      {R"({"v":1,"user_id":"u1","user_id":"u1","refresh_token":)" + t + "}", std::nullopt},
      {R"({"v":1,"user_id":"u1","refresh_token":)" + t + R"(,"x":1,"x":2})", std::nullopt},
      {R"({"V":1,"user_id":"u1","refresh_token":)" + t + "}", std::nullopt},
      {R"({"v":1,"refresh_token":)" + t + "}", std::nullopt},
      {R"({"\u0076":1,"user_id":"\u0075\u0031","refresh_token":)" + t + "}",
       SharedRecord{1, "u1", tok, 0}},
      {"[1,\"u1\"," + t + "]", SharedRecord{1, "u1", tok, 0}},
      {"[1,\"u1\"," + t + ",99]", SharedRecord{1, "u1", tok, 99}},
      {"[1,\"u1\"," + t + ",99,0]", std::nullopt},
      {"[1,\"u1\"]", std::nullopt},
      {"[1,\"u1\"," + t + ",null]", std::nullopt},
      {R"({"v":2,"user_id":"u1","refresh_token":)" + t + "}", std::nullopt},
      {R"({"v":1.0,"user_id":"u1","refresh_token":)" + t + "}", std::nullopt},
      {R"({"v":1e0,"user_id":"u1","refresh_token":)" + t + "}", std::nullopt},
      {R"({"v":-1,"user_id":"u1","refresh_token":)" + t + "}", std::nullopt},
      {R"({"v":256,"user_id":"u1","refresh_token":)" + t + "}", std::nullopt},
      {R"({"v":"1","user_id":"u1","refresh_token":)" + t + "}", std::nullopt},
      {R"({"v":1,"user_id":"u1","refresh_token":)" + t + R"(,"updated_at":null})", std::nullopt},
      {R"({"v":1,"user_id":"u1","refresh_token":)" + t + R"(,"updated_at":1.5})", std::nullopt},
      {R"({"v":1,"user_id":"u1","refresh_token":)" + t + R"(,"updated_at":9223372036854775807})",
       SharedRecord{1, "u1", tok, INT64_MAX}},
      {R"({"v":1,"user_id":"u1","refresh_token":)" + t + R"(,"updated_at":9223372036854775808})",
       std::nullopt},
      {R"({"v":1,"user_id":"u1","refresh_token":)" + t + R"(,"updated_at":-9223372036854775808})",
       SharedRecord{1, "u1", tok, INT64_MIN}},
      {R"({"v":1,"user_id":")" + std::string(64, 'a') + R"(","refresh_token":)" + t + "}",
       SharedRecord{1, std::string(64, 'a'), tok, 0}},
      {R"({"v":1,"user_id":")" + std::string(65, 'a') + R"(","refresh_token":)" + t + "}",
       std::nullopt},
      {R"({"v":1,"user_id":"","refresh_token":)" + t + "}", std::nullopt},
      {R"({"v":1,"user_id":"u.1","refresh_token":)" + t + "}", std::nullopt},
      {R"({"v":1,"user_id":"u1","refresh_token":")" + std::string(4096, 'z') + "\"}",
       SharedRecord{1, "u1", std::string(4096, 'z'), 0}},
      {R"({"v":1,"user_id":"u1","refresh_token":")" + std::string(4097, 'z') + "\"}", std::nullopt},
      {R"({"v":1,"user_id":"u1","refresh_token":")" + std::string(15, 'z') + "\"}", std::nullopt},
      {R"({"v":1,"user_id":"u1","refresh_token":"abcdefgh ijklmnop"})", std::nullopt},
      {R"({"v":1,"user_id":"u1","refresh_token":"abcdefgh%ijklmnop"})", std::nullopt},
      {R"({"v":1,"user_id":"u1","refresh_token":"abcdefgh\u00e9ijklmnop"})", std::nullopt},
      {" \t\r\n[1,\"u1\"," + t + "]\n\n ", SharedRecord{1, "u1", tok, 0}},
      {"[1,\"u1\"," + t + "]x", std::nullopt},
      {"[1,\"u1\"," + t + "] []", std::nullopt},
      {"[1,\"u1\"," + t + "]" + std::string(1, '\0') + "garbage", std::nullopt},
      {R"({"v":1,"x":1e400,"user_id":"u1","refresh_token":)" + t + "}",
       SharedRecord{1, "u1", tok, 0}},
      {"\xEF\xBB\xBF[1,\"u1\"," + t + "]", std::nullopt},
      {"\xC2\xA0[1,\"u1\"," + t + "]", std::nullopt},
      {t, std::nullopt},
      {"1", std::nullopt},
      {"null", std::nullopt},
      {"", std::nullopt},
      {"not json", std::nullopt},
  };
  for (const auto& c : cases) {
    // Names the failing row; the cut at 120 bytes keeps the rows with 4096-byte tokens from
    // flooding the log.
    SCOPED_TRACE(c.stored.substr(0, 120));
    // vault_write takes malformed and empty text too, so it is the reading side that these rows
    // test.
    ASSERT_TRUE(vault_write(config, c.stored));
    ReadOutcome read = read_shared_record(config);
    // The message is evaluated only when the assertion fails, that is, when a VaultError is held;
    // otherwise std::get would throw.
    ASSERT_FALSE(std::holds_alternative<VaultError>(read)) << std::get<VaultError>(read).text;
    if (c.expected) {
      ASSERT_TRUE(std::holds_alternative<SharedRecord>(read));
      EXPECT_EQ(std::get<SharedRecord>(read), *c.expected);
    } else {
      EXPECT_TRUE(std::holds_alternative<NoRecord>(read));
    }
    // Reading never repairs or removes what it cannot use.
    EXPECT_EQ(vault_read(config)->value_or("<none>"), c.stored);
  }
}

TEST_F(VaultTest, ReadsAnItemStoredBySecretTool) {
  // Another client, with an attribute of its own besides the two coordinates.
  ASSERT_TRUE(run("secret-tool store --label=other " + coordinates() + " origin elsewhere",
                  R"([1,"u-7","abcdefghijklmnopq",3])"));
  auto read = read_shared_record(config);
  ASSERT_TRUE(std::holds_alternative<SharedRecord>(read));
  // The extra parentheses keep the preprocessor from splitting the braced list at its commas into
  // further macro arguments.
  EXPECT_EQ(std::get<SharedRecord>(read), (SharedRecord{1, "u-7", "abcdefghijklmnopq", 3}));

  // Writing over it leaves one item, with the new text.
  SharedRecord mine{1, "u-8", "0123456789abcdef", 4};
  ASSERT_TRUE(vault_write(config, mine.to_json()));
  // The replaced item carried an extra attribute, so a write that replaced only items with
  // identical attributes would leave two here.
  EXPECT_EQ(items_found(), 1);
  EXPECT_EQ(std::get<SharedRecord>(read_shared_record(config)), mine);
}

TEST_F(VaultTest, SecretToolFindsWhatWasWritten) {
  SharedRecord r{1, "u-9", "abcdefghijklmnop", 12};
  ASSERT_TRUE(vault_write(config, r.to_json()));
  // The optional equals the text only if the command succeeded and printed precisely the stored
  // bytes, without a trailing newline.
  EXPECT_EQ(run("secret-tool lookup " + coordinates()), r.to_json());
  ASSERT_TRUE(vault_delete(config));
  // With no match the lookup exits with a failure, which run turns into an empty optional.
  EXPECT_FALSE(run("secret-tool lookup " + coordinates()));
}

TEST_F(VaultTest, ItemOfAnotherServiceIsLeftAlone) {
  // Shares the user name "shared" but not the service, so a write or delete matching on the user
  // name alone would destroy it.
  ASSERT_TRUE(
      run("secret-tool store --label=x service other.desktop.signin username shared", "keep"));
  ASSERT_TRUE(vault_write(config, "mine"));
  ASSERT_TRUE(vault_delete(config));
  EXPECT_EQ(run("secret-tool lookup service other.desktop.signin username shared"), "keep");
}

TEST_F(VaultTest, SecretThatIsNotUtf8IsAnError) {
  // The shell's printf turns the octal escapes into the bytes FF FE, which are not valid UTF-8.
  // Unlike the malformed JSON in the table, which reads as NoRecord, this has to surface as an
  // error.
  ASSERT_TRUE(run("printf '\\377\\376' | secret-tool store --label=x " + coordinates()));
  auto read = read_shared_record(config);
  ASSERT_TRUE(std::holds_alternative<VaultError>(read));
  EXPECT_FALSE(std::get<VaultError>(read).text.empty());
}

// Eight threads run 20 rounds each on the same coordinates. A read may find another thread's
// record or none, so just a VaultError counts as a failure, and a delete must succeed even if
// another thread was quicker.
TEST_F(VaultTest, ManyThreadsAtOnce) {
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int i = 0; i < 8; ++i) {
    // The index is captured by value because the loop changes it; the rest is by reference and
    // outlives the threads, which are joined below.
    threads.emplace_back([&, i] {
      SharedRecord r{1, "user-" + std::to_string(i), "abcdefghijklmnop", i};
      for (int round = 0; round < 20; ++round) {
        if (!vault_write(config, r.to_json())) ++failures;
        if (std::holds_alternative<VaultError>(read_shared_record(config))) ++failures;
        if (!vault_delete(config)) ++failures;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  // Every write is followed by a delete from the same thread, so nothing may remain once all have
  // finished.
  EXPECT_EQ(items_found(), 0);
}

}  // namespace
}  // namespace varlo::signin
