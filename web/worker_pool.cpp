/*
 * Runs httplib tasks on a fixed set of threads that share one mutex, with each thread waiting on
 * its own condition variable. enqueue hands a task to the worker at the back of idle_, or appends
 * it to waiting_ when no worker is idle. run drains waiting_ before parking again. shutdown sets
 * stopping_, wakes the parked workers and joins them after waiting_ empties.
 */
#include "web/worker_pool.h"

#include <memory>
#include <utility>

namespace kv {

LastIdleFirstPool::LastIdleFirstPool(size_t workers) {
  workers_.reserve(workers);
  threads_.reserve(workers);
  for (size_t i = 0; i < workers; ++i) {
    workers_.push_back(std::make_unique<Worker>());
    Worker& worker = *workers_.back();
    // The lambda keeps a reference to the Worker on the heap, which stays in place as workers_
    // grows because unique_ptr owns it.
    threads_.emplace_back([this, &worker] { run(worker); });
  }
}

LastIdleFirstPool::~LastIdleFirstPool() { shutdown(); }

void LastIdleFirstPool::enqueue(std::function<void()> fn) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (stopping_) return;
  if (idle_.empty()) {
    waiting_.push_back(std::move(fn));
    return;
  }
  // Taking from the back is what makes the order last idle, first served.
  Worker* worker = idle_.back();
  idle_.pop_back();
  worker->task = std::move(fn);
  worker->wake.notify_one();
}

size_t LastIdleFirstPool::idle_workers() {
  std::lock_guard<std::mutex> lock(mutex_);
  return idle_.size();
}

void LastIdleFirstPool::shutdown() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    for (Worker* worker : idle_) worker->wake.notify_one();
  }
  for (std::thread& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
  threads_.clear();
}

void LastIdleFirstPool::run(Worker& self) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    std::function<void()> task;
    if (!waiting_.empty()) {
      task = std::move(waiting_.front());
      waiting_.pop_front();
    } else if (stopping_) {
      return;
    } else {
      idle_.push_back(&self);
      // The predicate guards against spurious wakeups, and enqueue sets task under mutex_ before
      // it notifies.
      self.wake.wait(lock, [&] { return static_cast<bool>(self.task) || stopping_; });
      if (!self.task) {
        // Woken to stop: enqueue hands tasks only to workers it takes off
        // the idle list, so this one is still on it.
        std::erase(idle_, &self);
        continue;  // runs what is still waiting first
      }
      task = std::move(self.task);
      self.task = nullptr;
    }
    lock.unlock();
    task();
    lock.lock();
  }
}

}  // namespace kv
