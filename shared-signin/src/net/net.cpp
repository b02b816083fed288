#include "shared-signin/src/net/net.h"

#include <curl/curl.h>

#include <mutex>

namespace varlo::signin {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kPollEvery = 50ms;
// The replies of the sign-in calls are small JSON objects; a longer body is
// refused as soon as it is announced or has grown past this.
constexpr size_t kMaxBody = 1 << 20;

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct MultiDeleter {
  void operator()(CURLM* h) const { curl_multi_cleanup(h); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using MultiHandle = std::unique_ptr<CURLM, MultiDeleter>;
using HeaderList = std::unique_ptr<curl_slist, SlistDeleter>;

HttpSettings default_settings() {
  HttpSettings s;
  s.total_timeout = 30s;
  return s;
}

HttpSettings signin_settings() {
  HttpSettings s;
  s.connect_timeout = 4s;
  s.user_agent = "VarloDesktop-Signin/0.1.0";
  s.headers_timeout = 8s;
  s.body_timeout = 8s;
  // Only a backstop: the two limits above end the exchange first.
  s.total_timeout = s.headers_timeout + s.body_timeout + 1s;
  return s;
}

// libcurl sends a header value as it is, line breaks included.
bool fits_in_header(std::string_view value) {
  for (unsigned char c : value) {
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  }
  return true;
}

std::string compact(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// What the callbacks see of one exchange.
struct Transfer {
  long status = 0;
  bool headers_done = false;
  bool too_long = false;  // the body is, or was announced as, longer than kMaxBody
  Clock::time_point headers_at;
  std::string body;
};

// The value of a "content-length" header line past kMaxBody.
bool announces_too_long(std::string_view line) {
  constexpr std::string_view name = "content-length:";
  if (line.size() < name.size()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    char c = line[i];
    if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != name[i]) return false;
  }
  size_t i = name.size();
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  uint64_t value = 0;
  for (; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) {
    value = value * 10 + static_cast<uint64_t>(line[i] - '0');
    if (value > kMaxBody) return true;
  }
  return false;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    // "HTTP/1.1 200 OK", "HTTP/2 200": the code follows the first space.
    size_t space = line.find(' ');
    long code = 0;
    for (size_t i = space == std::string_view::npos ? line.size() : space + 1;
         i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) {
      code = code * 10 + (line[i] - '0');
    }
    t->status = code;
    t->headers_done = false;
    t->too_long = false;
  } else if (announces_too_long(line)) {
    t->too_long = true;
  } else if ((line == "\r\n" || line == "\n") && t->status >= 200) {
    // The end of a final reply's headers (an interim 1xx reply has more to come).
    t->headers_done = true;
    t->headers_at = Clock::now();
  }
  return n;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  if (t->too_long || n > kMaxBody - t->body.size()) {
    t->too_long = true;
    return 0;  // ends the transfer
  }
  t->body.append(data, n);
  return n;
}

bool is_2xx(long status) { return status >= 200 && status <= 299; }

// Whether a 2xx reply's body is read or dropped unread.
enum class BodyUse { read, drop };

}  // namespace

struct HttpClient::Impl {
  HttpSettings settings;
  std::mutex mutex;
  MultiHandle multi;
  EasyHandle easy;

  // Makes the handles when they are missing; false when libcurl cannot.
  bool ready() {
    init_curl_once();
    if (!multi) multi.reset(curl_multi_init());
    if (!easy) easy.reset(curl_easy_init());
    return multi && easy;
  }
};

HttpClient::HttpClient() : HttpClient(default_settings()) {}
HttpClient::HttpClient(HttpSettings settings) : impl_(std::make_unique<Impl>()) {
  impl_->settings = std::move(settings);
}
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;
const HttpSettings& HttpClient::settings() const { return impl_->settings; }

std::string_view net_error_word(NetError e) {
  switch (e) {
    case NetError::refused:
      return "refused";
    case NetError::unavailable:
      return "unavailable";
    case NetError::bad_reply:
      return "bad-reply";
  }
  return "unavailable";
}

// One POST on the client's handles, driven through the multi interface so that
// the limits on the headers and on the body are kept to the poll interval.
struct HttpExchange {
  static bool prepare(const HttpClient& client) {
    std::lock_guard lock(client.impl_->mutex);
    return client.impl_->ready();
  }

