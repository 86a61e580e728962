// PNG in and out of memory through libpng's simplified API. Every picture the
// documents draw passes through here as 8-bit samples, whatever depth or
// colour type the file has (16-bit and palette PNGs included).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kv::png {

// A decoded picture: `channels` 8-bit samples a pixel, rows top to bottom,
// no padding. Four channels are R, G, B, A (alpha not premultiplied); two are
// grey and alpha; one is grey.
struct Picture {
  unsigned width = 0;
  unsigned height = 0;
  unsigned channels = 4;
  std::vector<std::uint8_t> samples;
};

// Decodes a PNG file held in memory to 8-bit RGBA (sRGB, straight alpha).
// Throws std::runtime_error with libpng's message when the bytes are not a
// PNG it can read.
Picture decode_rgba(std::string_view png_bytes);

// Luminance of an RGBA picture as one grey channel (ITU-R 601 weights, the
// usual "convert to grey" of image tools).
Picture grey_of(const Picture& rgba);

// The picture with a grey channel and the given picture's alpha: the grey
// copy of `rgba` merged with its own alpha channel.
Picture grey_alpha_of(const Picture& rgba);

// Encodes a picture of 1, 2 or 4 channels as a PNG file in memory. Throws
// std::runtime_error when libpng refuses it.
std::string encode(const Picture& picture);

}  // namespace kv::png
