// The parser against the web engine itself: the same inputs go through WebKit's
// URL interface in a real web view, and failure, host and serialisation must come
// out the same. A host check only holds if both read an address alike.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/url/url.h"

namespace varlo::url {
namespace {

using nlohmann::json;

// A file that cannot be opened shows up as an exception from json::parse, which ends the test.
json load_data(const std::string& name) {
  std::ifstream f(std::string(VARLO_SOURCE_DIR) + "/tests/data/url/" + name);
  return json::parse(f);
}

// Without a base the input is parsed alone, here and in the page alike.
struct Case {
  std::string input;
  std::optional<std::string> base;
};

// Collects the conformance inputs, the host inputs and the generated addresses in one list. The
// order matters, because the engine's answers are matched to the cases by position. The expected
// results in the data are not used: the engine's answer is the measure.
std::vector<Case> make_cases() {
  std::vector<Case> cases;
  for (const auto& c : load_data("urltestdata.json")) {
    // Entries that are not objects carry no input to parse.
    if (!c.is_object()) continue;
    Case k{c["input"].get<std::string>(), std::nullopt};
    if (c.contains("base") && c["base"].is_string()) k.base = c["base"].get<std::string>();
    cases.push_back(std::move(k));
  }
  for (const auto& c : load_data("toascii.json")) {
    if (c.is_object()) cases.push_back({"https://" + c["input"].get<std::string>() + "/x", {}});
  }
  // Generated addresses from the characters that steer the parser, alone and
  // after "https://" (where the host checks look).
  const std::vector<std::string> pieces = {"https:",
                                           "http:",
                                           "file:",
                                           "sc:",
                                           "ws:",
                                           "blob:",
                                           "HTTPS:",
                                           "/",
                                           "//",
                                           "\\",
                                           "?",
                                           "#",
                                           "@",
                                           ":",
                                           ".",
                                           "..",
                                           "%2e",
                                           "%",
                                           "%41",
                                           "%zz",
                                           "[",
                                           "]",
                                           "::1",
                                           "1.2.3.4",
                                           "0x7f",
                                           "a",
                                           "B",
                                           "app.varlo.example",
                                           "8443",
                                           " ",
                                           "\t",
                                           "C:",
                                           "C|",
                                           "\xC3\xBC",
                                           "\xE2\x80\x8C",
                                           "xn--",
                                           "\x7F",
                                           "\x01",
                                           "'",
                                           "\"",
                                           "^",
                                           "|",
                                           "{",
                                           "%E2%80%8C",
                                           "%C3%BC",
                                           "%00",
                                           "%2F",
                                           "\xEF\xBC\x8E",
                                           "0",
                                           "09",
                                           "255",
                                           "1.",
                                           "%5B"};
  // A fixed seed repeats the same addresses in each run, so a difference that is found can be
  // looked at again.
  std::uint32_t seed = 12345;
  const auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  for (int round = 0; round < 20000; ++round) {
    std::string input;
    const std::uint32_t length = 1 + next() % 8;
    for (std::uint32_t k = 0; k < length; ++k) input += pieces[next() % pieces.size()];
    cases.push_back({input, {}});
    cases.push_back({"https://" + input, {}});
  }
  return cases;
}

// Shared state between parse_in_webkit and the GLib callbacks, which get its address as their user
// data, so it must not move while the loop runs. An empty error means that answer is valid.
struct Run {
  GMainLoop* loop;
  std::string script;
  std::string answer;
  std::string error;
};

// Ends the run with either an answer or an error. Both texts are copied into Run, because the
// GError and the string from the engine are freed when this function returns.
void on_evaluated(GObject* view, GAsyncResult* result, gpointer data) {
  auto* run = static_cast<Run*>(data);
  g_autoptr(GError) error = nullptr;
  g_autoptr(JSCValue) value =
      webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
  // The finish call returns null exactly when it has set error, so the message can be read without
  // a further check.
  if (value == nullptr) {
    run->error = error->message;
  } else {
    g_autofree char* text = jsc_value_to_string(value);
    run->answer = text;
  }
  g_main_loop_quit(run->loop);
}

// The signal fires several times in one load. The script is started only at the last stage, when
// the page's script context is ready to use.
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  auto* run = static_cast<Run*>(data);
  webkit_web_view_evaluate_javascript(view, run->script.c_str(),
                                      static_cast<gssize>(run->script.size()), nullptr, nullptr,
                                      nullptr, on_evaluated, run);
}

// Keeps the test from hanging if the page never answers. G_SOURCE_REMOVE makes the timer fire only
// once.
gboolean on_timeout(gpointer data) {
  auto* run = static_cast<Run*>(data);
  run->error = "the web view did not answer";
  g_main_loop_quit(run->loop);
  return G_SOURCE_REMOVE;
}

// Each input through `new URL(input, base)` in the page: null for a failure,
// otherwise [href, hostname].
json parse_in_webkit(const std::vector<Case>& cases) {
  // Builds pairs of input and base, with null for no base. dump() throws on ill-formed UTF-8, so
  // the inputs must be valid; the generated pieces therefore hold only whole sequences.
  json list = json::array();
  for (const auto& c : cases) list.push_back({c.input, c.base ? json(*c.base) : json(nullptr)});
  g_autoptr(GMainLoop) loop = g_main_loop_new(nullptr, FALSE);
  // The JSON text is itself a valid JavaScript array, so it can stand directly in the script. The
  // pair ["x", null] ends up as null in the output, since new URL("x") throws. The catch is inside
  // the loop, so that a failure takes up one place and later answers keep their index.
  Run run{loop,
          "(() => { const out = []; for (const [i, b] of " + list.dump() +
              ") { try { const u = b === null ? new URL(i) : new URL(i, b);"
              " out.push([u.href, u.hostname]); } catch (e) { out.push(null); } }"
              " return JSON.stringify(out); })()",
          "", ""};

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);  // owned by GTK until destroyed
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  // Connected before the load is started, so that its end cannot be missed.
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), &run);
  const guint timer = g_timeout_add_seconds(120, on_timeout, &run);
  // The HTML is handed over as text, so the page itself is not fetched. Its address does not
  // affect the results, because new URL with one argument ignores the page's own URL.
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), "<!doctype html><title>url</title>",
                            "https://app.varlo.test/");
  gtk_widget_show_all(window);
  g_main_loop_run(loop);
  if (run.error.empty()) g_source_remove(timer);
  // Run is a local, so the load signal must no longer point to it once this function returns.
  g_signal_handlers_disconnect_by_data(view, &run);
  gtk_widget_destroy(window);
  // The empty array also fails the caller's size check, which stops the test before any
  // comparison.
  if (!run.error.empty()) {
    ADD_FAILURE() << run.error;
    return json::array();
  }
  // The script returns its array as one JSON string, which is turned back into values here.
  return json::parse(run.answer);
}

