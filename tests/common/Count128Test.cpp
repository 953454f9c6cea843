// 128-bit counts: products and sums across the 64-bit border, and their
// decimal digits, against values worked out independently.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "common/Count128.h"

namespace {

// The digits are copied into a string of their own because the CountStr result is a temporary that
// ends with this statement.
std::string Digits(Count128 count) { return std::string(CountStr(count).View()); }

TEST(Count128, ProductsAndSumsAreExactInDecimal) {
  // All 64 bits set, 2^64 - 1, the largest factor. The last case builds on it: (2^64 - 1)^2 + 2 x
  // (2^64 - 1) = 2^128 - 1, which sets every bit of both halves.
  constexpr std::uint64_t Max = ~std::uint64_t{0};
  struct Case {
    const char* label;
    Count128 count;
    const char* digits;
  };
  // Each element spells out Case, since the loop can't deduce a list type from bare braces.
  for (const Case& c : {
           Case{"zero", MultiplyCounts(0, Max), "0"},
           Case{"small", MultiplyCounts(52, 1), "52"},
           Case{"2^63", MultiplyCounts(std::uint64_t{1} << 32, std::uint64_t{1} << 31),
                "9223372036854775808"},
           Case{"2^64", MultiplyCounts(std::uint64_t{1} << 32, std::uint64_t{1} << 32),
                "18446744073709551616"},
           // (2^32 - 1) rows of 1 + 8 x (2^32 - 1) bytes.
           Case{"largest 8-byte rows", MultiplyCounts(4294967295u, 34359738361u),
                "147573952525251903495"},
           Case{"(2^64 - 1)^2", MultiplyCounts(Max, Max),
                "340282366920938463426481119284349108225"},
           Case{"sum carries into the high half", AddCounts(MultiplyCounts(Max, 1), MultiplyCounts(1, 1)),
                "18446744073709551616"},
           Case{"2^128 - 1", AddCounts(MultiplyCounts(Max, Max), AddCounts(MultiplyCounts(Max, 1),
                                                                           MultiplyCounts(Max, 1))),
                "340282366920938463463374607431768211455"},
       }) {
    SCOPED_TRACE(c.label);
    // The expected digits are text because no standard integer type is sure to hold values of 2^64
    // and above.
    EXPECT_EQ(Digits(c.count), c.digits);
  }
}

TEST(Count128, EqualsOnlyTheSameNonNegativeCount) {
  EXPECT_TRUE(CountEquals(MultiplyCounts(13, 4), 52));
  EXPECT_FALSE(CountEquals(MultiplyCounts(13, 4), 53));
  // A negative number must not match even the zero count.
  EXPECT_FALSE(CountEquals(MultiplyCounts(0, 0), -1));
  // 2^64 + 52 is not 52: the high half counts.
  EXPECT_FALSE(CountEquals(AddCounts(MultiplyCounts(std::uint64_t{1} << 32, std::uint64_t{1} << 32),
                                     MultiplyCounts(52, 1)),
                           52));
  // 2^31 x (2^32 - 1) = 2^63 - 2^31, a large product that still fits a signed 64-bit number.
  EXPECT_TRUE(CountEquals(MultiplyCounts(std::uint64_t{1} << 31, (std::uint64_t{1} << 32) - 1),
                          INT64_C(9223372034707292160)));
}

}  // namespace