  static Result<HttpReply, NetError> post(const HttpClient& client, const std::string& url,
                                          const std::string& body,
                                          std::optional<std::string_view> bearer, BodyUse use) {
    HttpClient::Impl& impl = *client.impl_;
    std::lock_guard lock(impl.mutex);
    if (!impl.ready()) return err(NetError::unavailable);
    const HttpSettings& s = impl.settings;
    CURL* easy = impl.easy.get();
    curl_easy_reset(easy);

    HeaderList headers;
    auto add_header = [&headers](const std::string& line) {
      curl_slist* next = curl_slist_append(headers.get(), line.c_str());
      if (next == nullptr) return false;
      (void)headers.release();
      headers.reset(next);
      return true;
    };
    bool headers_ok = add_header("content-type: application/json") && add_header("expect:");
    if (bearer)
      headers_ok = headers_ok && add_header("authorization: Bearer " + std::string(*bearer));
    if (!headers_ok) return err(NetError::unavailable);

    Transfer t;
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, body.c_str());
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
    if (!s.user_agent.empty()) curl_easy_setopt(easy, CURLOPT_USERAGENT, s.user_agent.c_str());
    if (s.connect_timeout.count() > 0) {
      curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                       static_cast<long>(s.connect_timeout.count()));
    }
    if (s.total_timeout.count() > 0) {
      curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(s.total_timeout.count()));
    }
    if (s.configure) s.configure(easy);

    CURLM* multi = impl.multi.get();
    if (curl_multi_add_handle(multi, easy) != CURLM_OK) return err(NetError::unavailable);
    auto start = Clock::now();
    enum class End { finished, headers_late, body_late, dropped, broken } end = End::broken;
    CURLcode code = CURLE_OK;
    for (;;) {
      int running = 0;
      if (curl_multi_perform(multi, &running) != CURLM_OK) break;
      int queued = 0;
      bool finished = false;
      while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) {
          code = msg->data.result;
          finished = true;
        }
      }
      if (finished) {
        end = End::finished;
        break;
      }
      auto now = Clock::now();
      if (t.headers_done && (!is_2xx(t.status) || use == BodyUse::drop)) {
        end = End::dropped;  // the body of such a reply is never read
        break;
      }
      if (t.headers_done && t.too_long) {
        end = End::body_late;  // cut off: not read completely
        break;
      }
      if (!t.headers_done && s.headers_timeout.count() > 0 && now - start >= s.headers_timeout) {
        end = End::headers_late;
        break;
      }
      if (t.headers_done && s.body_timeout.count() > 0 && now - t.headers_at >= s.body_timeout) {
        end = End::body_late;
        break;
      }
      curl_multi_poll(multi, nullptr, 0, static_cast<int>(kPollEvery.count()), nullptr);
    }
    // Taking the handle out mid-transfer closes its connection.
    curl_multi_remove_handle(multi, easy);

    HttpReply reply;
    reply.status = t.status;
    switch (end) {
      case End::finished:
        if (code == CURLE_OK && !t.too_long) {
          long status = 0;
          curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
          reply.status = status;
          reply.body_complete = true;
          reply.body = std::move(t.body);
          return reply;
        }
        if (!t.headers_done) return err(NetError::unavailable);
        return reply;  // the body broke off
      case End::dropped:
      case End::body_late:
        return reply;
      case End::headers_late:
      case End::broken:
        return err(NetError::unavailable);
    }
    return err(NetError::unavailable);
  }
};

HttpClient signin_http_client(std::string origin, HttpHook configure) {
  HttpSettings s = signin_settings();
  s.origin = std::move(origin);
  s.configure = std::move(configure);
  HttpClient client(s);
  // Without handles the limits have nothing to apply to: fall back to a client
  // with the plain limits, which tries again at its first call.
  if (!HttpExchange::prepare(client)) {
    HttpSettings plain = default_settings();
    plain.origin = std::move(s.origin);
    plain.configure = std::move(s.configure);
    return HttpClient(std::move(plain));
  }
  return client;
}

