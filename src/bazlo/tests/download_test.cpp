// Download names, the chunk decoder and the slot operations on real folders.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/os/testing/temp_dir.h"
#include "src/bazlo/base64.h"
#include "src/bazlo/download_commands.h"
#include "src/bazlo/download_slot.h"
#include "src/bazlo/installer_name.h"

namespace varlo::bazlo {
namespace {

using os::testing::TempDir;

std::optional<std::string> read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return std::nullopt;
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

std::string error_of(const Result<std::string>& r) { return r ? "(ok) " + *r : r.error(); }

TEST(CheckInstallerName, CleansTheLastComponentAndKnowsFourKinds) {
  const std::string deb128 = std::string(124, 'a') + ".deb";
  struct Case {
    std::string in, out;
  };
  for (const Case& c : {
           Case{"../dl/My App (1).AppImage", "(ok) MyApp1.AppImage"},
           Case{"C:\\Users\\me\\Downloads\\Setup.EXE", "(ok) Setup.EXE"},
           Case{"...setup.msi...", "(ok) setup.msi"}, Case{"tool.tar.deb", "(ok) tool.tar.deb"},
           Case{"dir\\sub/x.exe", "(ok) x.exe"}, Case{"a-b_c.d.DeB", "(ok) a-b_c.d.DeB"},
           Case{"a/b/", "bad installer name"}, Case{"C:\\x\\", "bad installer name"},
           Case{"...", "bad installer name"}, Case{"", "bad installer name"},
           Case{"(!)", "bad installer name"}, Case{"archive.zip", "unsupported installer kind"},
           Case{"app.exe.zip", "unsupported installer kind"},
           Case{"exe", "unsupported installer kind"},
           Case{"نصب.deb", "unsupported installer kind"},  // ".deb", then "deb"
           Case{deb128, "(ok) " + deb128}, Case{"x" + deb128, "bad installer name"},
           Case{"  " + deb128 + " ", "(ok) " + deb128},  // dropped bytes do not count
       }) {
    EXPECT_EQ(error_of(check_installer_name(c.in)), c.out) << c.in;
  }
}

// The decoder as the bit-by-bit description has it: a 16-bit accumulator and a
// count of pending bits.
std::optional<std::string> reference_decode(const std::string& text) {
  std::string out;
  uint16_t acc = 0;
  int n = 0;
  for (unsigned char c : text) {
    int v;
    if (c == 9 || c == 10 || c == 13 || c == 32) continue;
    if (c >= 'A' && c <= 'Z') {
      v = c - 'A';
    } else if (c >= 'a' && c <= 'z') {
      v = c - 'a' + 26;
    } else if (c >= '0' && c <= '9') {
      v = c - '0' + 52;
    } else if (c == '+') {
      v = 62;
    } else if (c == '/') {
      v = 63;
    } else if (c == '=') {
      break;
    } else {
      return std::nullopt;
    }
    acc = static_cast<uint16_t>(acc * 64 + v);
    if (n < 2) {
      n += 6;
    } else {
      out.push_back(static_cast<char>((acc >> (n - 2)) & 0xFF));
      n -= 2;
    }
  }
  return out;
}

std::string decoded(const std::string& text) {
  auto r = decode_base64(text);
  return r ? *r : "error: " + r.error();
}

TEST(DecodeBase64, ReadsLeniently) {
  struct Case {
    std::string in, out;
  };
  for (const Case& c : {
           Case{"QUJD", "ABC"},
           Case{"QUJD\r\nREVG", "ABCDEF"},
           Case{"QUI=", "AB"},
           Case{"QQ", "A"},
           Case{"Q", ""},
           Case{"QUJD=!!", "ABC"},
           Case{"QU=JD", "A"},
           Case{"", ""},
           Case{"=", ""},
           Case{" Q U\tJ D ", "ABC"},
           Case{"QR", "A"},  // left-over bits dropped whatever their value
           Case{"QUJ-", "error: bad base64"},
           Case{"QUJD\f", "error: bad base64"},
           Case{"QUJD\v", "error: bad base64"},
           Case{"QUJD_", "error: bad base64"},
           Case{"QUJDREVG\xc3\xa9", "error: bad base64"},
           Case{std::string("QU\0JD", 5), "error: bad base64"},
           Case{"QUJDREVGSElK", "ABCDEFHIJ"},  // whole eight-character steps and a tail
           Case{"QUJDREVG\nSElK", "ABCDEFHIJ"},
           Case{"////////++++++++", "\xff\xff\xff\xff\xff\xff\xfb\xef\xbe\xfb\xef\xbe"},
       }) {
    EXPECT_EQ(decoded(c.in), c.out) << testing::PrintToString(c.in);
  }
}

TEST(DecodeBase64, AgreesWithTheBitByBitReadingOnRandomAndHostileTexts) {
  std::mt19937 rng(20261231);
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // Mostly alphabet, with white space, "=", and bytes outside it at random.
  auto random_text = [&](size_t len, int noise_per_mille) {
    std::string s;
    for (size_t i = 0; i < len; ++i) {
      if (static_cast<int>(rng() % 1000) < noise_per_mille) {
        static const char odd[] = {'\t', '\n', '\r',   ' ',    '=', '-', '_', '\v',
                                   '\f', '\0', '\x80', '\xff', '.', '*', '~'};
        s.push_back(odd[rng() % sizeof odd]);
      } else {
        s.push_back(alphabet[rng() % 64]);
      }
    }
    return s;
  };
  std::vector<std::string> texts;
  for (size_t len = 0; len < 80; ++len) {
    for (int noise : {0, 10, 100, 500}) texts.push_back(random_text(len, noise));
  }
  for (int i = 0; i < 300; ++i) texts.push_back(random_text(rng() % 5000, 2));
  // White space only, and a single odd byte at every position of a long text.
  texts.push_back(std::string(100, ' '));
  texts.push_back(std::string(33, '\n') + "QQ");
  const std::string clean = random_text(64, 0);
  for (size_t at = 0; at < clean.size(); ++at) {
    for (char odd : {'=', '\n', '#'}) {
      std::string t = clean;
      t[at] = odd;
      texts.push_back(t);
      texts.push_back(clean.substr(0, at));
    }
  }
  // Every byte value in every position of a short text, and at the edges of
  // the wide steps in a longer one.
  const std::string wide = random_text(100, 0);
  for (int b = 0; b < 256; ++b) {
    for (size_t at = 0; at < 10; ++at) {
      std::string t = "QUJDREVGSE";
      t[at] = static_cast<char>(b);
      texts.push_back(t);
    }
    for (size_t at : {0, 1, 7, 8, 15, 16, 30, 31, 32, 33, 63, 64, 95, 99}) {
      std::string t = wide;
      t[at] = static_cast<char>(b);
      texts.push_back(t);
    }
  }
  for (const std::string& t : texts) {
    auto got = decode_base64(t);
    auto want = reference_decode(t);
    ASSERT_EQ(got.ok(), want.has_value()) << testing::PrintToString(t);
    if (want) {
      ASSERT_EQ(*got, *want) << testing::PrintToString(t);
    }
  }
}

std::string b64(const std::string& bytes) {
  static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    uint32_t v = uint32_t(uint8_t(bytes[i])) << 16 | uint32_t(uint8_t(bytes[i + 1])) << 8 |
                 uint8_t(bytes[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out.push_back(a[(v >> s) & 63]);
  }
  if (bytes.size() - i == 1) {
    uint32_t v = uint32_t(uint8_t(bytes[i])) << 16;
    out += {a[v >> 18], a[(v >> 12) & 63], '=', '='};
  } else if (bytes.size() - i == 2) {
    uint32_t v = uint32_t(uint8_t(bytes[i])) << 16 | uint32_t(uint8_t(bytes[i + 1])) << 8;
    out += {a[v >> 18], a[(v >> 12) & 63], a[(v >> 6) & 63], '='};
  }
  return out;
}

std::string chunk_error(DownloadSlot& slot, const std::string& data) {
  auto r = write_chunk(slot, data);
  return r ? "(ok) " + std::to_string(r->written) : r.error();
}

TEST(DownloadSlot, ChunksLandInTheFileInOrder) {
  TempDir t;
  DownloadSlot slot;
  auto path = begin_download(slot, t / "varlo-bazlo", "../x/pkg.deb", 10);
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(*path, t / "varlo-bazlo/pkg.deb");
  EXPECT_EQ(read_file(*path), "");

  std::string all;
  std::mt19937 rng(7);
  for (size_t len : {5, 0, 1, 2, 3, 100, 3000}) {
    std::string bytes;
    for (size_t i = 0; i < len; ++i) bytes.push_back(static_cast<char>(rng()));
    all += bytes;
    auto w = write_chunk(slot, b64(bytes));
    ASSERT_TRUE(w) << w.error();
    EXPECT_EQ(w->written, all.size());
    EXPECT_EQ(w->total, 10u);
  }
  EXPECT_EQ(read_file(*path), all);
  auto held = peek_download(slot);
  ASSERT_TRUE(held && *held);
  EXPECT_EQ((*held)->written, all.size());

  auto opened = open_download(**held);
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(opened->size, all.size());
}

TEST(DownloadSlot, ErrorsComeInTheirOrderAndLeaveTheSlotAlone) {
  TempDir t;
  DownloadSlot slot;
  EXPECT_EQ(chunk_error(slot, "QUJ-"), "bad base64") << "before the empty slot";
  EXPECT_EQ(chunk_error(slot, ""), "no download in progress");
  EXPECT_EQ(error_of(begin_download(slot, t / "f", "a.zip", {})), "unsupported installer kind");
  EXPECT_EQ(error_of(begin_download(slot, t / "f", "/", {})), "bad installer name");
  EXPECT_FALSE(exists(t / "f")) << "nothing is created for a bad name";

  ASSERT_TRUE(begin_download(slot, t / "f", "a.deb", 0));
  EXPECT_EQ(chunk_error(slot, "QUJD"), "(ok) 3");
  EXPECT_EQ(chunk_error(slot, "QUJ-"), "bad base64");
  EXPECT_EQ(chunk_error(slot, " \n"), "(ok) 3") << "an empty chunk answers the same count";
  ASSERT_EQ(::unlink((t / "f/a.deb").c_str()), 0);
  EXPECT_EQ(chunk_error(slot, "QUJD"), "No such file or directory (os error 2)");
  EXPECT_FALSE(exists(t / "f/a.deb")) << "a chunk never creates the file";
  EXPECT_EQ((*peek_download(slot))->written, 3u);

  // A folder in the way of the slot's folder is the OS error of making it.
  std::ofstream(t / "file") << "x";
  EXPECT_EQ(error_of(begin_download(slot, t / "file/sub", "a.deb", {})),
            "Not a directory (os error 20)");
}

TEST(DownloadSlot, ASecondStartResetsTheCountAndKeepsOtherFiles) {
  TempDir t;
  DownloadSlot slot;
  ASSERT_TRUE(begin_download(slot, t.path(), "one.deb", 99));
  ASSERT_EQ(chunk_error(slot, "QUJD"), "(ok) 3");
  ASSERT_TRUE(begin_download(slot, t.path(), "one.deb", {}));
  EXPECT_EQ(read_file(t / "one.deb"), "") << "the same name empties the file";
  auto held = *peek_download(slot);
  EXPECT_EQ(held->written, 0u);
  EXPECT_EQ(held->total, 0u);
  ASSERT_EQ(chunk_error(slot, "QUJD"), "(ok) 3");
  ASSERT_TRUE(begin_download(slot, t.path(), "two.AppImage", 3));
  EXPECT_EQ(read_file(t / "one.deb"), "ABC") << "the earlier file of another name stays";
  EXPECT_EQ(chunk_error(slot, "REVG"), "(ok) 3");
  EXPECT_EQ(read_file(t / "two.AppImage"), "DEF");
}

TEST(DownloadSlot, CancelDeletesTheFileAndAnswersTwice) {
  TempDir t;
  DownloadSlot slot;
  ASSERT_TRUE(begin_download(slot, t.path(), "a.deb", {}));
  ASSERT_TRUE(write_chunk(slot, "QUJD"));
  EXPECT_TRUE(cancel_download(slot));
  EXPECT_FALSE(exists(t / "a.deb"));
  EXPECT_TRUE(cancel_download(slot));
  EXPECT_EQ(chunk_error(slot, "QUJD"), "no download in progress");

  ASSERT_TRUE(begin_download(slot, t.path(), "b.deb", {}));
  auto taken = take_download(slot);
  ASSERT_TRUE(taken && *taken);
  EXPECT_EQ((*taken)->path, t / "b.deb");
  EXPECT_FALSE(*peek_download(slot)) << "taking empties the slot";
  EXPECT_TRUE(exists(t / "b.deb")) << "and leaves the file to the taker";
}

TEST(DownloadSlot, AHolderThatFailsPoisonsTheSlotForGood) {
  TempDir t;
  DownloadSlot slot;
  ASSERT_TRUE(begin_download(slot, t.path(), "a.deb", {}));
  try {
    auto lock = lock_slot(slot);
    ASSERT_TRUE(lock);
    throw std::runtime_error("holder fails");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(chunk_error(slot, "QUJD"), "state poisoned");
  EXPECT_EQ(chunk_error(slot, "QUJ-"), "bad base64") << "decoding comes first";
  EXPECT_EQ(error_of(begin_download(slot, t.path(), "b.deb", {})), "state poisoned");
  EXPECT_TRUE(exists(t / "b.deb")) << "the new empty file stays";
  EXPECT_EQ(cancel_download(slot).error(), "state poisoned");
  EXPECT_EQ(take_download(slot).error(), "state poisoned");
  EXPECT_EQ(read_file(t / "a.deb"), "");

  DownloadSlot other;  // a lock released normally poisons nothing
  { auto lock = lock_slot(other); }
  EXPECT_TRUE(lock_slot(other));
}

TEST(DownloadSlot, RefusesAFolderSomeoneElseMadeOrLinked) {
  TempDir t;
  DownloadSlot slot;
  ASSERT_EQ(::mkdir((t / "elsewhere").c_str(), 0700), 0);
  ASSERT_EQ(::symlink((t / "elsewhere").c_str(), (t / "linked").c_str()), 0);
  EXPECT_EQ(error_of(begin_download(slot, t / "linked", "a.deb", {})),
            "the download folder " + (t / "linked") + " is not a directory of its own");
  EXPECT_FALSE(exists(t / "elsewhere/a.deb")) << "nothing written through the link";

  ASSERT_EQ(::mkdir((t / "open").c_str(), 0777), 0);
  ASSERT_EQ(::chmod((t / "open").c_str(), 0777), 0);
  ASSERT_TRUE(begin_download(slot, t / "open", "a.deb", {}));
  struct stat st {};
  ASSERT_EQ(::stat((t / "open").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u) << "a folder of ours is closed to others";

  if (::geteuid() == 0) {
    ASSERT_EQ(::mkdir((t / "theirs").c_str(), 0777), 0);
    ASSERT_EQ(::chown((t / "theirs").c_str(), 65534, 65534), 0);
    EXPECT_EQ(error_of(begin_download(slot, t / "theirs", "a.deb", {})),
              "the download folder " + (t / "theirs") + " belongs to another user");
    EXPECT_FALSE(exists(t / "theirs/a.deb"));
  }

  // The folder swapped for a link to another between chunks: refused as well,
  // and the link's target gets nothing.
  ASSERT_TRUE(begin_download(slot, t / "mine", "b.deb", {}));
  ASSERT_TRUE(write_chunk(slot, "QUJD"));
  ASSERT_EQ(::rename((t / "mine").c_str(), (t / "moved").c_str()), 0);
  ASSERT_EQ(::symlink((t / "moved").c_str(), (t / "mine").c_str()), 0);
  EXPECT_EQ(chunk_error(slot, "REVG"),
            "the download folder " + (t / "mine") + " is not a directory of its own");
  EXPECT_EQ(read_file(t / "moved/b.deb"), "ABC");
  auto held = *peek_download(slot);
  EXPECT_EQ(open_download(*held).error(),
            "the download folder " + (t / "mine") + " is not a directory of its own");
  // A link in place of the file itself is not followed either.
  ASSERT_EQ(::unlink((t / "mine").c_str()), 0);
  ASSERT_EQ(::mkdir((t / "mine").c_str(), 0700), 0);
  ASSERT_EQ(::symlink((t / "moved/b.deb").c_str(), (t / "mine/b.deb").c_str()), 0);
  EXPECT_EQ(chunk_error(slot, "REVG"), "Too many levels of symbolic links (os error 40)");
  EXPECT_EQ(open_download(*held).error(), "Too many levels of symbolic links (os error 40)");
}

// The command layer: the slot first, then the members in order, with the
// dispatcher's decoding texts.
TEST(DownloadCommands, DecodeTheirArgumentsBeforeTouchingAnything) {
  TempDir t;
  ::setenv("TMPDIR", t.path().c_str(), 1);
  DownloadSlot slot;
  auto call = [](const char* name, const char* args) {
    shell::Invocation inv;
    inv.command = name;
    inv.args = nlohmann::json::parse(args);
    return inv;
  };
  auto begin = [&](const char* args) {
    auto r = begin_command(call("varlo_bazlo_begin", args), &slot, kStoreFolder);
    return r ? "(ok) " + r->get<std::string>() : r.error();
  };
  const std::string prefix = "invalid args `total` for command `varlo_bazlo_begin`: ";
  EXPECT_EQ(begin(R"({"filename":"a.deb","total":-1})"),
            prefix + "invalid value: integer `-1`, expected u64");
  EXPECT_EQ(begin(R"({"filename":"a.deb","total":2.5})"),
            prefix + "invalid type: floating point `2.5`, expected u64");
  EXPECT_EQ(begin(R"({"total":2})"),
            "invalid args `filename` for command `varlo_bazlo_begin`: command varlo_bazlo_begin "
            "missing required key filename");
  EXPECT_FALSE(exists(t / "varlo-bazlo")) << "nothing created";
  EXPECT_EQ(begin(R"({"filename":"a.deb","total":null})"), "(ok) " + (t / "varlo-bazlo/a.deb"));
  EXPECT_EQ(
      begin_command(call("varlo_bazlo_begin", R"({"filename":"a.deb"})"), nullptr, kStoreFolder)
          .error(),
      "state poisoned");

  auto chunk = chunk_command(call("varlo_bazlo_chunk", R"({"data":5})"), &slot);
  EXPECT_EQ(chunk.error(),
            "invalid args `data` for command `varlo_bazlo_chunk`: invalid type: integer `5`, "
            "expected a string");
  ::unsetenv("TMPDIR");
}

}  // namespace
}  // namespace varlo::bazlo
