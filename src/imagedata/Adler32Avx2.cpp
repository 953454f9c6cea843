// Adler-32 with AVX2, thirty-two bytes a step: the sums of Adler32Sse2.cpp
// for blocks of 32, the weights 32..1 applied by one unsigned-by-signed
// byte multiply-add (pairs: at most 255 * (32 + 31) = 16065, inside the
// signed 16 bits).
#include "imagedata/Adler32Paths.h"

#if VARNLEX_X86_64

#include <immintrin.h>

namespace {

constexpr std::size_t Block = 32;
constexpr std::size_t MaxRun = AdlerMaxRun / Block * Block;
static_assert(255 * (32 + 31) <= 32767, "byte pair products fit in signed 16 bits");

VARNLEX_TARGET("avx2")
std::uint32_t Sum32(__m256i v) {
  __m128i w = _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
  w = _mm_add_epi32(w, _mm_shuffle_epi32(w, 0x4E));
  w = _mm_add_epi32(w, _mm_shuffle_epi32(w, 0xB1));
  return static_cast<std::uint32_t>(_mm_cvtsi128_si32(w));
}

}  // namespace

VARNLEX_TARGET("avx2")
std::uint32_t Adler32Avx2(std::uint32_t adler, const std::uint8_t* bytes, std::size_t count) {
  std::uint32_t s1 = adler & 0xFFFF;
  std::uint32_t s2 = adler >> 16;
  const __m256i zero = _mm256_setzero_si256();
  const __m256i ones = _mm256_set1_epi16(1);
  const __m256i weights =
      _mm256_set_epi8(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22,
                      23, 24, 25, 26, 27, 28, 29, 30, 31, 32);
  while (count >= Block) {
    const std::size_t run = (count < MaxRun ? count : MaxRun) / Block * Block;
    count -= run;
    __m256i sums = zero;
    __m256i prefix = zero;
    __m256i weighted = zero;
    for (const std::uint8_t* end = bytes + run; bytes != end; bytes += Block) {
      const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes));
      prefix = _mm256_add_epi32(prefix, sums);
      sums = _mm256_add_epi32(sums, _mm256_sad_epu8(b, zero));
      weighted =
          _mm256_add_epi32(weighted, _mm256_madd_epi16(_mm256_maddubs_epi16(b, weights), ones));
    }
    s2 += static_cast<std::uint32_t>(run) * s1 + static_cast<std::uint32_t>(Block) * Sum32(prefix) +
          Sum32(weighted);
    s1 += Sum32(sums);
    s1 %= AdlerModulus;
    s2 %= AdlerModulus;
  }
  return Adler32Scalar(s2 << 16 | s1, bytes, count);
}

#endif
