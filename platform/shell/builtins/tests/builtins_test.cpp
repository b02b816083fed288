// The text rules of the path set, the folders it names, the argument kinds the
// sets decode and the bounds of image decoding.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <zlib.h>

#include "platform/shell/builtins/image.h"
#include "platform/shell/builtins/path.h"
#include "platform/shell/invoke.h"

namespace varlo::shell::builtins {
namespace {

using nlohmann::json;

// One input and what each rule makes of it; the rules are applied to `in` separately, not to each
// other's results.
struct OnePath {
  const char* in;
  const char* normalize;
  const char* dirname;
  const char* basename;
  const char* extname;
};

// The rows pair edge cases with their answers. In "a/./b/../c.txt" normalising resolves the steps
// to "a/c.txt", while dirname just cuts the text and keeps "a/./b/..". The dot-only and
// leading-dot names fix where an extension may start.
TEST(PathRules, OnePathTable) {
  const OnePath cases[] = {
      {"", ".", ".", "", ""},
      {"/", "/", "/", "", ""},
      {"//", "/", "/", "", ""},
      {".", ".", ".", ".", ""},
      {"./", "./", ".", ".", ""},
      {"..", "..", ".", "..", ""},
      {"a", "a", ".", "a", ""},
      {"a/", "a/", ".", "a", ""},
      {"/a", "/a", "/", "a", ""},
      {"/a//b/", "/a/b/", "/a", "b", ""},
      {"a/./b/../c.txt", "a/c.txt", "a/./b/..", "c.txt", ".txt"},
      {"/../x", "/x", "/..", "x", ""},
      {"../../x", "../../x", "../..", "x", ""},
      {"a/../..", "..", "a/..", "..", ""},
      {"/a/b/../../..", "/", "/a/b/../..", "..", ""},
      {"dir/.profile", "dir/.profile", "dir", ".profile", ""},
      {"dir/.profile.bak", "dir/.profile.bak", "dir", ".profile.bak", ".bak"},
      {"archive.tar.gz", "archive.tar.gz", ".", "archive.tar.gz", ".gz"},
      {"name.", "name.", ".", "name.", "."},
      {"...", "...", ".", "...", ""},
      {"/x/y.d/", "/x/y.d/", "/x", "y.d", ".d"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("path \"") + c.in + "\"");
    EXPECT_EQ(path_normalize(c.in), c.normalize);
    EXPECT_EQ(path_dirname(c.in), c.dirname);
    EXPECT_EQ(path_basename(c.in), c.basename);
    EXPECT_EQ(path_extname(c.in), c.extname);
    // The empty input is covered too: its first character is the terminating null, so the expected
    // answer is false.
    EXPECT_EQ(path_is_absolute(c.in), c.in[0] == '/');
  }
}

TEST(PathRules, BasenameTakesOffAnExtensionOnlyWhenSomethingIsLeft) {
  EXPECT_EQ(path_basename("/a/b.txt", ".txt"), "b");
  EXPECT_EQ(path_basename("/a/b.txt/", ".txt"), "b");
  // Here the extension is the whole name, so nothing is taken off.
  EXPECT_EQ(path_basename("/a/.txt", ".txt"), ".txt");
  // The extension is a bare suffix, so without its dot the dot stays behind.
  EXPECT_EQ(path_basename("/a/b.txt", "txt"), "b.");
  EXPECT_EQ(path_basename("/a/b.txt", ".md"), "b.txt");
}

TEST(PathRules, JoinAndResolve) {
  using V = std::vector<std::string>;
  EXPECT_EQ(path_join({}), ".");
  EXPECT_EQ(path_join({"", ""}), ".");
  EXPECT_EQ(path_join({"a", "", "b"}), "a/b");
  // The text joined is "/a///b//../c"; "b" is cancelled by the ".." and the repeated slashes fold.
  EXPECT_EQ(path_join({"/a/", "/b/", "../c"}), "/a/c");
  EXPECT_EQ(path_join({"a", "/b"}), "a/b") << "a later absolute part is joined, not restarted";
  EXPECT_EQ(path_join({"..", "x/"}), "../x/");

  EXPECT_EQ(path_resolve(V{}, "/work"), "/work");
  EXPECT_EQ(path_resolve(V{"a", "b/"}, "/work"), "/work/a/b");
  EXPECT_EQ(path_resolve(V{"/a", "b", "/c", "d"}, "/work"), "/c/d");
  // Four steps up from a folder two deep: the extra ones stop at the root.
  EXPECT_EQ(path_resolve(V{"../../../.."}, "/work/x"), "/");
  // An empty part is skipped and "." disappears in normalising, which leaves the working
  // directory.
  EXPECT_EQ(path_resolve(V{"", "."}, "/work"), "/work");
}

TEST(PathRules, FoldersByName) {
  // Filled by hand, so the outcome doesn't depend on the session running the test. `music` is
  // among the folders left unset, which gives the refusal for a known name without a folder.
  Folders f;
  f.home = "/home/u";
  f.config = "/home/u/.config";
  f.data = "/home/u/.local/share";
  f.cache = "/home/u/.cache";
  f.state = "/home/u/.local/state";
  f.runtime = "/run/user/1";
  f.temp = "/tmp";
  f.download = "/home/u/Downloads";
  const std::string id = "io.varlo.desktop.wendrel";
  // Exactly one of `out` and `refusal` is set in each row; a null `out` selects the error branch
  // below.
  struct Case {
    const char* name;
    const char* sub;
    const char* out;  // null: refused with `refusal`
    const char* refusal;
  };
  const Case cases[] = {
      {"home", "", "/home/u", nullptr},
      {"download", "a/b.zip", "/home/u/Downloads/a/b.zip", nullptr},
      {"appConfig", "", "/home/u/.config/io.varlo.desktop.wendrel", nullptr},
      {"appData", "x/../y", "/home/u/.local/share/io.varlo.desktop.wendrel/y", nullptr},
      {"appLocalData", "", "/home/u/.local/share/io.varlo.desktop.wendrel", nullptr},
      {"appCache", "", "/home/u/.cache/io.varlo.desktop.wendrel", nullptr},
      {"appLog", "", "/home/u/.local/state/io.varlo.desktop.wendrel/logs", nullptr},
      {"temp", "", "/tmp", nullptr},
      {"appConfig", "../other", nullptr, "the path `../other` leaves the folder"},
      {"appConfig", "a/../../x", nullptr, "the path `a/../../x` leaves the folder"},
      {"home", "/etc", nullptr, "the path `/etc` leaves the folder"},
      {"music", "", nullptr, "this session has no music folder"},
      {"Home", "", nullptr, "no folder is named `Home`"},
      {"", "", nullptr, "no folder is named ``"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " / " + c.sub);
    auto r = resolve_directory(f, id, c.name, c.sub);
    if (c.out) {
      // ASSERT leaves the test at once, so the result is not dereferenced when it holds an error.
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(*r, c.out);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.refusal);
    }
  }
}

// Fills in just the command and the arguments, which is enough to decode arguments; a set's body
// would also need the window and app. The command is fixed because its name appears in the errors
// that `wrapped` builds.
Invocation call(json args) {
  Invocation inv;
  inv.command = "plugin:menu|set_checked";
  inv.args = std::move(args);
  return inv;
}

// The outer text shared by argument errors, so that each check below spells out only its own
// reason.
std::string wrapped(const std::string& key, const std::string& reason) {
  return "invalid args `" + key + "` for command `plugin:menu|set_checked`: " + reason;
}

// Each kind is tried with a good value and with values of the wrong type, and the full error text
// is compared. In nlohmann's brace form a list of pairs that begin with a string is an object, and
// other lists are arrays: {{"paths", {"a", "b"}}} is an object holding a two-element array.
TEST(ArgumentKinds, RequiredFlagsCountsNumbersAndTextLists) {
  EXPECT_EQ(*get_command_arg<Flag>(call({{"on", true}}), "on"), true);
  EXPECT_EQ(get_command_arg<Flag>(call({{"on", 1}}), "on").error(),
            wrapped("on", "invalid type: integer `1`, expected a boolean"));
  EXPECT_EQ(get_command_arg<Flag>(call(json::object()), "on").error(),
            wrapped("on", "command plugin:menu|set_checked missing required key on"));
  // A null that is present is a type error, unlike the missing key above.
  EXPECT_EQ(get_command_arg<Flag>(call({{"on", nullptr}}), "on").error(),
            wrapped("on", "invalid type: null, expected a boolean"));

  EXPECT_EQ(*get_command_arg<Count>(call({{"rid", 7}}), "rid"), 7u);
  // A negative integer has the right type but is out of range, so the reason says "invalid value";
  // the fraction and the string below say "invalid type".
  EXPECT_EQ(get_command_arg<Count>(call({{"rid", -1}}), "rid").error(),
            wrapped("rid", "invalid value: integer `-1`, expected u64"));
  EXPECT_EQ(get_command_arg<Count>(call({{"rid", 1.5}}), "rid").error(),
            wrapped("rid", "invalid type: floating point `1.5`, expected u64"));
  EXPECT_EQ(get_command_arg<Count>(call({{"rid", "1"}}), "rid").error(),
            wrapped("rid", "invalid type: string \"1\", expected u64"));

  // An integer is accepted where a floating-point number is wanted.
  EXPECT_EQ(*get_command_arg<Number>(call({{"x", -2}}), "x"), -2.0);
  EXPECT_EQ(get_command_arg<Number>(call({{"x", true}}), "x").error(),
            wrapped("x", "invalid type: boolean `true`, expected f64"));

  EXPECT_EQ(*get_command_arg<Texts>(call({{"paths", {"a", "b"}}}), "paths"),
            (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(get_command_arg<Texts>(call({{"paths", "a"}}), "paths").error(),
            wrapped("paths", "invalid type: string \"a\", expected a sequence"));
  // One wrong element fails the whole list, and the reason names that element.
  EXPECT_EQ(get_command_arg<Texts>(call({{"paths", {"a", 2}}}), "paths").error(),
            wrapped("paths", "invalid type: integer `2`, expected a string"));

  // This kind turns a missing key into null where a flag reports an error.
  EXPECT_TRUE(get_command_arg<AnyValue>(call(json::object()), "items")->is_null());
  EXPECT_EQ(*get_command_arg<AnyValue>(call({{"items", {1}}}), "items"), json({1}));

  Invocation raw = call(json());
  // A call may carry raw bytes in place of a JSON object. Such a body has no keys, so the error
  // says this instead of calling the key missing.
  raw.args = RawBody{"\x01"};
  EXPECT_EQ(get_command_arg<Count>(raw, "rid").error(),
            wrapped("rid",
                    "command plugin:menu|set_checked expected a value for key rid but the "
                    "IPC call used a bytes payload"));
}

// A PNG file whose header claims `width` × `height` pixels, with one row of
// image data at most: enough for a decoder to size its buffer from.
std::string png_claiming(uint32_t width, uint32_t height) {
  // PNG stores its integers with the highest byte first, whatever the machine's own order.
  auto be32 = [](uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 8), static_cast<char>(v)};
  };
  // A chunk is its data length, type, data and checksum. The length counts the data alone, while
  // the CRC covers type and data; a wrong CRC could make a decoder reject the file before it
  // considers the claimed size.
  auto chunk = [&](const std::string& type, const std::string& data) {
    std::string body = type + data;
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size());
    return be32(static_cast<uint32_t>(data.size())) + body + be32(static_cast<uint32_t>(crc));
  };
  // After width and height come 8 bits a channel, colour type 6 (RGBA), and zeros for the
  // compression, filter and interlace methods: 13 bytes in all.
  std::string ihdr = be32(width) + be32(height) + std::string{8, 6, 0, 0, 0};
  return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) + chunk("IDAT", "") +
         chunk("IEND", "");
}

