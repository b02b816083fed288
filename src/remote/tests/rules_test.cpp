// How the engine is looked for and what is taken from its state output, beyond
// the cases the shell's end-to-end tests drive through the page.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "src/remote/engine.h"
#include "src/remote/rules.h"

namespace varlo::remote {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Each case compares the whole object, so a member that is missing, left over or changed fails it.
// A first object line that can't be parsed gives the plain fallback, "installed" true and "id"
// null; the search does not go on, so a good line after "{broken" is not used.
TEST(EngineInfo, TakesTheFirstObjectLineAndSetsTheStateMembers) {
  struct Case {
    const char* what;
    std::string output;
    json expected;
  };
  // A braced list made up of pairs that start with a text becomes a JSON object, other lists an
  // array: {1, nullptr} is [1,null]. Only the boolean true as "service" keeps the id: with "true"
  // or 1 the id "c" turns to null.
  const Case cases[] = {
      {"a carriage return before the line feed",
       "log\r\n{\"service\":true,\"id\":\"a\"}\r\nmore",
       {{"service", true}, {"id", "a"}, {"installed", true}}},
      {"leading blanks stay part of the line",
       "  \t{\"service\":true,\"id\":7}",
       {{"service", true}, {"id", 7}, {"installed", true}}},
      {"white space JSON does not know makes the line broken",
       "\u00a0{\"service\":true}",
       {{"installed", true}, {"id", nullptr}}},
      {"only the first object line counts",
       "{broken\n{\"service\":true,\"id\":\"b\"}",
       {{"installed", true}, {"id", nullptr}}},
      {"an array line is not an object line",
       "[1]\n{\"service\":true}",
       {{"service", true}, {"installed", true}}},
      {"service true without an id keeps it absent",
       "{\"service\":true,\"installed\":\"no\"}",
       {{"service", true}, {"installed", true}}},
      {"service as a text",
       "{\"service\":\"true\",\"id\":\"c\"}",
       {{"service", "true"}, {"id", nullptr}, {"installed", true}}},
      {"service as a number",
       "{\"service\":1,\"id\":\"c\"}",
       {{"service", 1}, {"id", nullptr}, {"installed", true}}},
      {"other members pass unchanged",
       "{\"service\":false,\"port\":5900,\"x\":{\"y\":[1,null]}}",
       {{"service", false},
        {"port", 5900},
        {"x", {{"y", {1, nullptr}}}},
        {"id", nullptr},
        {"installed", true}}},
      {"a trailing comma", "{\"service\":true,}", {{"installed", true}, {"id", nullptr}}},
      {"two values on the line", "{\"service\":true} {}", {{"installed", true}, {"id", nullptr}}},
      {"invalid UTF-8 in a text",
       "{\"service\":true,\"id\":\"\xff\"}",
       {{"installed", true}, {"id", nullptr}}},
  };
  for (const Case& c : cases) EXPECT_EQ(engine_info(c.output), c.expected) << c.what;
}

TEST(EngineInfo, NestingBeyondTheBoundReadsAsABrokenLine) {
  auto nested = [](int depth) {
    return "{\"service\":true,\"id\":1,\"deep\":" + std::string(depth, '[') +
           std::string(depth, ']') + "}";
  };
  // 127 arrays inside the outer object make 128 levels, which still parse, so the id 1 survives.
  EXPECT_EQ(engine_info(nested(127))["id"], 1);
  // The brackets balance and the text is valid JSON, so depth alone makes it broken: the id 1 is
  // lost and the fallback comes back.
  EXPECT_EQ(engine_info(nested(200000)), json({{"installed", true}, {"id", nullptr}}));
  // Brackets inside texts are not nesting.
  EXPECT_EQ(engine_info("{\"service\":true,\"id\":\"" + std::string(1000, '[') + "\\\"\"}")["id"],
            std::string(1000, '[') + "\"");
}

class EngineLookup : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so the template must be a writable
    // array.
    char tmpl[] = "/tmp/remote_rules_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // Writes the content before setting the permissions, since the default leaves the file readable
  // but neither writable nor executable. Returns the full path.
  std::string file(const std::string& name, fs::perms perms = fs::perms::owner_read) {
    std::ofstream(dir_ / name) << "#!/bin/sh\n";
    fs::permissions(dir_ / name, perms);
    return (dir_ / name).string();
  }
  fs::path dir_;
};

TEST_F(EngineLookup, CandidatesBesideTheProgramFirst) {
  const std::vector<std::string> system = {"/opt/varlo-remote-desktop/varloremotedesktop",
                                           "/usr/bin/varloremotedesktop"};
  auto with = [&](std::string first) {
    std::vector<std::string> all = {std::move(first)};
    all.insert(all.end(), system.begin(), system.end());
    return all;
  };
  // The engine is looked for in an "engine" folder in the program's own directory, then in the
  // fixed places. A program in the root must not give a double slash.
  EXPECT_EQ(engine_candidates("/usr/lib/varlo/varlo-wendrel"),
            with("/usr/lib/varlo/engine/varloremotedesktop"));
  EXPECT_EQ(engine_candidates("/varlo-wendrel"), with("/engine/varloremotedesktop"));
  // Without a directory part, or without a path, just the fixed places remain.
  EXPECT_EQ(engine_candidates("varlo-wendrel"), system);
  EXPECT_EQ(engine_candidates(std::nullopt), system);
}

// Links are followed: one to a folder or to nothing is passed over, one to a file counts. The
// execute permission plays no part, and the answer is the path as given, not the link's target.
TEST_F(EngineLookup, OnlyARegularFileIsAnEngine) {
  fs::create_directory(dir_ / "folder");
  fs::create_symlink(dir_ / "folder", dir_ / "link-to-folder");
  fs::create_symlink(dir_ / "missing", dir_ / "dangling");
  const std::string plain = file("not-executable");
  fs::create_symlink(plain, dir_ / "link-to-file");
  const std::string d = dir_.string() + "/";
  EXPECT_EQ(first_regular_file({d + "folder", d + "link-to-folder", d + "dangling", d + "none"}),
            std::nullopt);
  EXPECT_EQ(first_regular_file({d + "folder", d + "link-to-file", plain}), d + "link-to-file");
  EXPECT_EQ(first_regular_file({d + "none", plain}), plain);
}

}  // namespace
}  // namespace varlo::remote
