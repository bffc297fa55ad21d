// SPDX-License-Identifier: MIT
#pragma once
// Layout units: twips, 1,440 to the inch, turned into pixels with the logical DPI of the
// screen a widget is on (15 twips a pixel at 96 dpi). GUI thread.

#include <QRect>
#include <QSize>

#include <quillon/platform/Export.hpp>

class QWidget;

namespace quillon::widgets {

// Pixels for a horizontal or vertical length in twips, rounded to the nearest pixel (halves
// to even). Throws quillon::Error 6 when the result does not fit.
QUILLON_API int TwipsToPixelsX(const QWidget& w, double twips);
QUILLON_API int TwipsToPixelsY(const QWidget& w, double twips);
// Twips for a length in pixels.
QUILLON_API int PixelsToTwipsX(const QWidget& w, int pixels);
QUILLON_API int PixelsToTwipsY(const QWidget& w, int pixels);
QUILLON_API QSize TwipsToPixels(const QWidget& w, double width, double height);
// A rectangle given in twips (position relative to the parent), in pixels.
QUILLON_API QRect TwipsToPixels(const QWidget& w, double x, double y, double width, double height);

}  // namespace quillon::widgets
