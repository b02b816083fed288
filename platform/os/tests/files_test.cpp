// The file helpers against a real temporary folder.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/os/files.h"
#include "platform/os/process.h"

namespace varlo::os {
namespace {

namespace fs = std::filesystem;

// Gives each test a fresh folder of its own. at() and write() take names inside it, while read()
// and perms() take whole paths.
class Files : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "os-files-XXXXXX").string();
    // mkdtemp fills in the X's of tmpl in place, so dir_ is set from it only after the call has
    // succeeded.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string at(const std::string& name) const { return (dir_ / name).string(); }
  void write(const std::string& name, const std::string& bytes, mode_t mode) {
    // The stream is a temporary and closes at the end of this statement, so the bytes are in the
    // file before chmod. Setting the mode last also gives exactly the bits asked for, whatever the
    // umask.
    std::ofstream(at(name), std::ios::binary) << bytes;
    ASSERT_EQ(::chmod(at(name).c_str(), mode), 0);
  }
  static std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  static mode_t perms(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    // The mask keeps the setuid, setgid and sticky bits along with the permissions, and drops the
    // file type.
    return st.st_mode & 07777;
  }
  fs::path dir_;
};

TEST_F(Files, ACopyTakesTheBytesAndThePermissionBits) {
  // The odd 17 bytes make the size no multiple of a round block, so a copy made in blocks has to
  // get a short last one right.
  const std::string big(3 * 1024 * 1024 + 17, 'b');
  write("src", big, 0741);
  // Without truncation, the 5242880 old bytes would leave 2097135 of them behind the 3145745 new
  // ones, and the comparison of contents would fail.
  write("dst", std::string(5 * 1024 * 1024, 'o'), 0600);  // longer, other mode
  auto n = copy_file(at("src"), at("dst"));
  ASSERT_TRUE(n) << n.error();
  EXPECT_EQ(*n, big.size());
  EXPECT_EQ(read(at("dst")), big);
  EXPECT_EQ(perms(at("dst")), 0741u);

  // Through a link to a regular file; a new file despite the umask.
  fs::create_symlink(at("src"), at("link"));
  // Under this umask a file created with mode 0741 would end up as 0700, so the copy has to set
  // the bits itself. The umask belongs to the whole process and is put back before an assertion
  // can leave the test.
  const mode_t old = ::umask(077);
  auto linked = copy_file(at("link"), at("new"));
  ::umask(old);
  ASSERT_TRUE(linked) << linked.error();
  EXPECT_EQ(perms(at("new")), 0741u);
  EXPECT_FALSE(fs::is_symlink(at("new")));

  write("empty", "", 0644);
  auto empty = copy_file(at("empty"), at("empty2"));
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, 0u);

  fs::create_directory(at("folder"));
  struct Case {
    std::string from, to, error;
  };
  // The first three sources are refused for what they are; in the last case the source is good but
  // the target's folder is missing. Those three share the target x, which the check after the loop
  // relies on.
  for (const Case& c : {Case{at("missing"), at("x"), "No such file or directory (os error 2)"},
                        Case{at("folder"), at("x"), "Is a directory (os error 21)"},
                        Case{"/dev/null", at("x"), "Invalid argument (os error 22)"},
                        Case{at("src"), at("none/x"), "No such file or directory (os error 2)"}}) {
    auto r = copy_file(c.from, c.to);
    ASSERT_FALSE(r) << c.from;
    EXPECT_EQ(r.error(), c.error) << c.from;
  }
  EXPECT_FALSE(fs::exists(at("x"))) << "nothing made for a refused source";
}

TEST_F(Files, ModesAndMetadata) {
  write("file", "12345", 0600);

  ASSERT_TRUE(set_file_mode(at("file"), 0755));
  EXPECT_EQ(perms(at("file")), 0755u);
  auto meta = file_metadata(at("file"));
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->size, 5u);
  EXPECT_TRUE(meta->is_regular());
  EXPECT_FALSE(set_file_mode(at("missing"), 0755));
  EXPECT_FALSE(file_metadata(at("missing")));
}

TEST_F(Files, AListingHasEveryNameButTheDots) {
  std::set<std::string> made;
  // The last name is not valid UTF-8: names have to come back as raw bytes.
  for (std::string name : {"a", ".hidden", "with space", "bad\xFF"}) {
    write(name, "", 0644);
    made.insert(name);
  }
  fs::create_directory(at("sub"));
  made.insert("sub");
  auto listing = list_dir(dir_.string());
  ASSERT_TRUE(listing);
  EXPECT_TRUE(listing->complete);
  EXPECT_EQ(std::set<std::string>(listing->names.begin(), listing->names.end()), made);
  // The set comparison would hide a name listed twice; the count does not.
  EXPECT_EQ(listing->names.size(), made.size());
  auto cut = list_dir(dir_.string(), 3);
  ASSERT_TRUE(cut);
  EXPECT_FALSE(cut->complete);
  EXPECT_EQ(cut->names.size(), 3u);
  // Five entries with a limit of five: reaching the limit is not a cut, only leaving a name out
  // is.
  auto exact = list_dir(dir_.string(), made.size());
  EXPECT_TRUE(exact->complete);
  EXPECT_EQ(list_dir(at("missing")).error(), "No such file or directory (os error 2)");
  EXPECT_FALSE(list_dir(at("a")));
}

TEST(Process, AWaitedChildEndsWithItsCodeOrSignal) {
  struct Case {
    std::vector<std::string> argv;
    ExitStatus status;
  };
  // In the shell, $$ is its own process id, so the child kills itself. SIGKILL then shows as
  // signal 9 with the code left at 0.
  for (const Case& c :
       {Case{{"sh", "-c", "exit 0"}, {0, 0, true}}, Case{{"sh", "-c", "exit 100"}, {100, 0, true}},
        Case{{"sh", "-c", "kill -KILL $$"}, {0, 9, false}}}) {
    auto r = run_process_status(c.argv);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->exited, c.status.exited) << c.argv[2];
    EXPECT_EQ(r->code, c.status.code) << c.argv[2];
    EXPECT_EQ(r->signal, c.status.signal) << c.argv[2];
  }
  EXPECT_EQ(*run_process({"sh", "-c", "kill -TERM $$"}), -1);
  // A program that cannot be started is an error from posix_spawnp, not a child that ended with
  // some exit code.
  EXPECT_EQ(run_process_status({"/nonexistent/program"}).error(),
            "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace varlo::os
