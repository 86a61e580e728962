// The icon reader: every storage an icon entry can have, the choice of the
// largest picture, and damaged files.
#include <gtest/gtest.h>

#include "documents/ico.h"
#include "tests/documents/sheets_support.h"

namespace kv::test::sheets {
namespace {

constexpr std::array<std::uint8_t, 4> kRed{255, 0, 0, 255};
constexpr std::array<std::uint8_t, 4> kBlue{0, 132, 255, 255};

// 13 x 3: odd sizes so row padding matters; two colours (1-bit palettes
// hold two), a transparent first column and a half-transparent second one.
png::Picture sample() {
  return picture(13, 3, [](unsigned x, unsigned y) {
    std::array<std::uint8_t, 4> px = (x + y) % 2 ? kRed : kBlue;
    px[3] = x == 0 ? 0 : x == 1 ? 100 : 255;
    return px;
  });
}

// The sample as a mask-only entry gives it: alpha either 0 or 255.
png::Picture masked(png::Picture pic, bool with_mask = true) {
  for (std::size_t i = 3; i < pic.samples.size(); i += 4) {
    pic.samples[i] = with_mask && pic.samples[i] < 128 ? 0 : 255;
  }
  return pic;
}

png::Picture solid(unsigned side, std::array<std::uint8_t, 4> colour) {
  return picture(side, side, [&](unsigned, unsigned) { return colour; });
}

void expect_same(const png::Picture& got, const png::Picture& want) {
  EXPECT_EQ(got.width, want.width);
  EXPECT_EQ(got.height, want.height);
  EXPECT_EQ(got.channels, 4u);
  EXPECT_EQ(got.samples, want.samples);
}

TEST(IcoReader, ReadsEveryBitmapDepthWithItsTransparency) {
  struct Case {
    unsigned bpp;
    bool alpha_channel;
    bool with_mask;
    png::Picture want;
  };
  const png::Picture pic = sample();
  const Case cases[] = {
      {32, true, true, pic},               // the alpha channel, half-transparent pixel included
      {32, false, true, masked(pic)},      // an empty alpha channel: the mask decides
      {24, true, true, masked(pic)},
      {16, true, true, masked(pic)},
      {8, true, true, masked(pic)},
      {4, true, true, masked(pic)},
      {1, true, true, masked(pic)},
      {24, true, false, masked(pic, false)},  // no mask at all: opaque
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("bpp " + std::to_string(c.bpp) + (c.alpha_channel ? "" : " without alpha") +
                 (c.with_mask ? "" : " without mask"));
    const auto got = read_ico(ico_file({bmp_entry(pic, c.bpp, c.alpha_channel, c.with_mask)}));
    ASSERT_TRUE(got);
    expect_same(*got, c.want);
  }
}

TEST(IcoReader, ReadsPngEntriesWithTheirAlpha) {
  const png::Picture pic = picture(20, 20, [](unsigned x, unsigned y) {
    return std::array<std::uint8_t, 4>{static_cast<std::uint8_t>(x * 10), static_cast<std::uint8_t>(y * 10), 7,
                                       static_cast<std::uint8_t>(x < 10 ? 0 : 200)};
  });
  const auto got = read_ico(ico_file({png::encode(pic)}));
  ASSERT_TRUE(got);
  expect_same(*got, pic);
}

TEST(IcoReader, ChoosesTheLargestPicture) {
  const png::Picture small = solid(16, kRed), large = solid(48, kBlue), middle = solid(32, kRed);
  struct Case {
    const char* name;
    std::vector<std::string> entries;
    std::vector<unsigned> sides;  // what the directory claims
    png::Picture want;
  };
  const png::Picture deep = solid(32, kBlue), shallow = solid(32, kRed);
  const Case cases[] = {
      {"PNG largest among bitmaps", {bmp_entry(small, 32), png::encode(large), bmp_entry(middle, 8)}, {16, 48, 32}, large},
      // The pictures' own sizes count, not what the directory says of them.
      {"directory sizes wrong", {png::encode(large), bmp_entry(small, 32)}, {16, 255}, large},
      {"equal sizes: deeper colour", {bmp_entry(shallow, 8), bmp_entry(deep, 32)}, {32, 32}, deep},
      {"equal sizes, other order", {bmp_entry(deep, 32), bmp_entry(shallow, 8)}, {32, 32}, deep},
      // A damaged large entry gives way to one that can be read.
      {"largest damaged", {png::encode(large).substr(0, 60), bmp_entry(small, 32)}, {48, 16}, small},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = read_ico(ico_file(c.entries, c.sides));
    ASSERT_TRUE(got);
    expect_same(*got, c.want);
  }
}

TEST(IcoReader, RefusesWhatIsNoReadableIcon) {
  const std::string good = ico_file({bmp_entry(sample(), 32)});
  std::string cursor = good;
  cursor[2] = 2;  // resource type 2: a cursor file
  std::string past_end = good;
  past_end[21] = '\x7f';  // entry offset far beyond the file
  std::string huge = bmp_entry(sample(), 32);
  huge[5] = '\x40';  // width 16397: more than any icon
  const std::string mask_cut = ico_file({bmp_entry(sample(), 32).substr(0, 40 + 13 * 3 * 4 + 5)});
  const std::pair<const char*, std::string> cases[] = {
      {"empty", ""},
      {"text", "not an icon at all"},
      {"cursor", cursor},
      {"no entries", good.substr(0, 4) + std::string(2, '\0')},
      {"directory cut", good.substr(0, 12)},
      {"offset past end", past_end},
      {"mask cut short", mask_cut},
      {"too large", ico_file({huge})},
      {"png garbage", ico_file({std::string("\x89PNG\r\n\x1a\n", 8) + std::string(40, 'x')})},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(read_ico(bytes));
  }
  TempDir dir;
  EXPECT_FALSE(read_ico_file(dir.path() / "missing.ico"));
}

TEST(IcoReader, TheShippedIconIsASquareWithTransparentCorners) {
  const auto icon = read_ico_file(shipped_icon());
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->width, 256u);
  EXPECT_EQ(icon->height, 256u);
  auto alpha = [&](unsigned x, unsigned y) { return icon->samples[(y * icon->width + x) * 4 + 3]; };
  EXPECT_EQ(alpha(0, 0), 0);
  EXPECT_EQ(alpha(255, 255), 0);
  EXPECT_EQ(alpha(128, 20), 255);
}

}  // namespace
}  // namespace kv::test::sheets
