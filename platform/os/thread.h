// Plain threads with a chosen name and stack size.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <functional>
#include <string>

#include "platform/result.h"

namespace varlo::os {

// A started thread; join or detach it once. Dropping a joinable thread detaches it.
class Thread {
 public:
  Thread() = default;
  Thread(Thread&& o) noexcept;
  Thread& operator=(Thread&& o) noexcept;
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;
  ~Thread();

  void join();
  void detach();

 private:
  friend Result<Thread> spawn_thread(const std::string&, std::size_t, std::function<void()>);
  pthread_t id_{};
  bool joinable_ = false;
};

// Starts fn on a new thread. An empty name leaves the name unset; a stack size
// of 0 takes the default. Failure: the operating system's error text.
Result<Thread> spawn_thread(const std::string& name, std::size_t stack_size,
                            std::function<void()> fn);

}  // namespace varlo::os
