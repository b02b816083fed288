#include "src/main/entry.h"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "assets/embedded_assets.h"
#include "edition/edition.h"
#include "manifest/build_manifest.h"
#include "platform/os/thread.h"
#include "platform/shell/app.h"
#include "src/main/dispatch.h"
#include "src/main/engine_switches.h"
#include "src/main/locale.h"
#include "src/main/setup.h"
#include "src/main/start_address.h"
#include "src/signin/cli_modes.h"

namespace varlo::app {

namespace {

constexpr size_t kManifestStack = 8 * 1024 * 1024;

Result<manifest::AppManifest> build_context_on_thread(const assets::AssetTable& table) {
  return manifest::build_app_manifest(table);
}

std::vector<std::string> process_args(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

}  // namespace

void shell_main(int argc, char** argv) {
  std::optional<Result<manifest::AppManifest>> built;
  auto thread = os::spawn_thread("manifest build", kManifestStack, [&built] {
    built.emplace(build_context_on_thread(embedded::asset_table()));
  });
  if (!thread) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", thread.error().c_str());
    std::exit(101);
  }
  thread->join();
  if (!built || !*built) {
    std::fprintf(stderr, "building the generated application context failed%s%s\n",
                 built ? ": " : "", built ? built->error().c_str() : "");
    std::exit(101);
  }

  const std::vector<std::string> args = process_args(argc, argv);
  if (auto mode = signin_app::match_signin_switches(args); mode != signin_app::SigninMode::none) {
    signin_app::run_signin_mode(mode);
  }

  set_engine_switches();
  const std::string start_address = choose_start_address(args);
  std::string title = localized_title();

  shell::ShellBuilder builder = shell::provide_app_context(std::move(built->value()));
  shell::set_command_handler(builder, dispatch_command);
  shell::set_web_context_hook(builder, edition::configure_web_context);
  shell::set_setup_hook(builder, [title, start_address](const shell::AppHandle& app) {
    return setup_app(app, title, start_address);
  });
  auto app = shell::build_app(std::move(builder));
  if (!app) {
    std::fprintf(stderr, "error while running varlo desktop shell: %s\n",
                 shell::describe_shell_error(app.error()).c_str());
    std::exit(101);
  }
  std::exit(shell::run_app(*app));
}

}  // namespace varlo::app