// Linux reports the peak resident size in KiB. A peak doesn't fall when memory is freed, so even a
// short-lived buffer that was filled would show.
long max_rss_kib() {
  struct rusage u {};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

TEST(Images, APictureTooLargeIsRefusedBeforeItsPixelsAreMade) {
  const long before = max_rss_kib();
  // The first size is extreme in width alone, at 400,000 bytes of RGBA; the others are large in
  // area. 16384 x 16384 would need 1 GiB and 9000 x 9000 would need 324,000,000 bytes, both far
  // above the 64 MiB of growth allowed below.
  for (auto [w, h] : {std::pair{100000u, 1u}, std::pair{16384u, 16384u}, std::pair{9000u, 9000u}}) {
    auto big = decode_image(png_claiming(w, h));
    ASSERT_FALSE(big) << w << " x " << h;
    EXPECT_NE(big.error().find("larger than"), std::string::npos) << big.error();
  }
  EXPECT_LT(max_rss_kib() - before, 64 * 1024) << "no buffer of the claimed size was made";
}

TEST(Images, DecodingKeepsStraightRgba) {
  // A 2 × 1 picture with alpha, saved by gdk-pixbuf as PNG, decodes to the same bytes.
  const std::string rgba("\xff\x00\x00\xff\x00\x80\x00\x40", 8);
  g_autoptr(GBytes) bytes = g_bytes_new(rgba.data(), rgba.size());
  // The last argument is the row stride: 2 pixels of 4 bytes make 8, so there is no padding. The
  // second pixel has green 0x80 at alpha 0x40; premultiplied it would come back as about 0x20, so
  // the comparison below tells the two forms apart.
  g_autoptr(GdkPixbuf) pixbuf =
      gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, 2, 1, 8);
  gchar* png = nullptr;
  gsize png_size = 0;
  ASSERT_TRUE(gdk_pixbuf_save_to_buffer(pixbuf, &png, &png_size, "png", nullptr, nullptr));
  // The encoded bytes contain nulls, so the length must be passed along with the pointer.
  auto decoded = decode_image(std::string_view(png, png_size));
  // Freed before the next ASSERT, which would otherwise return early and leak the buffer.
  g_free(png);
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(decoded->width, 2);
  EXPECT_EQ(decoded->height, 1);
  EXPECT_EQ(decoded->rgba, rgba);

  EXPECT_FALSE(decode_image("not an image"));
  EXPECT_FALSE(decode_image(""));

  // Two pixels by one at 4 bytes each need exactly 8 bytes; one byte fewer is refused with both
  // numbers named.
  EXPECT_TRUE(image_from_rgba(std::string(8, '\0'), 2, 1));
  EXPECT_EQ(image_from_rgba(std::string(7, '\0'), 2, 1).error(),
            "7 bytes of RGBA for 2 x 1 pixels, which need 8");
  // The empty buffer matches the 0 bytes that 0 x 0 needs, so the refusal must come from the
  // dimensions themselves.
  EXPECT_FALSE(image_from_rgba("", 0, 0));
  // The true need is 2^42 bytes, which wraps to 0 in 32-bit arithmetic and would then match the
  // empty buffer.
  EXPECT_FALSE(image_from_rgba("", 1u << 20, 1u << 20))
      << "refused before any size is multiplied out";
}

// A folder and a device both exist but are refused by kind; /dev/zero matters most, since reading
// it to the end would never finish. The missing file reports the system's own reason.
TEST(Images, FilesAreReadOnlyWhenRegularAndSmall) {
  EXPECT_NE(read_image_file("/").error().find("not a regular file"), std::string::npos);
  EXPECT_NE(read_image_file("/nonexistent/x.png").error().find("No such file"), std::string::npos);
  EXPECT_NE(read_image_file("/dev/zero").error().find("not a regular file"), std::string::npos);
}

}  // namespace
}  // namespace varlo::shell::builtins
