#include "platform/runtime/runtime.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <thread>

namespace varlo::rt::detail {

namespace {

// A queue of jobs served by threads that start on demand up to a limit and end
// after a while without work. Threads are detached: a job still running when
// the process ends does not hold up its exit.
class Pool {
 public:
  Pool(size_t min_threads, size_t max_threads, std::chrono::seconds idle)
      : min_(min_threads), max_(max_threads), idle_(idle) {}

  void post(std::function<void()> job) {
    {
      std::lock_guard lock(mu_);
      jobs_.push_back(std::move(job));
      // Every queued job needs a thread of its own that is free to take it.
      if (jobs_.size() > idle_threads_ && threads_ < max_) {
        ++threads_;
        std::thread([this] { serve(); }).detach();
      }
    }
    cv_.notify_one();
  }

 private:
  void serve() {
    std::unique_lock lock(mu_);
    for (;;) {
      if (jobs_.empty()) {
        ++idle_threads_;
        bool woke = cv_.wait_for(lock, idle_, [&] { return !jobs_.empty(); });
        --idle_threads_;
        if (!woke && threads_ > min_) {
          --threads_;
          return;
        }
        continue;
      }
      auto job = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      job();
      job = nullptr;  // release captures before taking the lock again
      lock.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  size_t threads_ = 0;
  size_t idle_threads_ = 0;
  const size_t min_;
  const size_t max_;
  const std::chrono::seconds idle_;
};

// Pools live for the whole process and are never torn down, so that a job
// running at exit never touches a destroyed pool.
Pool& worker_pool() {
  static Pool* pool = [] {
    size_t n = std::max<size_t>(4, std::thread::hardware_concurrency());
    return new Pool(n, n, std::chrono::seconds(3600));  // NOLINT: process lifetime
  }();
  return *pool;
}

Pool& blocking_pool() {
  static Pool* pool = new Pool(0, 512, std::chrono::seconds(10));  // NOLINT: process lifetime
  return *pool;
}

}  // namespace

void post_worker(std::function<void()> job) { worker_pool().post(std::move(job)); }
void post_blocking(std::function<void()> job) { blocking_pool().post(std::move(job)); }

}  // namespace varlo::rt::detail
