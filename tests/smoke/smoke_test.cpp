#include <gtest/gtest.h>

#include "xm/xm.h"

// The period table is built from the fine-tune-0 Amiga periods by octaves.
TEST(PeriodTable, OctavesAroundTheAmigaRange) {
  for (int i = 0; i < 35; ++i) EXPECT_EQ(Fred[i], 2 * Fred[i + 12]) << i;
  for (int i = 71; i < 95; ++i) EXPECT_EQ(Fred[i], Fred[i - 12] / 2) << i;
  EXPECT_EQ(Fred[35], 856);
  EXPECT_EQ(Fred[70], 113);
  EXPECT_EQ(Fred[95], 0);
}
