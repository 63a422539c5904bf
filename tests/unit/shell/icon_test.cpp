#include "main/shell/icon.h"

#include <gtest/gtest.h>

#include <climits>
#include <vector>

namespace okd::app {
namespace {

using Bytes = std::vector<uint8_t>;

// A reader that copies fixed bytes (or leaves zeros) and answers lines.
struct Reader {
  Bytes pixels;
  int lines = -1;  // -1: the height asked for
  int calls = 0;
  BitmapReader fn() {
    return [this](uint32_t, uint32_t height, std::span<uint8_t> out) {
      ++calls;
      std::copy_n(pixels.begin(), std::min(pixels.size(), out.size()), out.begin());
      return lines < 0 ? static_cast<int>(height) : lines;
    };
  }
};

TEST(IconToRgba, SideFromTheSystemMetrics) {
  struct Case {
    int w, h;
    uint32_t side_w, side_h;
  };
  const Case cases[] = {
      {0, 0, 32, 32}, {-5, 16, 32, 16}, {48, 48, 48, 48}, {1, 1, 1, 1}, {24, 0, 24, 32}};
  for (const auto& c : cases) {
    Reader color{Bytes{0, 0, 0, 255}}, mask;
    auto r = icon_to_rgba(c.w, c.h, true, color.fn(), mask.fn());
    ASSERT_TRUE(is_ok(r)) << c.w << "x" << c.h;
    const auto& img = std::get<fw::RgbaImage>(r);
    EXPECT_EQ(img.width, c.side_w);
    EXPECT_EQ(img.height, c.side_h);
    EXPECT_EQ(img.rgba.size(), size_t{c.side_w} * c.side_h * 4);
  }
}

TEST(IconToRgba, PixelConversion) {
  struct Case {
    const char* what;
    Bytes color;  // 2x1 pixels, blue-green-red-alpha
    Bytes mask;
    Bytes rgba;
    bool reads_mask;
  };
  const Case cases[] = {
      {"own alpha kept, blue and red swapped",
       {10, 20, 30, 128, 40, 50, 60, 0},
       {0, 0, 0, 0, 0, 0, 0, 0},
       {30, 20, 10, 128, 60, 50, 40, 0},
       false},
      {"one non-zero alpha is enough",
       {1, 2, 3, 0, 4, 5, 6, 1},
       {},
       {3, 2, 1, 0, 6, 5, 4, 1},
       false},
      {"no alpha: black mask opaque, white transparent",
       {10, 20, 30, 0, 40, 50, 60, 0},
       {0, 0, 0, 0, 255, 255, 255, 0},
       {30, 20, 10, 255, 60, 50, 40, 0},
       true},
      {"mask judged by its first byte only",
       {1, 2, 3, 0, 4, 5, 6, 0},
       {0, 255, 255, 255, 1, 0, 0, 0},
       {3, 2, 1, 255, 6, 5, 4, 0},
       true},
  };
  for (const auto& c : cases) {
    Reader color{c.color}, mask{c.mask};
    auto r = icon_to_rgba(2, 1, true, color.fn(), mask.fn());
    ASSERT_TRUE(is_ok(r)) << c.what;
    EXPECT_EQ(std::get<fw::RgbaImage>(r).rgba, c.rgba) << c.what;
    EXPECT_EQ(mask.calls, c.reads_mask ? 1 : 0) << c.what;
  }
}

TEST(IconToRgba, Failures) {
  struct Case {
    const char* what;
    int w, h;
    bool has_color;
    int color_lines, mask_lines;
    bool reads_color;
  };
  const Case cases[] = {
      {"monochrome icon", 16, 16, false, -1, -1, false},
      {"colour read short", 16, 16, true, 15, -1, true},
      {"colour read failed", 16, 16, true, 0, -1, true},
      {"mask read failed", 16, 16, true, -1, 0, true},
      {"size too large", INT_MAX, INT_MAX, true, -1, -1, false},
  };
  for (const auto& c : cases) {
    Reader color{Bytes{}, c.color_lines}, mask{Bytes{}, c.mask_lines};
    auto r = icon_to_rgba(c.w, c.h, c.has_color, color.fn(), mask.fn());
    EXPECT_FALSE(is_ok(r)) << c.what;
    EXPECT_EQ(color.calls, c.reads_color ? 1 : 0) << c.what;
  }
  Reader color, mask;
  auto mono = icon_to_rgba(16, 16, false, color.fn(), mask.fn());
  EXPECT_EQ(failure_text(mono), "monochrome icons are not supported");
}

}  // namespace
}  // namespace okd::app
