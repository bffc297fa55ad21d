// SPDX-License-Identifier: MIT
#include <quillon/platform/draw/Surface.hpp>

#include <algorithm>

#include <quillon/platform/Error.hpp>

namespace quillon::platform {

// Ties a raster to the device context that draws on it. Size and border changes both go through
// Layout.
Surface::Surface(int32_t width, int32_t height, ScaleUnit unit)
    : unit_(unit), raster_(0, 0), dc_(raster_) {
  Resize(width, height);
}

void Surface::Resize(int32_t width, int32_t height) {
  if (width < 0 || height < 0) throw Error(errc::InvalidCall);
  width_ = width;
  height_ = height;
  Layout();
}

void Surface::SetBorder(bool fixed) {
  border_ = fixed;
  Layout();
}

// The border takes 2 off each dimension, never going below 0. Resizing refills the raster with the
// background colour, so earlier drawing is lost.
void Surface::Layout() {
  const int32_t inset = border_ ? 2 : 0;
  raster_.Resize(std::max(0, width_ - inset), std::max(0, height_ - inset), dc_.BkColor());
}

void Surface::BackColor(COLORREF c) noexcept {
  dc_.SetBkColor(c);
  dc_.Erase();
}

// Also returns the position to the origin, which BackColor leaves alone.
void Surface::Cls() noexcept {
  dc_.Erase();
  dc_.MoveTo(0, 0, nullptr);
}

}  // namespace quillon::platform
