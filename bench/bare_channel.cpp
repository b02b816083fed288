// The yardstick of the channel benchmark: one GTK window with one web view whose
// page talks to a custom scheme of the same name as the shell's command channel,
// registered the same way, with the shell's own page bridge, the shell's forced
// web-engine switches, WebKit's sandbox and a maximized window of the main
// window's size, but answered at once: no grant check, no dispatcher, no thread
// hop. It reads the whole request body with the shell's own reader and answers
// every call with the same small JSON text. With --parse it also decodes the
// body with the shell's own decoder, as the shell must before it can hand the
// arguments on: the difference shows what decoding costs.
//
//   varlo-bench-bare [--parse] URL
//
// Reaches URL through the test edition's network settings (the platform
// stand-in's proxy and certificate). Runs until it is stopped.
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>
#include <string>

#include <nlohmann/json.hpp>

#include "edition/edition.h"
#include "platform/manifest/app_manifest.h"
#include "platform/shell/ipc.h"
#include "platform/shell/json_decode.h"
#include "src/main/engine_switches.h"

namespace {

constexpr const char* kScheme = "varlo-ipc";
constexpr const char* kAnswer = "\"Varlo-wendrel\"";
bool parse_body = false;

void answer(WebKitURISchemeRequest* request) {
  // Read the argument, as any channel must before it can act on it, into one
  // string kept for call after call, as the shell reads it.
  static std::string body;
  if (!varlo::shell::read_request_body_into(request, body)) body.clear();
  if (parse_body && varlo::shell::decode_json(body).is_discarded()) {
    std::fprintf(stderr, "varlo-bench-bare: a body that is not JSON\n");
  }
  SoupMessageHeaders* in = webkit_uri_scheme_request_get_http_headers(request);
  const char* origin = in ? soup_message_headers_get_one(in, "Origin") : nullptr;

  g_autoptr(GInputStream) stream =
      g_memory_input_stream_new_from_data(kAnswer, static_cast<gssize>(strlen(kAnswer)), nullptr);
  g_autoptr(WebKitURISchemeResponse) response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(strlen(kAnswer)));
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  SoupMessageHeaders* out = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(out, "Content-Type", "application/json");
  soup_message_headers_append(out, "Access-Control-Allow-Origin", origin ? origin : "*");
  soup_message_headers_append(out, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response, out);
  webkit_uri_scheme_request_finish_with_response(request, response);
}

void on_request(WebKitURISchemeRequest* request, gpointer) { answer(request); }

}  // namespace

int main(int argc, char** argv) {
  int first = 1;
  if (argc == 3 && std::strcmp(argv[1], "--parse") == 0) {
    parse_body = true;
    first = 2;
  }
  if (argc != first + 1) {
    std::fprintf(stderr, "usage: varlo-bench-bare [--parse] URL\n");
    return 2;
  }
  varlo::app::set_engine_switches();
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "varlo-bench-bare: cannot open the display\n");
    return 1;
  }
  g_autofree char* data = g_build_filename(g_get_user_data_dir(), "varlo-bench-bare", nullptr);
  g_autofree char* cache = g_build_filename(g_get_user_cache_dir(), "varlo-bench-bare", nullptr);
  g_autoptr(WebKitWebsiteDataManager) manager = webkit_website_data_manager_new(
      "base-data-directory", data, "base-cache-directory", cache, nullptr);
  g_autoptr(WebKitWebContext) context = webkit_web_context_new_with_website_data_manager(manager);
  webkit_web_context_set_sandbox_enabled(context, TRUE);  // as the shell's web processes run
  webkit_web_context_register_uri_scheme(context, kScheme, on_request, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
  varlo::edition::configure_web_context(context);

  // The same page-side bridge as the shell's windows.
  varlo::manifest::AppManifest manifest;
  manifest.app.page_api_enabled = true;
  const std::string bridge = varlo::shell::platform_page_scripts(manifest);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitUserScript* script =
      webkit_user_script_new(bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "bare channel");
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  gtk_window_maximize(GTK_WINDOW(window));
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "user-content-manager", content, nullptr));
  g_object_unref(content);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(view, argv[first]);
  gtk_main();
  return 0;
}
