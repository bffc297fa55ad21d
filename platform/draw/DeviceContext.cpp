// SPDX-License-Identifier: MIT
#include <quillon/platform/draw/DeviceContext.hpp>

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace quillon::platform {

// Draws lines, boxes and fills into a raster, keeping the pen, brush, background colour and
// current position between calls. The members do the work: they refuse coordinates that fail
// InRange before changing anything, and clip what passes the test but lies off the raster. The
// host-style functions at the end turn a null device context into false or CLR_INVALID and
// otherwise forward to a member, or to the raster itself for single pixels.
HBRUSH DeviceContext::SelectBrush(HBRUSH brush) noexcept { return std::exchange(brush_, std::move(brush)); }

COLORREF DeviceContext::SetBkColor(COLORREF c) noexcept { return std::exchange(bk_, c); }

// On refusal neither the position nor `previous` is written.
bool DeviceContext::MoveTo(int32_t x, int32_t y, POINT* previous) noexcept {
  if (!InRange(x) || !InRange(y)) return false;
  if (previous) *previous = pos_;
  pos_ = {x, y};
  return true;
}

namespace {
// floor(a / b) for b > 0.
int64_t floor_div(int64_t a, int64_t b) {
  const int64_t q = a / b;
  // Division truncates toward zero, so a negative `a` with a remainder needs one less: -3 / 4
  // gives 0 and becomes -1, while -4 / 4 stays -1.
  return (a % b != 0 && a < 0) ? q - 1 : q;
}
}  // namespace

bool DeviceContext::LineTo(int32_t x, int32_t y) noexcept {
  if (!InRange(x) || !InRange(y)) return false;
  const int64_t x0 = pos_.x, y0 = pos_.y;
  const int64_t dx = x - x0, dy = y - y0;
  // The position moves even when the whole line is clipped away; the start was copied to x0 and y0
  // first.
  pos_ = {x, y};
  // Step along the major axis one pixel at a time; the minor coordinate of step i is the
  // ideal line's value rounded half up. Step n (the end point) is left out. Only the steps
  // whose major coordinate lies on the raster are visited, so long clipped lines are cheap.
  const bool xMajor = std::llabs(dx) >= std::llabs(dy);
  const int64_t n = xMajor ? std::llabs(dx) : std::llabs(dy);
  // A line to its own start paints nothing, and returning here keeps n out of the division below
  // as a zero.
  if (n == 0) return true;
  const int64_t major0 = xMajor ? x0 : y0;
  const int64_t minor0 = xMajor ? y0 : x0;
  const int64_t dmajor = xMajor ? dx : dy;
  const int64_t dminor = xMajor ? dy : dx;
  const int64_t step = dmajor > 0 ? 1 : -1;
  const int64_t extent = xMajor ? raster_->width() : raster_->height();
  // Steps i with 0 <= major0 + step * i < extent.
  int64_t lo = 0, hi = n - 1;
  if (step > 0) {
    // With a width of 10, a line from x = -5 to 20 has n = 25 and visits steps 5 to 14, which are
    // columns 0 to 9.
    lo = std::max<int64_t>(lo, -major0);
    hi = std::min<int64_t>(hi, extent - 1 - major0);
  } else {
    // Going down, the bounds change sides: from x = 12 to -3 on a width of 10, steps 3 to 12 give
    // columns 9 to 0.
    lo = std::max<int64_t>(lo, major0 - (extent - 1));
    hi = std::min<int64_t>(hi, major0);
  }
  for (int64_t i = lo; i <= hi; ++i) {
    const int64_t major = major0 + step * i;
    // Adding n before dividing by 2n is the rounding. From (0,0) to (4,2), n is 4 and dminor 2, so
    // steps 0 to 3 give y = 0, 1, 1, 2. With dminor = -2, step 1 is -0.5 and rounds up to 0, which
    // needs the floor.
    const int64_t minor = minor0 + floor_div(2 * i * dminor + n, 2 * n);
    const int64_t px = xMajor ? major : minor;
    const int64_t py = xMajor ? minor : major;
    // Only the major coordinate was clipped above; the minor one can still be off the raster.
    if (py >= 0 && py < raster_->height() && px >= 0 && px < raster_->width())
      raster_->Set(static_cast<int32_t>(px), static_cast<int32_t>(py), pen_);
  }
  return true;
}

bool DeviceContext::Rectangle(int32_t left, int32_t top, int32_t right, int32_t bottom) noexcept {
  if (!InRange(left) || !InRange(top) || !InRange(right) || !InRange(bottom)) return false;
  if (left > right) std::swap(left, right);
  if (top > bottom) std::swap(top, bottom);
  if (left == right || top == bottom) return true;
  // Right and bottom are exclusive: Rectangle(0, 0, 4, 3) outlines columns 0 to 3 and rows 0 to 2,
  // and the brush fills columns 1 and 2 of row 1. A box under three pixels wide or high has no
  // interior, and FillArea then paints nothing.
  if (brush_) raster_->FillArea(left + 1, top + 1, right - 1, bottom - 1, brush_->color);
  raster_->FillArea(left, top, right, top + 1, pen_);
  raster_->FillArea(left, bottom - 1, right, bottom, pen_);
  raster_->FillArea(left, top, left + 1, bottom, pen_);
  raster_->FillArea(right - 1, top, right, bottom, pen_);
  return true;
}

// Unlike Rectangle, the edges are not swapped: a reversed rectangle paints nothing and still
// returns true.
bool DeviceContext::FillRect(const RECT& r, const Brush& brush) noexcept {
  if (!InRange(r.left) || !InRange(r.top) || !InRange(r.right) || !InRange(r.bottom)) return false;
  raster_->FillArea(r.left, r.top, r.right, r.bottom, brush.color);
  return true;
}

// The host-style calls.

HBRUSH CreateSolidBrush(COLORREF c) { return std::make_shared<const Brush>(Brush{c}); }

// Drops the caller's share only; a device context that has the brush selected keeps it alive.
bool DeleteObject(HBRUSH& brush) {
  if (!brush) return false;
  brush.reset();
  return true;
}

bool MoveToEx(HDC dc, int32_t x, int32_t y, POINT* previous) {
  return dc != nullptr && dc->MoveTo(x, y, previous);
}

bool LineTo(HDC dc, int32_t x, int32_t y) { return dc != nullptr && dc->LineTo(x, y); }

bool Rectangle(HDC dc, int32_t left, int32_t top, int32_t right, int32_t bottom) {
  return dc != nullptr && dc->Rectangle(left, top, right, bottom);
}

bool FillRect(HDC dc, const RECT* rect, const HBRUSH& brush) {
  return dc != nullptr && rect != nullptr && brush && dc->FillRect(*rect, *brush);
}

COLORREF GetPixel(HDC dc, int32_t x, int32_t y) {
  return dc != nullptr ? dc->raster().Get(x, y) : CLR_INVALID;
}

COLORREF SetPixel(HDC dc, int32_t x, int32_t y, COLORREF c) {
  return dc != nullptr && dc->raster().Set(x, y, c) ? c : CLR_INVALID;
}

COLORREF SetBkColor(HDC dc, COLORREF c) { return dc != nullptr ? dc->SetBkColor(c) : CLR_INVALID; }

COLORREF GetBkColor(HDC dc) { return dc != nullptr ? dc->BkColor() : CLR_INVALID; }

}  // namespace quillon::platform
