// The one memory budget of the server: how many bytes of requests (header
// blocks, bodies and what handlers build from them) it holds at once. Every
// request takes what it needs before it holds it, and gives it back when it
// ends; what does not fit is answered 503 instead of pushing the server's
// memory further.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>

namespace kv {

class MemoryBudget {
 public:
  // `total` bytes at once, of which header blocks may hold `header_share`.
  MemoryBudget(size_t total, size_t header_share);
  MemoryBudget(const MemoryBudget&) = delete;
  MemoryBudget& operator=(const MemoryBudget&) = delete;

  enum class Kind { header, body };

  // Takes `bytes` when they fit; false (nothing taken) when they do not, and
  // then a warning goes to the log (at most one a second, with how many were
  // refused since the last).
  bool take(size_t bytes, Kind kind);
  void give(size_t bytes, Kind kind);

  size_t in_use() const { return used_.load(std::memory_order_relaxed); }
  size_t total() const { return total_; }

  // Called when a request that held a lot has given it back: the allocator
  // keeps freed memory for later unless asked, so the owner of the budget
  // (the server) gives it back to the system soon after.
  void on_large_release(std::function<void()> hook);
  void large_released();

  // Small blocks freed outside any hold (what closed connections held): once
  // they add up to kTrimAfterBytes, the same hook runs, so that thousands of
  // small connections leave nothing behind either.
  void small_freed(size_t bytes);

 private:
  const size_t total_;
  const size_t header_share_;
  std::atomic<size_t> used_{0};
  std::atomic<size_t> header_used_{0};
  std::atomic<size_t> refused_{0};
  std::atomic<long long> last_warning_{0};
  std::atomic<size_t> freed_since_hook_{0};
  std::function<void()> large_release_hook_;
};

// What one request holds of a budget; all of it goes back when the hold is
// released or destroyed. Without a budget every take succeeds (tests and
// tools that call the frame directly).
class MemoryHold {
 public:
  MemoryHold() = default;
  MemoryHold(MemoryBudget* budget, MemoryBudget::Kind kind) : budget_(budget), kind_(kind) {}
  ~MemoryHold() { release(); }
  MemoryHold(const MemoryHold&) = delete;
  MemoryHold& operator=(const MemoryHold&) = delete;
  MemoryHold(MemoryHold&& other) noexcept;
  MemoryHold& operator=(MemoryHold&& other) noexcept;

  bool take(size_t bytes);
  // Holds at least `bytes` in all (takes the difference when more).
  bool hold_at_least(size_t bytes) { return bytes <= held_ || take(bytes - held_); }
  // Holds exactly `bytes` (taking or giving back the difference): what a
  // request still holds once its handler is done is its answer alone. False
  // (nothing changed) when more does not fit. Giving back kTrimAfterBytes or
  // more runs the budget's large-release hook, as a release does.
  bool hold_exactly(size_t bytes);
  // Gives everything back; when the hold was ever kTrimAfterBytes or more,
  // the budget's large-release hook runs.
  void release();
  size_t held() const { return held_; }

 private:
  MemoryBudget* budget_ = nullptr;
  MemoryBudget::Kind kind_ = MemoryBudget::Kind::body;
  size_t held_ = 0;
  size_t peak_ = 0;
};

}  // namespace kv
