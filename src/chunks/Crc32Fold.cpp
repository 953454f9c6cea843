// CRC-32 by carry-less multiplication (PCLMULQDQ), x86-64 only.
//
// The CRC of a message M (register started at 0) is M(x) * x^32 mod P, so
// any part of M may be replaced by something congruent to it mod P at the
// same place. A 128-bit block A that stands D bits before a block B is
// worth A * x^D at B's place. Split A into its high-degree half H and its
// low-degree half L (A = H x^64 + L); then
//   A x^D = H x^(D+64) + L x^D  ==  H * (x^(D+64) mod P) + L * (x^D mod P),
// two 64 x 32-bit carry-less products of fewer than 96 bits, which fit in
// B's 128 bits and are XORed into B. Four blocks 512 bits apart are folded
// forward side by side in the main loop (D = 512), then into one another
// (D = 128). What is left, a 128-bit block and fewer than 16 bytes, goes
// through the table from register 0: leading zero bytes leave a register
// of 0 unchanged, so the folded message has the same CRC.
//
// Bit order: the data are reflected, so in a 128-bit lane bit i stands for
// x^(127 - i) and the low 64-bit half holds H. A constant stored in the
// register's reflected form (bit l stands for x^(31 - l), see
// CrcXPowerMod) and multiplied with a 64-bit half gives product bit m for
// x^(94 - m), which B's lane reads as x^(127 - m): the product lands
// multiplied by x^33. So the constants are x^(D+64-33) and x^(D-33) mod P.
// The running register enters by being XORed into the first four bytes,
// which is what the table step does to each byte it takes.
#include "chunks/Crc32FoldSteps.h"

#if VARNLEX_X86_64

namespace {

constexpr FoldConstant Fold512 = FoldBy(512);
constexpr FoldConstant Fold128 = FoldBy(128);

}  // namespace

VARNLEX_TARGET("pclmul")
std::uint32_t Crc32Fold(std::uint32_t crcRegister, const std::uint8_t* bytes, std::size_t count) {
  if (count < Crc32FoldMinimum) return Crc32Table(crcRegister, bytes, count);
  const __m128i by512 = _mm_set_epi64x(Fold512.High, Fold512.Low);
  const __m128i by128 = _mm_set_epi64x(Fold128.High, Fold128.Low);

  __m128i x0 = _mm_xor_si128(LoadBlock(bytes), _mm_cvtsi32_si128(static_cast<int>(crcRegister)));
  __m128i x1 = LoadBlock(bytes + 16);
  __m128i x2 = LoadBlock(bytes + 32);
  __m128i x3 = LoadBlock(bytes + 48);
  bytes += 64;
  count -= 64;
  while (count >= 64) {
    x0 = FoldInto(x0, by512, LoadBlock(bytes));
    x1 = FoldInto(x1, by512, LoadBlock(bytes + 16));
    x2 = FoldInto(x2, by512, LoadBlock(bytes + 32));
    x3 = FoldInto(x3, by512, LoadBlock(bytes + 48));
    bytes += 64;
    count -= 64;
  }
  const __m128i x = FoldInto(FoldInto(FoldInto(x0, by128, x1), by128, x2), by128, x3);
  return FinishFold(x, by128, bytes, count);
}

#endif
