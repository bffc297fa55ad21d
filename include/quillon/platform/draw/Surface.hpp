// SPDX-License-Identifier: MIT
#pragma once
// A picture surface: a raster with its device context and the properties a control draws
// through: foreground (pen) colour, background colour (assigning it erases), erase, scale
// width and height, and a border. Scale units are pixels, or layout units (twips, 15 to the
// pixel at 96 dpi) for surfaces laid out in those. A fixed border is one pixel wide and
// takes its room from the drawing area, so the raster is the inside of the border.
// One thread: the one that owns the control.

#include <cstdint>

#include <quillon/platform/draw/DeviceContext.hpp>
#include <quillon/platform/draw/Raster.hpp>
#include <quillon/platform/draw/draw.hpp>

namespace quillon::platform {

// A picture surface (see the file comment). Threads: the thread that owns the control; nothing
// is locked. Errors: quillon::Error 5 for a negative size; drawing never throws.
class Surface {
 public:
  // The unit of ScaleWidth and ScaleHeight.
  enum class ScaleUnit { Pixel, Twip };
  static constexpr int32_t kTwipsPerPixel = 15;  // layout units to the pixel (96 dpi)

  // A surface of width x height pixels (outside size, border included). Fore colour black,
  // background white, no border. Throws Error 5 for a negative size.
  Surface(int32_t width, int32_t height, ScaleUnit unit = ScaleUnit::Pixel);
  Surface(const Surface&) = delete;
  Surface& operator=(const Surface&) = delete;

  // New outside size in pixels; the surface is erased to its background. Throws Error 5
  // for a negative size.
  void Resize(int32_t width, int32_t height);
  int32_t Width() const noexcept { return width_; }
  int32_t Height() const noexcept { return height_; }

  // Fixed single border on or off; the drawing area shrinks or grows by the border and
  // is erased.
  void SetBorder(bool fixed);
  bool HasBorder() const noexcept { return border_; }

  // The drawing area's size in the surface's scale unit.
  double ScaleWidth() const noexcept { return ToScale(raster_.width()); }
  double ScaleHeight() const noexcept { return ToScale(raster_.height()); }

  // The pen colour (0x00BBGGRR) lines are drawn with, and the background colour.
  COLORREF ForeColor() const noexcept { return dc_.PenColor(); }
  void ForeColor(COLORREF c) noexcept { dc_.SetPenColor(c); }
  COLORREF BackColor() const noexcept { return dc_.BkColor(); }
  // Sets the background colour and erases the drawing area with it.
  void BackColor(COLORREF c) noexcept;
  // Erases the drawing area to the background colour; the current position goes to (0, 0).
  void Cls() noexcept;

  // The device context; valid, and the same, for the life of the surface.
  HDC hDC() noexcept { return &dc_; }
  // The drawing area's pixels (the inside of the border).
  const Raster& raster() const noexcept { return raster_; }

 private:
  double ToScale(int32_t pixels) const noexcept {
    return unit_ == ScaleUnit::Twip ? static_cast<double>(pixels) * kTwipsPerPixel : pixels;
  }
  void Layout();

  ScaleUnit unit_;
  int32_t width_ = 0;
  int32_t height_ = 0;
  bool border_ = false;
  Raster raster_;
  DeviceContext dc_;
};

}  // namespace quillon::platform
