// The JSON body of the list routes (save, download, daily text) read in one
// pass straight into orders, without building the generic JSON value first:
// the same answers as Request::json_body() followed by the readers of the
// routes, for every body.
#pragma once

#include <string_view>
#include <vector>

#include "returns/list_file.h"

namespace kv {

struct ListBody {
  // `orders` absent or an empty value (null, false, 0, "", [] or {}): none;
  // an array of objects whose `productos` are absent, null or arrays of
  // objects: given; anything else: bad (check_orders would refuse it).
  enum class Orders { none, given, bad };
  Orders state = Orders::none;
  std::vector<ReturnOrder> orders;
  ListValue filename;
  ListValue close;
  // The version of the list the save was based on; null when not sent.
  ListValue version;
  // Truthy when the operator chose the named list (see save_orders_if_current).
  ListValue chosen;

  // The orders: none gives an empty list; bad throws std::runtime_error as
  // check_orders does.
  const std::vector<ReturnOrder>& checked_orders() const;
};

// Reads a request body. Throws BadRequest (the frame's 400) when it is not
// JSON, nests arrays and objects more than kMaxBodyNesting deep or holds more
// than kMaxBodyKeys keys in one object; std::runtime_error (the frame's 500)
// when it is a JSON value other than an object and not an empty value.
ListBody read_list_body(std::string_view body);

}  // namespace kv
