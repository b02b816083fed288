// The asynchronous run time: a pool of worker threads for command bodies and an
// elastic pool of blocking threads for work that waits on the outside world
// (locks, the keyring, HTTP, child processes). Both are created on first use.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

namespace varlo::rt {

namespace detail {

template <class T>
struct TaskState {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  std::optional<T> value;  // empty when the task failed or never ran

  void finish(std::optional<T> v) {
    {
      std::lock_guard lock(mu);
      if (done) return;
      value = std::move(v);
      done = true;
    }
    cv.notify_all();
  }
};

// Marks the task finished without a value if the job is destroyed unrun or
// its body throws.
template <class T>
struct FinishGuard {
  std::shared_ptr<TaskState<T>> state;
  FinishGuard() = default;
  FinishGuard(const FinishGuard&) = delete;
  FinishGuard& operator=(const FinishGuard&) = delete;
  ~FinishGuard() {
    if (state) state->finish(std::nullopt);
  }
};

void post_worker(std::function<void()> job);
void post_blocking(std::function<void()> job);

template <class F, class Post>
auto spawn_on(F&& fn, Post post) {
  using R = std::invoke_result_t<std::decay_t<F>>;
  using T = std::conditional_t<std::is_void_v<R>, bool, R>;
  auto state = std::make_shared<TaskState<T>>();
  auto guard = std::make_shared<FinishGuard<T>>();
  guard->state = state;
  post([guard, body = std::forward<F>(fn)]() mutable {
    try {
      if constexpr (std::is_void_v<R>) {
        body();
        guard->state->finish(true);
      } else {
        guard->state->finish(body());
      }
    } catch (...) {
      // The guard reports the task as not finished.
    }
  });
  return state;
}

}  // namespace detail

// A join handle. Dropping it detaches the task.
template <class T>
using Task = std::shared_ptr<detail::TaskState<T>>;

// Runs fn on a worker thread.
template <class F>
auto spawn_async(F&& fn) {
  return detail::spawn_on(std::forward<F>(fn), detail::post_worker);
}

// Runs fn on the blocking pool.
template <class F>
auto spawn_blocking(F&& fn) {
  return detail::spawn_on(std::forward<F>(fn), detail::post_blocking);
}

// Waits for a task: its value, or nothing when it threw or never ran.
template <class T>
std::optional<T> await_task(const Task<T>& task) {
  std::unique_lock lock(task->mu);
  task->cv.wait(lock, [&] { return task->done; });
  return std::move(task->value);
}

}  // namespace varlo::rt
