// Every limit the server puts on what a client may send, in one place. Each is
// answered with its own status (see the server) before more is read than the
// limit needs.
#pragma once

#include <chrono>
#include <cstddef>

namespace kv {

// ---------------------------------------------------------------- bodies
//
// Each route reads at most its own body limit, however the body is framed;
// larger ones are answered 413. A body announced larger by Content-Length is
// refused from the header block alone, before any of it is read; a chunked
// one as soon as it passes the limit, its chunk extensions counted with it.
// Routes that take only GET or DELETE take no body at all (0).

// The JSON list of the save, download and daily-text routes. A day's list of
// 5,000 orders with three products each, texts as long as the desk sees,
// weighs 3.0 MiB (bench/transport_bench measures it): twice that leaves room
// for longer texts and more products.
inline constexpr size_t kListBodyBytes = 6u * 1024u * 1024u;

// The CSV upload of the load route (multipart): the same 5,000 orders as a
// list file weigh 1.8 MiB. Reading it into the orders it answers takes 14
// bytes a byte at the peak.
inline constexpr size_t kUploadBodyBytes = 4u * 1024u * 1024u;
inline constexpr size_t kUploadBuiltBytesPerByte = 15;

// A voucher or technical report form, the duplicate merge request: a few
// fields and the products of one order, or a few hundred list names.
inline constexpr size_t kFormBodyBytes = 256u * 1024u;

// The settings form (header text, key bindings, export folder), and any
// POST route that names no limit of its own.
inline constexpr size_t kSettingsBodyBytes = 64u * 1024u;
inline constexpr size_t kDefaultPostBodyBytes = kSettingsBodyBytes;

// The login form: a user name and a password.
inline constexpr size_t kLoginBodyBytes = 4u * 1024u;

// The largest of the above: what any request may carry at all.
inline constexpr size_t kMaxBodyBytes = kListBodyBytes;

// The deepest nesting of arrays and objects a JSON body may have (400).
inline constexpr int kMaxBodyNesting = 512;

// The most keys one JSON object of a body may have (400): keeps the cost of a
// body linear in its size.
inline constexpr size_t kMaxBodyKeys = 10000;

// What a JSON body may cost once built (and torn down), as a multiple of its
// size, above a small floor (400 beyond): the pre-pass counts every key and
// value before anything is built. Real bodies cost 4 to 10 times their size;
// only a body of nothing but empty texts, empty objects or one-digit numbers
// comes near 20.
inline constexpr size_t kMaxBodyCostFactor = 16;
inline constexpr size_t kBodyCostFloor = 64u * 1024u;

// ---------------------------------------------------------------- headers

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

// What every connection may hold for reading without asking the memory
// budget: a browser's whole header block, and the read buffer of a body
// (which passes through it into the body). A header block beyond it takes its
// further room from the budget's share for headers. Chunk lines and trailers
// must fit here too (413 and 431).
inline constexpr size_t kConnectionBufferBytes = 8u * 1024u;

// ---------------------------------------------------------------- memory

// One budget for the request bytes the server holds at once: header blocks
// beyond kConnectionBufferBytes, bodies as they arrive, and what is built from
// them while their handler runs. A request that finds it spent is answered
// 503 (with a log line) instead of pushing the server's memory further.
inline constexpr size_t kRequestMemoryBudget = 160u * 1024u * 1024u;

// The part of the budget header blocks may take: however many clients send
// large unfinished header blocks, bodies of logged-in operators find room.
inline constexpr size_t kHeaderMemoryShare = 32u * 1024u * 1024u;

// What a handler builds from a body (orders, rows, the text it answers), per
// byte of body, held from the budget beside the body itself while it runs:
// reading a day's list and writing its file take 5.4 bytes a byte at their
// peak. A JSON body that costs more takes the rest when it is built.
inline constexpr size_t kBuiltBytesPerBodyByte = 5;

// The daily text builds more from its list (the products counted by name and
// kind beside the orders): about 9 bytes a byte at the peak, measured over
// HTTP with 6 MiB lists (bench/attack.sh).
inline constexpr size_t kDailyTextBuiltBytesPerByte = 9;

// Connections open at once. Beyond it new ones wait in the listen backlog
// until one closes: with kConnectionBufferBytes each, this bounds what idle
// and slow clients can hold.
inline constexpr size_t kMaxConnections = 4096;

// Connections one client address may hold open at once: a sixteenth of the
// bound, far beyond what the browsers of one station open (six or so per
// tab), so that one address, loopback included, can never fill the bound and
// keep everyone else waiting in the backlog. Its connections beyond this are
// closed as soon as they are accepted.
inline constexpr size_t kMaxConnectionsPerAddress = 256;

// After a request that held this much (its body, what its handler built,
// its answer), the allocator is asked to give its free memory back to the
// system (glibc keeps it otherwise). So it is, too, once closed connections
// have freed this much between them.
inline constexpr size_t kTrimAfterBytes = 1u * 1024u * 1024u;

// Freed blocks at the top of a heap below this stay with the allocator for
// the next requests instead of going back to the system at every free: a
// request of a few hundred kilobytes must not fault its pages in afresh each
// time. Twice the bar above which blocks come from the system directly (the
// ratio the allocator keeps by itself when left alone); each of its arenas
// may keep this much, so more would show as resident memory under load. What
// large requests leave is given back by the explicit trim above.
inline constexpr size_t kHeapTopKeptBytes = 2u * 1024u * 1024u;

// ---------------------------------------------------------------- time

// The header block must be in within this time of its first byte (408). A
// request without a session must be in whole within it, body included.
inline constexpr std::chrono::seconds kHeaderDeadline{30};

// A body must keep this rate from its first byte, after a short start (408):
// a slow client is given time, a trickle is not.
inline constexpr size_t kMinBodyBytesPerSecond = 128u * 1024u;
inline constexpr std::chrono::seconds kBodyStartGrace{5};

// A whole request, header block and body, must be in within this time of its
// first byte (408), however fast its body keeps coming.
inline constexpr std::chrono::seconds kRequestDeadline{60};

// An open connection that sends no request for this long is closed quietly.
inline constexpr std::chrono::seconds kIdleKeepAlive{5};

// An answer must be taken by the client within this time plus its size at
// kMinBodyBytesPerSecond, or the connection is closed. A connection has at
// most one answer on its way: the next request, even one already sent
// (pipelined), is read only once the answer before is written and the
// connection has room for more, within the same time. A client that asks and
// never reads holds one small read buffer, never a pile of answers.
inline constexpr std::chrono::seconds kAnswerDeadline{30};

// What the system may queue of answers on one connection for a client that
// does not read (the system doubles it for its own bookkeeping). Left to
// itself it grows the queue to megabytes on loopback, and thousands of
// clients that never read would pin gigabytes of the machine's memory; a
// desk on a local network needs no more than this to send at full speed.
inline constexpr int kSendQueueBytes = 64 * 1024;

// After an answer given without reading the whole request (a refusal, a
// limit), the rest that is already on its way is read and thrown away, at
// most this much and this long, so that the client sees the answer instead of
// a reset; then the connection is closed. Nothing of it is kept, so this may
// well pass every body limit: a client that sends a body of tens of
// megabytes in one go still gets to read its 413.
inline constexpr size_t kMaxLingerBytes = 32u * 1024u * 1024u;
inline constexpr std::chrono::seconds kMaxLingerTime{5};

// On SIGTERM or SIGINT, requests in flight get this long to finish. Those
// still waiting then (a handler held by a database that does not answer, a
// request whose bytes never came) are answered 503, and the process ends.
inline constexpr std::chrono::seconds kStopGrace{10};

// How long those last 503 answers may take to be written before the process
// ends without them.
inline constexpr std::chrono::seconds kStopAnswerTime{2};

// After the grace, a handler that has begun a document (taken its number) is
// let finish its files for this much longer before the process ends, so
// that the operator gets the document, not a 503 about a number spent. A
// document is a few hundred kilobytes written to the desk's own folders: a
// local disk takes milliseconds, a network drive a second on a bad day; a
// drive that holds one write for longer than this is stalled, and waiting
// on would only keep the operator from restarting. With the grace and the
// last answers it keeps a stop within 32 s, well inside the 90 s a service
// manager gives a service before it kills it. If the bound runs out (or the
// process is killed), the document's record is the one file not written
// yet, so nothing names a missing file, and the next start removes the
// temporary file the write left.
inline constexpr std::chrono::seconds kStopWriteWait{20};

// ---------------------------------------------------------------- threads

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

// The lane of the routes that wait on the sales database (the product
// search, the history search): as many at once as a busy desk's tabs ask for,
// then a queue, then 503.
inline constexpr size_t kSalesLaneThreads = 16;
inline constexpr size_t kSalesLaneQueue = 256;

// The staff login's lane: its session has no read time-out, so a staff table
// that stands still (a lock) holds every login that reaches it; here it holds
// only logins. A desk's operators log in a few at a time; the rest queue,
// then 503 as in the other lanes. With the two lanes above, the server holds
// at most 48 database connections, well inside what either database serves.
inline constexpr size_t kLoginLaneThreads = 8;
inline constexpr size_t kLoginLaneQueue = 256;

}  // namespace kv
