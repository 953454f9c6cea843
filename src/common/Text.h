// Text conversions shared by every subsystem, and Text, the fixed buffer in
// which report messages are joined. A Text holds at most 255 bytes and owns
// no heap memory, so it may live on a frame that the program end leaves.
#ifndef VARNLEX_COMMON_TEXT_H
#define VARNLEX_COMMON_TEXT_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

class Text {
public:
  static constexpr std::size_t Capacity = 255;

  Text() = default;
  Text(std::string_view text) { Append(text); }  // NOLINT: joins like a string

  Text& Append(std::string_view text) {
    std::size_t room = Capacity - length_;
    std::size_t count = text.size() < room ? text.size() : room;
    for (std::size_t i = 0; i < count; ++i) bytes_[length_ + i] = text[i];
    length_ += count;
    return *this;
  }
  Text& operator+=(std::string_view text) { return Append(text); }
  Text& operator+=(const Text& text) { return Append(text.View()); }
  friend Text operator+(Text left, std::string_view right) { return left.Append(right); }
  friend Text operator+(Text left, const Text& right) { return left.Append(right.View()); }
  friend Text operator+(std::string_view left, const Text& right) {
    Text joined(left);
    return joined.Append(right.View());
  }

  std::string_view View() const { return {bytes_.data(), length_}; }
  operator std::string_view() const { return View(); }  // NOLINT
  std::size_t Size() const { return length_; }

private:
  std::array<char, Capacity> bytes_{};
  std::size_t length_ = 0;
};

// Decimal digits of an unsigned 16-bit value.
Text WordStr(std::uint16_t value);
// Decimal, with "-" when negative (signed 16-bit).
Text IntStr(std::int16_t value);
// Decimal, with "-" when negative. Takes 64 bits so that byte counts beyond
// the 32-bit range print whole; for 32-bit values it is the 32-bit form.
Text LongStr(std::int64_t value);
// Exactly 4 (8) lower-case hexadecimal digits, leading zeros kept.
Text HexWord(std::uint16_t value);
Text HexLong(std::uint32_t value);
// The number right-aligned in width characters (0..10), leading blanks
// replaced by "0"; a number that needs more room is returned whole.
Text ZeroPadStr(std::int32_t value, int width);
// The number right-aligned in blanks within width characters; written in
// full when it needs more room.
Text PadLeft(std::string_view text, int width);
Text NumberStr(std::int64_t value, int width);

// The length (1..4) of the valid UTF-8 sequence that starts at text[at],
// or 0 when the byte there starts none (a stray continuation byte, an
// overlong form, a surrogate, a code point beyond U+10FFFF, a sequence cut
// short).
std::size_t Utf8SequenceLength(std::string_view text, std::size_t at);

// Fixed-point output "with w:d": exactly decimals digits after the point,
// "-" when negative, right-aligned in width characters and never cut. The
// digits are those of the value's decimal expansion cut after 12 significant
// digits, then rounded half up at the last shown place.
Text FixedStr(double value, int width, int decimals);

#endif
