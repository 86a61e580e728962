// The program's start-up: share check, share settings, runtime settings, the
// web application, the browser timer and the server.
#pragma once

#include <string>

#include "config/settings.h"

namespace kv {

inline constexpr const char* kNetworkFailureText = "este programa solo funciona conectado a la red de Korvane";
inline constexpr const char* kNetworkFailureTitle = "Korvane";

// True when the configuration share's root exists.
bool _network_ready();

// Shows the failure message and ends the process with status 1.
[[noreturn]] void _fail_network();

// ShareSettings, never empty: ends the process through _fail_network when the
// share gives nothing.
ShareSettings _ensure_runtime_secrets();

// Appends one milestone line to the trace file named by KVDEV_DEBUG_LOG (read
// at every call); every error is ignored.
void _debug(const std::string& message);

// The whole start-up; returns the process exit status.
int run_server();

}  // namespace kv
