// The default window icon from the program file's icon resource, as Windows
// hands it over: colour and mask bitmaps become one RGBA image. The Linux
// program has no such resource and registers the built-in PNG instead
// (app_context.cpp); the conversion is kept, and tested, for the Windows form.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "framework/context.h"
#include "platform/result.h"

namespace okd::app {

// The icon side for a system metric: values below 1 mean 32.
uint32_t icon_side(int metric);

// Copies a bitmap as top-down 32-bit pixels of width x height into out
// (zero-filled, width * height * 4 bytes); answers the scan lines copied,
// 0 when the read failed.
using BitmapReader = std::function<int(uint32_t width, uint32_t height, std::span<uint8_t> out)>;

// The conversion after the icon is loaded at the metrics' size. has_color is
// false for a monochrome icon, which is not converted. When no pixel of the
// colour bitmap has alpha, the mask decides: opaque where its pixel's first
// byte is 0, transparent elsewhere. The blue and red bytes are swapped.
Result<fw::RgbaImage> icon_to_rgba(int metric_width, int metric_height, bool has_color,
                                   const BitmapReader& read_color, const BitmapReader& read_mask);

}  // namespace okd::app