namespace {

Result<HttpReply, NetError> send(const HttpClient& client, std::string_view path,
                                 const nlohmann::json& body, std::optional<std::string_view> bearer,
                                 BodyUse use) {
  if (bearer && !fits_in_header(*bearer)) return err(NetError::unavailable);
  std::string url = client.settings().origin + std::string(path);
  return HttpExchange::post(client, url, compact(body), bearer, use);
}

}  // namespace

Result<HttpReply, NetError> post_json(const HttpClient& client, std::string_view path,
                                      const nlohmann::json& body,
                                      std::optional<std::string_view> bearer) {
  return send(client, path, body, bearer, BodyUse::read);
}

Result<nlohmann::json, NetError> read_json_reply(const HttpReply& reply) {
  if (reply.status == 401 || reply.status == 403) return err(NetError::refused);
  if (!is_2xx(reply.status)) return err(NetError::unavailable);
  if (!reply.body_complete) return err(NetError::bad_reply);
  // The parser would skip a byte-order mark and take a NUL byte for the end of
  // the text; neither belongs to one JSON value.
  if (reply.body.starts_with("\xEF\xBB\xBF") || reply.body.find('\0') != std::string::npos) {
    return err(NetError::bad_reply);
  }
  nlohmann::json value = nlohmann::json::parse(reply.body, nullptr, false);
  if (value.is_discarded()) return err(NetError::bad_reply);
  return value;
}

namespace {

// The member `key` of `value` when it is a JSON string.
const std::string* string_member(const nlohmann::json& value, const char* key) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(key);
  if (it == value.end() || !it->is_string()) return nullptr;
  return it->get_ptr<const std::string*>();
}

Result<nlohmann::json, NetError> call(const HttpClient& client, std::string_view path,
                                      const nlohmann::json& body,
                                      std::optional<std::string_view> bearer = std::nullopt) {
  auto reply = post_json(client, path, body, bearer);
  if (!reply) return err(reply.error());
  return read_json_reply(*reply);
}

}  // namespace

Result<RefreshedSession, NetError> refresh_session(const HttpClient& client,
                                                   std::string_view refresh_token) {
  auto value = call(client, "/api/auth/refresh", {{"refreshToken", std::string(refresh_token)}});
  if (!value) return err(value.error());
  const std::string* token = string_member(*value, "token");
  const std::string* rotated = string_member(*value, "refreshToken");
  if (token == nullptr || rotated == nullptr) return err(NetError::bad_reply);
  return RefreshedSession{*token, *rotated};
}

Result<std::string, NetError> mint_ticket(const HttpClient& client, std::string_view access_token) {
  auto value = call(client, "/api/sso/ticket", {{"panel", "korvi-desktop"}}, access_token);
  if (!value) return err(value.error());
  const std::string* ticket = string_member(*value, "ticket");
  if (ticket == nullptr || ticket->size() < 16) return err(NetError::bad_reply);
  return *ticket;
}

Result<ClientSession, NetError> open_client_session(const HttpClient& client,
                                                    std::string_view ticket) {
  auto value = call(client, "/api/sso/client-session", {{"ticket", std::string(ticket)}});
  if (!value) return err(value.error());
  const std::string* user_id = nullptr;
  if (value->is_object()) {
    if (auto user = value->find("user"); user != value->end()) user_id = string_member(*user, "id");
  }
  if (user_id == nullptr || user_id->empty()) return err(NetError::bad_reply);
  const std::string* token = string_member(*value, "token");
  const std::string* refresh_token = string_member(*value, "refreshToken");
  if (token == nullptr || refresh_token == nullptr) return err(NetError::bad_reply);
  return ClientSession{*user_id, *token, *refresh_token};
}

void logout_session(const HttpClient& client, std::string_view refresh_token) {
  // The reply is not looked at: once its status and headers are in, the body is
  // dropped unread, so that a slow one does not hold the caller (and its lock).
  (void)send(client, "/api/auth/logout",
             {{"everywhere", true}, {"refreshToken", std::string(refresh_token)}}, std::nullopt,
             BodyUse::drop);
}

}  // namespace varlo::signin
