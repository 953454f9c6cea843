// Adler-32 with SSSE3, thirty-two bytes a step: the sums of Adler32Sse2.cpp,
// the weights 32..1 applied by unsigned-by-signed byte multiply-adds. The
// two vectors' pair sums are added in 16 bits before widening: at most
// 255 * (32 + 31) + 255 * (16 + 15), inside the signed 16 bits.
#include "imagedata/Adler32Paths.h"

#if VARNLEX_X86_64

#include <immintrin.h>

namespace {

// Updates an Adler-32 value in 32-byte blocks, keeping the byte, prefix and weighted totals in
// vectors until a run ends and AdlerEndRun reduces them into s1 and s2. The caller must have made
// sure of SSSE3 beforehand. Adler32Scalar takes what is left, or the whole buffer when it is under
// 32 bytes.
constexpr std::size_t Block = 32;  // two vectors
constexpr std::size_t MaxRun = AdlerMaxRun / Block * Block;
static_assert(255 * (32 + 31) + 255 * (16 + 15) <= 32767, "pair sums fit in signed 16 bits");

// Swaps the 64-bit halves and adds, then swaps neighbouring lanes and adds, so the lowest lane
// ends up with all four.
VARNLEX_TARGET("ssse3")
std::uint32_t Sum32(__m128i v) {
  v = _mm_add_epi32(v, _mm_shuffle_epi32(v, 0x4E));
  v = _mm_add_epi32(v, _mm_shuffle_epi32(v, 0xB1));
  return static_cast<std::uint32_t>(_mm_cvtsi128_si32(v));
}

}  // namespace

VARNLEX_TARGET("ssse3")
std::uint32_t Adler32Ssse3(std::uint32_t adler, const std::uint8_t* bytes, std::size_t count) {
  std::uint32_t s1 = adler & 0xFFFF;
  std::uint32_t s2 = adler >> 16;
  const __m128i zero = _mm_setzero_si128();
  const __m128i ones = _mm_set1_epi16(1);
  const __m128i weightsFirst =
      _mm_set_epi8(17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32);
  const __m128i weightsSecond = _mm_set_epi8(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16);
  while (count >= Block) {
    // With 10000 bytes the runs are 5536 and 4448, leaving 16 for the scalar loop.
    const std::size_t run = (count < MaxRun ? count : MaxRun) / Block * Block;
    count -= run;
    __m128i sums = zero;
    __m128i prefix = zero;
    __m128i weighted = zero;
    for (const std::uint8_t* end = bytes + run; bytes != end; bytes += Block) {
      const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
      const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 16));
      prefix = _mm_add_epi32(prefix, sums);
      sums = _mm_add_epi32(sums, _mm_add_epi32(_mm_sad_epu8(first, zero), _mm_sad_epu8(second, zero)));
      // This addition wraps rather than saturates, so it relies on the bound asserted above: at
      // worst 16065 + 7905 = 23970.
      const __m128i pairs = _mm_add_epi16(_mm_maddubs_epi16(first, weightsFirst),
                                          _mm_maddubs_epi16(second, weightsSecond));
      weighted = _mm_add_epi32(weighted, _mm_madd_epi16(pairs, ones));
    }
    AdlerEndRun(s1, s2, run, Block, Sum32(sums), Sum32(prefix), Sum32(weighted));
  }
  return Adler32Scalar(s2 << 16 | s1, bytes, count);
}

#endif
