/*
 * Counts request memory against one shared budget with lock-free compare-and-swap loops, refusing
 * any take that would pass the total or, for header blocks, the header share. A MemoryHold is one
 * request's running count on a budget: it takes and gives back through the budget and remembers
 * its peak, and a move hands its bytes to the new hold and zeroes the old one. Giving back
 * kTrimAfterBytes or more, releasing a hold that ever peaked that high, or small frees adding up
 * to that amount runs the hook set with on_large_release.
 */
#include "web/budget.h"

#include <algorithm>
#include <chrono>

#include "common/log.h"
#include "web/limits.h"

namespace kv {

MemoryBudget::MemoryBudget(size_t total, size_t header_share) : total_(total), header_share_(header_share) {}

// Header bytes are checked twice, first against header_share_ and then against total_; if the
// total refuses, the header count is undone so nothing stays taken.
bool MemoryBudget::take(size_t bytes, Kind kind) {
  if (bytes == 0) return true;
  bool taken = false;
  if (kind == Kind::header) {
    size_t headers = header_used_.load(std::memory_order_relaxed);
    // On failure compare_exchange_weak reloads `headers`, so the loop ends either on success or
    // once the fresh value no longer fits; the check below tells which.
    while (headers + bytes <= header_share_ &&
           !header_used_.compare_exchange_weak(headers, headers + bytes, std::memory_order_relaxed)) {
    }
    taken = headers + bytes <= header_share_;
  }
  if (kind == Kind::body || taken) {
    size_t used = used_.load(std::memory_order_relaxed);
    while (used + bytes <= total_ &&
           !used_.compare_exchange_weak(used, used + bytes, std::memory_order_relaxed)) {
    }
    taken = used + bytes <= total_;
    if (!taken && kind == Kind::header) header_used_.fetch_sub(bytes, std::memory_order_relaxed);
  }
  if (taken) return true;

  // One line a second at most: a flood of refusals must not flood the log.
  refused_.fetch_add(1, std::memory_order_relaxed);
  const long long now = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count();
  long long last = last_warning_.load(std::memory_order_relaxed);
  // The strong exchange lets only one of several racing refusals write the line; the rest keep
  // counting in refused_.
  if (now - last >= 1000 && last_warning_.compare_exchange_strong(last, now, std::memory_order_relaxed)) {
    const size_t refused = refused_.exchange(0, std::memory_order_relaxed);
    log::write(log::Level::warning, "http",
               fmt::format("Memoria para peticiones agotada ({} de {} MiB en uso, {} MiB en cabeceras): {} "
                           "peticiones respondidas con 503 desde el aviso anterior",
                           in_use() / (1024 * 1024), total_ / (1024 * 1024),
                           header_used_.load(std::memory_order_relaxed) / (1024 * 1024), refused));
  }
  return false;
}

void MemoryBudget::give(size_t bytes, Kind kind) {
  if (bytes == 0) return;
  // take counted header bytes in both totals, so they come off both.
  if (kind == Kind::header) header_used_.fetch_sub(bytes, std::memory_order_relaxed);
  used_.fetch_sub(bytes, std::memory_order_relaxed);
}

void MemoryBudget::on_large_release(std::function<void()> hook) { large_release_hook_ = std::move(hook); }

void MemoryBudget::large_released() {
  freed_since_hook_.store(0, std::memory_order_relaxed);
  if (large_release_hook_) large_release_hook_();
}

void MemoryBudget::small_freed(size_t bytes) {
  // Only the add that crosses the threshold fires; large_released resets the count to zero, so
  // counting starts again.
  const size_t before = freed_since_hook_.fetch_add(bytes, std::memory_order_relaxed);
  if (before < kTrimAfterBytes && before + bytes >= kTrimAfterBytes) large_released();
}

MemoryHold::MemoryHold(MemoryHold&& other) noexcept
    : budget_(other.budget_), kind_(other.kind_), held_(other.held_), peak_(other.peak_) {
  // With its counts zeroed, the moved-from hold gives nothing back and runs no hook when
  // destroyed.
  other.held_ = 0;
  other.peak_ = 0;
}

MemoryHold& MemoryHold::operator=(MemoryHold&& other) noexcept {
  if (this != &other) {
    // Gives back this hold's own bytes before it takes over other's.
    release();
    budget_ = other.budget_;
    kind_ = other.kind_;
    held_ = other.held_;
    peak_ = other.peak_;
    other.held_ = 0;
    other.peak_ = 0;
  }
  return *this;
}

bool MemoryHold::take(size_t bytes) {
  // Without a budget held_ stays zero, so held() reports nothing.
  if (budget_ == nullptr) return true;
  if (!budget_->take(bytes, kind_)) return false;
  held_ += bytes;
  peak_ = std::max(peak_, held_);
  return true;
}

bool MemoryHold::hold_exactly(size_t bytes) {
  // Growing may fail with nothing changed; shrinking never fails.
  if (bytes >= held_) return hold_at_least(bytes);
  const size_t freed = held_ - bytes;
  if (budget_ != nullptr) budget_->give(freed, kind_);
  held_ = bytes;
  // What a handler built and freed stays with the allocator otherwise until
  // the answer is written, which a slow reader can make last the whole
  // answer deadline: a hundred of them held the server far past its budget.
  if (budget_ != nullptr && freed >= kTrimAfterBytes) budget_->large_released();
  return true;
}

void MemoryHold::release() {
  if (budget_ == nullptr) return;
  const size_t held = held_;
  // peak_ survives a shrink by hold_exactly, so a hold that once held a lot still runs the hook at
  // release.
  const size_t peak = peak_;
  held_ = 0;
  peak_ = 0;
  if (held > 0) budget_->give(held, kind_);
  if (peak >= kTrimAfterBytes) budget_->large_released();
}

}  // namespace kv
