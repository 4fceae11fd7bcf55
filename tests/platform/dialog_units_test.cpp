#include "platform/window/dialog_units.h"

#include <gtest/gtest.h>

using namespace platform::window;

namespace {

// Worked by hand: the sample "A..Za..z" over 52, rounded; then
// x = dlu * h / 4 and y = dlu * v / 8, each rounded half away from zero.
TEST(DialogUnits, BaseUnitsAndPixelsRoundAsWindowsDoes) {
  EXPECT_EQ(BaseUnitsFromFont(338, 13).horizontal, 7);  // 6.5 rounds up
  EXPECT_EQ(BaseUnitsFromFont(337, 13).horizontal, 6);  // 6.48
  EXPECT_EQ(BaseUnitsFromFont(364, 16).vertical, 16);
  struct Case {
    int x, y, cx, cy;
    BaseUnits base;
    Rect pixels;
  };
  const Case cases[] = {
      {70, 55, 75, 12, {7, 13}, {123, 89, 254, 109}},  // 122.5, 89.375, +131.25, +19.5
      {0, 0, 223, 165, {7, 13}, {0, 0, 390, 268}},     // 390.25, 268.125
      {2, 2, 1, 1, {6, 12}, {3, 3, 5, 5}},             // 3, 3, +1.5, +1.5
      {4, 8, 4, 8, {5, 10}, {5, 10, 10, 20}},          // exact
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x);
    Rect r = DialogUnitsToPixels(c.x, c.y, c.cx, c.cy, c.base);
    EXPECT_EQ(r.left, c.pixels.left);
    EXPECT_EQ(r.top, c.pixels.top);
    EXPECT_EQ(r.right, c.pixels.right);
    EXPECT_EQ(r.bottom, c.pixels.bottom);
  }
}

}  // namespace
