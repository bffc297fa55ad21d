// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include <quillon/platform/Error.hpp>
#include <quillon/platform/draw/Surface.hpp>
#include <quillon/platform/draw/draw.hpp>

namespace qp = quillon::platform;
using qp::COLORREF;

namespace {
// Draws on small in-memory surfaces through device-context calls and compares the exact set of
// pixels that changed. Inked collects every pixel that differs from the background, while Box and
// Outline build the set that should be there, so a stray pixel fails a test as surely as a missing
// one. This works only on a surface whose background was set to kBack. Other tests cover the pixel
// format, the current position, refused calls and the surface's own scale, border and erasing.
constexpr COLORREF kBack = qp::RGB(0x10, 0x20, 0x30);
// The three channels differ in both colours, so a swap of red and blue cannot go unnoticed.
constexpr COLORREF kInk = qp::RGB(0xFF, 0x80, 0x01);

using Pixels = std::set<std::pair<int, int>>;

// Every pixel of the surface that is not the background.
Pixels Inked(const qp::Surface& s) {
  Pixels out;
  for (int y = 0; y < s.raster().height(); ++y)
    for (int x = 0; x < s.raster().width(); ++x)
      if (s.raster().Get(x, y) != kBack) out.insert({x, y});
  return out;
}

Pixels Box(int left, int top, int right, int bottom) {  // [left, right) x [top, bottom)
  Pixels out;
  for (int y = top; y < bottom; ++y)
    for (int x = left; x < right; ++x) out.insert({x, y});
  return out;
}

// Removes the box one pixel further in. Outline(1, 1, 5, 4) has 4 * 3 = 12 pixels less the 2 of
// the inner box, leaving 10. A box two pixels wide or less has no inside and stays whole.
Pixels Outline(int left, int top, int right, int bottom) {
  Pixels out = Box(left, top, right, bottom);
  for (const auto& p : Box(left + 1, top + 1, right - 1, bottom - 1)) out.erase(p);
  return out;
}
}  // namespace

TEST(Draw, ColourValuesAreBgrNumbersAndPixelsAreRgbWords) {
  EXPECT_EQ(qp::RGB(0x12, 0x34, 0x56), 0x00563412u);
  qp::Surface s(3, 2);
  s.BackColor(qp::RGB(0x12, 0x34, 0x56));
  ASSERT_EQ(s.raster().width(), 3);
  // Row-major words 0xFFRRGGBB, width * height of them.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(s.raster().data()[i], 0xFF123456u) << i;
  qp::SetPixel(s.hDC(), 2, 1, kInk);
  // The index is y * width + x, here 5, the last of the six words.
  EXPECT_EQ(s.raster().data()[1 * 3 + 2], 0xFFFF8001u);
  EXPECT_EQ(qp::GetPixel(s.hDC(), 2, 1), kInk);
  EXPECT_EQ(qp::GetPixel(s.hDC(), 3, 0), qp::CLR_INVALID);
  EXPECT_EQ(qp::GetPixel(s.hDC(), -1, 0), qp::CLR_INVALID);
}

