// The UI thread: every window and web-view operation runs there. Other threads
// post work to it; a query from another thread waits for the answer, bounded so
// that a stopped or stalled event loop never hangs the caller.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>

namespace varlo::shell {

// Marks the calling thread as the UI thread (done once by the app).
void mark_ui_thread();
bool on_ui_thread();

// Queues fn to run on the UI thread's event loop; never runs it inline.
void post_to_ui(std::function<void()> fn);

inline constexpr std::chrono::milliseconds kUiWait{10000};

// Runs fn on the UI thread and gives its result: at once when called there,
// else posted and waited for. Nothing when the loop has not started fn within
// `bound`; fn then never runs, so a caller told "no answer" may act as if it
// had not asked. Once fn has started the wait lasts until it ends: the loop is
// live, only slow.
template <class F>
auto run_on_ui(F&& fn, std::chrono::milliseconds bound = kUiWait)
    -> std::optional<std::invoke_result_t<F>> {
  using R = std::invoke_result_t<F>;
  if (on_ui_thread()) return fn();
  // The job and the waiter settle under the slot's lock which of them goes
  // first: the job starting, or the waiter giving up.
  struct Slot {
    std::mutex mu;
    std::condition_variable cv;
    bool started = false;
    bool abandoned = false;
    std::optional<R> value;
  };
  auto slot = std::make_shared<Slot>();
  post_to_ui([slot, f = std::forward<F>(fn)]() mutable {
    {
      std::lock_guard lock(slot->mu);
      if (slot->abandoned) return;
      slot->started = true;
    }
    R r = f();
    std::lock_guard lock(slot->mu);
    slot->value.emplace(std::move(r));
    slot->cv.notify_all();
  });
  std::unique_lock lock(slot->mu);
  if (slot->cv.wait_for(lock, bound, [&] { return slot->value.has_value(); })) {
    return std::move(slot->value);
  }
  if (!slot->started) {
    slot->abandoned = true;
    return std::nullopt;
  }
  slot->cv.wait(lock, [&] { return slot->value.has_value(); });
  return std::move(slot->value);
}

}  // namespace varlo::shell
