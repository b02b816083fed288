// Built-in settings of one edition of the shell. The real edition and the test
// edition (platform on a local stand-in) provide the same symbols; the program
// links exactly one of them.
#pragma once

#include <string_view>

typedef void CURL;  // NOLINT: libcurl's own handle type
typedef struct _WebKitWebContext WebKitWebContext;

namespace varlo::edition {

// "https://" + the platform's app host, no path, no trailing "/".
std::string_view platform_origin();
// Origin of the sibling app of the platform that shares the grants.
std::string_view sibling_origin();
// The platform domain: its subdomains are granted, it names the keyring service.
std::string_view platform_domain();
// platform_origin() + the edition's panel path ("/app/wendrel?standalone=1&sv=1.0.0.11").
std::string_view default_panel_url();
// Labels of the platform domain in reverse order + ".desktop.signin".
std::string_view signin_service();

// Hooks for the network stacks. The real edition leaves both at their defaults;
// the test edition points them at the local platform stand-in.
void configure_http_client(CURL* handle);
void configure_web_context(WebKitWebContext* context);

}  // namespace varlo::edition
