// The keyring store shared by several processes: readers in other processes
// while the record is rewritten, and a keyring daemon that restarts under a
// process that keeps running.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "shared-signin/src/vault/vault.h"
#include "shared-signin/tests/test_support.h"

extern char** environ;

namespace varlo::signin {
namespace {

using namespace std::chrono_literals;
using testing::read_file;
using testing::TempDir;

// Runs argv with standard output to `out`; the exit status.
int run_to(std::vector<std::string> args, const std::string& out) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  int rc = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A record is rewritten again and again while three other processes read it:
// each read finds the old record or the new one, never none and never an error.
TEST(VaultProcesses, ReadersNeverSeeARecordBeingRewrittenAsMissing) {
  VaultConfig config = vault_config();
  SharedRecord a{1, "user-a", "refresh-token-aaaaaaaa", 1};
  SharedRecord b{1, "user-b", "refresh-token-bbbbbbbb", 2};
  ASSERT_TRUE(vault_write(config, a.to_json()));

  TempDir tmp;
  std::vector<std::thread> readers;
  for (int i = 0; i < 3; ++i) {
    readers.emplace_back([&tmp, i] {
      run_to({SIGNIN_VAULT_READER, "3000"}, tmp / ("reader" + std::to_string(i)));
    });
  }
  long writes = 0, failed = 0;
  auto until = std::chrono::steady_clock::now() + 3500ms;
  while (std::chrono::steady_clock::now() < until) {
    if (!vault_write(config, (writes % 2 == 0 ? b : a).to_json())) ++failed;
    ++writes;
  }
  for (auto& t : readers) t.join();
  EXPECT_EQ(failed, 0);
  for (int i = 0; i < 3; ++i) {
    std::istringstream line(read_file(tmp / ("reader" + std::to_string(i))).value_or(""));
    std::string w1, w2, w3;
    long records = 0, none = -1, errors = -1;
    line >> w1 >> records >> w2 >> none >> w3 >> errors;
    std::printf("reader %d: %ld records, %ld none, %ld errors against %ld writes\n", i, records,
                none, errors, writes);
    EXPECT_GT(records, 0);
    EXPECT_EQ(none, 0);
    EXPECT_EQ(errors, 0);
  }
}

// What another keyring client stored with more attributes is replaced too, and
// the write leaves one item.
TEST(VaultProcesses, WriteReplacesAnotherClientsItem) {
  VaultConfig config = vault_config();
  std::string store =
      "printf %s '[1,\"u-7\",\"abcdefghijklmnopq\",3]' | secret-tool store "
      "--label=other service '" +
      config.service + "' username shared origin elsewhere";
  ASSERT_EQ(std::system(store.c_str()), 0);
  SharedRecord mine{1, "u-8", "0123456789abcdef", 4};
  ASSERT_TRUE(vault_write(config, mine.to_json()));
  EXPECT_EQ(std::get<SharedRecord>(read_shared_record(config)), mine);
  TempDir tmp;
  ASSERT_EQ(
      run_to({"secret-tool", "search", "--all", "service", config.service, "username", "shared"},
             tmp / "found"),
      0);
  std::string found = read_file(tmp / "found").value_or("");
  EXPECT_EQ(found.find("elsewhere"), std::string::npos) << found;
}

// The keyring daemon stops and another one starts: the next operation of this
// process, which has no main loop, reaches the new one.
TEST(VaultProcesses, KeyringDaemonRestart) {
  VaultConfig config = vault_config();
  SharedRecord r{1, "user-r", "refresh-token-rrrrrrrr", 3};
  ASSERT_TRUE(vault_write(config, r.to_json()));
  ASSERT_EQ(std::system("pid=$(dbus-send --session --print-reply --dest=org.freedesktop.DBus "
                        "/org/freedesktop/DBus org.freedesktop.DBus.GetConnectionUnixProcessID "
                        "string:org.freedesktop.secrets | awk '/uint32/ {print $2}') && "
                        "kill $pid && while kill -0 $pid 2>/dev/null; do sleep 0.05; done"),
            0);
  ASSERT_EQ(std::system("printf %s \"$VARLO_TEST_KEYRING_PW\" | "
                        "gnome-keyring-daemon --unlock --components=secrets >/dev/null"),
            0);
  auto read = read_shared_record(config);
  ASSERT_TRUE(std::holds_alternative<SharedRecord>(read))
      << (std::holds_alternative<VaultError>(read) ? std::get<VaultError>(read).text : "none");
  EXPECT_EQ(std::get<SharedRecord>(read), r);
  EXPECT_TRUE(vault_write(config, r.to_json()));
}

}  // namespace
}  // namespace varlo::signin
