/*
 * Runs a function on a pthread with a chosen name and stack size. spawn_thread passes a
 * heap-allocated Start to thread_main, which names the thread, calls the function and frees the
 * Start. The Thread handed back records whether a join or detach is still due, and a move passes
 * that duty on.
 */
#include "platform/os/thread.h"

#include <memory>
#include <utility>

#include "platform/os/error.h"

namespace varlo::os {

namespace {
struct Start {
  std::string name;
  std::function<void()> fn;
};

void* thread_main(void* arg) {
  std::unique_ptr<Start> start(static_cast<Start*>(arg));
  // Linux limits thread names to 15 bytes.
  if (!start->name.empty()) pthread_setname_np(pthread_self(), start->name.substr(0, 15).c_str());
  start->fn();
  return nullptr;
}
}  // namespace

Thread::Thread(Thread&& o) noexcept : id_(o.id_), joinable_(std::exchange(o.joinable_, false)) {}

Thread& Thread::operator=(Thread&& o) noexcept {
  if (this != &o) {
    // The thread held so far is let go, not waited for, so assigning does not block.
    if (joinable_) detach();
    id_ = o.id_;
    joinable_ = std::exchange(o.joinable_, false);
  }
  return *this;
}

Thread::~Thread() {
  if (joinable_) detach();
}

void Thread::join() {
  if (joinable_) pthread_join(id_, nullptr);
  joinable_ = false;
}

void Thread::detach() {
  if (joinable_) pthread_detach(id_);
  joinable_ = false;
}

Result<Thread> spawn_thread(const std::string& name, std::size_t stack_size,
                            std::function<void()> fn) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = stack_size ? pthread_attr_setstacksize(&attr, stack_size) : 0;
  auto start = std::make_unique<Start>(Start{name, std::move(fn)});
  Thread t;
  if (rc == 0) rc = pthread_create(&t.id_, &attr, thread_main, start.get());
  pthread_attr_destroy(&attr);
  if (rc != 0) return err(os_error_text(rc));
  // Reached only once the thread exists; on the error return above, start still frees the object.
  start.release();  // the thread owns it now
  t.joinable_ = true;
  return t;
}

}  // namespace varlo::os
