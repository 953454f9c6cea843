// UTF-8 of RFC 3629: the rule of a sequence's lead byte, and a validator for
// text that arrives in pieces (a sequence may be cut by any piece border).
#ifndef VARNLEX_COMMON_UTF8_H
#define VARNLEX_COMMON_UTF8_H

#include <cstdint>

// What a lead byte asks of its sequence: Length 1..4 (0: the byte starts
// none: a continuation byte, C0, C1, F5..FF), and the range of the second
// byte, narrowed where a wider one would allow overlong forms (E0, F0),
// surrogates (ED) or values beyond U+10FFFF (F4). Further bytes are
// 80..BF.
struct Utf8Lead {
  std::uint8_t Length = 0;
  std::uint8_t Low = 0x80;
  std::uint8_t High = 0xBF;
};
Utf8Lead Utf8LeadOf(std::uint8_t first);

class Utf8Validator {
public:
  // Takes the next byte; false when the text stops being valid UTF-8 at
  // it. After a false the validator starts over at the next byte.
  bool Feed(std::uint8_t byte) {
    if (need_ == 0) {
      if (byte < 0x80) return true;
      const Utf8Lead lead = Utf8LeadOf(byte);
      if (lead.Length == 0) return false;
      need_ = static_cast<std::uint8_t>(lead.Length - 1);
      low_ = lead.Low;
      high_ = lead.High;
      return true;
    }
    if (byte < low_ || byte > high_) {
      need_ = 0;
      return false;
    }
    --need_;
    low_ = 0x80;
    high_ = 0xBF;
    return true;
  }
  // True when the bytes so far end on a whole sequence.
  bool AtBoundary() const { return need_ == 0; }

private:
  std::uint8_t need_ = 0;  // continuation bytes still due
  std::uint8_t low_ = 0x80;
  std::uint8_t high_ = 0xBF;  // range of the next continuation byte
};

#endif
