// Integer text conversions and right alignment.
#include "common/Text.h"

#include "common/Utf8.h"

namespace {

// Decimal digits of a magnitude, most significant first.
Text Digits(std::uint64_t magnitude) {
  char reversed[24];
  int count = 0;
  do {
    reversed[count++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  char ordered[24];
  for (int i = 0; i < count; ++i) ordered[i] = reversed[count - 1 - i];
  return Text(std::string_view(ordered, static_cast<std::size_t>(count)));
}

Text Signed(std::int64_t value) {
  if (value >= 0) return Digits(static_cast<std::uint64_t>(value));
  // Negate in unsigned arithmetic so the most negative value works too.
  return "-" + Digits(0 - static_cast<std::uint64_t>(value));
}

Text Hex(std::uint32_t value, int digitCount) {
  static constexpr char HexDigits[] = "0123456789abcdef";
  char digits[8];
  for (int i = digitCount - 1; i >= 0; --i) {
    digits[i] = HexDigits[value & 15];
    value >>= 4;
  }
  return Text(std::string_view(digits, static_cast<std::size_t>(digitCount)));
}

}  // namespace

Text WordStr(std::uint16_t value) { return Digits(value); }
Text IntStr(std::int16_t value) { return Signed(value); }
Text LongStr(std::int64_t value) { return Signed(value); }
Text HexWord(std::uint16_t value) { return Hex(value, 4); }
Text HexLong(std::uint32_t value) { return Hex(value, 8); }

Text PadLeft(std::string_view text, int width) {
  Text padded;
  for (int i = static_cast<int>(text.size()); i < width; ++i) padded += " ";
  return padded + text;
}

Text NumberStr(std::int64_t value, int width) { return PadLeft(Signed(value).View(), width); }

Text ZeroPadStr(std::int32_t value, int width) {
  // The blanks of the right-aligned number become zeros, also in front of
  // a minus sign, as the blank-replacing rule gives.
  Text number = Signed(value);
  Text padded;
  for (int i = static_cast<int>(number.Size()); i < width; ++i) padded += "0";
  return padded + number;
}

std::size_t Utf8SequenceLength(std::string_view text, std::size_t at) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
  const Utf8Lead lead = Utf8LeadOf(byte(0));
  if (lead.Length <= 1) return lead.Length;
  if (text.size() - at < lead.Length) return 0;
  if (byte(1) < lead.Low || byte(1) > lead.High) return 0;
  for (std::size_t i = 2; i < lead.Length; ++i)
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  return lead.Length;
}
