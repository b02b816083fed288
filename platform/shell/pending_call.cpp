#include "platform/shell/pending_call.h"

#include <libsoup/soup.h>

#include "platform/shell/ui_thread.h"

namespace varlo::shell {

void PendingCall::answer(bool ok, std::string body) {
  if (answered.exchange(true)) return;
  // Only the first answer gets here: the request goes with it, so that WebKit
  // may let go of the call (its body too) once it is finished, however long
  // copies of the resolver are kept.
  auto finish = [request = std::move(request), origin = origin, ok,
                 body = std::move(body)]() mutable {
    const auto size = static_cast<gint64>(body.size());
    auto stream = string_stream(std::move(body));
    g_autoptr(WebKitURISchemeResponse) response =
        webkit_uri_scheme_response_new(stream.get(), size);
    webkit_uri_scheme_response_set_status(response, ok ? 200 : 400, nullptr);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type",
                                ok ? "application/json" : "text/plain; charset=utf-8");
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", origin.c_str());
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request.get(), response);
  };
  if (on_ui_thread()) {
    finish();
  } else {
    post_to_ui(std::move(finish));
  }
}

PendingCall::~PendingCall() { answer(false, "command ended without an answer"); }

}  // namespace varlo::shell
