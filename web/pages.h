// Helpers for the file answers of the frame: static files and the pages.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "common/time.h"
#include "web/frame.h"

namespace kv {

// The content type of a file name by its extension.
std::string content_type_for(const std::string& filename);

// The file `relative` inside `folder`, or nothing when the name would leave the
// folder (parent steps, absolute paths, backslashes, NUL) or names no regular
// file there.
std::optional<std::filesystem::path> file_inside(const std::filesystem::path& folder,
                                                 const std::string& relative);

// The ISO 8601 local time of /api/ping: microseconds only when not zero.
std::string iso_local_time(const LocalTime& t);

}  // namespace kv
