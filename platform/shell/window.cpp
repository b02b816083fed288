/*
 * Builds GTK windows that hold one WebKit view apiece, and runs the operations on them. Widget
 * work goes through run_on_ui or post_to_ui, so a WindowRecord's pointers, handler list and
 * clearing count are used on the UI thread alone and need no lock; the atomic alive flag can be
 * read from other threads. build_window fills a record, ties it to GTK signals and enters it in
 * the app's map under its label. on_destroy undoes this, after which on_window answers kClosed.
 * Navigations asked for during a clearing of website data wait in the record until on_cleared
 * sends them.
 */
#include "platform/shell/window.h"

#include <algorithm>
#include <cmath>
#include <tuple>
#include <utility>

#include "platform/shell/app_core.h"
#include "platform/shell/ipc.h"
#include "platform/shell/ui_thread.h"
#include "platform/url/url.h"

namespace varlo::shell {

namespace {

constexpr const char* kClosed = "the window has been closed";
// Given when run_on_ui returns nothing: the job was abandoned before it started and will not run
// later.
constexpr const char* kNoLoop = "the event loop did not answer";

// Runs op(record) on the UI thread for a live window.
template <class T, class F>
Result<T> on_window(const WindowHandle& w, F op) {
  auto r = run_on_ui([w, op]() -> Result<T> {
    // Checked on the UI thread, where on_destroy also runs, so the window cannot go away between
    // this test and the start of op.
    if (!w->alive.load()) return err(kClosed);
    return op(*w);
  });
  if (!r) return err(kNoLoop);
  // Two layers of failure: the optional says whether the job ran, the Result inside it what op
  // answered.
  return std::move(*r);
}

// For operations that cannot fail by themselves: op returns nothing and success is supplied here.
template <class F>
Status<> window_op(const WindowHandle& w, F op) {
  return on_window<Unit>(w, [op](WindowRecord& r) -> Status<> {
    op(r);
    return ok_unit;
  });
}

// Halves round away from zero: 800.5 becomes 801.
int logical(double v) { return static_cast<int>(std::lround(v)); }

// The colour is set twice, on the view behind the page and on the window around the view.
void apply_background(GtkWindow* window, WebKitWebView* view, Rgba c) {
  // Rgba holds bytes while GdkRGBA wants 0 to 1: 255 becomes 1.0 and 51 becomes 0.2.
  GdkRGBA rgba{c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0};
  webkit_web_view_set_background_color(view, &rgba);
  g_autofree char* css = g_strdup_printf("window { background-color: rgba(%u,%u,%u,%g); }", c.r,
                                         c.g, c.b, c.a / 255.0);
  // The style context takes its own reference, so the provider outlives this function's one.
  g_autoptr(GtkCssProvider) provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider, css, -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window)),
                                 GTK_STYLE_PROVIDER(provider),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

// Runs on a copy of the list, since a push_back during the loop could move the vector's storage. A
// handler added by a handler first hears the next event.
void notify(WindowRecord& r, WindowEvent::Kind kind) {
  auto handlers = r.window_event_handlers;  // a handler may register another
  for (auto& fn : handlers) fn(WindowEvent{kind});
}

gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
  notify(*static_cast<WindowRecord*>(data), WindowEvent::Kind::focused);
  // FALSE lets GTK go on with its own focus handling.
  return FALSE;
}

gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
  notify(*static_cast<WindowRecord*>(data), WindowEvent::Kind::blurred);
  return FALSE;
}

// Carries a counted handle through WebKit's untyped callback pointer, so the record outlasts a
// window closed in mid-clearing.
struct ClearLink {
  WindowHandle record;
};

// Ends one clearing (on the UI thread, where it began); the loads held back
// for it go out once no clearing runs any more. A failed clearing lets them go
// too: the page is not kept from loading for ever.
void on_cleared(GObject* manager, GAsyncResult* result, gpointer data) {
  // Takes the link back and frees it at the end of this statement, before any of the early
  // returns.
  WindowHandle w = std::unique_ptr<ClearLink>(static_cast<ClearLink*>(data))->record;
  g_autoptr(GError) error = nullptr;
  (void)webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(manager), result,
                                                 &error);
  // Clearings may overlap: with two running, the first to end takes the count to 1 and returns,
  // the second takes it to 0 and releases the loads.
  if (--w->clears_running > 0) return;
  std::vector<std::string> loads = std::exchange(w->loads_after_clear, {});
  // The window may have closed in the meantime; its held-back loads are then dropped.
  if (!w->alive.load() || !w->view) return;
  for (const auto& href : loads) webkit_web_view_load_uri(w->view, href.c_str());
}

