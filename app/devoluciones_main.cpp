// The returns desk server. It takes no arguments.
#include "app/startup.h"
#include "web/server.h"

namespace {

// A stop may be asked for as soon as the process exists: the libraries'
// own start-up (the TLS library reads its configuration, for one) takes a
// good part of a second on a busy machine, and a signal then would end the
// process by the signal, not as a stop. The executable's pre-initialisers run
// before any library's, so the stop signals are caught from there on. What
// comes earlier still (while the loader maps the libraries) finds no code of
// ours at all; a launcher that blocks the stop signals across its fork and
// exec keeps such a signal waiting, and it arrives here.
void catch_stops_before_libraries(int, char**, char**) { kv::catch_stop_signals(); }

[[gnu::section(".preinit_array"), gnu::used]] void (*const kCatchStopsFirst)(int, char**, char**) =
    catch_stops_before_libraries;

}  // namespace

int main() {
  // Again, first of all: a start that was not loaded the usual way.
  kv::catch_stop_signals();
  return kv::run_server();
}
