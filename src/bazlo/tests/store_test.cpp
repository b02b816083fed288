// Store installation, the installed-apps listing and the launch, against real
// files in a private home and a recording stand-in for "pkexec" first on PATH.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/os/files.h"
#include "platform/os/process.h"
#include "src/bazlo/download_slot.h"
#include "src/bazlo/installed_apps.h"
#include "src/bazlo/store_install.h"

namespace varlo::bazlo {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_file(const fs::path& p, const std::string& bytes, mode_t mode = 0644) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
  fs::permissions(p, static_cast<fs::perms>(mode));
}

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// Named without the platform's name, which the launch test looks for.
std::string make_temp_dir(const std::string& tag) {
  std::string tmpl = (fs::temp_directory_path() / ("store-" + tag + "-XXXXXX")).string();
  EXPECT_NE(::mkdtemp(tmpl.data()), nullptr);
  return tmpl;
}

// One test's world: a private home, a private download folder like the store
// slot's, and "pkexec" first on PATH.
class Store : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    tools_ = make_temp_dir("tools");
    fs::create_symlink(fs::path(VARLO_SOURCE_DIR) / "tests/e2e/fixtures/pkexec_standin.sh",
                       fs::path(tools_) / "pkexec");
    // A real Debian package of a few bytes.
    const fs::path root = fs::path(tools_) / "pkg";
    fs::create_directories(root / "DEBIAN");
    write_file(root / "DEBIAN/control",
               "Package: varlo-store-test\nVersion: 1.0\nArchitecture: all\n"
               "Maintainer: Varlo Tests <tests@varlo.example>\nDescription: a test package\n");
    deb_ = fs::path(tools_) / "test.deb";
    auto built =
        os::run_process({"dpkg-deb", "--root-owner-group", "--build", root.string(), deb_.string()},
                        {.discard_output = true});
    ASSERT_TRUE(built && *built == 0);
    path_ = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
  }
  static void TearDownTestSuite() { fs::remove_all(tools_); }

  void SetUp() override {
    home_ = make_temp_dir("home");
    downloads_ = make_temp_dir("dl");
    log_ = fs::path(home_) / "pkexec.log";
    setenv("HOME", home_.c_str(), 1);
    setenv("PATH", (tools_ + ":" + path_).c_str(), 1);
    setenv("VARLO_PKEXEC_LOG", log_.c_str(), 1);
    unsetenv("VARLO_PKEXEC_EXIT");
  }
  void TearDown() override {
    fs::remove_all(home_);
    fs::remove_all(downloads_);
    setenv("PATH", path_.c_str(), 1);
  }

  // A finished download in the folder, as the slot holds it.
  fs::path download(const std::string& name, const std::string& bytes, mode_t mode = 0644) {
    fs::path p = fs::path(downloads_) / name;
    write_file(p, bytes, mode);
    return p;
  }
  fs::path deb_download(const std::string& name) {
    fs::path p = fs::path(downloads_) / name;
    fs::copy_file(deb_, p);
    return p;
  }

  // Each pkexec run: its arguments and what dpkg-deb said of the package.
  std::vector<std::pair<std::vector<std::string>, std::string>> pkexec_runs() const {
    std::vector<std::pair<std::vector<std::string>, std::string>> runs;
    std::string log = read_file(log_);
    size_t at = 0;
    while (at < log.size()) {
      std::vector<std::string> args;
      size_t nl = log.find('\n', at);
      std::string record = log.substr(at, nl - at);
      size_t p = 0;
      for (size_t z = record.find('\0'); z != std::string::npos; z = record.find('\0', p)) {
        args.push_back(record.substr(p, z - p));
        p = z + 1;
      }
      runs.emplace_back(args, record.substr(p));
      at = nl + 1;
    }
    return runs;
  }

  fs::path apps() const { return fs::path(home_) / "Applications"; }

  static std::string tools_;
  static fs::path deb_;
  static std::string path_;
  std::string home_, downloads_;
  fs::path log_;
};
std::string Store::tools_;
fs::path Store::deb_;
std::string Store::path_;

