// Heap accounting for a whole benchmark program, C libraries (libharu,
// libpng) included: linking heap_counter.cpp replaces the malloc family so
// that every call is counted by its usable size.
#pragma once

namespace kv::bench {

// Bytes in use now.
long long heap_in_use();

// Starts a new peak at what is in use now and returns that base.
long long heap_peak_reset();

// The most bytes in use since the last reset.
long long heap_peak();

}  // namespace kv::bench
