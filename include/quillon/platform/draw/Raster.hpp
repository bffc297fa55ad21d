// SPDX-License-Identifier: MIT
#pragma once
// The pixels of one drawing surface: width x height pixels, row-major, no padding between
// rows, one uint32_t per pixel holding 0xFFRRGGBB (opaque). A toolkit image can wrap the
// buffer as it is (32-bit RGB with the alpha byte set, for example QImage::Format_RGB32 with
// bytesPerLine = 4 * width). The buffer moves when the raster is resized.

#include <cstdint>
#include <vector>

#include <quillon/platform/draw/draw.hpp>

namespace quillon::platform {

// The pixels of one surface. Threads: the owning surface's thread; nothing is locked. Errors:
// quillon::Error 5 for a negative size; the drawing members never throw.
class Raster {
 public:
  // A width x height raster filled with fill. Throws Error 5 for a negative size.
  Raster(int32_t width, int32_t height, COLORREF fill = 0);

  // Size in pixels, and whether (x, y) lies inside.
  int32_t width() const noexcept { return width_; }
  int32_t height() const noexcept { return height_; }
  bool contains(int32_t x, int32_t y) const noexcept {
    return x >= 0 && y >= 0 && x < width_ && y < height_;
  }

  // New size; every pixel becomes fill. Throws Error 5 for a negative size.
  void Resize(int32_t width, int32_t height, COLORREF fill);
  void Fill(COLORREF c) noexcept;
  // [left, right) x [top, bottom), clipped to the raster; nothing when inverted.
  void FillArea(int64_t left, int64_t top, int64_t right, int64_t bottom, COLORREF c) noexcept;

  // 0x00BBGGRR at (x, y); CLR_INVALID outside.
  COLORREF Get(int32_t x, int32_t y) const noexcept;
  // Sets (x, y) when inside; false outside.
  bool Set(int32_t x, int32_t y, COLORREF c) noexcept;

  // The pixel buffer in the layout described above: width() * height() values.
  const uint32_t* data() const noexcept { return pixels_.data(); }
  static constexpr uint32_t ToPixel(COLORREF c) noexcept {
    return 0xFF000000u | (static_cast<uint32_t>(GetRValue(c)) << 16) |
           (static_cast<uint32_t>(GetGValue(c)) << 8) | GetBValue(c);
  }
  static constexpr COLORREF FromPixel(uint32_t p) noexcept {
    return RGB(static_cast<uint8_t>(p >> 16), static_cast<uint8_t>(p >> 8),
               static_cast<uint8_t>(p));
  }

 private:
  int32_t width_ = 0;
  int32_t height_ = 0;
  std::vector<uint32_t> pixels_;
};

}  // namespace quillon::platform
