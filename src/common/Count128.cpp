// 128-bit counts from 64-bit halves: the product by 32-bit limbs, the
// decimal digits by repeated division of the two halves by 10.
#include "common/Count128.h"

Count128 MultiplyCounts(std::uint64_t left, std::uint64_t right) {
  constexpr std::uint64_t Mask = 0xFFFFFFFFu;
  std::uint64_t leftLow = left & Mask, leftHigh = left >> 32;
  std::uint64_t rightLow = right & Mask, rightHigh = right >> 32;
  std::uint64_t lowLow = leftLow * rightLow;
  std::uint64_t lowHigh = leftLow * rightHigh;
  std::uint64_t highLow = leftHigh * rightLow;
  std::uint64_t highHigh = leftHigh * rightHigh;
  // The middle column: each term below 2^64, their sum below 3 x 2^32 x 2^32.
  std::uint64_t middle = (lowLow >> 32) + (lowHigh & Mask) + (highLow & Mask);
  Count128 product;
  product.Low = (middle << 32) | (lowLow & Mask);
  product.High = highHigh + (lowHigh >> 32) + (highLow >> 32) + (middle >> 32);
  return product;
}

Count128 AddCounts(Count128 left, Count128 right) {
  Count128 sum;
  sum.Low = left.Low + right.Low;
  sum.High = left.High + right.High + (sum.Low < left.Low ? 1 : 0);
  return sum;
}

bool CountEquals(Count128 count, std::int64_t value) {
  return value >= 0 && count.High == 0 && count.Low == static_cast<std::uint64_t>(value);
}

Text CountStr(Count128 count) {
  char reversed[40];
  int length = 0;
  do {
    // Long division of High:Low by 10, 32 bits at a time: each step's
    // dividend, remainder x 2^32 + 32 bits, stays below 10 x 2^32.
    std::uint64_t remainder = 0;
    std::uint64_t parts[4] = {count.High >> 32, count.High & 0xFFFFFFFFu, count.Low >> 32,
                              count.Low & 0xFFFFFFFFu};
    for (std::uint64_t& part : parts) {
      std::uint64_t dividend = remainder << 32 | part;
      part = dividend / 10;
      remainder = dividend % 10;
    }
    count.High = parts[0] << 32 | parts[1];
    count.Low = parts[2] << 32 | parts[3];
    reversed[length++] = static_cast<char>('0' + remainder);
  } while (count.High != 0 || count.Low != 0);
  char digits[40];
  for (int i = 0; i < length; ++i) digits[i] = reversed[length - 1 - i];
  return Text(std::string_view(digits, static_cast<std::size_t>(length)));
}
