// WebRTC, media capture and the permission policy of the main web view.
#pragma once

#include <optional>
#include <string>

typedef struct _WebKitWebView WebKitWebView;

namespace varlo::app {

// Turns WebRTC and media streams on.
void enable_media_in_webview(WebKitWebView* view);
// Answers permission requests: geolocation and camera/microphone only while the
// view shows a page on `start_host`; everything else is denied.
void hook_permission_requests(WebKitWebView* view, std::optional<std::string> start_host);

// The decision for a request of these kinds on a page address.
bool permission_allowed(bool media_or_location, const std::optional<std::string>& start_host,
                        const char* page_address);

}  // namespace varlo::app
