// The streaming UTF-8 validator against a reference decoder that computes
// each code point and tests it (RFC 3629: shortest form, no surrogates,
// nothing beyond U+10FFFF), over every string of up to four bytes drawn
// from the bytes where the rules change.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/Text.h"
#include "common/Utf8.h"

namespace {

bool ReferenceValid(const std::vector<std::uint8_t>& text) {
  std::size_t i = 0;
  while (i < text.size()) {
    std::uint32_t first = text[i];
    std::size_t length = first < 0x80 ? 1 : first >> 5 == 6 ? 2 : first >> 4 == 14 ? 3
                                      : first >> 3 == 30 ? 4 : 0;
    if (length == 0 || i + length > text.size()) return false;
    std::uint32_t point = length == 1 ? first : first & (0x7Fu >> length);
    for (std::size_t k = 1; k < length; ++k) {
      if (text[i + k] >> 6 != 2) return false;
      point = point << 6 | (text[i + k] & 0x3Fu);
    }
    static const std::uint32_t Smallest[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (point < Smallest[length] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF))
      return false;
    i += length;
  }
  return true;
}

// Fed a byte at a time, as text arrives across window flushes.
bool StreamValid(const std::vector<std::uint8_t>& text) {
  Utf8Validator validator;
  for (std::uint8_t byte : text)
    if (!validator.Feed(byte)) return false;
  return validator.AtBoundary();
}

bool WholeValid(const std::vector<std::uint8_t>& text) {
  std::string_view view(reinterpret_cast<const char*>(text.data()), text.size());
  for (std::size_t at = 0; at < view.size();) {
    std::size_t length = Utf8SequenceLength(view, at);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

TEST(Utf8Validator, AgreesWithAReferenceDecoder) {
  const std::vector<std::uint8_t> edges = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0,
                                           0xBF, 0xC0, 0xC1, 0xC2, 0xDF, 0xE0, 0xE1, 0xEC,
                                           0xED, 0xEE, 0xEF, 0xF0, 0xF1, 0xF3, 0xF4, 0xF5, 0xFF};
  std::size_t valid = 0, total = 0;
  std::vector<std::uint8_t> text;
  // Every string of length 1..4 over the edge bytes.
  std::vector<std::size_t> digits;
  for (std::size_t length = 1; length <= 4; ++length) {
    digits.assign(length, 0);
    for (;;) {
      text.clear();
      for (std::size_t d : digits) text.push_back(edges[d]);
      bool expected = ReferenceValid(text);
      ASSERT_EQ(StreamValid(text), expected) << testing::PrintToString(text);
      ASSERT_EQ(WholeValid(text), expected) << testing::PrintToString(text);
      valid += expected ? 1 : 0;
      ++total;
      std::size_t k = 0;
      while (k < length && ++digits[k] == edges.size()) digits[k++] = 0;
      if (k == length) break;
    }
  }
  // Both kinds occur in numbers: the table is not one-sided.
  EXPECT_GT(valid, 1000u);
  EXPECT_GT(total - valid, 100000u);
}

TEST(Utf8Validator, StartsOverAfterAFault) {
  Utf8Validator validator;
  EXPECT_TRUE(validator.Feed(0xE2));
  EXPECT_FALSE(validator.AtBoundary());
  EXPECT_FALSE(validator.Feed('x'));  // the sequence is dropped
  EXPECT_TRUE(validator.AtBoundary());
  EXPECT_TRUE(validator.Feed(0xC3));
  EXPECT_TRUE(validator.Feed(0xA9));
  EXPECT_TRUE(validator.AtBoundary());
}

}  // namespace
