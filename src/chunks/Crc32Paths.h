// The ways CrcUpdate can run and the one choice among them. Each way gives
// the register that feeding the bytes one at a time through the 256-entry
// table gives; the choice only changes the speed.
#ifndef VARNLEX_CHUNKS_CRC32PATHS_H
#define VARNLEX_CHUNKS_CRC32PATHS_H

#include <cstddef>
#include <cstdint>

#include "common/CpuFeatures.h"

// The reflected polynomial (x^32 left out): bit i of a register stands for
// the coefficient of x^(31 - i), so bit 31 is x^0 and the bit shifted out
// at the right is x^31.
inline constexpr std::uint32_t CrcPolynomial = 0xEDB88320u;

// x^n mod the polynomial, in the register's bit order: from x^0 (bit 31),
// n steps of multiplying by x, which is a shift right with the polynomial
// added when x^31 moves up to x^32 -- the table's own step.
constexpr std::uint32_t CrcXPowerMod(unsigned n) {
  std::uint32_t c = 0x80000000u;
  for (unsigned i = 0; i < n; ++i) c = (c & 1) ? CrcPolynomial ^ (c >> 1) : c >> 1;
  return c;
}
// x^32 is the polynomial's own lower terms.
static_assert(CrcXPowerMod(32) == CrcPolynomial);

// Portable: eight lanes of 4-byte words braided through tables (Crc32Table.cpp).
std::uint32_t Crc32Table(std::uint32_t crcRegister, const std::uint8_t* bytes, std::size_t count);

#if VARNLEX_X86_64
// The two multipliers that fold a 128-bit block forward by distanceBits
// (see Crc32Fold.cpp): of its high-degree half in Low, of its low-degree
// half in High, as a 128-bit register holds them.
struct FoldConstant {
  long long High;
  long long Low;
};
constexpr FoldConstant FoldBy(unsigned distanceBits) {
  return {static_cast<long long>(CrcXPowerMod(distanceBits - 33)),
          static_cast<long long>(CrcXPowerMod(distanceBits + 64 - 33))};
}

// Carry-less multiplication folding (Crc32Fold.cpp), for processors with
// PCLMULQDQ. Any count; fewer than Crc32FoldMinimum bytes go to the table.
std::uint32_t Crc32Fold(std::uint32_t crcRegister, const std::uint8_t* bytes, std::size_t count);
inline constexpr std::size_t Crc32FoldMinimum = 64;
// The same folding four 128-bit blocks to an instruction (VPCLMULQDQ on
// 256-bit registers, Crc32FoldWide.cpp); shorter than Crc32FoldWideMinimum
// goes to Crc32Fold.
std::uint32_t Crc32FoldWide(std::uint32_t crcRegister, const std::uint8_t* bytes, std::size_t count);
inline constexpr std::size_t Crc32FoldWideMinimum = 256;
#endif

enum class Crc32Path {
  Automatic,  // not chosen yet: the table until a large buffer arrives
  Table,
  Fold,
  FoldWide,
};

// Whether this processor can run the path.
bool Crc32PathAvailable(Crc32Path path);
// The path chosen so far (Automatic before the first large buffer).
Crc32Path CurrentCrc32Path();
// Test hook: makes CrcUpdate use the path from now on (Automatic: choose
// again lazily). False, and nothing changed, when the path is unavailable.
bool ForceCrc32Path(Crc32Path path);

#endif
