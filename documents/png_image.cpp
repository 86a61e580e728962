/*
 * Decodes PNG bytes to 8-bit RGBA pictures, derives grey and grey-plus-alpha copies from them, and
 * encodes 1-, 2- or 4-channel pictures back to PNG bytes through libpng's simplified API. Each
 * libpng call works on a zeroed png_image with its version set, and on failure the message libpng
 * left in that struct becomes the exception text. Encoding runs twice: once to learn the size,
 * once to fill a buffer of that size.
 */
#include "documents/png_image.h"

#include <png.h>

#include <cstring>
#include <stdexcept>

namespace kv::png {

namespace {

// Reads the message libpng writes into the png_image struct when a call fails.
std::string failure(const png_image& image, const char* what) {
  return std::string(what) + ": " + image.message;
}

// Only 1, 2 and 4 channels have a format here, so a 3-channel picture is rejected before libpng
// sees it.
png_uint_32 format_of(unsigned channels) {
  switch (channels) {
    case 1: return PNG_FORMAT_GRAY;
    case 2: return PNG_FORMAT_GA;
    case 4: return PNG_FORMAT_RGBA;
    default: throw std::invalid_argument("unsupported channel count");
  }
}

}  // namespace

Picture decode_rgba(std::string_view png_bytes) {
  png_image image;
  // The simplified API expects every field zeroed except the version, which is set next.
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png_bytes.data(), png_bytes.size())) {
    std::string message = failure(image, "PNG unreadable");
    // Releases whatever libpng holds for this image before the exception leaves.
    png_image_free(&image);
    throw std::runtime_error(message);
  }
  // 16-bit files are reduced to 8-bit sRGB here; drawn directly they would
  // need a different sample layout than the raw images the PDF side takes.
  image.format = PNG_FORMAT_RGBA;
  Picture picture;
  picture.width = image.width;
  picture.height = image.height;
  picture.channels = 4;
  // PNG_IMAGE_SIZE depends on the format just set, so the format must come first; a 3 x 2 image in
  // RGBA needs 3 * 2 * 4 = 24 bytes.
  picture.samples.resize(PNG_IMAGE_SIZE(image));
  // A row stride of 0 asks libpng for packed rows, top to bottom, which is the Picture layout.
  if (!png_image_finish_read(&image, nullptr, picture.samples.data(), 0, nullptr)) {
    std::string message = failure(image, "PNG unreadable");
    png_image_free(&image);
    throw std::runtime_error(message);
  }
  return picture;
}

Picture grey_of(const Picture& rgba) {
  if (rgba.channels != 4) throw std::invalid_argument("grey_of needs an RGBA picture");
  Picture grey;
  grey.width = rgba.width;
  grey.height = rgba.height;
  grey.channels = 1;
  // Widening to size_t before multiplying keeps large widths and heights from overflowing
  // unsigned.
  const size_t pixels = static_cast<size_t>(rgba.width) * rgba.height;
  grey.samples.resize(pixels);
  for (size_t i = 0; i < pixels; ++i) {
    // Pure red (255, 0, 0) gives (76245 + 500) / 1000 = 76; white gives exactly 255, so the result
    // always fits a byte.
    const std::uint8_t* p = &rgba.samples[i * 4];
    // Integer form of L = 0.299 R + 0.587 G + 0.114 B, rounded.
    grey.samples[i] = static_cast<std::uint8_t>((p[0] * 299 + p[1] * 587 + p[2] * 114 + 500) / 1000);
  }
  return grey;
}

Picture grey_alpha_of(const Picture& rgba) {
  // grey_of checks the channel count, so a non-RGBA picture throws here.
  Picture grey = grey_of(rgba);
  Picture merged;
  merged.width = rgba.width;
  merged.height = rgba.height;
  merged.channels = 2;
  const size_t pixels = static_cast<size_t>(rgba.width) * rgba.height;
  merged.samples.resize(pixels * 2);
  for (size_t i = 0; i < pixels; ++i) {
    merged.samples[i * 2] = grey.samples[i];
    // The alpha is the fourth byte of each RGBA pixel.
    merged.samples[i * 2 + 1] = rgba.samples[i * 4 + 3];
  }
  return merged;
}

std::string encode(const Picture& picture) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = picture.width;
  image.height = picture.height;
  image.format = format_of(picture.channels);
  // The samples must hold exactly width * height * channels bytes.
  if (picture.samples.size() != PNG_IMAGE_SIZE(image)) {
    throw std::invalid_argument("picture samples do not match its size");
  }
  png_alloc_size_t size = 0;
  // With no buffer, libpng only stores the size it needs in `size`.
  if (!png_image_write_to_memory(&image, nullptr, &size, 0, picture.samples.data(), 0, nullptr)) {
    throw std::runtime_error(failure(image, "PNG not written"));
  }
  std::string out(size, '\0');
  if (!png_image_write_to_memory(&image, out.data(), &size, 0, picture.samples.data(), 0,
                                 nullptr)) {
    throw std::runtime_error(failure(image, "PNG not written"));
  }
  // Trims to the byte count the second write reports.
  out.resize(size);
  return out;
}

}  // namespace kv::png