// The reference that a window's "destroy" connection holds on its record. It also keeps the bare
// record pointer given to the focus handlers valid.
struct DestroyLink {
  WindowHandle record;
};

void on_destroy(GtkWidget*, gpointer data) {
  // This copy keeps the record in existence while its entry is erased from the app's map.
  WindowHandle w = static_cast<DestroyLink*>(data)->record;
  // GTK may emit "destroy" more than once; the exchange lets the teardown run once. As alive is
  // already false when the handlers are told, an operation they try on this window fails with
  // kClosed.
  if (!w->alive.exchange(false)) return;
  notify(*w, WindowEvent::Kind::destroyed);
  // A handler may have captured a handle of its own window; clearing the list breaks that cycle.
  w->window_event_handlers.clear();
  w->window = nullptr;
  w->view = nullptr;
  if (auto app = w->app.lock()) {
    auto it = app->windows.find(w->label);
    if (it != app->windows.end() && it->second == w) app->windows.erase(it);
    // The app ends with its last window, as a desktop user expects.
    if (app->windows.empty() && app->had_window && app->running) gtk_main_quit();
  }
}

// Called by GLib when the signal's closure is freed, which gives up the reference on the record.
void drop_link(gpointer data, GClosure*) {
  std::unique_ptr<DestroyLink> owned(static_cast<DestroyLink*>(data));
}

// With the shell's own drop handling off the view stays a drop target, so that
// drops reach the page as HTML drag-and-drop; what goes is the engine's answer
// to a file the page does not take, opening it in place of the page. Nothing
// else opens a file: address in such a window.
gboolean refuse_file_navigation(WebKitWebView*, WebKitPolicyDecision* decision,
                                WebKitPolicyDecisionType type, gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const char* scheme = uri ? g_uri_peek_scheme(uri) : nullptr;
  if (scheme == nullptr || g_strcmp0(scheme, "file") != 0) return FALSE;
  webkit_policy_decision_ignore(decision);
  // TRUE tells WebKit that the decision has been settled here; the FALSE returns above leave it to
  // the default policy.
  return TRUE;
}

// An app path is taken from the root with or without leading slashes: "splash.html" and
// "/splash.html" give the same address, and an empty path gives the origin followed by "/".
std::string initial_uri(const WebviewUrl& u) {
  if (u.kind == WebviewUrl::Kind::external) return u.value;
  std::string path = u.value;
  while (!path.empty() && path.front() == '/') path.erase(0, 1);
  return std::string(kAppOrigin) + "/" + path;
}

// Must run on the UI thread, which both callers see to. The refusals come before any widget is
// created, so a failed call leaves nothing to undo.
Result<WindowHandle> build_window(const AppHandle& app, WindowOptions o) {
  if (!app->running) return err("the app is not running");
  if (app->windows.count(o.label) != 0) {
    return err("a window with the label `" + o.label + "` already exists");
  }
  auto record = std::make_shared<WindowRecord>();
  record->label = o.label;
  // A weak link, as the app's map holds the record strongly.
  record->app = app;

  GtkWindow* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window, o.title.c_str());
  gtk_window_set_role(window, o.label.c_str());  // lets the desktop (and tests) tell windows apart
  gtk_window_set_default_size(window, logical(o.width), logical(o.height));
  gtk_window_set_resizable(window, o.resizable);
  gtk_window_set_decorated(window, o.decorations);
  gtk_window_set_keep_above(window, o.always_on_top);
  gtk_window_set_skip_taskbar_hint(window, o.skip_taskbar);
  gtk_window_set_skip_pager_hint(window, o.skip_taskbar);
  if (o.center) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  // One bound is enough to set the hint; the other then counts as 0. A min_width of 400 alone
  // gives 400 by 0.
  if (o.min_width || o.min_height) {
    GdkGeometry g{};
    g.min_width = logical(o.min_width.value_or(0));
    g.min_height = logical(o.min_height.value_or(0));
    gtk_window_set_geometry_hints(window, nullptr, &g, GDK_HINT_MIN_SIZE);
  }
  // Takes effect when the window is mapped, so it has to be set before the show below.
  if (!o.focused) gtk_window_set_focus_on_map(window, FALSE);

  g_autoptr(WebKitUserContentManager) content = webkit_user_content_manager_new();
  // Put in front because scripts run in the order they are added: the caller's scripts can then
  // rely on the shell's globals.
  o.init_scripts.insert(o.init_scripts.begin(), platform_page_scripts(*app->manifest));
  for (const auto& script : o.init_scripts) {
    g_autoptr(WebKitUserScript) s =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, s);
  }
  // The view takes its own references to the context and the content manager.
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app->context.get(),
                                            "user-content-manager", content, nullptr));
  track_view_listeners(view);
  if (o.background) apply_background(window, view, *o.background);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  if (!o.drag_drop) {
    g_signal_connect(view, "decide-policy", G_CALLBACK(refuse_file_navigation), nullptr);
  }
  // Showing a window does not show its children, so the view is made visible here and the window's
  // own show decides the rest.
  gtk_widget_show(GTK_WIDGET(view));

  record->window = window;
  record->view = view;
  // Kept for set_window_size, which raises smaller requests to these bounds.
  record->min_width = logical(o.min_width.value_or(0));
  record->min_height = logical(o.min_height.value_or(0));
  auto link = std::make_unique<DestroyLink>(DestroyLink{record});
  // From here the connection owns the link and drop_link frees it.
  g_signal_connect_data(window, "destroy", G_CALLBACK(on_destroy), link.release(), drop_link,
                        GConnectFlags{});
  g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus_in), record.get());
  g_signal_connect(window, "focus-out-event", G_CALLBACK(on_focus_out), record.get());
  app->windows.emplace(o.label, record);
  app->had_window = true;

  if (o.maximized) gtk_window_maximize(window);
  // A window kept hidden through its first load must have its real size first.
  gtk_widget_realize(GTK_WIDGET(window));
  webkit_web_view_load_uri(view, initial_uri(o.url).c_str());
  // The load has begun either way; a hidden window fetches its page and waits for show_window.
  if (o.visible) gtk_widget_show(GTK_WIDGET(window));
  return record;
}

}  // namespace

