// The fuzz targets build small route tables of their own; the program's table,
// and with it every handler and the libraries behind them, stays out.
#include "launcher/frame.h"

namespace kv {

void register_launcher_routes(RouteTable&) {}
void register_lookup_routes(RouteTable&) {}
void register_returns_routes(RouteTable&) {}
void register_documents_routes(RouteTable&) {}

}  // namespace kv
