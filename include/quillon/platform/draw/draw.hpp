// SPDX-License-Identifier: MIT
#pragma once
// Drawing on an RGB raster with the host's drawing rules: colours as 0x00BBGGRR numbers,
// device contexts with a current position, pen, brush and background colour, and the calls
// the graph control draws with (Rectangle, MoveToEx, LineTo, CreateSolidBrush, FillRect,
// DeleteObject). Everything here runs on the thread that owns the surface; nothing is locked.
//
// Rules kept from the host: LineTo leaves out its end point; FillRect and Rectangle leave
// out the right and bottom edges; whatever falls outside the raster is clipped. Coordinates
// beyond +/-2^27 are refused (the call answers false and draws nothing), as on the host.

#include <cstdint>
#include <memory>

namespace quillon::platform {

// 0x00BBGGRR.
using COLORREF = uint32_t;

// The colour of red, green and blue levels 0..255, and each level of a colour.
constexpr COLORREF RGB(uint8_t r, uint8_t g, uint8_t b) {
  return static_cast<COLORREF>(r) | (static_cast<COLORREF>(g) << 8) |
         (static_cast<COLORREF>(b) << 16);
}
constexpr uint8_t GetRValue(COLORREF c) { return static_cast<uint8_t>(c & 0xFF); }
constexpr uint8_t GetGValue(COLORREF c) { return static_cast<uint8_t>((c >> 8) & 0xFF); }
constexpr uint8_t GetBValue(COLORREF c) { return static_cast<uint8_t>((c >> 16) & 0xFF); }

// GetPixel's answer for a point outside the raster.
inline constexpr COLORREF CLR_INVALID = 0xFFFFFFFFu;

// A point in pixels, x to the right and y down from the top left corner.
struct POINT {
  int32_t x = 0;  // column
  int32_t y = 0;  // row
};

// A rectangle in pixels; right and bottom lie just outside it.
struct RECT {
  int32_t left = 0;  // first column
  int32_t top = 0;  // first row
  int32_t right = 0;  // column after the last
  int32_t bottom = 0;  // row after the last
};

// A solid brush. Made by CreateSolidBrush, released by DeleteObject or by dropping the last
// handle: a brush that is never deleted is not leaked.
struct Brush {
  COLORREF color = 0;  // the brush's colour
};
using HBRUSH = std::shared_ptr<const Brush>;  // a brush handle, shared by its holders

class DeviceContext;
// A device context handle does not own its context: the surface that made it does.
using HDC = DeviceContext*;

// A new solid brush of colour c. Never null.
HBRUSH CreateSolidBrush(COLORREF c);
// Releases the caller's handle (sets it to null). False when it was already null.
bool DeleteObject(HBRUSH& brush);

// Moves the current position to (x, y); the previous position goes to *previous when given.
// False (nothing changes) for a null dc or coordinates out of range.
bool MoveToEx(HDC dc, int32_t x, int32_t y, POINT* previous);
// A line in the pen's colour from the current position up to, not including, (x, y); the
// current position becomes (x, y). False for a null dc or coordinates out of range.
bool LineTo(HDC dc, int32_t x, int32_t y);
// The outline of [left, right) x [top, bottom) in the pen's colour, its inside filled with
// the selected brush (none selected: left unfilled). Corners are taken in either order.
// False for a null dc or coordinates out of range.
bool Rectangle(HDC dc, int32_t left, int32_t top, int32_t right, int32_t bottom);
// Fills [left, right) x [top, bottom) with the brush; an inverted rectangle fills nothing.
// False (nothing drawn) for a null dc, a null rect or brush, or coordinates out of range.
bool FillRect(HDC dc, const RECT* rect, const HBRUSH& brush);

// The colour at (x, y) as 0x00BBGGRR, CLR_INVALID outside the raster or for a null dc.
COLORREF GetPixel(HDC dc, int32_t x, int32_t y);
// Sets one pixel; answers the colour set, CLR_INVALID when the point is outside.
COLORREF SetPixel(HDC dc, int32_t x, int32_t y, COLORREF c);
// The background colour that an erase fills with; SetBkColor answers the previous one
// (CLR_INVALID for a null dc).
COLORREF SetBkColor(HDC dc, COLORREF c);
COLORREF GetBkColor(HDC dc);

}  // namespace quillon::platform
