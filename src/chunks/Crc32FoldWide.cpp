// CRC-32 by carry-less multiplication on 256-bit registers (VPCLMULQDQ
// with AVX2), x86-64 only: the folding of Crc32Fold.cpp with two 128-bit
// blocks in each register, so one instruction folds two blocks. Four
// registers (128 bytes) are folded forward side by side (D = 1024), then
// into one another (D = 256), then the register's two halves into one
// (D = 128), and the rest goes on as in Crc32Fold.
#include "chunks/Crc32FoldSteps.h"

#if VARNLEX_X86_64

namespace {

constexpr FoldConstant Fold1024 = FoldBy(1024);
constexpr FoldConstant Fold256 = FoldBy(256);
constexpr FoldConstant Fold128 = FoldBy(128);

VARNLEX_TARGET("avx2,vpclmulqdq")
inline __m256i FoldWide(__m256i blocks, __m256i constant, __m256i next) {
  const __m256i high = _mm256_clmulepi64_epi128(blocks, constant, 0x00);
  const __m256i low = _mm256_clmulepi64_epi128(blocks, constant, 0x11);
  return _mm256_xor_si256(_mm256_xor_si256(high, low), next);
}

VARNLEX_TARGET("avx2")
inline __m256i LoadWide(const std::uint8_t* bytes) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes));
}

VARNLEX_TARGET("avx2")
inline __m256i BothHalves(const FoldConstant& constant) {
  return _mm256_set_epi64x(constant.High, constant.Low, constant.High, constant.Low);
}

}  // namespace

VARNLEX_TARGET("avx2,vpclmulqdq,pclmul")
std::uint32_t Crc32FoldWide(std::uint32_t crcRegister, const std::uint8_t* bytes, std::size_t count) {
  if (count < Crc32FoldWideMinimum) return Crc32Fold(crcRegister, bytes, count);
  const __m256i by1024 = BothHalves(Fold1024);
  const __m256i by256 = BothHalves(Fold256);

  __m256i y0 = _mm256_xor_si256(LoadWide(bytes),
                                _mm256_zextsi128_si256(_mm_cvtsi32_si128(static_cast<int>(crcRegister))));
  __m256i y1 = LoadWide(bytes + 32);
  __m256i y2 = LoadWide(bytes + 64);
  __m256i y3 = LoadWide(bytes + 96);
  bytes += 128;
  count -= 128;
  while (count >= 128) {
    y0 = FoldWide(y0, by1024, LoadWide(bytes));
    y1 = FoldWide(y1, by1024, LoadWide(bytes + 32));
    y2 = FoldWide(y2, by1024, LoadWide(bytes + 64));
    y3 = FoldWide(y3, by1024, LoadWide(bytes + 96));
    bytes += 128;
    count -= 128;
  }
  __m256i y = FoldWide(FoldWide(FoldWide(y0, by256, y1), by256, y2), by256, y3);
  while (count >= 32) {
    y = FoldWide(y, by256, LoadWide(bytes));
    bytes += 32;
    count -= 32;
  }
  // The earlier block (low half) folded into the later one.
  const __m128i by128 = _mm_set_epi64x(Fold128.High, Fold128.Low);
  const __m128i earlier = _mm256_castsi256_si128(y);
  const __m128i later = _mm256_extracti128_si256(y, 1);
  return FinishFold(FoldInto(earlier, by128, later), by128, bytes, count);
}

#endif
