// Every limit the server puts on what a client may send, in one place. Each is
// answered with its own status (see the server) before more is read than the
// limit needs.
#pragma once

#include <cstddef>

namespace kv {

// The most a request body may carry, however it is framed; larger ones are
// answered 413.
inline constexpr size_t kMaxBodyBytes = 20u * 1024u * 1024u;

// The deepest nesting of arrays and objects a JSON body may have (400).
inline constexpr int kMaxBodyNesting = 512;

// The most keys one JSON object of a body may have (400): keeps the cost of a
// body linear in its size.
inline constexpr size_t kMaxBodyKeys = 10000;

}  // namespace kv