// GTK has to be initialised before the first widget is made; gtk_init ends the process if there is
// no display to open.
TEST(UrlWebKitTest, SameReadingAsTheWebEngine) {
  gtk_init(nullptr, nullptr);
  const std::vector<Case> cases = make_cases();
  const json engine = parse_in_webkit(cases);
  // The loop below pairs both lists by index, so a difference in length would make each comparison
  // meaningless.
  ASSERT_EQ(engine.size(), cases.size());

  int same = 0;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    Result<Url> ours = err("no base");
    if (c.base) {
      const auto base = parse_url(*c.base);
      ASSERT_TRUE(base) << *c.base;
      ours = parse_url(c.input, &*base);
    } else {
      ours = parse_url(c.input);
    }
    // Given the same shape as the engine's answer, null or [href, hostname], so that one
    // comparison covers failure, serialisation and host.
    const json mine = ours ? json::array({ours->href(), ours->hostname()}) : json(nullptr);
    // A difference is recorded without stopping, so one run lists them all.
    EXPECT_EQ(mine, engine[i]) << json(c.input).dump()
                               << (c.base ? " against " + *c.base : std::string());
    if (mine == engine[i]) ++same;
  }
  std::cout << "the web engine agrees on " << same << " of " << cases.size() << " addresses\n";
}

}  // namespace
}  // namespace varlo::url
