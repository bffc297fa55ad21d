// SPDX-License-Identifier: MIT
#include "widgets/Twips.hpp"

#include <QWidget>

#include <quillon/platform/Error.hpp>

namespace quillon::widgets {
namespace {
// Converts between twips and pixels through the widget's logical DPI, separately for each axis
// because the two can differ.
constexpr double kTwipsPerInch = 1440.0;
}

int TwipsToPixelsX(const QWidget& w, double twips) {
  return nearest(twips * w.logicalDpiX() / kTwipsPerInch);
}
int TwipsToPixelsY(const QWidget& w, double twips) {
  return nearest(twips * w.logicalDpiY() / kTwipsPerInch);
}
int PixelsToTwipsX(const QWidget& w, int pixels) {
  // The inverse scaling, also rounded: at 144 dpi one pixel is 10 twips.
  return nearest(pixels * kTwipsPerInch / w.logicalDpiX());
}
int PixelsToTwipsY(const QWidget& w, int pixels) {
  return nearest(pixels * kTwipsPerInch / w.logicalDpiY());
}
QSize TwipsToPixels(const QWidget& w, double width, double height) {
  return {TwipsToPixelsX(w, width), TwipsToPixelsY(w, height)};
}
QRect TwipsToPixels(const QWidget& w, double x, double y, double width, double height) {
  // Position and size are rounded independently. At 96 dpi, x = 10 and width = 10 each become 1
  // pixel, although 20 twips together also round to 1.
  return {TwipsToPixelsX(w, x), TwipsToPixelsY(w, y), TwipsToPixelsX(w, width),
          TwipsToPixelsY(w, height)};
}

}  // namespace quillon::widgets
