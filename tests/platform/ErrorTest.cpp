// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <quillon/platform/Error.hpp>

using quillon::Error;
using quillon::nearest;

// Exact halves go to the even neighbour, so 1.5 and 2.5 both give 2, while 2.4999 and 2.5001 fall
// on either side. The last two inputs are the ends of the int32_t range and must still convert.
TEST(Nearest, RoundsHalvesToEven) {
  const struct { double in; int32_t out; } cases[] = {
      {0.5, 0}, {1.5, 2}, {2.5, 2}, {-0.5, 0}, {-1.5, -2}, {-2.5, -2},
      {2.4999, 2}, {2.5001, 3}, {-7.6, -8}, {2147483647.0, 2147483647}, {-2147483648.0, INT32_MIN}};
  for (const auto& c : cases) EXPECT_EQ(nearest(c.in), c.out) << c.in;
}

TEST(Nearest, OutOfRangeIsOverflowNotUndefined) {
  // The first two values lie one past each end of int32_t. NaN compares false with any bound, so a
  // test of the form "below min or above max" alone would let it through.
  for (double x : {2147483648.0, -2147483649.0, 1e300, std::nan("")}) {
    try {
      nearest(x);
      FAIL() << x;
    } catch (const Error& e) {
      EXPECT_EQ(e.number(), 6);
      EXPECT_EQ(e.description(), "Overflow");
    }
  }
}

TEST(Nearest, HalfAwayFromZeroHelper) {
  EXPECT_EQ(quillon::round_half_away(2.5), 3);
  EXPECT_EQ(quillon::round_half_away(-2.5), -3);
  EXPECT_EQ(quillon::round_half_away(2.499), 2);
}

TEST(Error, CarriesNumberDescriptionSourceAndStandardTexts) {
  const Error custom(0x80040000 + 13083, "Invalid window", "Quillon.WindowProc");
  // The sum is above INT32_MAX, so the number reads back negative.
  EXPECT_EQ(custom.number(), static_cast<int32_t>(0x80040000u + 13083));
  EXPECT_EQ(custom.description(), "Invalid window");
  EXPECT_EQ(custom.source(), "Quillon.WindowProc");

  EXPECT_EQ(Error(9).description(), "Subscript out of range");
  EXPECT_EQ(Error(91).description(), "Object variable or With block variable not set");
  EXPECT_EQ(Error(5).description(), "Invalid procedure call or argument");
  // A number without a standard text gives an empty description.
  EXPECT_EQ(Error(12345).description(), "");
}
