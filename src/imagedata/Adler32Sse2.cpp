// Adler-32 with SSE2, sixteen bytes a step; every x86-64 processor has it.
//
// Over a run of n blocks of 16 bytes, entered with sums s1 and s2, byte j
// of block k (k, j from 0) is added to s1 once and to s2 once for each
// byte from itself to the end of the run, 16 (n - 1 - k) + (16 - j) times:
//   s2 += 16 n s1 + 16 * sum over k of (n - 1 - k) S_k + sum of (16 - j) b
// with S_k the byte sum of block k. The middle term is the sum, over the
// blocks, of the byte sums of the blocks before (prefix below); the last
// takes the weights 16..1 by 16-bit multiply-add.
#include "imagedata/Adler32Paths.h"

#if VARNLEX_X86_64

#include <emmintrin.h>

namespace {

constexpr std::size_t Block = 16;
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
  const __m128i weightsLow = _mm_set_epi16(9, 10, 11, 12, 13, 14, 15, 16);  // bytes 0..7
  const __m128i weightsHigh = _mm_set_epi16(1, 2, 3, 4, 5, 6, 7, 8);        // bytes 8..15
  while (count >= Block) {
    const std::size_t run = (count < MaxRun ? count : MaxRun) / Block * Block;
    count -= run;
    __m128i sums = zero;      // byte sums so far, in the low halves of two 64-bit lanes
    __m128i prefix = zero;    // per block, the byte sums of the blocks before it
    __m128i weighted = zero;  // bytes times 16 - j
    for (const std::uint8_t* end = bytes + run; bytes != end; bytes += Block) {
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
      prefix = _mm_add_epi32(prefix, sums);
      sums = _mm_add_epi32(sums, _mm_sad_epu8(b, zero));
      weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpacklo_epi8(b, zero), weightsLow));
      weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpackhi_epi8(b, zero), weightsHigh));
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
