#include "platform/runtime/runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

namespace varlo::rt {
namespace {

TEST(Runtime, TasksGiveTheirValues) {
  auto a = spawn_async([] { return 41 + 1; });
  auto b = spawn_blocking([] { return std::string("done"); });
  EXPECT_EQ(await_task(a), 42);
  EXPECT_EQ(await_task(b), "done");
}

TEST(Runtime, AThrowingTaskReadsAsNotFinished) {
  auto t = spawn_blocking([]() -> int { throw std::runtime_error("boom"); });
  EXPECT_EQ(await_task(t), std::nullopt);
  auto v = spawn_async([] { throw 1; });
  EXPECT_EQ(await_task(v), std::nullopt);
}

TEST(Runtime, AWorkerWaitsForBlockingWork) {
  // Command bodies run on workers and wait there for their blocking part; many
  // at once must not starve the blocking pool.
  std::vector<Task<int>> tasks;
  for (int i = 0; i < 64; ++i) {
    tasks.push_back(spawn_async([i] {
      auto inner = spawn_blocking([i] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return i;
      });
      return await_task(inner).value_or(-1);
    }));
  }
  for (int i = 0; i < 64; ++i) EXPECT_EQ(await_task(tasks[i]), i);
}

TEST(Runtime, BlockingWorkRunsConcurrently) {
  // Sixteen tasks that each wait for all the others finish only if they run at
  // the same time.
  std::atomic<int> arrived{0};
  std::vector<Task<bool>> tasks;
  for (int i = 0; i < 16; ++i) {
    tasks.push_back(spawn_blocking([&arrived] {
      ++arrived;
      while (arrived.load() < 16) std::this_thread::yield();
    }));
  }
  for (auto& t : tasks) EXPECT_EQ(await_task(t), true);
}

}  // namespace
}  // namespace varlo::rt