TEST_F(Store, TheKindComesFromTheNameOrTheKindText) {
  struct Case {
    const char* name;
    const char* kind;
    const char* installed_as;  // "appimage", "deb", or nullptr for refused
  };
  const Case cases[] = {
      {"tool.AppImage", "", "appimage"},
      {"tool.APPIMAGE", "deb", "appimage"},
      {"tool.bin.deb", "AppImage", "appimage"},
      {"tool.deb", "APPIMAGE", "appimage"},
      {"tool.deb", "appimagex", "deb"},
      {"tool.deb", "", "deb"},
      {"tool.DEB", "", "deb"},
      {"setup.exe", "", nullptr},
      {"setup.msi", "deb", nullptr},
      {"setup.exe", " appimage", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " / " + c.kind);
    fs::path p = std::string(c.installed_as ? c.installed_as : "") == "deb"
                     ? deb_download(c.name)
                     : download(c.name, "bytes of " + std::string(c.name));
    fs::remove(log_);
    auto r = install_store_package(p.string(), c.kind);
    if (!c.installed_as) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), "unknown package kind");
      EXPECT_TRUE(fs::exists(p)) << "the refused download stays";
      EXPECT_FALSE(fs::exists(log_));
      continue;
    }
    ASSERT_TRUE(r) << r.error();
    EXPECT_FALSE(fs::exists(p)) << "the download is gone";
    if (std::string(c.installed_as) == "deb") {
      EXPECT_EQ(r->dump(), R"({"exit":0})");
      ASSERT_EQ(pkexec_runs().size(), 1u);
    } else {
      const fs::path dest = apps() / c.name;
      EXPECT_EQ(r->dump(), json({{"exit", 0}, {"path", dest.string()}}).dump());
      EXPECT_EQ(read_file(dest), "bytes of " + std::string(c.name));
      EXPECT_FALSE(fs::exists(log_));
    }
  }
}

TEST_F(Store, AnAppImageIsCopiedWithMode0755OverAnEarlierOne) {
  fs::create_directories(apps());
  write_file(apps() / "tool.AppImage", std::string(100000, 'o'), 0600);
  fs::path p = download("tool.AppImage", "new program", 0600);
  auto r = install_store_package(p.string(), "");
  ASSERT_TRUE(r) << r.error();
  const std::string dest = (apps() / "tool.AppImage").string();
  EXPECT_EQ(r->dump(), R"({"exit":0,"path":")" + dest + R"("})");
  EXPECT_EQ(read_file(dest), "new program");
  EXPECT_EQ(mode_of(dest), 0755u);
  EXPECT_FALSE(fs::exists(p));
}

TEST_F(Store, WithoutHomeAnAppImageIsRefusedAndKept) {
  fs::path p = download("tool.AppImage", "x");
  unsetenv("HOME");
  auto r = install_store_package(p.string(), "");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "no home");
  EXPECT_TRUE(fs::exists(p));
}

TEST_F(Store, AnAppImageThatCannotBeCopiedStays) {
  // "Applications" is a file here, so the folder cannot be made.
  write_file(apps(), "not a folder");
  fs::path p = download("tool.AppImage", "x");
  auto r = install_store_package(p.string(), "");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("(os error "), std::string::npos) << r.error();
  EXPECT_TRUE(fs::exists(p));
}

TEST_F(Store, ADebianPackageGoesToThePackageManagerAndItsExitIsPassedOn) {
  struct Case {
    const char* exit;
    const char* answer;
  };
  for (const Case& c : {Case{"0", R"({"exit":0})"}, Case{"100", R"({"exit":100})"},
                        Case{"signal", R"({"exit":-1})"}}) {
    SCOPED_TRACE(c.exit);
    fs::remove(log_);
    setenv("VARLO_PKEXEC_EXIT", c.exit, 1);
    fs::path p = deb_download("Pkg One.deb");
    auto r = install_store_package(p.string(), "");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->dump(), c.answer);
    auto runs = pkexec_runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].first, (std::vector<std::string>{"apt-get", "install", "-y", p.string()}));
    EXPECT_EQ(runs[0].second, "deb:ok");
    EXPECT_FALSE(fs::exists(p)) << "gone whatever the exit";
  }
}

