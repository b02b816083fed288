// The command channel. A page calls invoke(name, args); the bridge POSTs the
// arguments to varlo-ipc://localhost/<name>. WebKit stamps each request with the
// Origin of the frame that sent it, which page code cannot forge, so the grant
// check below always sees the real caller, also inside cross-origin frames.
#include "platform/shell/ipc.h"

#include <libsoup/soup.h>

#include <atomic>

#include "platform/acl/grants.h"
#include "platform/shell/app_core.h"
#include "platform/shell/builtins/builtins.h"
#include "platform/shell/invoke.h"
#include "platform/shell/json_decode.h"
#include "platform/shell/ui_thread.h"
#include "platform/url/url.h"

namespace varlo::shell {

using nlohmann::json;

constexpr const char* kIpcScheme = "varlo-ipc";

struct PendingCall {
  GRef<WebKitURISchemeRequest> request;
  std::string origin;
  std::atomic<bool> answered{false};

  void answer(bool ok, std::string body) {
    if (answered.exchange(true)) return;
    auto finish = [request = request, origin = origin, ok, body = std::move(body)]() mutable {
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

  ~PendingCall() { answer(false, "command ended without an answer"); }
};

void Resolver::resolve(const json& value) const {
  if (call_) call_->answer(true, value.dump());
}

void Resolver::reject(const std::string& error) const {
  if (call_) call_->answer(false, error);
}

namespace {

// ---------------------------------------------------------------------------
// The shell's own command sets.

struct Listener {
  std::string event;
  int64_t id;
};

// Event listeners by web view, UI thread only; a page's listeners end with it.
std::map<WebKitWebView*, std::vector<Listener>>& listeners() {
  static std::map<WebKitWebView*, std::vector<Listener>> table;
  return table;
}

// `payload` is the payload's JSON text.
void deliver_text(WindowRecord& w, const std::string& event, const std::string& payload) {
  auto it = listeners().find(w.view);
  if (it == listeners().end()) return;
  for (const auto& l : it->second) {
    if (l.event != event) continue;
    std::string script = std::string("window.") + page_bridge_global + ".__deliver(" +
                         std::to_string(l.id) + "," + json(event).dump() + "," + payload + ")";
    webkit_web_view_evaluate_javascript(w.view, script.c_str(), -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
  }
}

}  // namespace

void deliver(WindowRecord& w, const std::string& event, const json& payload) {
  deliver_text(w, event, payload.dump());
}

namespace {

void emit_text_on_ui(const AppHandle& app, const std::optional<std::string>& target,
                     const std::string& event, const std::string& payload) {
  auto windows = app->windows;
  for (auto& [label, w] : windows) {
    if (!w->alive || (target && *target != label)) continue;
    deliver_text(*w, event, payload);
  }
}

void emit_on_ui(const AppHandle& app, const std::optional<std::string>& target,
                const std::string& event, const json& payload) {
  emit_text_on_ui(app, target, event, payload.dump());
}

}  // namespace

Result<json> event_command(const Invocation& inv, const std::string& name) {
  const json* args = std::get_if<json>(&inv.args);
  auto str = [&](const char* key) -> std::optional<std::string> {
    if (args && args->is_object() && args->contains(key) && (*args)[key].is_string()) {
      return (*args)[key].get<std::string>();
    }
    return std::nullopt;
  };
  auto num = [&](const char* key) -> std::optional<int64_t> {
    if (args && args->is_object() && args->contains(key) && (*args)[key].is_number_integer()) {
      return (*args)[key].get<int64_t>();
    }
    return std::nullopt;
  };
  auto payload = [&] {
    return (args && args->is_object() && args->contains("payload")) ? (*args)["payload"] : json();
  };
  auto event = str("event");
  if (!event)
    return err("invalid args `event` for command `" + inv.command + "`: missing event name");
  if (name == "listen") {
    auto id = num("handler");
    if (!id)
      return err("invalid args `handler` for command `" + inv.command + "`: missing handler id");
    listeners()[inv.window->view].push_back(Listener{*event, *id});
    return json(*id);
  }
  if (name == "unlisten") {
    auto id = num("eventId");
    auto& mine = listeners()[inv.window->view];
    std::erase_if(mine, [&](const Listener& l) { return l.event == *event && id && l.id == *id; });
    return json();
  }
  if (name == "emit") {
    emit_on_ui(inv.app, std::nullopt, *event, payload());
    return json();
  }
  if (name == "emit_to") {
    auto target = str("target");
    if (!target)
      return err("invalid args `target` for command `" + inv.command + "`: missing target");
    emit_on_ui(inv.app, target, *event, payload());
    return json();
  }
  return err("the shell does not offer the command " + inv.command);
}

// ---------------------------------------------------------------------------
// The scheme handler.

namespace {

std::string percent_decode(std::string_view s) {
  g_autofree char* out = g_uri_unescape_segment(s.data(), s.data() + s.size(), nullptr);
  return out ? std::string(out) : std::string();
}

// Reads the request body straight into the string, in growing steps, leaving
// room at its end for the JSON decoder's padding.
std::string read_body(WebKitURISchemeRequest* request) {
  std::string body;
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
  if (stream == nullptr) return body;
  size_t used = 0;
  size_t step = size_t{64} << 10;
  for (;;) {
    if (body.size() - used < step / 2) body.resize(used + step);
    gssize n =
        g_input_stream_read(stream, body.data() + used, body.size() - used, nullptr, nullptr);
    if (n <= 0) break;
    used += static_cast<size_t>(n);
    if (step < (size_t{8} << 20)) step *= 2;
  }
  body.resize(used);
  return body;
}

WindowHandle window_of(AppCore& app, WebKitWebView* view) {
  for (auto& [label, w] : app.windows) {
    if (w->alive && w->view == view) return w;
  }
  return nullptr;
}

void handle_ipc(WebKitURISchemeRequest* request, gpointer data) {
  AppCore& core = *static_cast<AppCore*>(data);
  auto call = std::make_shared<PendingCall>();
  call->request = GRef<WebKitURISchemeRequest>::retain(request);
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* origin = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;
  call->origin = origin ? origin : "";
  Resolver resolver(call);

  const char* method = webkit_uri_scheme_request_get_http_method(request);
  if (method == nullptr || std::string_view(method) != "POST") {
    resolver.reject("commands are sent with POST");
    return;
  }
  // Requests made without CORS (images, frames, no-cors fetches) and opaque
  // origins carry no usable origin: nothing can be granted to them.
  if (origin == nullptr || std::string_view(origin).empty() || std::string_view(origin) == "null") {
    resolver.reject("the call carries no origin");
    return;
  }
  WindowHandle window = window_of(core, webkit_uri_scheme_request_get_web_view(request));
  if (!window) {
    resolver.reject("the call comes from no window of this app");
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::string command = percent_decode(path && *path == '/' ? path + 1 : (path ? path : ""));

  acl::CallerPage page = acl::AppLocalPage{};
  if (std::string_view(origin) != kAppOrigin) {
    auto parsed = url::parse_url(origin);
    if (!parsed) {
      resolver.reject(acl::refusal_text(command));
      return;
    }
    page = std::move(parsed.value());
  }
  if (!acl::grant_allows(core.manifest->grants, command, window->label, page)) {
    resolver.reject(acl::refusal_text(command));
    return;
  }

  Invocation inv;
  inv.command = command;
  inv.window = window;
  inv.app = window->app.lock();
  inv.resolver = resolver;
  std::string body = read_body(request);
  const char* type = headers ? soup_message_headers_get_content_type(headers, nullptr) : nullptr;
  if (type != nullptr && std::string_view(type) == "application/octet-stream") {
    inv.args = RawBody{std::move(body)};
  } else {
    json args = decode_json(body);
    if (args.is_discarded()) {
      resolver.reject("the arguments of " + command + " are not JSON");
      return;
    }
    inv.args = std::move(args);
  }
  if (!inv.app) {
    resolver.reject("the app is shutting down");
    return;
  }
  if (command.starts_with("plugin:")) {
    run_builtin(std::move(inv));
    return;
  }
  bool taken = core.command_handler && core.command_handler(std::move(inv));
  if (!taken) resolver.reject("Command " + command + " not found");
}

void forget_listeners(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event == WEBKIT_LOAD_COMMITTED) listeners().erase(view);
}

void forget_view(gpointer view, GObject*) { listeners().erase(static_cast<WebKitWebView*>(view)); }

}  // namespace

void register_ipc_scheme(const AppHandle& app, WebKitWebContext* context) {
  webkit_web_context_register_uri_scheme(context, kIpcScheme, handle_ipc, app.get(), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // Secure, so that https pages may call it; CORS-enabled, so that the answer
  // reaches the page that asked.
  webkit_security_manager_register_uri_scheme_as_secure(security, kIpcScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kIpcScheme);
}

void track_view_listeners(WebKitWebView* view) {
  g_signal_connect(view, "load-changed", G_CALLBACK(forget_listeners), nullptr);
  g_object_weak_ref(G_OBJECT(view), forget_view, view);
}

namespace {

Status<> emit_text(const AppHandle& app, const std::string& event, std::string text) {
  if (!app->running) return err("the event loop is not running");
  if (on_ui_thread()) {
    emit_text_on_ui(app, std::nullopt, event, text);
  } else {
    post_to_ui(
        [app, event, text = std::move(text)] { emit_text_on_ui(app, std::nullopt, event, text); });
  }
  return ok_unit;
}

}  // namespace

Status<> emit_event(const AppHandle& app, const std::string& event, const json& payload) {
  return emit_text(app, event, payload.dump());
}

Status<> emit_event(const AppHandle& app, const std::string& event,
                    const nlohmann::ordered_json& payload) {
  return emit_text(app, event, payload.dump());
}

}  // namespace varlo::shell
