// The platform's sign-in calls over HTTPS: one client with the sign-in time
// limits, the common reading of a reply, and the four calls.
//
// Tokens travel only in request bodies and the authorization header; nothing
// here logs or keeps them.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"

typedef void CURL;  // NOLINT: libcurl's own handle type

namespace varlo::signin {

// The failure of a sign-in call.
enum class NetError {
  refused,      // HTTP 401 or 403
  unavailable,  // no reply in time, a transport or TLS failure, an invalid request,
                // or any other status than 2xx, 401 and 403
  bad_reply,    // a 2xx reply whose body is not one JSON value, was not read in
                // time, or lacks a field the call needs
};

// "refused", "unavailable" or "bad-reply".
std::string_view net_error_word(NetError e);

// The caller's own settings of each request's handle (a proxy, extra trust),
// applied last before it is sent.
using HttpHook = std::function<void(CURL*)>;

// Where a client's calls go and its limits; a zero limit means none.
struct HttpSettings {
  // "https://" + the platform's host, no path, no trailing "/": the calls'
  // paths are added to it.
  std::string origin;
  HttpHook configure;  // none: libcurl's defaults

  std::chrono::milliseconds connect_timeout{0};
  std::string user_agent;
  // From sending the request until the status and headers have arrived.
  std::chrono::milliseconds headers_timeout{0};
  // Reading the body, from the end of the headers.
  std::chrono::milliseconds body_timeout{0};
  // The whole exchange.
  std::chrono::milliseconds total_timeout{0};
};

// A blocking HTTPS client that keeps its connection between calls. Calls on one
// client run one at a time.
class HttpClient {
 public:
  // The client's defaults: no user agent, no connect limit, 30 s in all.
  HttpClient();
  explicit HttpClient(HttpSettings settings);
  HttpClient(HttpClient&&) noexcept;
  HttpClient& operator=(HttpClient&&) noexcept;
  ~HttpClient();

  const HttpSettings& settings() const;

 private:
  struct Impl;
  friend struct HttpExchange;
  std::unique_ptr<Impl> impl_;
};

// A client of the platform at `origin`: connect 4 s, user agent
// "VarloDesktop-Signin/0.1.0", 8 s until the headers and 8 s for the body. TLS
// is verified; `configure` may add a proxy and trust.
HttpClient signin_http_client(std::string origin, HttpHook configure = nullptr);

// A reply as far as it was read: the status, and for a 2xx reply the body and
// whether all of it arrived in time.
struct HttpReply {
  long status = 0;
  bool body_complete = false;
  std::string body;
};

// POSTs `body` (compact JSON, keys in byte order) to the client's origin + `path`,
// with "authorization: Bearer <bearer>" when given. Unavailable when the
// request cannot be made (a bearer with a line break or another control
// character is never sent) or no status and headers arrive in time.
Result<HttpReply, NetError> post_json(const HttpClient& client, std::string_view path,
                                      const nlohmann::json& body,
                                      std::optional<std::string_view> bearer = std::nullopt);

// 401 or 403: refused; 2xx: the body as one JSON value, or bad reply (also for a
// body past 1 MiB, which is not read beyond that); any other status:
// unavailable.
Result<nlohmann::json, NetError> read_json_reply(const HttpReply& reply);

struct RefreshedSession {
  std::string token;          // an access token
  std::string refresh_token;  // the rotated refresh token
};

// POST "/api/auth/refresh" {"refreshToken": ...}.
Result<RefreshedSession, NetError> refresh_session(const HttpClient& client,
                                                   std::string_view refresh_token);

// POST "/api/sso/ticket" with the access token as bearer; the reply's "ticket"
// of at least 16 bytes.
Result<std::string, NetError> mint_ticket(const HttpClient& client, std::string_view access_token);

struct ClientSession {
  std::string user_id;
  std::string token;
  std::string refresh_token;
};

// POST "/api/sso/client-session" {"ticket": ...}: "user" -> "id", "token",
// "refreshToken".
Result<ClientSession, NetError> open_client_session(const HttpClient& client,
                                                    std::string_view ticket);

// POST "/api/auth/logout" {"everywhere":true,"refreshToken":...}; the outcome is
// not reported. The reply's body is dropped unread.
void logout_session(const HttpClient& client, std::string_view refresh_token);

}  // namespace varlo::signin
