// Fixed-point output of a double: the exact decimal expansion of the value,
// cut after 12 significant digits, rounded half up at the last place shown.
// Works on decimal digit arrays of its own, so no library rounding (which
// is half-even on the binary value) decides a digit.
#include <cmath>
#include <cstdint>

#include "common/Text.h"

namespace {

// A double is m * 2^e with m below 2^53 and e from -1126 to 971. Its exact
// decimal expansion has at most 16 + 767 digits (m * 5^1126 for the
// smallest exponents) or 309 digits (the largest values).
constexpr int MaxExactDigits = 800;
constexpr int SignificantDigits = 12;

// The digits of a magnitude, most significant first, with the place of the
// decimal point: the value is 0.Digits * 10^PointPos.
struct DecimalDigits {
  std::uint8_t Digits[MaxExactDigits];
  int Count;
  int PointPos;
};

// Multiplies a little-endian decimal number in place by factor (2 or 5).
void MultiplyDigits(std::uint8_t* digits, int& count, unsigned factor) {
  unsigned carry = 0;
  for (int i = 0; i < count; ++i) {
    unsigned product = digits[i] * factor + carry;
    digits[i] = static_cast<std::uint8_t>(product % 10);
    carry = product / 10;
  }
  while (carry != 0 && count < MaxExactDigits) {
    digits[count++] = static_cast<std::uint8_t>(carry % 10);
    carry /= 10;
  }
}

// The exact decimal expansion of a finite magnitude above 0.
void ExactDigits(double magnitude, DecimalDigits& out) {
  int exponent = 0;
  double fraction = std::frexp(magnitude, &exponent);  // magnitude = fraction * 2^exponent
  auto mantissa = static_cast<std::uint64_t>(std::ldexp(fraction, 53));
  exponent -= 53;
  while ((mantissa & 1) == 0) {  // fewer factors to apply below
    mantissa >>= 1;
    ++exponent;
  }

  std::uint8_t reversed[MaxExactDigits];
  int count = 0;
  for (; mantissa != 0; mantissa /= 10)
    reversed[count++] = static_cast<std::uint8_t>(mantissa % 10);
  int pointShift = 0;  // decimal places below the last digit
  if (exponent >= 0) {
    for (int i = 0; i < exponent; ++i) MultiplyDigits(reversed, count, 2);
  } else {
    // m * 2^-k = m * 5^k / 10^k
    for (int i = 0; i < -exponent; ++i) MultiplyDigits(reversed, count, 5);
    pointShift = -exponent;
  }
  for (int i = 0; i < count; ++i) out.Digits[i] = reversed[count - 1 - i];
  out.Count = count;
  out.PointPos = count - pointShift;
}

}  // namespace

Text FixedStr(double value, int width, int decimals) {
  if (decimals < 0) decimals = 0;
  if (std::isnan(value)) return PadLeft("nan", width);
  if (std::isinf(value)) return PadLeft(value < 0 ? "-inf" : "inf", width);

  // Negative zero has no sign; any other negative value keeps it, also when
  // it rounds to zero.
  bool negative = value < 0;
  DecimalDigits exact;
  if (value == 0) {
    exact.Count = 0;
    exact.PointPos = 0;
  } else {
    ExactDigits(std::fabs(value), exact);
    if (exact.Count > SignificantDigits) exact.Count = SignificantDigits;
  }

  // The places shown run from 10^top down to 10^-decimals; the digit of
  // place 10^p is Digits[PointPos - 1 - p], zero outside the digits kept.
  int top = exact.PointPos > 1 ? exact.PointPos - 1 : 0;
  constexpr int MaxShown = static_cast<int>(Text::Capacity);
  char shown[MaxShown + 1];
  int shownCount = 0;
  for (int place = top; place >= -decimals && shownCount < MaxShown; --place) {
    int index = exact.PointPos - 1 - place;
    shown[shownCount++] =
        static_cast<char>('0' + (index >= 0 && index < exact.Count ? exact.Digits[index] : 0));
  }
  int roundIndex = exact.PointPos + decimals;  // the first digit not shown
  int integerCount = top + 1;
  if (roundIndex >= 0 && roundIndex < exact.Count && exact.Digits[roundIndex] >= 5) {
    int i = shownCount - 1;
    while (i >= 0 && shown[i] == '9') shown[i--] = '0';
    if (i >= 0) {
      ++shown[i];
    } else {  // carried out of the top place: one more integer digit
      for (int j = shownCount; j > 0; --j) shown[j] = shown[j - 1];
      shown[0] = '1';
      if (shownCount < MaxShown) ++shownCount;
      ++integerCount;
    }
  }

  Text number;
  if (negative) number += "-";
  number += std::string_view(
      shown, static_cast<std::size_t>(integerCount < shownCount ? integerCount : shownCount));
  if (decimals > 0 && integerCount < shownCount) {
    number += ".";
    number +=
        std::string_view(shown + integerCount, static_cast<std::size_t>(shownCount - integerCount));
  }
  return PadLeft(number.View(), width);
}
