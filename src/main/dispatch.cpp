#include "src/main/dispatch.h"

#include <string_view>

#include "platform/runtime/runtime.h"
#include "platform/url/url.h"
#include "src/main/speech.h"
#include "src/main/start_address.h"
#include "src/main/window_commands.h"
#include "src/signin/commands.h"

namespace varlo::app {

using nlohmann::json;
using shell::get_command_arg;
using shell::Invocation;

namespace {

// Decodes an argument or ends the command with the decoding error.
#define VARLO_ARG(var, kind, key)                    \
  auto var = get_command_arg<shell::kind>(inv, key); \
  if (!var) return err(std::move(var).error())

#define VARLO_WINDOW(var)                     \
  auto var = shell::get_invoking_window(inv); \
  if (!var) return err(std::move(var).error())

using Body = Result<json> (*)(const Invocation&);

enum class Runs { ui, task };

struct Row {
  std::string_view name;
  Runs runs;
  Body body;
};

Result<json> from_status(const Status<>& s) {
  if (!s) return err(s.error());
  return json();
}

Result<json> speech_stop(const Invocation&) { return from_status(tts_stop()); }

Result<json> speech_speak(const Invocation& inv) {
  VARLO_ARG(text, Text, "text");
  VARLO_ARG(lang, OptionalText, "lang");
  VARLO_ARG(rate, OptionalFloat, "rate");
  return from_status(tts_speak(*text, *lang, *rate));
}

Result<json> speech_available(const Invocation&) { return json(tts_available()); }

Result<json> window_ctl(const Invocation& inv) {
  VARLO_WINDOW(window);
  VARLO_ARG(op, Text, "op");
  VARLO_ARG(width, OptionalNumber, "width");
  VARLO_ARG(height, OptionalNumber, "height");
  return varlo_window_ctl(*window, *op, *width, *height);
}

Result<json> open_window(const Invocation& inv) {
  auto app = shell::get_app_handle(inv);
  VARLO_ARG(url, Text, "url");
  VARLO_ARG(width, OptionalNumber, "width");
  VARLO_ARG(height, OptionalNumber, "height");
  VARLO_ARG(label, OptionalText, "label");
  VARLO_ARG(title, OptionalText, "title");
  return varlo_open_window(app, *url, *width, *height, *label, *title);
}

Result<json> open_app_window(const Invocation& inv) {
  VARLO_ARG(url, Text, "url");
  return varlo_open_app_window(*url);
}

Result<json> gate(const Invocation& inv) {
  VARLO_WINDOW(window);
  return varlo_gate_show(*window);
}

Result<json> app_ready(const Invocation& inv) {
  VARLO_WINDOW(window);
  return varlo_app_ready(*window);
}

Result<json> signin_state(const Invocation& inv) {
  VARLO_WINDOW(window);
  return signin_app::varlo_signin_state(is_own_page(*window));
}

Result<json> signin_mint(const Invocation& inv) {
  VARLO_WINDOW(window);
  VARLO_ARG(access, Text, "access");
  return signin_app::varlo_signin_mint(is_own_page(*window), *access);
}

Result<json> signin_share(const Invocation& inv) {
  VARLO_WINDOW(window);
  VARLO_ARG(ticket, Text, "ticket");
  return signin_app::varlo_signin_share(is_own_page(*window), *ticket);
}

Result<json> signin_forget(const Invocation&) { return signin_app::varlo_signin_forget(); }

Result<json> signin_forget_here(const Invocation& inv) {
  VARLO_WINDOW(window);
  return signin_app::varlo_signin_forget_here(is_own_page(*window), *window);
}

#undef VARLO_ARG
#undef VARLO_WINDOW

constexpr Row kCommands[] = {
    {"tts_stop", Runs::ui, speech_stop},
    {"tts_speak", Runs::ui, speech_speak},
    {"tts_available", Runs::ui, speech_available},
    {"varlo_gate_open", Runs::ui, gate},
    {"varlo_gate_show", Runs::ui, gate},
    {"varlo_app_ready", Runs::ui, app_ready},
    {"varlo_window_ctl", Runs::task, window_ctl},
    {"varlo_open_window", Runs::task, open_window},
    {"varlo_open_app_window", Runs::ui, open_app_window},
    {"varlo_signin_state", Runs::ui, signin_state},
    {"varlo_signin_mint", Runs::task, signin_mint},
    {"varlo_signin_share", Runs::task, signin_share},
    {"varlo_signin_forget", Runs::task, signin_forget},
    {"varlo_signin_forget_here", Runs::task, signin_forget_here},
};

// Moves the invocation into a task on the run time; the task answers the page.
void spawn_command_task(Body body, Invocation inv) {
  (void)rt::spawn_async(
      [body, inv = std::move(inv)] { shell::resolve_invoke(inv.resolver, body(inv)); });
}

}  // namespace

bool dispatch_command(Invocation inv) {
  for (const Row& row : kCommands) {
    if (row.name != inv.command) continue;
    if (row.runs == Runs::task) {
      spawn_command_task(row.body, std::move(inv));
    } else {
      shell::resolve_invoke(inv.resolver, row.body(inv));
    }
    return true;
  }
  return false;
}

bool is_own_page(const shell::WindowHandle& window) {
  auto panel = url::parse_url(default_panel_url());
  if (!panel) return false;
  auto address = shell::get_webview_url(window);
  if (!address) return false;
  auto page = url::parse_url(*address);
  if (!page || page->scheme != "https") return false;
  if (page->host != panel->host) return false;
  return shell::get_webview_label(window) == "main";
}

}  // namespace varlo::app
