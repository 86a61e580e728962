/*
 * Reads a Windows icon container and returns its best picture as RGBA samples. read_ico checks the
 * icon header, walks the 16-byte directory entries, and passes each entry's bytes to the PNG or
 * the bitmap decoder, depending on whether they begin with the PNG signature. Entries that run out
 * of bounds or fail to decode are skipped. Among the rest the largest area wins, with greater bit
 * depth breaking ties. Both decoders refuse sides above kIcoMaxSide before any pixel storage is
 * made.
 */
#include "documents/ico.h"

#include <cstdint>
#include <exception>
#include <string>

#include "common/files.h"

namespace kv {

namespace {

// Little-endian readers for the icon directory and the bitmap header; the caller must have checked
// that the bytes at `at` exist.
std::uint16_t u16_le(std::string_view b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) |
                                    (static_cast<unsigned char>(b[at + 1]) << 8));
}

std::uint32_t u32_le(std::string_view b, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24);
}

// Big-endian, as PNG stores its header fields.
std::uint32_t u32_be(std::string_view b, std::size_t at) {
  return (static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) << 24) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 16) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 8) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3]));
}

constexpr std::string_view kPngSignature("\x89PNG\r\n\x1a\n", 8);

struct Decoded {
  png::Picture picture;
  unsigned depth = 0;  // bits per pixel, to prefer the richer of two equal sizes
};

std::optional<Decoded> decode_png_entry(std::string_view data) {
  // The header is checked before libpng allocates the whole picture.
  if (data.size() < 24 || data.substr(12, 4) != "IHDR") return std::nullopt;
  // The IHDR fields follow the chunk name at byte 12; both sides must be from 1 to kIcoMaxSide.
  const std::uint32_t width = u32_be(data, 16);
  const std::uint32_t height = u32_be(data, 20);
  if (width == 0 || height == 0 || width > kIcoMaxSide || height > kIcoMaxSide) return std::nullopt;
  try {
    Decoded out;
    // Decoding failures inside png::decode_rgba are caught below, and the entry is skipped.
    out.picture = png::decode_rgba(data);
    // PNG entries always rank as 32-bit in the tie break.
    out.depth = 32;
    return out;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// A bitmap entry: BITMAPINFOHEADER, palette, colour rows (bottom row first,
// each padded to 4 bytes), then the 1-bit AND mask laid out the same way.
// The header's height covers both bitmaps, so it is twice the picture's.
std::optional<Decoded> decode_bmp_entry(std::string_view data) {
  if (data.size() < 40) return std::nullopt;
  const std::uint32_t header_size = u32_le(data, 0);
  // The header may be longer than 40 bytes; the palette starts right after it, whatever its size.
  if (header_size < 40 || header_size > data.size()) return std::nullopt;
  const auto width = static_cast<std::int32_t>(u32_le(data, 4));
  const auto double_height = static_cast<std::int32_t>(u32_le(data, 8));
  const unsigned bpp = u16_le(data, 14);
  const std::uint32_t compression = u32_le(data, 16);
  const std::uint32_t colours_used = u32_le(data, 32);
  // A width of zero or less, or a height under 2 (no picture rows), rejects the entry. Negative
  // heights are refused too.
  if (width <= 0 || double_height < 2) return std::nullopt;
  const auto w = static_cast<std::uint64_t>(width);
  // Example: a 32x32 icon stores 64 here.
  const auto h = static_cast<std::uint64_t>(double_height) / 2;
  if (w > kIcoMaxSide || h > kIcoMaxSide) return std::nullopt;
  if (compression != 0) return std::nullopt;  // only uncompressed RGB bitmaps occur in icons
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) return std::nullopt;

  std::uint64_t palette_size = 0;
  if (bpp <= 8) {
    const std::uint64_t full = 1ULL << bpp;
    // Zero colours used means the full palette: 256 entries for 8 bits, 16 for 4 bits.
    palette_size = colours_used == 0 ? full : colours_used;
    if (palette_size > full) return std::nullopt;
  }
  const std::uint64_t palette_at = header_size;
  const std::uint64_t pixels_at = palette_at + palette_size * 4;
  // Rows are padded to whole 32-bit words. Example: 16 pixels at 24 bits give (384+31)/32*4 = 48
  // bytes; a 16-pixel mask row gives 4 bytes.
  const std::uint64_t stride = (w * bpp + 31) / 32 * 4;
  const std::uint64_t mask_stride = (w + 31) / 32 * 4;
  // Example: 32x32 at 8 bits has a 1024-byte palette, so pixels start at 40+1024=1064. The 32 rows
  // of 32 bytes put the mask at 2088, and it ends at 2216.
  const std::uint64_t mask_at = pixels_at + stride * h;
  if (mask_at > data.size()) return std::nullopt;
  // True only when every mask row fits inside the entry.
  const bool has_mask = mask_at + mask_stride * h <= data.size();
  // A mask cut short is a damaged entry; a mask left out altogether is read
  // as "nothing transparent".
  if (!has_mask && mask_at != data.size()) return std::nullopt;

  auto byte = [&](std::uint64_t at) { return static_cast<unsigned char>(data[at]); };

  Decoded out;
  out.depth = bpp;
  png::Picture& pic = out.picture;
  pic.width = static_cast<unsigned>(w);
  pic.height = static_cast<unsigned>(h);
  pic.channels = 4;
  pic.samples.assign(w * h * 4, 0);

  bool any_alpha = false;
  for (std::uint64_t row = 0; row < h; ++row) {
    const std::uint64_t src = pixels_at + (h - 1 - row) * stride;  // bottom-up storage
    std::uint8_t* dst = pic.samples.data() + row * w * 4;
    for (std::uint64_t col = 0; col < w; ++col, dst += 4) {
      unsigned r = 0, g = 0, b = 0, a = 255;
      if (bpp <= 8) {
        const std::uint64_t bit = col * bpp;
        // Pixels fill each byte from the high bits. Example: 4 bits at col 3 give bit 12, byte 1,
        // shift 0, so the low nibble.
        const unsigned shift = 8 - bpp - static_cast<unsigned>(bit % 8);
        const unsigned index = (byte(src + bit / 8) >> shift) & ((1U << bpp) - 1);
        // An index past the palette leaves the pixel opaque black.
        if (index < palette_size) {
          const std::uint64_t p = palette_at + index * 4ULL;
          b = byte(p);
          g = byte(p + 1);
          r = byte(p + 2);
        }
      } else if (bpp == 16) {
        const unsigned v = byte(src + col * 2) | (byte(src + col * 2 + 1) << 8);
        // 16-bit pixels are 5-5-5 with the top bit unused. Each 5-bit value is widened by
        // repeating its high bits, so 31 becomes 255 and 0 stays 0.
        const unsigned r5 = (v >> 10) & 31, g5 = (v >> 5) & 31, b5 = v & 31;
        r = (r5 << 3) | (r5 >> 2);
        g = (g5 << 3) | (g5 >> 2);
        b = (b5 << 3) | (b5 >> 2);
      } else {
        // 24- and 32-bit pixels are stored blue, green, red, then alpha for 32 bits.
        const std::uint64_t p = src + col * (bpp / 8);
        b = byte(p);
        g = byte(p + 1);
        r = byte(p + 2);
        if (bpp == 32) {
          a = byte(p + 3);
          if (a != 0) any_alpha = true;
        }
      }
      dst[0] = static_cast<std::uint8_t>(r);
      dst[1] = static_cast<std::uint8_t>(g);
      dst[2] = static_cast<std::uint8_t>(b);
      dst[3] = static_cast<std::uint8_t>(a);
    }
  }

  // 32-bit entries carry their own alpha; the mask speaks only when that
  // channel is empty (writers from before alpha icons leave it at 0).
  const bool use_mask = bpp != 32 || !any_alpha;
  for (std::uint64_t row = 0; row < h; ++row) {
    const std::uint64_t src = mask_at + (h - 1 - row) * mask_stride;
    std::uint8_t* dst = pic.samples.data() + row * w * 4;
    for (std::uint64_t col = 0; col < w; ++col, dst += 4) {
      // With no mask in use, 32-bit alpha stays as read.
      if (!use_mask) continue;
      // A set mask bit means transparent, high bit first in each byte; with no mask at all every
      // pixel becomes opaque.
      const bool transparent = has_mask && ((byte(src + col / 8) >> (7 - col % 8)) & 1) != 0;
      dst[3] = transparent ? 0 : 255;
    }
  }
  return out;
}

}  // namespace

