// An unsigned 128-bit byte count held as two 64-bit halves. The expected
// size of an image is rows x row bytes summed over up to seven passes: up to
// 2^32 - 1 rows of up to about 2^39 bytes, beyond 64 bits. Plain 64-bit
// arithmetic keeps it exact on every compiler (no 128-bit integer type).
#ifndef VARNLEX_COMMON_COUNT128_H
#define VARNLEX_COMMON_COUNT128_H

#include <cstdint>

#include "common/Text.h"

struct Count128 {
  std::uint64_t High = 0;
  std::uint64_t Low = 0;

  friend bool operator==(const Count128&, const Count128&) = default;
};

// The full product of two 64-bit values.
Count128 MultiplyCounts(std::uint64_t left, std::uint64_t right);
// The sum; the counts of an image are far from 2^128, so it cannot wrap.
Count128 AddCounts(Count128 left, Count128 right);
// True when the count equals a non-negative 64-bit count.
bool CountEquals(Count128 count, std::int64_t value);
// Decimal digits, no sign, no grouping (up to 39 digits).
Text CountStr(Count128 count);

#endif
