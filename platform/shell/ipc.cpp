// The command channel. A page calls invoke(name, args); the bridge POSTs the
// arguments to varlo-ipc://localhost/<name>. WebKit stamps each request with
// the Origin of the document whose fetch sent it, which page code cannot forge,
// and the grant check below judges that origin. A frame of another origin has
// its own fetch and is judged by its own origin, with one way around it: a frame
// and its top document that both relax document.domain to a common suffix may
// script each other, and the frame could then send with the top document's
// fetch. The bridge therefore keeps the top document's domain where it is
// (page_scripts.cpp); a panel that never relaxes it sees no difference.
#include "platform/shell/ipc.h"

#include <libsoup/soup.h>

#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "platform/acl/grants.h"
#include "platform/shell/app_core.h"
#include "platform/shell/builtins/builtins.h"
#include "platform/shell/invoke.h"
#include "platform/shell/json_decode.h"
#include "platform/shell/pending_call.h"
#include "platform/shell/ui_thread.h"
#include "platform/url/url.h"

namespace varlo::shell {

using nlohmann::json;

constexpr const char* kIpcScheme = "varlo-ipc";

namespace {

// ---------------------------------------------------------------------------
// The shell's own command sets.

// One page's listener: the event, the page's handler id and the secret its
// document's bridge made, which the delivery must present. A later document in
// the same view has another secret, so nothing meant for this one reaches it.
struct PageListener {
  std::string event;
  int64_t id;
  std::string secret;
};

constexpr size_t kMaxListenersPerView = 1024;
constexpr size_t kMaxEventName = 1024;
constexpr size_t kMaxSecret = 128;

// Page event listeners by web view, UI thread only; they end as soon as the
// view's page starts to go.
std::map<WebKitWebView*, std::vector<PageListener>>& page_listeners() {
  static std::map<WebKitWebView*, std::vector<PageListener>> table;
  return table;
}

// `payload` is the payload's JSON text. One script per document secret in the
// view, naming every handler of the event: what is queued for a view is one
// copy of the payload, however many listeners there are.
void deliver_text(WindowRecord& w, const std::string& event, const std::string& payload) {
  auto it = page_listeners().find(w.view);
  if (it == page_listeners().end()) return;
  std::map<std::string_view, std::string> ids;  // by secret
  for (const auto& l : it->second) {
    if (l.event != event) continue;
    std::string& list = ids[l.secret];
    list += list.empty() ? "[" : ",";
    list += std::to_string(l.id);
  }
  for (auto& [secret, list] : ids) {
    std::string script = std::string("window.") + page_bridge_global + ".__deliver(" +
                         json(secret).dump() + "," + list + "]," + json(event).dump() + "," +
                         payload + ")";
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
    auto secret = str("secret");
    if (!secret || secret->empty() || secret->size() > kMaxSecret)
      return err("invalid args `secret` for command `" + inv.command +
                 "`: missing document secret");
    if (event->size() > kMaxEventName)
      return err("invalid args `event` for command `" + inv.command + "`: event name too long");
    auto& mine = page_listeners()[inv.window->view];
    if (mine.size() >= kMaxListenersPerView) return err("too many event listeners on this page");
    mine.push_back(PageListener{*event, *id, std::move(*secret)});
    return json(*id);
  }
  if (name == "unlisten") {
    auto id = num("eventId");
    if (auto it = page_listeners().find(inv.window->view); it != page_listeners().end()) {
      std::erase_if(it->second,
                    [&](const PageListener& l) { return l.event == *event && id && l.id == *id; });
    }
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

WindowHandle window_of(AppCore& app, WebKitWebView* view) {
  for (auto& [label, w] : app.windows) {
    if (w->alive && w->view == view) return w;
  }
  return nullptr;
}

bool check_grants(const AppCore& core, std::string_view origin, const std::string& label,
                  const std::string& command) {
  acl::CallerPage page = acl::AppLocalPage{};
  if (origin != kAppOrigin) {
    auto parsed = url::parse_url(origin);
    if (!parsed) return false;
    page = std::move(parsed.value());
  }
  return acl::grant_allows(core.manifest->grants, command, label, page);
}

// The grants never change while the app runs, so the answer for an origin, a
// window label and a command is kept: a page calls the same few commands over
// and over. UI thread only; bounded, since pages choose all three.
bool granted(const AppCore& core, std::string_view origin, const std::string& label,
             const std::string& command) {
  struct Decisions {
    std::shared_ptr<const manifest::AppManifest> manifest;  // whose grants they are
    std::unordered_map<std::string, bool> by_call;
  };
  static Decisions decisions;
  if (decisions.manifest != core.manifest) decisions = Decisions{core.manifest, {}};
  std::string key = std::to_string(origin.size()) + ":" + std::string(origin) +
                    std::to_string(label.size()) + ":" + label + command;
  if (auto it = decisions.by_call.find(key); it != decisions.by_call.end()) return it->second;
  const bool allowed = check_grants(core, origin, label, command);
  if (decisions.by_call.size() >= 1024) decisions.by_call.clear();
  decisions.by_call.emplace(std::move(key), allowed);
  return allowed;
}

// The body's text kept on the UI thread between calls; a larger one is let go
// once its call has its arguments.
constexpr size_t kKeptBodyCapacity = size_t{8} << 20;

// The call's arguments from its body; nothing when a JSON body does not parse.
// Raw bytes take the body with them; JSON arguments are decoded from it and the
// command holds only those, never the text they were read from as well.
std::optional<std::variant<json, RawBody>> command_args(const char* type, std::string& body) {
  if (type != nullptr && std::string_view(type) == "application/octet-stream") {
    return RawBody{std::exchange(body, std::string())};
  }
  json args = decode_json(body);
  if (args.is_discarded()) return std::nullopt;
  return args;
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
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::string command = percent_decode(path && *path == '/' ? path + 1 : (path ? path : ""));
  // Requests made without CORS (images, frames, no-cors fetches) and opaque
  // origins carry no usable origin: nothing is granted to them.
  if (origin == nullptr || std::string_view(origin).empty() || std::string_view(origin) == "null") {
    resolver.reject(acl::refusal_text(command));
    return;
  }
  WindowHandle window = window_of(core, webkit_uri_scheme_request_get_web_view(request));
  if (!window) {
    resolver.reject("the call comes from no window of this app");
    return;
  }

  if (!granted(core, origin, window->label, command)) {
    resolver.reject(acl::refusal_text(command));
    return;
  }

  Invocation inv;
  inv.command = command;
  inv.window = window;
  inv.app = window->app.lock();
  inv.resolver = resolver;
  // The body's text is read into one string kept for call after call (a
  // download sends chunk after chunk of megabytes), up to kKeptBodyCapacity.
  thread_local std::string text;
  struct Release {
    std::string& s;
    ~Release() {
      if (s.capacity() > kKeptBodyCapacity) std::string().swap(s);
    }
  } release{text};
  if (auto read = read_request_body_into(request, text); !read) {
    resolver.reject(read.error());
    return;
  }
  const char* type = headers ? soup_message_headers_get_content_type(headers, nullptr) : nullptr;
  auto args = command_args(type, text);
  if (!args) {
    resolver.reject("the arguments of " + command + " are not JSON");
    return;
  }
  inv.args = std::move(*args);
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

// A page's listeners go when it starts to go, and again when the next page
// commits, which drops what the old page added in between.
void forget_listeners(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event == WEBKIT_LOAD_STARTED || event == WEBKIT_LOAD_COMMITTED) page_listeners().erase(view);
}

gboolean forget_crashed(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer) {
  page_listeners().erase(view);
  return FALSE;
}

void forget_view(gpointer view, GObject*) {
  page_listeners().erase(static_cast<WebKitWebView*>(view));
}

}  // namespace

// A body that fits the first buffer on the stack (most calls) costs one small
// string; a larger one is read straight into `body`, in the room it already has
// and then in growing steps, up to kMaxBodyBytes: the page decides the size, so
// a larger body is refused rather than held.
Status<> read_request_body_into(WebKitURISchemeRequest* request, std::string& body) {
  body.clear();
  g_autoptr(GInputStream) stream = webkit_uri_scheme_request_get_http_body(request);
  if (stream == nullptr) return ok_unit;
  auto read = [&](char* into, size_t size) -> Result<size_t> {
    g_autoptr(GError) error = nullptr;
    gssize n = g_input_stream_read(stream, into, size, nullptr, &error);
    if (n < 0) {
      return err(std::string("the body could not be read: ") +
                 (error ? error->message : "unknown error"));
    }
    return static_cast<size_t>(n);
  };
  char head[16 << 10];
  size_t used = 0;
  while (used < sizeof head) {
    auto n = read(head + used, sizeof head - used);
    if (!n) return err(n.error());
    if (*n == 0) {
      body.assign(head, used);
      return ok_unit;
    }
    used += *n;
  }
  body.assign(head, used);
  size_t step = size_t{64} << 10;
  for (;;) {
    if (body.size() - used < step / 2) body.resize(used + step);
    auto n = read(body.data() + used, body.size() - used);
    if (!n) return err(n.error());
    if (*n == 0) break;
    used += *n;
    if (used > kMaxBodyBytes) return err(std::string(kBodyTooLarge));
    if (step < (size_t{8} << 20)) step *= 2;
  }
  body.resize(used);
  return ok_unit;
}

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
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(forget_crashed), nullptr);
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
