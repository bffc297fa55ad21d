// SPDX-License-Identifier: MIT
#pragma once
// A device context: the drawing state (current position, pen colour, brush, background
// colour) over one raster, and the primitives behind the calls of draw.hpp. Pens are solid
// and one pixel wide. Coordinates are pixels of the raster, (0, 0) top left.

#include <cstdint>

#include <quillon/platform/draw/Raster.hpp>
#include <quillon/platform/draw/draw.hpp>

namespace quillon::platform {

// The drawing state over one raster. Threads: the owning surface's thread; nothing is locked.
// Errors: none thrown; a primitive answers false (drawing nothing) for coordinates out of range.
class DeviceContext {
 public:
  // Draws on raster, which must outlive the context. Pen black, no brush, background white.
  explicit DeviceContext(Raster& raster) noexcept : raster_(&raster) {}

  // Largest coordinate magnitude the primitives accept.
  static constexpr int32_t kMaxCoordinate = (1 << 27) - 1;

  // The raster drawn on.
  Raster& raster() noexcept { return *raster_; }
  const Raster& raster() const noexcept { return *raster_; }

  // The pen colour (0x00BBGGRR) of lines and rectangle outlines.
  COLORREF PenColor() const noexcept { return pen_; }
  void SetPenColor(COLORREF c) noexcept { pen_ = c; }
  // The brush Rectangle fills with; null for none. Answers the previous one.
  HBRUSH SelectBrush(HBRUSH brush) noexcept;
  const HBRUSH& SelectedBrush() const noexcept { return brush_; }
  // The background colour Erase fills with.
  COLORREF BkColor() const noexcept { return bk_; }
  // Answers the previous background colour. Does not erase.
  COLORREF SetBkColor(COLORREF c) noexcept;
  // Fills the whole raster with the background colour.
  void Erase() noexcept { raster_->Fill(bk_); }

  // Where the next LineTo starts.
  POINT CurrentPosition() const noexcept { return pos_; }
  // See MoveToEx, LineTo, Rectangle and FillRect in draw.hpp.
  bool MoveTo(int32_t x, int32_t y, POINT* previous) noexcept;
  bool LineTo(int32_t x, int32_t y) noexcept;
  bool Rectangle(int32_t left, int32_t top, int32_t right, int32_t bottom) noexcept;
  bool FillRect(const RECT& rect, const Brush& brush) noexcept;

 private:
  static bool InRange(int32_t v) noexcept { return v >= -kMaxCoordinate && v <= kMaxCoordinate; }

  Raster* raster_;
  COLORREF pen_ = 0;
  HBRUSH brush_;
  COLORREF bk_ = RGB(255, 255, 255);
  POINT pos_;
};

}  // namespace quillon::platform