TEST_F(Store, WithoutPkexecTheStartFailsAndThePackageStays) {
  setenv("PATH", "/nonexistent", 1);
  fs::path p = deb_download("tool.deb");
  auto r = install_store_package(p.string(), "");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "No such file or directory (os error 2)");
  EXPECT_TRUE(fs::exists(p));
}

TEST_F(Store, APackageOutsideAPrivateFolderNeverReachesPkexec) {
  // A folder others can write to, and a link in place of the package.
  fs::permissions(downloads_, static_cast<fs::perms>(0777));
  fs::path open_folder = deb_download("tool.deb");
  auto r = install_store_package(open_folder.string(), "");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "the download folder " + downloads_ + " is open to other users");
  fs::permissions(downloads_, static_cast<fs::perms>(0700));

  fs::path link = fs::path(downloads_) / "link.deb";
  fs::create_symlink(deb_, link);
  r = install_store_package(link.string(), "");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Too many levels of symbolic links (os error 40)");
  EXPECT_FALSE(fs::exists(log_));
}

TEST_F(Store, TheSlotIsEmptiedAndAnIncompleteDownloadDeleted) {
  StoreSlot slot;
  auto install = [&](const std::string& name, const std::string& bytes, uint64_t total,
                     uint64_t written) {
    fs::path p = download(name, bytes);
    slot.current = Download{p.string(), total, written};
    auto r = install_from_slot(slot, "");
    EXPECT_FALSE(slot.current.has_value());
    return std::make_pair(r, fs::exists(p));
  };
  struct Case {
    const char* what;
    std::string bytes;
    uint64_t total, written;
  };
  for (const Case& c : {Case{"empty file", "", 0, 0}, Case{"size against written", "abc", 0, 4},
                        Case{"total against written", "abc", 5, 3}}) {
    SCOPED_TRACE(c.what);
    auto [r, kept] = install("tool.AppImage", c.bytes, c.total, c.written);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "incomplete download");
    EXPECT_FALSE(kept);
  }
  // A missing file is incomplete too.
  slot.current = Download{(fs::path(downloads_) / "gone.AppImage").string(), 0, 3};
  auto gone = install_from_slot(slot, "");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), "incomplete download");

  auto [ok, kept] = install("tool.AppImage", "abc", 3, 3);
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_FALSE(kept);
  auto again = install_from_slot(slot, "");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "no download in progress");

  // An unknown kind empties the slot and leaves the file.
  auto [exe, exe_kept] = install("setup.exe", "abc", 0, 3);
  ASSERT_FALSE(exe);
  EXPECT_EQ(exe.error(), "unknown package kind");
  EXPECT_TRUE(exe_kept);

  slot.poisoned = true;
  slot.current = Download{"x", 0, 0};
  auto poisoned = install_from_slot(slot, "");
  ASSERT_FALSE(poisoned);
  EXPECT_EQ(poisoned.error(), "state poisoned");
}

