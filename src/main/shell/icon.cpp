#include "main/shell/icon.h"

#include <algorithm>
#include <exception>
#include <vector>

namespace okd::app {

uint32_t icon_side(int metric) {
  return metric < 1 ? 32u : static_cast<uint32_t>(metric);
}

Result<fw::RgbaImage> icon_to_rgba(int metric_width, int metric_height, bool has_color,
                                   const BitmapReader& read_color, const BitmapReader& read_mask) {
  const uint32_t width = icon_side(metric_width);
  const uint32_t height = icon_side(metric_height);
  if (!has_color) return Failure{"monochrome icons are not supported"};

  size_t size = 0;
  if (__builtin_mul_overflow(static_cast<size_t>(width), static_cast<size_t>(height), &size) ||
      __builtin_mul_overflow(size, size_t{4}, &size))
    return Failure{"icon size overflows"};

  // A computable size can still be more than memory holds (or a vector may).
  std::vector<uint8_t> pixels;
  std::vector<uint8_t> mask;
  try {
    pixels.assign(size, 0);
  } catch (const std::exception&) {
    return Failure{"icon too large"};
  }
  if (read_color(width, height, pixels) != static_cast<int>(height))
    return Failure{"cannot read the icon's colour bitmap"};

  bool has_alpha = false;
  for (size_t i = 3; i < pixels.size(); i += 4) {
    if (pixels[i] != 0) {
      has_alpha = true;
      break;
    }
  }
  if (!has_alpha) {
    try {
      mask.assign(size, 0);
    } catch (const std::exception&) {
      return Failure{"icon too large"};
    }
    if (read_mask(width, height, mask) == 0) return Failure{"cannot read the icon's mask bitmap"};
    const size_t n = std::min(pixels.size(), mask.size());
    for (size_t i = 0; i + 3 < n; i += 4) pixels[i + 3] = mask[i] == 0 ? 255 : 0;
  }
  for (size_t i = 0; i + 3 < pixels.size(); i += 4) std::swap(pixels[i], pixels[i + 2]);
  return fw::RgbaImage{std::move(pixels), width, height};
}

}  // namespace okd::app
