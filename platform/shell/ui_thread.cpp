#include "platform/shell/ui_thread.h"

#include <glib.h>

#include <atomic>
#include <thread>

namespace varlo::shell {

namespace {
std::atomic<std::thread::id> ui_thread_id{};

using Job = std::function<void()>;

gboolean run_posted(gpointer data) {
  (*static_cast<Job*>(data))();
  return G_SOURCE_REMOVE;
}

void drop_posted(gpointer data) { std::unique_ptr<Job>(static_cast<Job*>(data)).reset(); }
}  // namespace

void mark_ui_thread() { ui_thread_id = std::this_thread::get_id(); }

bool on_ui_thread() { return ui_thread_id.load() == std::this_thread::get_id(); }

void post_to_ui(std::function<void()> fn) {
  auto owned = std::make_unique<Job>(std::move(fn));
  // g_idle_add always queues, unlike g_main_context_invoke, which would run the
  // function here once the loop has stopped. The source owns the job from here.
  g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, owned.release(), drop_posted);
}

}  // namespace varlo::shell
