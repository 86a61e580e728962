// The summary that answers every save: who returned something today and what
// goes to RMA.
#pragma once

#include "common/json.h"
#include "common/time.h"
#include "returns/list_file.h"

namespace kv {

// ReturnsSummary of `orders` (an array of ReturnOrder, checked by the
// caller): `usuarios`, "DEVOLUCIONES DEL DIA (dd/mm) " and one entry per
// order ("user", or "user(obs)" when the trimmed remark is not empty) joined
// by ", "; `rmas`, one "<quantity>x <code>" line per product code of the
// orders whose `destino` is exactly "RMA", quantities summed per code in the
// order codes were first met, each product counting at least 1.
Json build_summary(const Json& orders, TimePoint now);
Json build_summary(const std::vector<ReturnOrder>& orders, TimePoint now);

// The quantity a product adds to `rmas`: absent, null, empty and 0 give 1; a
// number is cut to its whole part; a text must be a whole number, else 1;
// anything under 1 counts 1.
long long summary_quantity(const Json& cantidad);
long long summary_quantity(const ListValue& cantidad);

}  // namespace kv
