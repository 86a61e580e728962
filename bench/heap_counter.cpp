/*
 * Replaces the C allocation functions for the whole process, so each allocation and free adds to
 * or subtracts from a running count of bytes in use, and raises a high-water mark whenever the
 * count passes it. The bytes counted are malloc_usable_size, which can exceed the size asked for.
 * heap_peak_reset sets the mark to the current count, so heap_peak minus the returned base gives
 * the growth of one measured stretch.
 */
#include "bench/heap_counter.h"

#include <malloc.h>

#include <atomic>
#include <cerrno>
#include <cstddef>

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void __libc_free(void*);
void* __libc_memalign(size_t, size_t);
}

namespace {
std::atomic<long long> g_in_use{0};
std::atomic<long long> g_peak{0};

void account(long long delta) {
  const long long now = g_in_use.fetch_add(delta, std::memory_order_relaxed) + delta;
  long long peak = g_peak.load(std::memory_order_relaxed);
  // On a failed exchange, peak is reloaded and the loop tries again, so a concurrent thread can
  // only raise the mark, never lower it.
  while (now > peak && !g_peak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
  }
}
void* counted(void* p) {
  if (p) account(static_cast<long long>(malloc_usable_size(p)));
  return p;
}
}  // namespace

extern "C" {
void* malloc(size_t n) { return counted(__libc_malloc(n)); }
void* calloc(size_t n, size_t size) { return counted(__libc_calloc(n, size)); }
void free(void* p) {
  if (p) account(-static_cast<long long>(malloc_usable_size(p)));
  __libc_free(p);
}
void* realloc(void* p, size_t n) {
  const long long before = p ? static_cast<long long>(malloc_usable_size(p)) : 0;
  void* q = __libc_realloc(p, n);
  // Only the change is counted: a block growing from 24 to 40 usable bytes adds 16. A null result
  // for size 0 counts the old block as freed.
  if (q) account(static_cast<long long>(malloc_usable_size(q)) - before);
  else if (n == 0 && p) account(-before);
  return q;
}
void* memalign(size_t alignment, size_t n) { return counted(__libc_memalign(alignment, n)); }
void* aligned_alloc(size_t alignment, size_t n) { return counted(__libc_memalign(alignment, n)); }
int posix_memalign(void** out, size_t alignment, size_t n) {
  void* p = __libc_memalign(alignment, n);
  if (!p) return ENOMEM;
  *out = counted(p);
  return 0;
}
}

namespace kv::bench {

long long heap_in_use() { return g_in_use.load(); }

long long heap_peak_reset() {
  const long long base = g_in_use.load();
  g_peak.store(base);
  return base;
}

long long heap_peak() { return g_peak.load(); }

}  // namespace kv::bench
