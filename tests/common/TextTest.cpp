// The text conversions and the fixed-point output, against the report's
// number formats.
#include <gtest/gtest.h>

#include <string>

#include "common/Text.h"

namespace {

TEST(TextConversions, IntegerForms) {
  struct Case {
    Text Actual;
    const char* Expected;
  };
  const Case cases[] = {
      {WordStr(0), "0"},
      {WordStr(65535), "65535"},
      {IntStr(-32768), "-32768"},
      {IntStr(32767), "32767"},
      {LongStr(-2147483647 - 1), "-2147483648"},
      {LongStr(2147483647), "2147483647"},
      {LongStr(0), "0"},
      {HexWord(0x0a), "000a"},
      {HexWord(0xBEEF), "beef"},
      {HexLong(0), "00000000"},
      {HexLong(0xDEADBEEF), "deadbeef"},
      {ZeroPadStr(5, 2), "05"},
      {ZeroPadStr(0, 2), "00"},
      {ZeroPadStr(59, 2), "59"},
      {ZeroPadStr(123, 2), "123"},
      {ZeroPadStr(7, 0), "7"},
      {ZeroPadStr(42, 10), "0000000042"},
      {ZeroPadStr(-5, 4), "00-5"},  // every leading blank becomes "0"
      {NumberStr(13, 7), "     13"},
      {NumberStr(-20, 5), "  -20"},
      {NumberStr(12345678, 7), "12345678"},  // never cut
  };
  for (const Case& c : cases) EXPECT_EQ(std::string(c.Actual.View()), c.Expected);
}

struct FixedCase {
  double Value;
  int Width;
  int Decimals;
  const char* Expected;
};

TEST(FixedStr, DigitsRoundingAndField) {
  const FixedCase cases[] = {
      // The report's own examples.
      {45455 / 100000.0, 4, 2, "0.45"},
      {1000000 / 100000.0, 4, 2, "10.00"},
      {31270 / 100000.0, 4, 2, "0.31"},
      {64000 / 100000.0, 4, 2, "0.64"},
      {2835 / 100.0, 7, 2, "  28.35"},
      {2835 / 100.0 * 2.54, 7, 2, "  72.01"},
      {3937 / 100.0, 7, 2, "  39.37"},
      {3937 / 100.0 * 2.54, 7, 2, " 100.00"},
      {1.0, 5, 3, "1.000"},
      {0.5, 5, 3, "0.500"},
      {12700 / 10000.0, 6, 3, " 1.270"},
      {12700 / 25400.0, 6, 3, " 0.500"},
      {25.0, 7, 1, "   25.0"},
      // Halfway points round the magnitude up, unlike printf's half-even.
      {0.25, 1, 1, "0.3"},
      {0.125, 4, 2, "0.13"},
      {-0.125, 4, 2, "-0.13"},
      {2.5, 1, 0, "3"},
      {0.005, 4, 2, "0.01"},  // 0.005 lies a little above the halfway point
      // A carry through every digit adds an integer digit.
      {9.999, 4, 2, "10.00"},
      {0.9999, 5, 3, "1.000"},
      // The expansion is cut after 12 significant digits before rounding:
      // 0.12499999999999 is seen as 0.124999999999.
      {0.12499999999999, 4, 2, "0.12"},
      {123456789012345.0, 1, 1, "123456789012000.0"},
      // Zero, signs, wide values.
      {0.0, 4, 2, "0.00"},
      {-0.0, 4, 2, "0.00"},
      {-1 / 100000.0, 4, 2, "-0.00"},
      {-1.5, 6, 2, " -1.50"},
      {-2147483648 / 100000.0, 4, 2, "-21474.84"},  // 21474.83648
      {123456.0, 4, 2, "123456.00"},  // never cut
      {0.000001234, 1, 9, "0.000001234"},
      {1e-300, 4, 2, "0.00"},
      {1.0 / 3.0, 0, 14, "0.33333333333300"},  // digits beyond the 12th are 0
  };
  for (const FixedCase& c : cases) {
    SCOPED_TRACE(c.Expected);
    EXPECT_EQ(std::string(FixedStr(c.Value, c.Width, c.Decimals).View()), c.Expected);
  }
}

}  // namespace
