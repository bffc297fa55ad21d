// SPDX-License-Identifier: MIT
#include <quillon/platform/draw/Raster.hpp>

#include <algorithm>

#include <quillon/platform/Error.hpp>

namespace quillon::platform {

// Holds a pixel grid in one row-major vector, where pixel (x, y) sits at y * width_ + x, and
// converts colours on the way in and out. The vector's length must stay width_ * height_, which
// Resize establishes. Get and Set refuse points outside the grid, while FillArea clips to it.
Raster::Raster(int32_t width, int32_t height, COLORREF fill) { Resize(width, height, fill); }

// Old pixels are not kept. The sizes are stored after the allocation, so a failed one leaves them
// unchanged.
void Raster::Resize(int32_t width, int32_t height, COLORREF fill) {
  if (width < 0 || height < 0) throw Error(errc::InvalidCall);
  pixels_.assign(static_cast<size_t>(width) * static_cast<size_t>(height), ToPixel(fill));
  width_ = width;
  height_ = height;
}

void Raster::Fill(COLORREF c) noexcept { std::fill(pixels_.begin(), pixels_.end(), ToPixel(c)); }

void Raster::FillArea(int64_t left, int64_t top, int64_t right, int64_t bottom,
                      COLORREF c) noexcept {
  left = std::max<int64_t>(left, 0);
  top = std::max<int64_t>(top, 0);
  right = std::min<int64_t>(right, width_);
  bottom = std::min<int64_t>(bottom, height_);
  // Empty, reversed and wholly outside areas stop here; std::fill needs its start at or before its
  // end.
  if (left >= right || top >= bottom) return;
  const uint32_t p = ToPixel(c);
  for (int64_t y = top; y < bottom; ++y) {
    auto row = pixels_.begin() + static_cast<ptrdiff_t>(y * width_);
    std::fill(row + static_cast<ptrdiff_t>(left), row + static_cast<ptrdiff_t>(right), p);
  }
}

COLORREF Raster::Get(int32_t x, int32_t y) const noexcept {
  if (!contains(x, y)) return CLR_INVALID;
  return FromPixel(pixels_[static_cast<size_t>(y) * static_cast<size_t>(width_) +
                           static_cast<size_t>(x)]);
}

bool Raster::Set(int32_t x, int32_t y, COLORREF c) noexcept {
  if (!contains(x, y)) return false;
  pixels_[static_cast<size_t>(y) * static_cast<size_t>(width_) + static_cast<size_t>(x)] =
      ToPixel(c);
  return true;
}

}  // namespace quillon::platform