TEST(Draw, PrimitivesLeaveOutEndPointAndRightBottomEdges) {
  // The drawing functions are plain pointers, so their lambdas cannot capture and work with the
  // device context alone.
  struct Case {
    std::string name;
    void (*draw)(qp::HDC);
    Pixels expected;
  };
  const std::vector<Case> cases = {
      {"horizontal line stops before its end",
       [](qp::HDC dc) { qp::MoveToEx(dc, 1, 2, nullptr); qp::LineTo(dc, 5, 2); },
       Box(1, 2, 5, 3)},
      {"leftward line stops before its end",
       [](qp::HDC dc) { qp::MoveToEx(dc, 5, 2, nullptr); qp::LineTo(dc, 1, 2); },
       Box(2, 2, 6, 3)},
      {"vertical line",
       [](qp::HDC dc) { qp::MoveToEx(dc, 3, 0, nullptr); qp::LineTo(dc, 3, 4); },
       Box(3, 0, 4, 4)},
      {"diagonal line",
       [](qp::HDC dc) { qp::MoveToEx(dc, 0, 0, nullptr); qp::LineTo(dc, 3, 3); },
       Pixels{{0, 0}, {1, 1}, {2, 2}}},
      {"polyline joins at the shared point, last end point left out",
       [](qp::HDC dc) {
         qp::MoveToEx(dc, 0, 1, nullptr);
         qp::LineTo(dc, 3, 1);
         // Starts where the last line ended, since LineTo moves the current position to its end
         // point. That draws (3, 1), which the first line left out.
         qp::LineTo(dc, 3, 4);
       },
       Pixels{{0, 1}, {1, 1}, {2, 1}, {3, 1}, {3, 2}, {3, 3}}},
      {"zero-length line draws nothing",
       [](qp::HDC dc) { qp::MoveToEx(dc, 2, 2, nullptr); qp::LineTo(dc, 2, 2); }, Pixels{}},
      {"line clipped at the raster's edges",
       [](qp::HDC dc) { qp::MoveToEx(dc, -5, 1, nullptr); qp::LineTo(dc, 100000, 1); },
       Box(0, 1, 8, 2)},
      {"FillRect leaves out right column and bottom row",
       [](qp::HDC dc) {
         const qp::RECT r{1, 1, 4, 3};
         qp::FillRect(dc, &r, qp::CreateSolidBrush(kInk));
       },
       Box(1, 1, 4, 3)},
      {"FillRect with top = bottom is empty",
       [](qp::HDC dc) {
         const qp::RECT r{1, 3, 4, 3};
         qp::FillRect(dc, &r, qp::CreateSolidBrush(kInk));
       },
       Pixels{}},
      {"inverted FillRect is empty",
       [](qp::HDC dc) {
         // FillRect does not put its corners in order as Rectangle does, so left 4 with right 1
         // encloses nothing.
         const qp::RECT r{4, 1, 1, 3};
         qp::FillRect(dc, &r, qp::CreateSolidBrush(kInk));
       },
       Pixels{}},
      {"FillRect clipped to the raster",
       [](qp::HDC dc) {
         // Columns 6 and 7 and rows 0 and 1 are all that lies on the 8 by 6 raster.
         const qp::RECT r{6, -3, 50, 2};
         qp::FillRect(dc, &r, qp::CreateSolidBrush(kInk));
       },
       Box(6, 0, 8, 2)},
      {"Rectangle outline inside [left, right) x [top, bottom)",
       [](qp::HDC dc) { qp::Rectangle(dc, 1, 1, 5, 4); }, Outline(1, 1, 5, 4)},
      {"Rectangle takes its corners in either order",
       [](qp::HDC dc) { qp::Rectangle(dc, 5, 4, 1, 1); }, Outline(1, 1, 5, 4)},
      {"Rectangle filled by the selected brush",
       [](qp::HDC dc) {
         // The brush has the outline's colour, so edge and inside together make one full box.
         dc->SelectBrush(qp::CreateSolidBrush(kInk));
         qp::Rectangle(dc, 0, 0, 4, 4);
       },
       Box(0, 0, 4, 4)},
  };
  for (const auto& c : cases) {
    qp::Surface s(8, 6);
    s.BackColor(kBack);
    s.ForeColor(kInk);
    c.draw(s.hDC());
    EXPECT_EQ(Inked(s), c.expected) << c.name;
    // The set comparison only shows that these pixels are not background; this checks that they
    // hold the ink colour itself.
    for (const auto& [x, y] : c.expected) ASSERT_EQ(s.raster().Get(x, y), kInk) << c.name;
  }
}

