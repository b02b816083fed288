#include "shared-signin/src/dir/dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <climits>

#include "shared-signin/tests/test_support.h"

namespace varlo::signin {
namespace {

using testing::EnvOverride;
using testing::TempDir;
using testing::write_file;

TEST(SharedDir, NamesTheDirectoryByTheHashOfHome) {
  struct Case {
    std::optional<std::string> home;
    const char* name;
  } cases[] = {
      {std::nullopt, "varlo-signin-84222325"}, {"", "varlo-signin-84222325"},
      {"/root", "varlo-signin-d5b83f0a"},      {"/home/user", "varlo-signin-09ba673d"},
      {"/home/\xff", "varlo-signin-84222325"},  // not UTF-8: hashed as no bytes
  };
  for (const auto& c : cases) {
    EnvOverride env;
    env.unset("VARLO_SIGNIN_DIR").set("XDG_RUNTIME_DIR", "/run/user/1000");
    if (c.home) {
      env.set("HOME", *c.home);
    } else {
      env.unset("HOME");
    }
    EXPECT_EQ(shared_dir(), std::string("/run/user/1000/") + c.name) << c.name;
  }
}

TEST(SharedDir, BaseDirectory) {
  struct Case {
    std::optional<std::string> signin_dir, xdg, tmpdir;
    std::string expected;
  } cases[] = {
      {"/custom/dir", "/run/x", "/t", "/custom/dir"},
      {"relative/dir", "/run/x", "/t", "relative/dir"},
      {"", "/run/x", "/t", "/run/x/varlo-signin-d5b83f0a"},
      {std::nullopt, "/run/x/", "/t", "/run/x/varlo-signin-d5b83f0a"},
      {std::nullopt, "", "/t", "/t/varlo-signin-d5b83f0a"},
      {std::nullopt, std::nullopt, "/t", "/t/varlo-signin-d5b83f0a"},
      {std::nullopt, std::nullopt, std::nullopt, "/tmp/varlo-signin-d5b83f0a"},
      {std::nullopt, std::nullopt, "", "varlo-signin-d5b83f0a"},
  };
  for (const auto& c : cases) {
    EnvOverride env;
    env.set("HOME", "/root");
    auto put = [&env](const char* name, const std::optional<std::string>& v) {
      if (v) {
        env.set(name, *v);
      } else {
        env.unset(name);
      }
    };
    put("VARLO_SIGNIN_DIR", c.signin_dir);
    put("XDG_RUNTIME_DIR", c.xdg);
    put("TMPDIR", c.tmpdir);
    EXPECT_EQ(shared_dir(), c.expected);
  }
}

TEST(NowMs, FollowsTheWallClock) {
  auto wall = [] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  int64_t before = wall();
  int64_t now = now_ms();
  EXPECT_GE(now, before);
  EXPECT_LE(now, wall());
}

class StampTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(::chmod(dir.path().c_str(), 0700), 0); }
  TempDir dir;
};

TEST_F(StampTest, ParsingTable) {
  struct Case {
    std::string text;
    int64_t stamp;
  } cases[] = {
      {" 1735689600123\n", 1735689600123},
      {"+5", 5},
      {"-3", -3},
      {"42", 42},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"\t\r\n 7 \n\n", 7},
      {"\xE2\x80\xA8"
       "8\xE3\x80\x80",
       8},  // Unicode white space is trimmed too
      {"12ab", 0},
      {"", 0},
      {"\n", 0},
      {"+", 0},
      {"-", 0},
      {"+-5", 0},
      {"1 2", 0},
      {"1.5", 0},
      {"9223372036854775808", 0},
      {"-9223372036854775809", 0},
      {"\xff"
       "5",
       0},  // not UTF-8
  };
  for (const auto& c : cases) {
    write_file(dir / "signed-out-at", c.text);
    EXPECT_EQ(read_signed_out_at(dir.path()), c.stamp) << "text: " << c.text;
  }
}

TEST_F(StampTest, MissingFileOrDirectoryReadsZero) {
  EXPECT_EQ(read_signed_out_at(dir.path()), 0);
  EXPECT_EQ(read_signed_out_at(dir / "absent"), 0);
}

