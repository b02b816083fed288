// The update's progress numbers and payload, and which program starts which
// downloaded installer.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "src/main/update_install.h"

namespace varlo::app {
namespace {

TEST(UpdateProgress, PercentRoundsHalfAwayAndStopsAtAHundred) {
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  struct Case {
    uint64_t written, total;
    int32_t percent;
  };
  for (const Case& c : {
           Case{1, 8, 13},
           Case{3, 8, 38},
           Case{1, 3, 33},
           Case{2, 3, 67},
           Case{1, 200, 1},
           Case{1, 1000, 0},
           Case{199, 200, 100},
           Case{5, 4, 100},
           Case{0, 5, 0},
           Case{0, 0, -1},
           Case{7, 0, -1},
           Case{kMax, 0, -1},
           Case{kMax, 1, 100},
           Case{1, kMax, 0},
           Case{kMax, kMax, 100},
       }) {
    EXPECT_EQ(update_percent(c.written, c.total), c.percent) << c.written << "/" << c.total;
  }
}

TEST(UpdateProgress, PayloadKeepsItsMemberOrder) {
  EXPECT_EQ(progress_payload(update_progress(1048576, 4194304)).dump(),
            R"({"received":1048576,"total":4194304,"percent":25})");
  EXPECT_EQ(progress_payload(update_progress(3, 0)).dump(),
            R"({"received":3,"total":0,"percent":-1})");
}

TEST(UpdateInstaller, TheNameChoosesTheProgram) {
  using V = std::vector<std::string>;
  struct Case {
    std::string path;
    V argv;
  };
  for (const Case& c : {
           Case{"/tmp/varlo-update/Setup.EXE",
                {"/tmp/varlo-update/Setup.EXE", "/S", "/UPDATE", "/R"}},
           Case{"/tmp/varlo-update/a.msi", {"/tmp/varlo-update/a.msi", "/S", "/UPDATE", "/R"}},
           Case{"/tmp/varlo-update/app.AppImage", {"/tmp/varlo-update/app.AppImage"}},
           Case{"/tmp/varlo-update/pkg.deb", {"xdg-open", "/tmp/varlo-update/pkg.deb"}},
           Case{"/tmp/x.exe/pkg.deb", {"xdg-open", "/tmp/x.exe/pkg.deb"}},  // the last component
           Case{"/tmp/x/", {"xdg-open", "/tmp/x/"}},
           Case{"/t\xff/a.appimage", {"/t\xff/a.appimage"}},
       }) {
    EXPECT_EQ(installer_argv(c.path), c.argv) << c.path;
  }
}

}  // namespace
}  // namespace varlo::app