TEST_F(Store, TheListingNamesVersionsAndKeysInTheFoldersOrder) {
  EXPECT_EQ(list_installed_appimages(), json::array()) << "no Applications folder";
  fs::create_directories(apps());
  struct Entry {
    std::string file, name, version;
  };
  const std::vector<Entry> listed = {
      {"Varlo-Chat-2.4.1-x86_64.AppImage", "Varlo-Chat-2.4.1-x86_64", "2.4.1"},
      {"tool-x86_64.AppImage", "tool-x86_64", "64"},
      {"tool.AppImage", "tool", ""},
      {"app1.2.AppImage", "app1.2", "1.2"},
      {"tool.appimage", "tool.appimage", ""},
      {"x.AppImage.AppImage", "x", ""},
      {"v3..1.AppImage", "v3..1", "3..1"},
      {"folder.AppImage", "folder", ""},
      {"link.APPIMAGE", "link.APPIMAGE", ""},
      {"bad\xFFname.AppImage", "bad\xEF\xBF\xBDname", ""},
  };
  for (const Entry& e : listed) {
    if (e.file == "folder.AppImage") {
      fs::create_directory(apps() / e.file);
    } else if (e.file == "link.APPIMAGE") {
      fs::create_symlink("/nonexistent", apps() / e.file);
    } else {
      write_file(apps() / e.file, "x");
    }
  }
  write_file(apps() / "notes.txt", "x");
  write_file(apps() / "AppImage", "x");

  auto order = os::list_dir(apps().string());
  ASSERT_TRUE(order);
  std::vector<json> expected;
  for (const std::string& file : order->names) {
    for (const Entry& e : listed) {
      if (e.file != file) continue;
      const std::string key = e.file == listed.back().file ? "bad\xEF\xBF\xBDname.AppImage" : file;
      expected.push_back({{"key", key},
                          {"location", apps().string() + "/" + key},
                          {"name", e.name},
                          {"version", e.version}});
    }
  }
  const json apps_listed = list_installed_appimages();
  EXPECT_EQ(apps_listed, json(expected));
  ASSERT_EQ(apps_listed.size(), listed.size());
  EXPECT_EQ(apps_listed[0].begin().key(), "key") << "members in key order";

  unsetenv("HOME");
  EXPECT_EQ(list_installed_appimages(), json::array());
}

TEST_F(Store, ALaunchNeedsThePlatformsNameAndAnExistingFile) {
  const fs::path folder = fs::path(home_) / "VARLO";
  fs::create_directories(folder);
  const fs::path plain = fs::path(home_) / "Other.AppImage";
  write_file(plain, "#!/bin/sh\n", 0755);
  const fs::path not_exec = folder / "tool";
  write_file(not_exec, "#!/bin/sh\n", 0644);
  const fs::path persian = fs::path(home_) / "\xD9\x88\xD8\xA7\xD8\xB1\xD9\x84\xD9\x88.AppImage";
  struct Case {
    std::string path;
    std::string error;
  };
  const Case cases[] = {
      {plain.string(), "not a Varlo program"},
      {"\"" + plain.string() + "\"", "not a Varlo program"},
      {(fs::path(home_) / "Varlo-Missing.AppImage").string(), "not installed"},
      {"\"\"" + (folder / "missing").string() + "\"", "not installed"},
      {persian.string(), "not installed"},
      {not_exec.string(), "Permission denied (os error 13)"},
      {"", "not a Varlo program"},
  };
  for (const Case& c : cases) {
    auto r = launch_store_app(c.path);
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error(), c.error) << c.path;
  }
}

TEST_F(Store, ALaunchedProgramStartsWithoutArgumentsAndIsNotWaitedFor) {
  const fs::path dir = apps();
  fs::create_directories(dir);
  const fs::path prog = dir / "Varlo-Chat.AppImage";
  const fs::path seen = fs::path(home_) / "seen";
  const fs::path go = fs::path(home_) / "go";
  write_file(prog,
             "#!/bin/sh\necho \"$#\" >\"$HOME/seen.part\"\nmv \"$HOME/seen.part\" \"$HOME/seen\"\n"
             "while [ ! -e \"$HOME/go\" ]; do sleep 0.05; done\necho done >\"$HOME/ended\"\n",
             0755);
  // The quotes a desktop file might carry around the path are dropped.
  auto r = launch_store_app("\"" + prog.string() + "\"");
  ASSERT_TRUE(r) << r.error();
  // The launch has answered while the program still waits for "go".
  for (int i = 0; i < 400 && !fs::exists(seen); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(read_file(seen), "0\n");
  EXPECT_FALSE(fs::exists(fs::path(home_) / "ended"));
  write_file(go, "");
  for (int i = 0; i < 400 && !fs::exists(fs::path(home_) / "ended"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(fs::exists(fs::path(home_) / "ended"));
}

}  // namespace
}  // namespace varlo::bazlo