TEST(Draw, CurrentPositionMovesAndRefusedCallsChangeNothing) {
  qp::Surface s(4, 4);
  s.BackColor(kBack);
  // Starts at a value that is not the initial position, so the zeros below prove that MoveToEx
  // wrote the old position.
  qp::POINT prev{-1, -1};
  ASSERT_TRUE(qp::MoveToEx(s.hDC(), 2, 3, &prev));
  EXPECT_EQ(prev.x, 0);
  EXPECT_EQ(prev.y, 0);
  // Draws (2, 3) and (1, 3) and leaves the position at the undrawn end point (0, 3).
  ASSERT_TRUE(qp::LineTo(s.hDC(), 0, 3));
  EXPECT_EQ(s.hDC()->CurrentPosition().x, 0);

  // One past the largest coordinate accepted. Each call below is refused as a whole: it draws
  // nothing and the position stays at (0, 3).
  const int32_t far = qp::DeviceContext::kMaxCoordinate + 1;
  EXPECT_FALSE(qp::LineTo(s.hDC(), far, 0));
  EXPECT_FALSE(qp::MoveToEx(s.hDC(), 0, -far, nullptr));
  EXPECT_FALSE(qp::Rectangle(s.hDC(), 0, 0, far, 2));
  EXPECT_EQ(s.hDC()->CurrentPosition().x, 0);
  EXPECT_EQ(s.hDC()->CurrentPosition().y, 3);

  qp::HBRUSH brush = qp::CreateSolidBrush(kInk);
  const qp::RECT all{0, 0, 4, 4};
  EXPECT_TRUE(qp::DeleteObject(brush));
  EXPECT_FALSE(qp::DeleteObject(brush));
  EXPECT_FALSE(qp::FillRect(s.hDC(), &all, brush));  // a deleted brush draws nothing
  EXPECT_FALSE(qp::FillRect(nullptr, &all, qp::CreateSolidBrush(kInk)));
  EXPECT_FALSE(qp::LineTo(nullptr, 1, 1));
  // The one accepted line is all that was drawn, in spite of the refused calls after it.
  EXPECT_EQ(Inked(s), (Pixels{{1, 3}, {2, 3}}));
}

TEST(Draw, SurfaceScaleBorderAndErase) {
  qp::Surface pix(169, 41);
  EXPECT_EQ(pix.ScaleWidth(), 169.0);
  EXPECT_EQ(pix.ScaleHeight(), 41.0);

  qp::Surface twips(97, 65, qp::Surface::ScaleUnit::Twip);
  // A twip surface counts 15 units to the pixel: 97 * 15 = 1455 and 65 * 15 = 975.
  EXPECT_EQ(twips.ScaleWidth(), 1455.0);
  EXPECT_EQ(twips.ScaleHeight(), 975.0);

  pix.BackColor(kBack);
  pix.SetBorder(true);  // the border's pixels come out of the drawing area
  // The border takes one pixel on each side: 169 - 2 = 167 across and 41 - 2 = 39 down.
  EXPECT_EQ(pix.raster().width(), 167);
  EXPECT_EQ(pix.ScaleHeight(), 39.0);
  pix.Resize(1, 1);
  // The border needs more than the single pixel there is, and the drawing area stops at 0 instead
  // of going negative.
  EXPECT_EQ(pix.raster().width(), 0);
  pix.SetBorder(false);
  pix.Resize(5, 2);
  EXPECT_EQ(pix.ScaleWidth(), 5.0);
  // The area gained by growing is filled with the background colour set before.
  EXPECT_EQ(pix.raster().Get(4, 1), kBack);

  qp::SetPixel(pix.hDC(), 1, 1, kInk);
  qp::MoveToEx(pix.hDC(), 3, 1, nullptr);
  pix.Cls();
  EXPECT_TRUE(Inked(pix).empty());
  EXPECT_EQ(pix.hDC()->CurrentPosition().x, 0);

  try {
    pix.Resize(-1, 4);
    FAIL();
  } catch (const quillon::Error& e) {
    EXPECT_EQ(e.number(), 5);
  }
  // The refused size left the surface at its earlier width.
  EXPECT_EQ(pix.Width(), 5);
}
