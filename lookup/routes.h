// The HTTP routes of the lookup subsystem.
#pragma once

#include "web/frame.h"

namespace kv {

// Adds every route of this subsystem to `table`.
void register_lookup_routes(RouteTable& table);

}  // namespace kv
