// The test edition reaches the platform stand-in through a local proxy given in
// VARLO_TEST_PROXY and trusts the stand-in's one self-signed certificate given in
// VARLO_TEST_CA (a PEM file) for the hosts listed in VARLO_TEST_HOSTS (comma
// separated). Only this edition has these paths.
#include <curl/curl.h>
#include <gio/gio.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <string>

#include "edition/edition.h"

namespace varlo::edition {

namespace {
const char* env_nonempty(const char* name) {
  const char* v = std::getenv(name);
  return (v != nullptr && *v != '\0') ? v : nullptr;
}
}  // namespace

void configure_http_client(CURL* handle) {
  if (const char* proxy = env_nonempty("VARLO_TEST_PROXY")) {
    curl_easy_setopt(handle, CURLOPT_PROXY, proxy);
  }
  if (const char* ca = env_nonempty("VARLO_TEST_CA")) {
    curl_easy_setopt(handle, CURLOPT_CAINFO, ca);
  }
}

void configure_web_context(WebKitWebContext* context) {
  if (const char* proxy = env_nonempty("VARLO_TEST_PROXY")) {
    WebKitNetworkProxySettings* settings = webkit_network_proxy_settings_new(proxy, nullptr);
    webkit_website_data_manager_set_network_proxy_settings(
        webkit_web_context_get_website_data_manager(context), WEBKIT_NETWORK_PROXY_MODE_CUSTOM,
        settings);
    webkit_network_proxy_settings_free(settings);
  }
  if (const char* ca = env_nonempty("VARLO_TEST_CA")) {
    g_autoptr(GError) error = nullptr;
    g_autoptr(GTlsCertificate) cert = g_tls_certificate_new_from_file(ca, &error);
    if (cert == nullptr) return;
    const char* hosts = env_nonempty("VARLO_TEST_HOSTS");
    std::string list = hosts ? hosts : "";
    size_t start = 0;
    while (start <= list.size()) {
      size_t end = list.find(',', start);
      if (end == std::string::npos) end = list.size();
      std::string host = list.substr(start, end - start);
      if (!host.empty())
        webkit_web_context_allow_tls_certificate_for_host(context, cert, host.c_str());
      start = end + 1;
    }
  }
}

}  // namespace varlo::edition
