// The window commands' own rules: size bounds, extra-window labels, the panel
// address test and the page script of an extra window. The test edition's panel
// is https://app.varlo.test/app/wendrel?standalone=1&sv=1.0.0.11.
#include "src/main/window_commands.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>

#include "src/main/bridge_script.h"

namespace varlo::app {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(ClampSize, DefaultsAndBoundsOfTheSizeOp) {
  struct Case {
    std::optional<double> given;
    double want;
  };
  for (const Case& c : {Case{std::nullopt, 1280}, Case{100, 320}, Case{0, 320}, Case{-5, 320},
                        Case{320, 320}, Case{1000.5, 1000.5}, Case{7680, 7680}, Case{10000, 7680},
                        Case{kInf, 7680}, Case{-kInf, 320}}) {
    EXPECT_EQ(clamp_size(c.given, 1280, 320, 7680), c.want) << c.given.value_or(-1);
  }
  EXPECT_EQ(clamp_size(std::nullopt, 800, 240, 4320), 800);
  EXPECT_EQ(clamp_size(100, 800, 240, 4320), 240);
  EXPECT_EQ(clamp_size(5000, 800, 240, 4320), 4320);
  // New extra windows have larger lower bounds.
  EXPECT_EQ(clamp_size(100, 1280, 480, 7680), 480);
  EXPECT_EQ(clamp_size(100, 800, 360, 4320), 360);
}

TEST(ClampSize, NotANumberBecomesTheLowerBound) {
  // JSON cannot carry one, but the bound must hold for any double.
  EXPECT_EQ(clamp_size(kNaN, 1280, 320, 7680), 320);
}

TEST(SanitizeWindowLabel, KeepsLettersDigitsHyphensUnderscores) {
  struct Case {
    std::optional<std::string> given;
    std::string want;
  };
  const std::string sixty = std::string(30, 'a') + std::string(30, 'Z');
  for (const Case& c : {
           Case{"My Game #1!", "MyGame1"},
           Case{"varlo-battle-7", "varlo-battle-7"},
           Case{"private_x", "private_x"},
           Case{sixty, sixty.substr(0, 48)},
           Case{std::string(48, 'q'), std::string(48, 'q')},
           Case{"", "varlo-game"},
           Case{"!!! ### ...", "varlo-game"},
           Case{"وارلو", "varlo-game"},
           Case{std::nullopt, "varlo-game"},
           Case{"main", "main"},
           // Non-ASCII letters and digits are dropped, not folded.
           Case{"Ünïcode-1", "ncode-1"},
           Case{"٣game", "game"},
           // Path and markup characters never reach the label.
           Case{"../../etc/passwd", "etcpasswd"},
           Case{"a b\tc\nd\x01", "abcd"},
           Case{std::string("x\0y", 3), "xy"},
       }) {
    EXPECT_EQ(sanitize_window_label(c.given), c.want) << c.given.value_or("(none)");
  }
}

TEST(SanitizeWindowLabel, CountsKeptCharactersOnly) {
  // 47 kept characters, then punctuation, then more: 48 are kept in all.
  std::string given = std::string(47, 'k') + "!!!@@@" + "xyz";
  EXPECT_EQ(sanitize_window_label(given), std::string(47, 'k') + "x");
}

const AddressTexts kTexts{"T: no panel", "T: bad", "T: foreign"};

TEST(CheckPanelAddress, HttpsOnThePanelHostPassesSerialised) {
  struct Case {
    const char* given;
    const char* want;
  };
  for (const Case& c : {
           Case{"https://app.varlo.test/app/wendrel/x", "https://app.varlo.test/app/wendrel/x"},
           Case{"HTTPS://APP.VARLO.TEST/Path?Q=1#F", "https://app.varlo.test/Path?Q=1#F"},
           Case{"https://app.varlo.test:443/a", "https://app.varlo.test/a"},
           Case{"https://app.varlo.test:8443/a", "https://app.varlo.test:8443/a"},
           Case{"https://app.varlo.test", "https://app.varlo.test/"},
           Case{"https://user:pw@app.varlo.test/a", "https://user:pw@app.varlo.test/a"},
           Case{"https://foreign.test@app.varlo.test/a", "https://foreign.test@app.varlo.test/a"},
           Case{"  https://app.varlo.test/a  ", "https://app.varlo.test/a"},
           Case{"https://app.varlo.test/a b", "https://app.varlo.test/a%20b"},
       }) {
    auto r = check_panel_address(c.given, kTexts);
    ASSERT_TRUE(r) << c.given << ": " << r.error();
    EXPECT_EQ(r.value(), c.want) << c.given;
  }
}

TEST(CheckPanelAddress, EverythingElseIsRefusedWithItsText) {
  struct Case {
    const char* given;
    const char* want;
  };
  for (const Case& c : {
           Case{"http://app.varlo.test/a", "T: foreign"},
           Case{"wss://app.varlo.test/a", "T: foreign"},
           Case{"https://sibling.varlo.test/a", "T: foreign"},
           Case{"https://varlo.test/a", "T: foreign"},
           Case{"https://sub.app.varlo.test/a", "T: foreign"},
           Case{"https://app.varlo.test.foreign.test/a", "T: foreign"},
           Case{"https://app.varlo.test@foreign.test/a", "T: foreign"},
           Case{"https://app.varlo.test./a", "T: foreign"},
           Case{"javascript:alert(1)", "T: foreign"},
           Case{"data:text/html,x", "T: foreign"},
           Case{"file:///etc/passwd", "T: foreign"},
           Case{"varlo-app://localhost/index.html", "T: foreign"},
           Case{"/app/wendrel", "T: bad"},
           Case{"app.varlo.test/app", "T: bad"},
           Case{"", "T: bad"},
           Case{"https://", "T: bad"},
           Case{"https://app.varlo.test:99999/", "T: bad"},
       }) {
    auto r = check_panel_address(c.given, kTexts);
    ASSERT_FALSE(r) << c.given << " passed as " << r.value();
    EXPECT_EQ(r.error(), c.want) << c.given;
  }
}

TEST(ExtraWindowScript, IsThePanelAddressThenTheShellsPageScript) {
  EXPECT_EQ(extra_window_script(),
            "window.__VL_PANEL_URL=\"https://app.varlo.test/app/wendrel?standalone=1&sv=1.0.0.11\";"
            "\n" +
                std::string(desktop_bridge_script()));
}

}  // namespace
}  // namespace varlo::app
