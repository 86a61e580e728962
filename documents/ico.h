// Windows icon files (.ico): a directory of pictures of several sizes, each
// stored either as a PNG file or as a device-independent bitmap with an AND
// mask. The sheets draw the largest picture of the shop's icon with its
// transparency, so the reader hands back straight RGBA whatever the entry's
// storage was.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "documents/png_image.h"

namespace kv {

// Pictures wider or taller than this are refused: icons are small, and a
// corrupt header must not make the reader allocate gigabytes.
inline constexpr unsigned kIcoMaxSide = 1024;

// The largest picture (by pixel count; on a tie the deeper colour, then the
// earlier entry) among the entries of an icon file held in memory, as 8-bit
// RGBA with straight alpha, rows top to bottom.
//  - PNG entries are decoded as they are, with their own alpha.
//  - Bitmap entries of 1, 4, 8, 16, 24 and 32 bits per pixel are read with
//    their palette; 32-bit entries take their alpha channel, unless every
//    alpha byte is 0 (older writers), when the AND mask decides as for the
//    other depths (a set mask bit is a transparent pixel). An entry whose AND
//    mask is missing altogether is opaque.
// Entries that cannot be decoded are passed over. Nothing when the bytes are
// not an icon file or no entry can be decoded.
std::optional<png::Picture> read_ico(std::string_view bytes);

// read_ico over the content of a file; nothing when it cannot be read.
std::optional<png::Picture> read_ico_file(const std::filesystem::path& path);

}  // namespace kv
