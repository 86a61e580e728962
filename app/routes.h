// The whole route table of the program: the launcher's own routes (pages,
// login, ping, configuration) and every subsystem's.
#pragma once

#include "web/frame.h"

namespace kv {

// Pages, login and logout, ping and the configuration route.
void register_launcher_routes(RouteTable& table);

// Every route of the program.
RouteTable build_route_table();

}  // namespace kv
