// Private folders in shared places: what is refused, with which text, and that
// files inside are opened without following a link.
#include "platform/os/private_dir.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include "platform/os/testing/temp_dir.h"

namespace varlo::os {
namespace {

using os::testing::TempDir;

// Uses lstat, so a link reports its own bits and not its target's. A failed call gives 0, which
// matches none of the modes expected below.
mode_t mode_of(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

TEST(PrivateDir, RefusesWhatIsNotAFolderOfThisUserAndNamesIt) {
  TempDir t;
  ASSERT_TRUE(make_dirs(t / "ours"));
  ASSERT_EQ(::chmod((t / "ours").c_str(), 0777), 0);
  ASSERT_TRUE(make_dirs(t / "theirs"));
  ASSERT_EQ(::chmod((t / "theirs").c_str(), 0700), 0);
  ASSERT_EQ(::symlink((t / "ours").c_str(), (t / "link").c_str()), 0);
  {
    std::FILE* f = std::fopen((t / "file").c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
  }

  // With false the loose mode is only reported; with true, as in the next call, it is changed to
  // 0700. The refusal has to be checked first, since that call leaves nothing to refuse.
  EXPECT_EQ(open_private_dir(t / "ours", false, "the folder").error(),
            "the folder " + (t / "ours") + " is open to other users");
  EXPECT_TRUE(open_private_dir(t / "ours/", true, "the folder"));
  EXPECT_EQ(mode_of(t / "ours"), 0700u) << "tightened";

  EXPECT_EQ(open_private_dir(t / "link", true, "the folder").error(),
            "the folder " + (t / "link") + " is not a directory of its own");
  // A path ending in a slash normally resolves through the link to the folder behind it. The error
  // also names the path without the slash.
  EXPECT_EQ(open_private_dir(t / "link/", true, "the folder").error(),
            "the folder " + (t / "link") + " is not a directory of its own")
      << "a trailing slash does not follow the link";
  EXPECT_EQ(open_private_dir(t / "file", true, "the folder").error(),
            "the folder " + (t / "file") + " is not a directory of its own");
  EXPECT_EQ(open_private_dir(t / "missing", true, "the folder").error(),
            "No such file or directory (os error 2)");
  // Giving a folder to another user takes root, so other users skip this part. The folder already
  // has mode 0700, which leaves the owner as the reason for the refusal.
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown((t / "theirs").c_str(), 65534, 65534), 0);
    EXPECT_EQ(open_private_dir(t / "theirs", true, "the folder").error(),
              "the folder " + (t / "theirs") + " belongs to another user");
    EXPECT_EQ(mode_of(t / "theirs"), 0700u);
  }
}

TEST(PrivateDir, OpensFilesInsideWithoutFollowingALink) {
  TempDir t;
  ASSERT_TRUE(make_dirs(t / "d"));
  auto dir = open_private_dir(t / "d", true, "the folder");
  ASSERT_TRUE(dir) << dir.error();
  auto made = open_in_dir(*dir, "a.deb", O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(mode_of(t / "d/a.deb"), 0600u);

  // The link leads to a file in the same folder that was just opened under its own name, so being
  // a link is what gets b.deb refused.
  ASSERT_EQ(::symlink((t / "d/a.deb").c_str(), (t / "d/b.deb").c_str()), 0);
  EXPECT_EQ(open_in_dir(*dir, "b.deb", O_WRONLY | O_APPEND).error(),
            "Too many levels of symbolic links (os error 40)");
  // Without O_CREAT a missing name stays an error.
  EXPECT_EQ(open_in_dir(*dir, "c.deb", O_WRONLY | O_APPEND).error(),
            "No such file or directory (os error 2)");
  // None of these exist, so a plain lookup would fail with "No such file or directory". The other
  // error shows that the name itself is refused.
  for (const char* bad : {"", "../x", "a/b"}) {
    EXPECT_EQ(open_in_dir(*dir, bad, O_RDONLY).error(), "Invalid argument (os error 22)") << bad;
  }
}

}  // namespace
}  // namespace varlo::os
