// Adler-32 with AVX2, sixty-four bytes a step: the sums of Adler32Sse2.cpp,
// the weights 64..1 applied by unsigned-by-signed byte multiply-adds, each
// vector's pair sums (at most 255 * (64 + 63)) widened on their own.
#include "imagedata/Adler32Paths.h"

#if VARNLEX_X86_64

#include <immintrin.h>

namespace {

// Updates an Adler-32 value 64 bytes at a time, gathering three vector totals per run, which Sum32
// collapses and AdlerEndRun folds into s1 and s2. Nothing here tests for AVX2, so the caller must
// have picked this path on a processor that has it. A tail shorter than a block goes to
// Adler32Scalar.
constexpr std::size_t Block = 64;  // two vectors
// Rounded down to whole blocks: 5552 / 64 gives 86, so 5504 bytes.
constexpr std::size_t MaxRun = AdlerMaxRun / Block * Block;
static_assert(255 * (64 + 63) <= 32767, "byte pair products fit in signed 16 bits");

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
  // The set intrinsic lists the highest byte first, so the block's first byte gets weight 64.
  const __m256i weightsFirst =
      _mm256_set_epi8(33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51, 52,
                      53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63, 64);
  const __m256i weightsSecond =
      _mm256_set_epi8(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22,
                      23, 24, 25, 26, 27, 28, 29, 30, 31, 32);
  while (count >= Block) {
    const std::size_t run = (count < MaxRun ? count : MaxRun) / Block * Block;
    count -= run;
    __m256i sums = zero;
    __m256i prefix = zero;
    __m256i weighted = zero;
    for (const std::uint8_t* end = bytes + run; bytes != end; bytes += Block) {
      const __m256i first = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes));
      const __m256i second = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + 32));
      // Must come before sums takes in this block: block sums 10, 20, 30 give a prefix of 0 + 10 +
      // 30 = 40, which AdlerEndRun multiplies by 64.
      prefix = _mm256_add_epi32(prefix, sums);
      sums = _mm256_add_epi32(
          sums, _mm256_add_epi32(_mm256_sad_epu8(first, zero), _mm256_sad_epu8(second, zero)));
      // The data must be the first operand, the unsigned one; swapped, bytes from 128 up would
      // count as negative.
      const __m256i products =
          _mm256_add_epi32(_mm256_madd_epi16(_mm256_maddubs_epi16(first, weightsFirst), ones),
                           _mm256_madd_epi16(_mm256_maddubs_epi16(second, weightsSecond), ones));
      weighted = _mm256_add_epi32(weighted, products);
    }
    AdlerEndRun(s1, s2, run, Block, Sum32(sums), Sum32(prefix), Sum32(weighted));
  }
  return Adler32Scalar(s2 << 16 | s1, bytes, count);
}

#endif
