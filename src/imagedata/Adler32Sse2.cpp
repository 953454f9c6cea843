// Adler-32 with SSE2, thirty-two bytes a step; every x86-64 processor has it.
//
// Over a run of n blocks of B bytes, entered with sums s1 and s2, byte j
// of block k (k, j from 0) is added to s1 once and to s2 once for each
// byte from itself to the end of the run, B (n - 1 - k) + (B - j) times:
//   s2 += B n s1 + B * sum over k of (n - 1 - k) S_k + sum of (B - j) b
// with S_k the byte sum of block k. The middle term is the sum, over the
// blocks, of the byte sums of the blocks before (prefix below); the last
// takes the weights B..1 by 16-bit multiply-add. The SSSE3 and AVX2 paths
// compute the same three terms.
#include "imagedata/Adler32Paths.h"

#if VARNLEX_X86_64

#include <emmintrin.h>

namespace {

constexpr std::size_t Block = 32;  // two vectors
constexpr std::size_t MaxRun = AdlerMaxRun / Block * Block;

std::uint32_t Sum32(__m128i v) {
  v = _mm_add_epi32(v, _mm_shuffle_epi32(v, 0x4E));
  v = _mm_add_epi32(v, _mm_shuffle_epi32(v, 0xB1));
  return static_cast<std::uint32_t>(_mm_cvtsi128_si32(v));
}

}  // namespace

std::uint32_t Adler32Sse2(std::uint32_t adler, const std::uint8_t* bytes, std::size_t count) {
  std::uint32_t s1 = adler & 0xFFFF;
  std::uint32_t s2 = adler >> 16;
  const __m128i zero = _mm_setzero_si128();
  // The weights 32..1 of the block's bytes, eight at a time.
  const __m128i weights0 = _mm_set_epi16(25, 26, 27, 28, 29, 30, 31, 32);
  const __m128i weights1 = _mm_set_epi16(17, 18, 19, 20, 21, 22, 23, 24);
  const __m128i weights2 = _mm_set_epi16(9, 10, 11, 12, 13, 14, 15, 16);
  const __m128i weights3 = _mm_set_epi16(1, 2, 3, 4, 5, 6, 7, 8);
  while (count >= Block) {
    const std::size_t run = (count < MaxRun ? count : MaxRun) / Block * Block;
    count -= run;
    __m128i sums = zero;      // byte sums so far, in the low halves of two 64-bit lanes
    __m128i prefix = zero;    // per block, the byte sums of the blocks before it
    __m128i weighted = zero;  // bytes times their weights B - j
    for (const std::uint8_t* end = bytes + run; bytes != end; bytes += Block) {
      const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
      const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 16));
      prefix = _mm_add_epi32(prefix, sums);
      sums = _mm_add_epi32(sums, _mm_add_epi32(_mm_sad_epu8(first, zero), _mm_sad_epu8(second, zero)));
      const __m128i products01 =
          _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi8(first, zero), weights0),
                        _mm_madd_epi16(_mm_unpackhi_epi8(first, zero), weights1));
      const __m128i products23 =
          _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi8(second, zero), weights2),
                        _mm_madd_epi16(_mm_unpackhi_epi8(second, zero), weights3));
      weighted = _mm_add_epi32(weighted, _mm_add_epi32(products01, products23));
    }
    AdlerEndRun(s1, s2, run, Block, Sum32(sums), Sum32(prefix), Sum32(weighted));
  }
  return Adler32Scalar(s2 << 16 | s1, bytes, count);
}

#endif
