// The app-local scheme: serves the embedded assets at varlo-app://localhost/.
#include <gio/gio.h>

#include "platform/assets/serve.h"
#include "platform/shell/app_core.h"

namespace varlo::shell {

namespace {

GQuark scheme_error_quark() { return g_quark_from_static_string("varlo-app-scheme"); }

void serve_app_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* app = static_cast<AppCore*>(data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto served = assets::serve_asset(app->manifest->assets, path ? path : "");
  if (!served) {
    g_autoptr(GError) error =
        g_error_new_literal(scheme_error_quark(), 404, served.error().c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    return;
  }
  const auto size = static_cast<gint64>(served->bytes.size());
  std::string content_type(served->content_type);
  auto stream = string_stream(std::move(served->bytes));
  webkit_uri_scheme_request_finish(request, stream.get(), size, content_type.c_str());
}

}  // namespace

void register_app_scheme(const AppHandle& app, WebKitWebContext* context) {
  // The app object outlives the context, which it owns.
  webkit_web_context_register_uri_scheme(context, kAppScheme, serve_app_request, app.get(),
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // Local: remote pages can neither frame app-local pages nor navigate to them.
  webkit_security_manager_register_uri_scheme_as_local(security, kAppScheme);
  webkit_security_manager_register_uri_scheme_as_secure(security, kAppScheme);
}

}  // namespace varlo::shell
