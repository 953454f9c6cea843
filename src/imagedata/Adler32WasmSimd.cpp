// Adler-32 with WebAssembly's 128-bit vectors, thirty-two bytes a step: the
// build for a web page has no processor to ask, and its vector set is
// fixed when it is compiled (-msimd128). The same three terms as the SSE2
// path (see there): the byte sums, the sums of the blocks before each
// block, and the bytes times their weights 32..1.
//
// WebAssembly has no sum of absolute differences and no byte
// multiply-add, and its 16-to-32-bit pairwise add is several instructions
// on x86, so the loop does only 16-bit work per byte and leaves the weights
// to the end of a run. Per block it adds into four 16-bit column sums:
//  - P, the sums of adjacent byte pairs (one pairwise add), per vector;
//  - E, the even-numbered bytes alone (one mask), both vectors together.
// A pair at column 2m of a vector of weights w and w - 1 contributes
// w x[2m] + (w - 1) x[2m+1] = (w - 1) P[m] + E[m], so the weighted sum is
// P dotted with 31, 29, .., 17 (first vector) and 15, 13, .., 1 (second),
// plus the sum of E. The pair sums also give each block's byte sum for
// the prefix term.
#include "imagedata/Adler32Paths.h"

#if defined(__wasm_simd128__)

#include <wasm_simd128.h>

namespace {

constexpr std::size_t Block = 32;  // two vectors
// A 16-bit lane of P gains at most 2 * 255 a block and one of E as much:
// 128 blocks keep both within 65535. 4096 bytes is also within AdlerMaxRun.
constexpr std::size_t MaxBlocks = 128;
constexpr std::size_t MaxRun = MaxBlocks * Block;
static_assert(MaxBlocks * 2 * 255 <= 0xFFFF && MaxRun <= AdlerMaxRun);

std::uint32_t Sum32(v128_t v) {
  return wasm_u32x4_extract_lane(v, 0) + wasm_u32x4_extract_lane(v, 1) +
         wasm_u32x4_extract_lane(v, 2) + wasm_u32x4_extract_lane(v, 3);
}

// The unsigned 16-bit lanes times the weights, summed in four 32-bit lanes.
v128_t WeightedLanes(v128_t lanes, v128_t weights) {
  return wasm_i32x4_add(wasm_u32x4_extmul_low_u16x8(lanes, weights),
                        wasm_u32x4_extmul_high_u16x8(lanes, weights));
}

}  // namespace

std::uint32_t Adler32WasmSimd(std::uint32_t adler, const std::uint8_t* bytes, std::size_t count) {
  std::uint32_t s1 = adler & 0xFFFF;
  std::uint32_t s2 = adler >> 16;
  const v128_t zero = wasm_i32x4_splat(0);
  const v128_t ones = wasm_i16x8_splat(1);
  const v128_t evenBytes = wasm_i16x8_splat(0x00FF);
  const v128_t weightsFirst = wasm_u16x8_make(31, 29, 27, 25, 23, 21, 19, 17);
  const v128_t weightsSecond = wasm_u16x8_make(15, 13, 11, 9, 7, 5, 3, 1);
  while (count >= Block) {
    const std::size_t run = (count < MaxRun ? count : MaxRun) / Block * Block;
    count -= run;
    v128_t sums = zero;        // byte sums so far, four 32-bit lanes
    v128_t prefix = zero;      // per block, the byte sums of the blocks before it
    v128_t pairsFirst = zero;  // P of the first vectors, 16-bit lanes
    v128_t pairsSecond = zero;
    v128_t evens = zero;       // E of both vectors, 16-bit lanes
    for (const std::uint8_t* end = bytes + run; bytes != end; bytes += Block) {
      const v128_t first = wasm_v128_load(bytes);
      const v128_t second = wasm_v128_load(bytes + 16);
      const v128_t pairs1 = wasm_u16x8_extadd_pairwise_u8x16(first);
      const v128_t pairs2 = wasm_u16x8_extadd_pairwise_u8x16(second);
      pairsFirst = wasm_i16x8_add(pairsFirst, pairs1);
      pairsSecond = wasm_i16x8_add(pairsSecond, pairs2);
      evens = wasm_i16x8_add(evens, wasm_i16x8_add(wasm_v128_and(first, evenBytes),
                                                   wasm_v128_and(second, evenBytes)));
      prefix = wasm_i32x4_add(prefix, sums);
      // The block's lanes are at most 4 * 255, positive as signed 16 bits.
      sums = wasm_i32x4_add(sums, wasm_i32x4_dot_i16x8(wasm_i16x8_add(pairs1, pairs2), ones));
    }
    const v128_t weighted = wasm_i32x4_add(
        wasm_i32x4_add(WeightedLanes(pairsFirst, weightsFirst), WeightedLanes(pairsSecond, weightsSecond)),
        WeightedLanes(evens, ones));
    AdlerEndRun(s1, s2, run, Block, Sum32(sums), Sum32(prefix), Sum32(weighted));
  }
  return Adler32Scalar(s2 << 16 | s1, bytes, count);
}

#endif
