// Every limit the server puts on what a client may send, in one place. Each is
// answered with its own status (see the server) before more is read than the
// limit needs.
#pragma once

#include <chrono>
#include <cstddef>

namespace kv {

// The most a request body may carry, however it is framed; larger ones are
// answered 413. A body announced larger by Content-Length is refused before
// any of it is read; a chunked one as soon as it passes the cap.
inline constexpr size_t kMaxBodyBytes = 20u * 1024u * 1024u;

// The deepest nesting of arrays and objects a JSON body may have (400).
inline constexpr int kMaxBodyNesting = 512;

// The most keys one JSON object of a body may have (400): keeps the cost of a
// body linear in its size.
inline constexpr size_t kMaxBodyKeys = 10000;

// The request line and header fields together (431). No browser comes near:
// the session cookie is the largest field the front end sends.
inline constexpr size_t kMaxHeaderBytes = 64u * 1024u;

// The most header fields one request may carry (431).
inline constexpr size_t kMaxHeaderFields = 100;

// The longest request target (414): longer ones are a client's mistake or a
// probe, and the status tells the client which part of the request to fix.
// Targets between this and kMaxHeaderBytes are refused with 414; beyond it the
// header block as a whole is too large (431).
inline constexpr size_t kMaxTargetBytes = 8u * 1024u;

// The header block must be in within this time of its first byte (408).
inline constexpr std::chrono::seconds kHeaderDeadline{30};

// A body must arrive within kHeaderDeadline plus its size at this rate (408):
// a slow client is given time, a trickle is not.
inline constexpr size_t kMinBodyBytesPerSecond = 64u * 1024u;

// An open connection that sends no request for this long is closed quietly.
inline constexpr std::chrono::seconds kIdleKeepAlive{5};

// (An answer, likewise, must be taken by the client within kHeaderDeadline
// plus its size at kMinBodyBytesPerSecond, or the connection is closed.)

// After an answer given without reading the whole request (a refusal, a
// limit), the rest that is already on its way is read and thrown away, at
// most this much and this long, so that the client sees the answer instead of
// a reset; then the connection is closed.
inline constexpr size_t kMaxLingerBytes = 2 * kMaxBodyBytes;
inline constexpr std::chrono::seconds kMaxLingerTime{5};

// Threads that run every connection's input and output, each with its own
// share of the connections (never a handler that may wait).
inline constexpr int kIoThreads = 4;

// Threads that run handlers (they wait on databases and draw PDFs), and how
// many parsed requests may wait for one of them; beyond that, 503.
inline constexpr size_t kHandlerThreads = 32;
inline constexpr size_t kHandlerQueue = 1024;

// The separate lane of the routes that wait on an outside service without a
// time-out of their own (the logistics searches and the order look-up, whose
// last stage reads the logistics database): so many at once, so many
// waiting, then 503. Whatever hangs there never takes the handler threads the
// other routes need. The desk's operators run a few look-ups at once at most,
// each holding one database connection at a time; a couple of dozen leaves
// room for every open tab without holding more than that many connections.
inline constexpr size_t kSlowLaneThreads = 24;
inline constexpr size_t kSlowLaneQueue = 256;

// The lane of the routes that wait on the sales database (the login, the
// product search, the history search): as many at once as a busy desk's tabs
// ask for, then a queue, then 503. With the slow lane, the server holds at
// most 40 database connections, well inside what either database serves.
inline constexpr size_t kSalesLaneThreads = 16;
inline constexpr size_t kSalesLaneQueue = 256;

}  // namespace kv
