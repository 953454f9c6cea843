// The lead-byte rule of UTF-8 (RFC 3629, section 4).
#include "common/Utf8.h"

// Sorts the byte by range; one that matches no branch keeps Length 0, which Utf8Validator rejects.
Utf8Lead Utf8LeadOf(std::uint8_t first) {
  Utf8Lead lead;
  if (first < 0x80) {
    lead.Length = 1;
  } else if (first >= 0xC2 && first <= 0xDF) {
    lead.Length = 2;
  } else if (first >= 0xE0 && first <= 0xEF) {
    lead.Length = 3;
    if (first == 0xE0) lead.Low = 0xA0;
    if (first == 0xED) lead.High = 0x9F;
  } else if (first >= 0xF0 && first <= 0xF4) {
    lead.Length = 4;
    if (first == 0xF0) lead.Low = 0x90;
    // F4 90 80 80 would decode to 0x110000, one past the last code point.
    if (first == 0xF4) lead.High = 0x8F;
  }
  return lead;
}
