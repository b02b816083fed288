/* Test instrumentation, loaded into the shell with LD_PRELOAD by the end-to-end
 * tests; it changes nothing the shell decides:
 * - when VARLO_E2E_MOCK_CAPTURE is "1", a web view whose media streams are
 *   switched on also gets WebKit's mock camera and microphone, so that capture
 *   requests reach the shell's permission handler on a machine without devices;
 * - every answer of a custom-scheme handler finished with
 *   webkit_uri_scheme_request_finish is logged to standard error as
 *   "e2e-preload: served <address>", so that a test can see which app-local
 *   pages the shell served. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <webkit2/webkit2.h>

void webkit_settings_set_enable_media_stream(WebKitSettings* settings, gboolean enabled) {
  static void (*real)(WebKitSettings*, gboolean);
  if (!real) real = (void (*)(WebKitSettings*, gboolean))dlsym(RTLD_NEXT, __func__);
  real(settings, enabled);
  const char* mock = getenv("VARLO_E2E_MOCK_CAPTURE");
  if (enabled && mock && strcmp(mock, "1") == 0) {
    webkit_settings_set_enable_mock_capture_devices(settings, TRUE);
  }
}

void webkit_uri_scheme_request_finish(WebKitURISchemeRequest* request, GInputStream* stream,
                                      gint64 length, const gchar* content_type) {
  static void (*real)(WebKitURISchemeRequest*, GInputStream*, gint64, const gchar*);
  if (!real) {
    real = (void (*)(WebKitURISchemeRequest*, GInputStream*, gint64, const gchar*))dlsym(RTLD_NEXT,
                                                                                         __func__);
  }
  fprintf(stderr, "e2e-preload: served %s\n", webkit_uri_scheme_request_get_uri(request));
  real(request, stream, length, content_type);
}