TEST_F(StampTest, WriteReplacesTheContent) {
  write_file(dir / "signed-out-at", "123456789012345\n");
  ASSERT_TRUE(write_signed_out_at(dir.path(), -7));
  EXPECT_EQ(testing::read_file(dir / "signed-out-at"), "-7\n");
  EXPECT_EQ(read_signed_out_at(dir.path()), -7);
}

TEST_F(StampTest, AFailedWriteKeepsTheOldStamp) {
  // A stamp that went backwards would hide the next sign-out from every app.
  write_file(dir / "signed-out-at", "1700000000000\n");
  const std::string temp = dir / ("signed-out-at." + std::to_string(::getpid()) + ".new");
  ASSERT_EQ(::mkdir(temp.c_str(), 0700), 0);  // the new stamp's file cannot be made
  EXPECT_FALSE(write_signed_out_at(dir.path(), 1800000000000));
  EXPECT_EQ(read_signed_out_at(dir.path()), 1700000000000);
  ::rmdir(temp.c_str());
}

// The directory may sit in a world-writable folder under a predictable name:
// anything but a private directory of this user is not used.
TEST_F(StampTest, UnsafePlacesAreNotUsed) {
  write_file(dir / "real", "99\n");
  ASSERT_EQ(::symlink((dir / "real").c_str(), (dir / "signed-out-at").c_str()), 0);
  EXPECT_EQ(read_signed_out_at(dir.path()), 0) << "a link in place of the stamp";
  // A write replaces the link itself with a file of its own.
  EXPECT_TRUE(write_signed_out_at(dir.path(), 5));
  EXPECT_EQ(testing::read_file(dir / "real"), "99\n") << "the link's target is untouched";
  EXPECT_EQ(read_signed_out_at(dir.path()), 5);

  TempDir other;
  ASSERT_EQ(::chmod(other.path().c_str(), 0700), 0);
  write_file(other / "signed-out-at", "77\n");
  ASSERT_EQ(::symlink(other.path().c_str(), (dir / "linked").c_str()), 0);
  EXPECT_EQ(read_signed_out_at(dir / "linked"), 0) << "a link in place of the directory";
  EXPECT_EQ(read_signed_out_at(dir / "linked/"), 0) << "a trailing slash does not follow it";
  EXPECT_EQ(read_signed_out_at(other.path()), 77);

  ASSERT_EQ(::chmod(other.path().c_str(), 0755), 0);
  EXPECT_EQ(read_signed_out_at(other.path()), 0) << "a directory open to others";
  if (::geteuid() == 0) {
    ASSERT_EQ(::chmod(other.path().c_str(), 0700), 0);
    ASSERT_EQ(::chown(other.path().c_str(), 65534, 65534), 0);
    EXPECT_EQ(read_signed_out_at(other.path()), 0) << "a directory of another user";
    EXPECT_FALSE(open_private_dir(other.path(), true));
  }
}

// The stamp is written to a new file of its own, never through a link planted
// at the name of that file.
TEST_F(StampTest, WriteNeverGoesThroughAPlantedLink) {
  TempDir outside;
  write_file(outside / "victim", "keep\n");
  const std::string temp = dir / ("signed-out-at." + std::to_string(::getpid()) + ".new");
  ASSERT_EQ(::link((outside / "victim").c_str(), temp.c_str()), 0);
  ASSERT_TRUE(write_signed_out_at(dir.path(), 42));
  EXPECT_EQ(testing::read_file(outside / "victim"), "keep\n");
  EXPECT_EQ(read_signed_out_at(dir.path()), 42);

  ASSERT_EQ(::symlink((outside / "victim").c_str(), temp.c_str()), 0);
  ASSERT_TRUE(write_signed_out_at(dir.path(), 43));
  EXPECT_EQ(testing::read_file(outside / "victim"), "keep\n");
  EXPECT_EQ(read_signed_out_at(dir.path()), 43);
}

TEST(MakeDirs, MakesParentsAndReportsTheOsError) {
  TempDir dir;
  EXPECT_TRUE(make_dirs(dir / "a/b/c"));
  EXPECT_TRUE(make_dirs(dir / "a/b/c"));
  struct stat st {};
  EXPECT_EQ(::stat((dir / "a/b/c").c_str(), &st), 0);
  write_file(dir / "file", "x");
  auto made = make_dirs(dir / "file/sub");
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error(), "Not a directory (os error 20)");
}

}  // namespace
}  // namespace varlo::signin
