#include "src/main/window_commands.h"

#include "platform/os/process.h"
#include "platform/text/text.h"
#include "platform/url/url.h"
#include "src/main/bridge_script.h"
#include "src/main/command_row.h"
#include "src/main/ready.h"
#include "src/main/start_address.h"

namespace varlo::app {

using nlohmann::json;

namespace {

constexpr const char* kDefaultLabel = "varlo-game";
constexpr const char* kDefaultTitle = "وارلو";

const AddressTexts kOpenWindowTexts{"varlo_open_window: no panel address",
                                    "varlo_open_window: bad address",
                                    "varlo_open_window: foreign host refused"};
const AddressTexts kAppWindowTexts{"varlo_open_app_window: no panel address", "bad address",
                                   "foreign host refused"};

}  // namespace

double clamp_size(std::optional<double> value, double fallback, double low, double high) {
  double v = value.value_or(fallback);
  if (!(v >= low)) v = low;
  if (v > high) v = high;
  return v;
}

std::string sanitize_window_label(const std::optional<std::string>& label) {
  std::string out;
  for (char c : label.value_or(kDefaultLabel)) {
    if (out.size() == 48) break;
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                c == '-' || c == '_';
    if (keep) out.push_back(c);
  }
  return out.empty() ? kDefaultLabel : out;
}

Result<std::string> check_panel_address(const std::string& address, const AddressTexts& texts) {
  if (!panel_address().url) return err(texts.no_panel);
  auto parsed = url::parse_url(address);
  if (!parsed) return err(texts.bad_address);
  if (!on_panel_host(*parsed)) return err(texts.foreign_host);
  return parsed->href();
}

SizeSteps size_window(const shell::WindowHandle& w, double width, double height) {
  SizeSteps steps;
  steps.left_fullscreen = shell::set_window_fullscreen(w, false);
  steps.unmaximized = shell::unmaximize_window(w);
  steps.resized = shell::set_window_size(w, width, height);
  if (steps.resized) steps.centred = shell::center_window(w);
  return steps;
}

Result<json> varlo_window_ctl(const shell::WindowHandle& w, const std::string& op,
                              std::optional<double> width, std::optional<double> height) {
  if (op == "size") {
    double cw = clamp_size(width, 1280, 320, 7680);
    double ch = clamp_size(height, 800, 240, 4320);
    // Only the resize decides the answer: the steps before it fail only as it
    // would (the window closed, the loop not answering), and centring is a
    // finish that a page is not refused for.
    return from_status(size_window(w, cw, ch).resized);
  }
  if (op == "close") return from_status(shell::close_window(w));
  if (op == "front") {
    (void)shell::show_window(w);
    return from_status(shell::focus_window(w));
  }
  if (op == "framed") return from_status(shell::set_window_decorations(w, true));
  if (op == "frameless") return from_status(shell::set_window_decorations(w, false));
  if (op == "maximize") return from_status(shell::maximize_window(w));
  if (op == "fullscreen") return from_status(shell::set_window_fullscreen(w, true));
  return err("varlo_window_ctl: unknown op");
}

std::string extra_window_script() {
  const auto& panel = panel_address();
  std::string p = panel.url ? panel.url->href() : panel.text;
  return "window.__VL_PANEL_URL=" + text::script_string_literal(p) + ";\n" +
         std::string(desktop_bridge_script());
}

Result<json> varlo_open_window(const shell::AppHandle& app, const std::string& url,
                               std::optional<double> width, std::optional<double> height,
                               const std::optional<std::string>& label,
                               const std::optional<std::string>& title) {
  auto address = check_panel_address(url, kOpenWindowTexts);
  if (!address) return err(address.error());
  auto parsed = url::parse_url(*address);
  shell::WindowOptions o;
  o.label = sanitize_window_label(label);
  o.url = shell::WebviewUrl::external(*parsed);
  o.title = title.value_or(kDefaultTitle);
  o.width = clamp_size(width, 1280, 480, 7680);
  o.height = clamp_size(height, 800, 360, 4320);
  shell::add_init_script(o, extra_window_script());
  // A window under the label is only brought back: it keeps its page, size and title.
  auto opened = shell::find_or_create_webview_window(app, std::move(o));
  if (!opened) return err(opened.error());
  if (!opened->created) (void)shell::show_window(opened->window);
  (void)shell::focus_window(opened->window);
  return json();
}

Result<json> varlo_open_app_window(const std::string& url) {
  auto address = check_panel_address(url, kAppWindowTexts);
  if (!address) return err(address.error());
  auto exe = os::current_exe_path();
  if (!exe) return err(exe.error());
  auto started = os::spawn_process({*exe, *address});
  if (!started) return err(started.error());
  return json();
}

Result<json> varlo_gate_show(const shell::WindowHandle& w) {
  if (!is_own_page(w)) return err("gate: not the application's own page");
  return from_status(shell::show_window(w));
}

Result<json> varlo_app_ready(const shell::WindowHandle& w) {
  if (!is_own_page(w)) return err("ready: not the application's own page");
  page_ready.store(true);
  return json();
}

namespace {

Result<json> window_ctl(const shell::Invocation& inv) {
  VARLO_WINDOW(window);
  VARLO_ARG(op, Text, "op");
  VARLO_ARG(width, OptionalNumber, "width");
  VARLO_ARG(height, OptionalNumber, "height");
  return varlo_window_ctl(*window, *op, *width, *height);
}

Result<json> open_window(const shell::Invocation& inv) {
  auto app = shell::get_app_handle(inv);
  VARLO_ARG(url, Text, "url");
  VARLO_ARG(width, OptionalNumber, "width");
  VARLO_ARG(height, OptionalNumber, "height");
  VARLO_ARG(label, OptionalText, "label");
  VARLO_ARG(title, OptionalText, "title");
  return varlo_open_window(app, *url, *width, *height, *label, *title);
}

Result<json> open_app_window(const shell::Invocation& inv) {
  VARLO_ARG(url, Text, "url");
  return varlo_open_app_window(*url);
}

Result<json> gate(const shell::Invocation& inv) {
  VARLO_WINDOW(window);
  return varlo_gate_show(*window);
}

Result<json> app_ready(const shell::Invocation& inv) {
  VARLO_WINDOW(window);
  return varlo_app_ready(*window);
}

constexpr CommandRow kRows[] = {
    {"varlo_gate_open", Runs::ui, gate},
    {"varlo_gate_show", Runs::ui, gate},
    {"varlo_app_ready", Runs::ui, app_ready},
    {"varlo_window_ctl", Runs::task, window_ctl},
    {"varlo_open_window", Runs::task, open_window},
    {"varlo_open_app_window", Runs::ui, open_app_window},
};

}  // namespace

CommandRows window_commands() { return kRows; }

}  // namespace varlo::app
