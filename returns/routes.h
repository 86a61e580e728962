// The HTTP routes of the returns subsystem.
#pragma once

#include "web/frame.h"

namespace kv {

// Adds every route of this subsystem to `table`.
void register_returns_routes(RouteTable& table);

}  // namespace kv
