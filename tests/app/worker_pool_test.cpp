// The server's worker pool: tasks go to the worker that went idle last, run
// side by side up to the pool's size, wait their turn beyond it, and all run
// before shutdown returns.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "web/worker_pool.h"

namespace kv {
namespace {

TEST(WorkerPool, OneTaskAtATimeKeepsToOneWorker) {
  // A pool that woke the longest-waiting worker would walk through all 32.
  constexpr size_t kWorkers = 32;
  LastIdleFirstPool pool(kWorkers);
  std::set<std::thread::id> used;
  for (int i = 0; i < 100; ++i) {
    // The next task comes once the last worker is back among the idle.
    while (pool.idle_workers() < kWorkers) std::this_thread::yield();
    auto ran = std::make_shared<std::promise<std::thread::id>>();
    pool.enqueue([ran] { ran->set_value(std::this_thread::get_id()); });
    used.insert(ran->get_future().get());
  }
  EXPECT_EQ(used.size(), 1u);
}

TEST(WorkerPool, AsManyTasksAsWorkersRunSideBySide) {
  constexpr int kWorkers = 24;
  LastIdleFirstPool pool(kWorkers);
  std::latch all_running(kWorkers);
  std::latch all_done(kWorkers);
  for (int i = 0; i < kWorkers; ++i) {
    pool.enqueue([&] {
      all_running.arrive_and_wait();  // only returns once every task runs at once
      all_done.count_down();
    });
  }
  all_done.wait();
}

TEST(WorkerPool, TasksBeyondTheWorkersWaitInOrderAndRunBeforeShutdownReturns) {
  LastIdleFirstPool pool(1);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  pool.enqueue([released] { released.wait(); });
  std::mutex mutex;
  std::vector<int> order;
  for (int i = 0; i < 5; ++i) {
    pool.enqueue([&, i] {
      std::lock_guard<std::mutex> lock(mutex);
      order.push_back(i);
    });
  }
  release.set_value();
  pool.shutdown();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  pool.enqueue([&] { order.push_back(99); });  // after shutdown: dropped
  EXPECT_EQ(order.size(), 5u);
}

}  // namespace
}  // namespace kv