WebviewUrl WebviewUrl::external(const url::Url& address) {
  return WebviewUrl{Kind::external, address.href()};
}
WebviewUrl WebviewUrl::app(std::string path) { return WebviewUrl{Kind::app, std::move(path)}; }

void add_init_script(WindowOptions& options, std::string script) {
  options.init_scripts.push_back(std::move(script));
}

Result<WindowHandle> create_webview_window(const AppHandle& app, WindowOptions options) {
  // The options move into the job, which runs at most once. If the wait gives up, no window turns
  // up afterwards.
  auto r = run_on_ui(
      [app, o = std::move(options)]() mutable { return build_window(app, std::move(o)); });
  if (!r) return err(kNoLoop);
  return std::move(*r);
}

std::optional<WindowHandle> find_webview_window(const AppHandle& app, const std::string& label) {
  auto r = run_on_ui([app, label]() -> std::optional<WindowHandle> {
    auto it = app->windows.find(label);
    if (it == app->windows.end()) return std::nullopt;
    return it->second;
  });
  // An unanswered query looks the same to the caller as an unknown label.
  if (!r) return std::nullopt;
  return *r;
}

Result<OpenedWindow> find_or_create_webview_window(const AppHandle& app, WindowOptions options) {
  auto r = run_on_ui([app, o = std::move(options)]() mutable -> Result<OpenedWindow> {
    auto it = app->windows.find(o.label);
    // An existing window is returned as it is; the other options are not applied to it.
    if (it != app->windows.end()) return OpenedWindow{it->second, false};
    auto built = build_window(app, std::move(o));
    if (!built) return err(built.error());
    return OpenedWindow{std::move(built).value(), true};
  });
  if (!r) return err(kNoLoop);
  return std::move(*r);
}

Status<> show_window(const WindowHandle& w) {
  return window_op(w, [](WindowRecord& r) { gtk_widget_show(GTK_WIDGET(r.window)); });
}

Status<> focus_window(const WindowHandle& w) {
  return window_op(w, [](WindowRecord& r) {
    // The time of the event being handled, or 0 outside one; window managers may use it to decide
    // whether the window may take the focus.
    gtk_window_present_with_time(r.window, gtk_get_current_event_time());
  });
}

// Success means that the request was queued, not that the window is gone. The job tests alive
// again because an earlier close may have run first, leaving the window pointer null.
Status<> close_window(const WindowHandle& w) {
  if (!w->alive.load()) return err(kClosed);
  post_to_ui([w] {
    if (w->alive.load()) gtk_window_close(w->window);
  });
  return ok_unit;
}

Status<> set_window_size(const WindowHandle& w, double width, double height) {
  return window_op(w, [width, height](WindowRecord& r) {
    // With bounds of 400 by 300, a request for 350.4 by 500.5 becomes 400 by 501.
    int cw = std::max(logical(width), r.min_width), ch = std::max(logical(height), r.min_height);
    // The resize takes effect later, so center_window reads the wanted size from here.
    r.requested_size = std::make_pair(cw, ch);
    gtk_window_resize(r.window, cw, ch);
  });
}