std::optional<png::Picture> read_ico(std::string_view bytes) {
  if (bytes.size() < 6) return std::nullopt;
  // Reserved word 0 and type 1, an icon; any other file is refused.
  if (u16_le(bytes, 0) != 0 || u16_le(bytes, 2) != 1) return std::nullopt;
  const unsigned count = u16_le(bytes, 4);
  // Every 16-byte directory entry must fit after the 6-byte header; the sum is 64-bit, so a large
  // count cannot wrap.
  if (count == 0 || 6 + 16ULL * count > bytes.size()) return std::nullopt;

  std::optional<Decoded> best;
  for (unsigned i = 0; i < count; ++i) {
    const std::size_t entry = 6 + 16 * static_cast<std::size_t>(i);
    const std::uint64_t size = u32_le(bytes, entry + 8);
    const std::uint64_t offset = u32_le(bytes, entry + 12);
    // Entries with no bytes or running past the file are skipped; the 64-bit sum cannot wrap.
    if (size == 0 || offset + size > bytes.size()) continue;
    const std::string_view data = bytes.substr(offset, size);
    std::optional<Decoded> decoded =
        data.substr(0, 8) == kPngSignature ? decode_png_entry(data) : decode_bmp_entry(data);
    if (!decoded) continue;
    const auto area = [](const Decoded& d) {
      return static_cast<std::uint64_t>(d.picture.width) * d.picture.height;
    };
    // Equal area and equal depth keep the earlier entry.
    if (!best || area(*decoded) > area(*best) ||
        (area(*decoded) == area(*best) && decoded->depth > best->depth)) {
      best = std::move(decoded);
    }
  }
  if (!best) return std::nullopt;
  return std::move(best->picture);
}

std::optional<png::Picture> read_ico_file(const std::filesystem::path& path) {
  const std::optional<std::string> bytes = read_file(path);
  // An unreadable file gives nullopt, the same as a file that is not an icon.
  if (!bytes) return std::nullopt;
  return read_ico(*bytes);
}

}  // namespace kv
