// A test tool that looks inside one app-local page as the shell serves it.
//
//   varlo-e2e-probe [--script JS]... [--languages a,b] [--timeout SECONDS] PAGE EXPR
//
// Builds the edition's shell (its manifest and embedded assets), opens one
// 640 x 400 window on the app-local page PAGE ("splash.html", "index.html", or
// "" for the root) with the given page scripts, waits for the page to finish
// loading and prints the value of the script expression EXPR as JSON on one line
// of standard output. A promise is waited for. Exit status 0 on success, 1 with a
// line on standard error when the page fails to load, the expression throws or
// the time runs out, 2 for a bad command line.
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "assets/embedded_assets.h"
#include "edition/edition.h"
#include "manifest/build_manifest.h"
#include "platform/shell/app.h"
#include "platform/shell/window.h"

namespace {

struct Options {
  std::string page;
  std::string expression;
  std::vector<std::string> scripts;
  std::string languages;
  int timeout_s = 20;
};

[[noreturn]] void usage(const char* why) {
  std::fprintf(stderr,
               "varlo-e2e-probe: %s\nusage: varlo-e2e-probe [--script JS]... [--languages a,b] "
               "[--timeout SECONDS] PAGE EXPR\n",
               why);
  std::exit(2);
}

Options parse_args(int argc, char** argv) {
  Options o;
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage(("missing value after " + a).c_str());
      return argv[++i];
    };
    if (a == "--script") {
      o.scripts.push_back(value());
    } else if (a == "--languages") {
      o.languages = value();
    } else if (a == "--timeout") {
      o.timeout_s = std::atoi(value().c_str());
      if (o.timeout_s <= 0) usage("the timeout must be a positive number of seconds");
    } else {
      positional.push_back(a);
    }
  }
  if (positional.size() != 2) usage("give the page and the expression");
  o.page = positional[0];
  o.expression = positional[1];
  return o;
}

// What one run of the probe shares between the GLib callbacks; lives in main().
struct Probe {
  varlo::shell::AppHandle app;
  std::string expression;
  int status = 1;
  bool done = false;
};

void finish(Probe& probe, int status) {
  if (probe.done) return;
  probe.done = true;
  probe.status = status;
  (void)varlo::shell::request_exit(probe.app, status);
}

void on_result(GObject* source, GAsyncResult* result, gpointer data) {
  auto& probe = *static_cast<Probe*>(data);
  g_autoptr(GError) error = nullptr;
  g_autoptr(JSCValue) value = webkit_web_view_call_async_javascript_function_finish(
      WEBKIT_WEB_VIEW(source), result, &error);
  if (value == nullptr) {
    std::fprintf(stderr, "varlo-e2e-probe: the expression failed: %s\n", error->message);
    finish(probe, 1);
    return;
  }
  if (jsc_value_is_undefined(value)) {
    std::printf("null\n");
  } else {
    g_autofree char* json = jsc_value_to_json(value, 0);
    std::printf("%s\n", json ? json : "null");
  }
  std::fflush(stdout);
  finish(probe, 0);
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  auto& probe = *static_cast<Probe*>(data);
  if (probe.done) return;
  // Awaiting the value lets an expression wait for fonts or images.
  const std::string body = "return await (" + probe.expression + ");";
  webkit_web_view_call_async_javascript_function(view, body.c_str(), -1, nullptr, nullptr, nullptr,
                                                 nullptr, on_result, data);
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, char* uri, GError* error, gpointer data) {
  std::fprintf(stderr, "varlo-e2e-probe: %s did not load: %s\n", uri, error->message);
  finish(*static_cast<Probe*>(data), 1);
  return FALSE;
}

gboolean on_timeout(gpointer data) {
  std::fprintf(stderr, "varlo-e2e-probe: no answer in time\n");
  finish(*static_cast<Probe*>(data), 1);
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse_args(argc, argv);

  auto manifest = varlo::manifest::build_app_manifest(varlo::embedded::asset_table());
  if (!manifest) {
    std::fprintf(stderr, "varlo-e2e-probe: no manifest: %s\n", manifest.error().c_str());
    return 1;
  }
  auto builder = varlo::shell::provide_app_context(std::move(*manifest));
  varlo::shell::set_web_context_hook(builder, varlo::edition::configure_web_context);

  auto probe = std::make_unique<Probe>();
  probe->expression = options.expression;
  Probe* p = probe.get();
  varlo::shell::set_setup_hook(builder, [p, options](const varlo::shell::AppHandle& app) {
    varlo::shell::WindowOptions o;
    o.label = "probe";
    o.url = varlo::shell::WebviewUrl::app(options.page);
    o.width = 640;
    o.height = 400;
    for (const auto& s : options.scripts) varlo::shell::add_init_script(o, s);
    auto window = varlo::shell::create_webview_window(app, std::move(o));
    if (!window) return varlo::Status<>(varlo::err(window.error()));
    // The first load has only been started: the signals are connected in time.
    return varlo::shell::with_native_webview(
        *window, [p, languages = options.languages](WebKitWebView* view) {
          if (!languages.empty()) {
            g_auto(GStrv) list = g_strsplit(languages.c_str(), ",", -1);
            webkit_web_context_set_preferred_languages(webkit_web_view_get_context(view), list);
          }
          g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), p);
          g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), p);
        });
  });

  auto app = varlo::shell::build_app(std::move(builder));
  if (!app) {
    std::fprintf(stderr, "varlo-e2e-probe: %s\n",
                 varlo::shell::describe_shell_error(app.error()).c_str());
    return 1;
  }
  probe->app = *app;
  g_timeout_add_seconds(static_cast<guint>(options.timeout_s), on_timeout, p);
  const int loop_status = varlo::shell::run_app(*app);
  return probe->done ? probe->status : (loop_status != 0 ? loop_status : 1);
}