// Centres frame and content together in the monitor's work area. For an area of 1920 by 1050 at
// (0, 30), an 800 by 600 window and a frame adding 40 in height, x is (1920 - 800) / 2 = 560 and y
// is 30 + (1050 - 600 - 40) / 2 = 235.
Status<> center_window(const WindowHandle& w) {
  return window_op(w, [](WindowRecord& r) {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(r.window));
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(r.window));
    // A window not yet realized has no GdkWindow, so the primary monitor stands in, then the first
    // one. With no monitor at all the call does nothing and still succeeds.
    GdkMonitor* monitor = gdk ? gdk_display_get_monitor_at_window(display, gdk)
                              : gdk_display_get_primary_monitor(display);
    if (monitor == nullptr) monitor = gdk_display_get_monitor(display, 0);
    if (monitor == nullptr) return;
    GdkRectangle area;
    gdk_monitor_get_workarea(monitor, &area);
    int width = 0, height = 0;
    gtk_window_get_size(r.window, &width, &height);
    // The frame around the inner size, as the window manager draws it now.
    int frame_w = 0, frame_h = 0;
    // An unmapped window has no frame drawn around it yet; the frame then counts as 0.
    if (gdk != nullptr && gtk_widget_get_mapped(GTK_WIDGET(r.window))) {
      GdkRectangle frame;
      gdk_window_get_frame_extents(gdk, &frame);
      frame_w = std::max(0, frame.width - width);
      frame_h = std::max(0, frame.height - height);
    }
    // Has to follow the frame measurement, which needs the present size and not the one still to
    // come.
    if (r.requested_size) std::tie(width, height) = *r.requested_size;
    // gtk_window_move places the frame's top-left corner.
    gtk_window_move(r.window, area.x + (area.width - width - frame_w) / 2,
                    area.y + (area.height - height - frame_h) / 2);
  });
}

Status<> maximize_window(const WindowHandle& w) {
  return window_op(w, [](WindowRecord& r) { gtk_window_maximize(r.window); });
}

Status<> unmaximize_window(const WindowHandle& w) {
  return window_op(w, [](WindowRecord& r) { gtk_window_unmaximize(r.window); });
}

Status<> set_window_fullscreen(const WindowHandle& w, bool on) {
  return window_op(w, [on](WindowRecord& r) {
    if (on) {
      gtk_window_fullscreen(r.window);
    } else {
      gtk_window_unfullscreen(r.window);
    }
  });
}

Status<> set_window_decorations(const WindowHandle& w, bool on) {
  return window_op(w, [on](WindowRecord& r) { gtk_window_set_decorated(r.window, on); });
}

// Read without going to the UI thread: the label is set before the handle is given out. The
// reference lasts as long as the record.
const std::string& get_webview_label(const WindowHandle& w) { return w->label; }

bool window_is_open(const WindowHandle& w) { return w->alive.load(); }

Result<std::string> get_webview_url(const WindowHandle& w) {
  return on_window<std::string>(w, [](WindowRecord& r) -> Result<std::string> {
    const char* uri = webkit_web_view_get_uri(r.view);
    // A view with no address yet gives an empty string, not an error.
    return std::string(uri ? uri : "");
  });
}

Status<> navigate_webview(const WindowHandle& w, const url::Url& address) {
  // Serialised on the calling thread, so the job holds its own string and no reference to address.
  std::string href = address.href();
  return window_op(w, [href](WindowRecord& r) {
    if (r.clears_running > 0)
      r.loads_after_clear.push_back(href);
    else
      webkit_web_view_load_uri(r.view, href.c_str());
  });
}

Status<> clear_browsing_data(const WindowHandle& w) {
  return on_window<Unit>(w, [w](WindowRecord& r) -> Status<> {
    WebKitWebsiteDataManager* manager = webkit_web_view_get_website_data_manager(r.view);
    // Raised in the same UI turn that starts the clearing, so a later navigate_webview is held
    // back until on_cleared.
    ++r.clears_running;
    webkit_website_data_manager_clear(manager, WEBKIT_WEBSITE_DATA_ALL, 0, nullptr, on_cleared,
                                      new ClearLink{w});
    // Says that the clearing has begun; its outcome is not reported to the caller.
    return ok_unit;
  });
}

// The view pointer holds good for the call; fn should not keep it, as the window may be destroyed
// later.
Status<> with_native_webview(const WindowHandle& w, std::function<void(WebKitWebView*)> fn) {
  return window_op(w, [fn](WindowRecord& r) { fn(r.view); });
}

Status<> on_window_event(const WindowHandle& w, std::function<void(const WindowEvent&)> fn) {
  return window_op(w, [fn](WindowRecord& r) { r.window_event_handlers.push_back(fn); });
}

// Null once the app itself is gone, since the record does not keep it alive.
AppHandle window_app(const WindowHandle& w) { return w->app.lock(); }

}  // namespace varlo::shell
