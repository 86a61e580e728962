// The HTTP routes of the documents subsystem.
#pragma once

#include "web/frame.h"

namespace kv {

// Adds every route of this subsystem to `table`.
void register_documents_routes(RouteTable& table);

}  // namespace kv
