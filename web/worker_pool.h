// The HTTP server's workers. Each connection is one task that holds its
// worker for as long as the client keeps it alive, so the pool is large; but
// a worker that has served keeps what it touched (the allocator's per-thread
// caches, its stack), and a pool that wakes whichever worker has waited
// longest spreads the connections of a steady load over every worker in
// turn: the server's memory then grows in steps until all of them have
// served once. This pool hands a task to the worker that went idle last, so
// the working set follows the number of connections actually open.
#pragma once

#include <httplib.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace kv {

class LastIdleFirstPool : public httplib::TaskQueue {
 public:
  // Starts `workers` threads, all idle.
  explicit LastIdleFirstPool(size_t workers);
  // Joins the workers (after shutdown(), which it calls when needed).
  ~LastIdleFirstPool() override;
  LastIdleFirstPool(const LastIdleFirstPool&) = delete;
  LastIdleFirstPool& operator=(const LastIdleFirstPool&) = delete;

  // Runs `fn` on the worker that became idle most recently; when every
  // worker is busy, `fn` waits for the first one to finish, in the order
  // given.
  void enqueue(std::function<void()> fn) override;

  // How many workers wait for a task at this moment.
  size_t idle_workers();

  // Lets every waiting task run, then ends the workers and joins them.
  // Tasks given afterwards are dropped.
  void shutdown() override;

 private:
  struct Worker {
    std::condition_variable wake;
    std::function<void()> task;
  };
  void run(Worker& self);

  std::mutex mutex_;
  std::vector<Worker*> idle_;  // the one that went idle last at the back
  std::deque<std::function<void()>> waiting_;
  std::vector<std::unique_ptr<Worker>> workers_;
  std::vector<std::thread> threads_;
  bool stopping_ = false;
};

}  // namespace kv
