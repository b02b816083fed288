// The dispatcher's name matching and the argument kinds its rows decode, with
// the texts a page receives. Arguments are parsed from JSON text, as the
// channel does, so integers and fractions arrive as the JSON reader makes them.
#include "src/main/dispatch.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

namespace varlo::app {
namespace {

using nlohmann::json;
using shell::get_command_arg;
using shell::Invocation;

Invocation call(const std::string& command, const std::string& args) {
  Invocation inv;
  inv.command = command;
  inv.args = json::parse(args);
  return inv;
}

Invocation bytes_call(const std::string& command) {
  Invocation inv;
  inv.command = command;
  inv.args = shell::RawBody{"\x01\x02"};
  return inv;
}

std::string wrapped(const char* key, const std::string& reason) {
  return std::string("invalid args `") + key + "` for command `cmd`: " + reason;
}

template <class K>
std::string error_of(const Invocation& inv, const char* key) {
  auto r = get_command_arg<K>(inv, key);
  return r ? std::string("(decoded)") : r.error();
}

TEST(CommandArgs, Text) {
  EXPECT_EQ(get_command_arg<shell::Text>(call("cmd", R"({"k":"v"})"), "k").value(), "v");
  EXPECT_EQ(get_command_arg<shell::Text>(call("cmd", R"({"k":""})"), "k").value(), "");
  struct Case {
    const char* args;
    std::string reason;
  };
  for (const Case& c : {
           Case{R"({})", "command cmd missing required key k"},
           Case{R"({"K":"v"})", "command cmd missing required key k"},
           Case{R"(["v"])", "command cmd missing required key k"},
           Case{R"("v")", "command cmd missing required key k"},
           Case{R"(null)", "command cmd missing required key k"},
           Case{R"({"k":null})", "invalid type: null, expected a string"},
           Case{R"({"k":5})", "invalid type: integer `5`, expected a string"},
           Case{R"({"k":-5})", "invalid type: integer `-5`, expected a string"},
           Case{R"({"k":1.5})", "invalid type: floating point `1.5`, expected a string"},
           Case{R"({"k":2.0})", "invalid type: floating point `2.0`, expected a string"},
           Case{R"({"k":true})", "invalid type: boolean `true`, expected a string"},
           Case{R"({"k":["v"]})", "invalid type: sequence, expected a string"},
           Case{R"({"k":{"v":1}})", "invalid type: map, expected a string"},
       }) {
    EXPECT_EQ(error_of<shell::Text>(call("cmd", c.args), "k"), wrapped("k", c.reason)) << c.args;
  }
}

TEST(CommandArgs, OptionalText) {
  EXPECT_EQ(get_command_arg<shell::OptionalText>(call("cmd", R"({})"), "k").value(), std::nullopt);
  EXPECT_EQ(get_command_arg<shell::OptionalText>(call("cmd", R"({"k":null})"), "k").value(),
            std::nullopt);
  EXPECT_EQ(get_command_arg<shell::OptionalText>(call("cmd", R"([1])"), "k").value(), std::nullopt);
  EXPECT_EQ(get_command_arg<shell::OptionalText>(call("cmd", R"({"k":""})"), "k").value(),
            std::optional<std::string>(""));
  EXPECT_EQ(error_of<shell::OptionalText>(call("cmd", R"({"k":7})"), "k"),
            wrapped("k", "invalid type: integer `7`, expected a string"));
}

TEST(CommandArgs, OptionalNumber) {
  auto number = [](const char* args) {
    return get_command_arg<shell::OptionalNumber>(call("cmd", args), "k").value();
  };
  EXPECT_EQ(number(R"({})"), std::nullopt);
  EXPECT_EQ(number(R"({"k":null})"), std::nullopt);
  EXPECT_EQ(number(R"({"k":5})"), 5.0);
  EXPECT_EQ(number(R"({"k":-3})"), -3.0);
  EXPECT_EQ(number(R"({"k":1000.5})"), 1000.5);
  EXPECT_EQ(number(R"({"k":1e3})"), 1000.0);
  EXPECT_EQ(number(R"({"k":18446744073709551615})"), 18446744073709551615.0);
  EXPECT_EQ(error_of<shell::OptionalNumber>(call("cmd", R"({"k":"800"})"), "k"),
            wrapped("k", R"(invalid type: string "800", expected f64)"));
  EXPECT_EQ(error_of<shell::OptionalNumber>(call("cmd", R"({"k":false})"), "k"),
            wrapped("k", "invalid type: boolean `false`, expected f64"));
}

TEST(CommandArgs, OptionalSinglePrecisionNumber) {
  EXPECT_EQ(get_command_arg<shell::OptionalFloat>(call("cmd", R"({"k":0.5})"), "k").value(),
            std::optional<float>(0.5f));
  EXPECT_EQ(get_command_arg<shell::OptionalFloat>(call("cmd", R"({"k":2})"), "k").value(),
            std::optional<float>(2.0f));
  EXPECT_EQ(get_command_arg<shell::OptionalFloat>(call("cmd", R"({"k":null})"), "k").value(),
            std::nullopt);
  EXPECT_EQ(error_of<shell::OptionalFloat>(call("cmd", R"({"k":"1"})"), "k"),
            wrapped("k", R"(invalid type: string "1", expected f32)"));
}

TEST(CommandArgs, OptionalCount) {
  auto count = [](const char* args) {
    return get_command_arg<shell::OptionalCount>(call("cmd", args), "k").value();
  };
  EXPECT_EQ(count(R"({})"), std::nullopt);
  EXPECT_EQ(count(R"({"k":null})"), std::nullopt);
  EXPECT_EQ(count(R"({"k":0})"), std::optional<uint64_t>(0));
  EXPECT_EQ(count(R"({"k":18446744073709551615})"),
            std::optional<uint64_t>(std::numeric_limits<uint64_t>::max()));
  struct Case {
    const char* args;
    std::string reason;
  };
  for (const Case& c : {
           Case{R"({"k":-1})", "invalid value: integer `-1`, expected u64"},
           Case{R"({"k":2.5})", "invalid type: floating point `2.5`, expected u64"},
           Case{R"({"k":3.0})", "invalid type: floating point `3.0`, expected u64"},
           Case{R"({"k":1e3})", "invalid type: floating point `1000.0`, expected u64"},
           Case{R"({"k":"12"})", R"(invalid type: string "12", expected u64)"},
           Case{R"({"k":true})", "invalid type: boolean `true`, expected u64"},
       }) {
    EXPECT_EQ(error_of<shell::OptionalCount>(call("cmd", c.args), "k"), wrapped("k", c.reason))
        << c.args;
  }
  // One past the largest count is no count either.
  auto too_large =
      get_command_arg<shell::OptionalCount>(call("cmd", R"({"k":18446744073709551616})"), "k");
  ASSERT_FALSE(too_large);
  EXPECT_EQ(too_large.error().rfind(wrapped("k", "invalid type: floating point"), 0), 0u)
      << too_large.error();
}

TEST(CommandArgs, ARawByteBodyAnswersEveryKindWithTheBytesReason) {
  const std::string reason =
      "command cmd expected a value for key k but the IPC call used a bytes payload";
  const Invocation inv = bytes_call("cmd");
  EXPECT_EQ(error_of<shell::Text>(inv, "k"), wrapped("k", reason));
  EXPECT_EQ(error_of<shell::OptionalText>(inv, "k"), wrapped("k", reason));
  EXPECT_EQ(error_of<shell::OptionalNumber>(inv, "k"), wrapped("k", reason));
  EXPECT_EQ(error_of<shell::OptionalFloat>(inv, "k"), wrapped("k", reason));
  EXPECT_EQ(error_of<shell::OptionalCount>(inv, "k"), wrapped("k", reason));
}

TEST(CommandArgs, NoWindowIsNoInvokingWindow) {
  EXPECT_FALSE(shell::get_invoking_window(call("cmd", "{}")));
}

TEST(DispatchCommand, TakesItsOwnNamesExactlyAndNoOthers) {
  // Without a window or an app the rows end in a decoding or window error,
  // answered through an empty resolver: nothing runs.
  for (const char* name : {"varlo_window_ctl", "varlo_open_window", "varlo_open_app_window",
                           "varlo_gate_open", "varlo_gate_show", "varlo_app_ready"}) {
    EXPECT_TRUE(dispatch_command(call(name, "{}"))) << name;
  }
  for (const char* name :
       {"korvi_devtools", "korvi_private_window", "korvi_set_options", "VARLO_WINDOW_CTL",
        "varlo_window_ctl ", " varlo_window_ctl", "varlo_window", "varlo_window_ctlx",
        "varlo_app_ready\n", "", "plugin:app|name"}) {
    EXPECT_FALSE(dispatch_command(call(name, "{}"))) << name;
  }
  EXPECT_FALSE(dispatch_command(call(std::string("varlo_app_ready\0", 16), "{}")));
}

TEST(DispatchCommand, TheFeaturesJoinIntoOneTableOfDistinctNames) {
  const std::set<std::string_view> expected = {
      "tts_stop",
      "tts_speak",
      "tts_available",
      "varlo_gate_open",
      "varlo_gate_show",
      "varlo_app_ready",
      "varlo_window_ctl",
      "varlo_open_window",
      "varlo_open_app_window",
      "varlo_signin_state",
      "varlo_signin_mint",
      "varlo_signin_share",
      "varlo_signin_forget",
      "varlo_signin_forget_here",
      "varlo_update_begin",
      "varlo_update_chunk",
      "varlo_update_install",
      "varlo_bazlo_begin",
      "varlo_bazlo_chunk",
      "varlo_bazlo_cancel",
      "varlo_bazlo_install",
      "varlo_bazlo_installed",
      "varlo_bazlo_launch",
      "varlo_rd_info",
      "varlo_rd_start",
      "varlo_rd_new_password",
      "varlo_rd_set_password",
  };
  const auto names = dispatcher_names();
  const std::set<std::string_view> distinct(names.begin(), names.end());
  EXPECT_EQ(distinct.size(), names.size()) << "a name is given by two rows";
  EXPECT_EQ(distinct, expected);
}

}  // namespace
}  // namespace varlo::app
