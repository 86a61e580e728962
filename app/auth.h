// The staff check against the company's staff table.
#pragma once

#include <optional>
#include <string>

#include "common/json.h"
#include "config/settings.h"

namespace kv {

// The employee record (the staff row without `password`) of an active
// employee of branch 6 whose user name is `username` exactly and whose stored
// password equals `password`; nothing when there is no such employee. Connects
// with the share's MySQL values only. Every failure (connection, time-out,
// statement, missing share values) is thrown as std::runtime_error.
std::optional<Json> authenticate_employee(const ShareSettings& share, const std::string& username,
                                          const std::string& password);

// Compares two byte strings in time that depends only on their lengths.
bool constant_time_equals(const std::string& a, const std::string& b);

}  // namespace kv
