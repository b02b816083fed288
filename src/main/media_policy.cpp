#include "src/main/media_policy.h"

#include <webkit2/webkit2.h>

#include <memory>

#include "platform/url/url.h"

namespace varlo::app {

namespace {

gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request,
                               gpointer data) {
  const auto* start_host = static_cast<const std::optional<std::string>*>(data);
  GType type = G_OBJECT_TYPE(request);
  bool kind = g_type_is_a(type, webkit_geolocation_permission_request_get_type()) ||
              g_type_is_a(type, webkit_user_media_permission_request_get_type());
  if (permission_allowed(kind, *start_host, webkit_web_view_get_uri(view))) {
    webkit_permission_request_allow(request);
  } else {
    webkit_permission_request_deny(request);
  }
  return TRUE;
}

void drop_host(gpointer data, GClosure*) {
  std::unique_ptr<std::optional<std::string>> owned(static_cast<std::optional<std::string>*>(data));
}

}  // namespace

bool permission_allowed(bool media_or_location, const std::optional<std::string>& start_host,
                        const char* page_address) {
  if (!media_or_location || !start_host || page_address == nullptr) return false;
  auto page = url::parse_url(page_address);
  return page && page->host && *page->host == *start_host;
}

void enable_media_in_webview(WebKitWebView* view) {
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  if (settings == nullptr) return;
  webkit_settings_set_enable_webrtc(settings, TRUE);
  webkit_settings_set_enable_media_stream(settings, TRUE);
}

void hook_permission_requests(WebKitWebView* view, std::optional<std::string> start_host) {
  auto host = std::make_unique<std::optional<std::string>>(std::move(start_host));
  // The connection owns the copy and frees it when the view goes.
  g_signal_connect_data(view, "permission-request", G_CALLBACK(on_permission_request),
                        host.release(), drop_host, GConnectFlags{});
}

}  // namespace varlo::app
