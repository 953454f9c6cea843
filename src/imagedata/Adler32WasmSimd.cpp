// Adler-32 with WebAssembly's 128-bit vectors, thirty-two bytes a step: the
// build for a web page has no processor to ask, and its vector set is
// fixed when it is compiled (-msimd128). The same three terms as the SSE2
// path (see there): the byte sums, the sums of the blocks before each
// block, and the bytes times their weights 32..1.
#include "imagedata/Adler32Paths.h"

#if defined(__wasm_simd128__)

#include <wasm_simd128.h>

namespace {

constexpr std::size_t Block = 32;  // two vectors
constexpr std::size_t MaxRun = AdlerMaxRun / Block * Block;

std::uint32_t Sum32(v128_t v) {
  return wasm_u32x4_extract_lane(v, 0) + wasm_u32x4_extract_lane(v, 1) +
         wasm_u32x4_extract_lane(v, 2) + wasm_u32x4_extract_lane(v, 3);
}

// The sum of the sixteen bytes, in four 32-bit lanes.
v128_t ByteSums(v128_t v) {
  return wasm_u32x4_extadd_pairwise_u16x8(wasm_u16x8_extadd_pairwise_u8x16(v));
}

}  // namespace

std::uint32_t Adler32WasmSimd(std::uint32_t adler, const std::uint8_t* bytes, std::size_t count) {
  std::uint32_t s1 = adler & 0xFFFF;
  std::uint32_t s2 = adler >> 16;
  const v128_t zero = wasm_i32x4_splat(0);
  // The weights 32..1 of the block's bytes, eight at a time, lowest
  // address first.
  const v128_t weights0 = wasm_i16x8_make(32, 31, 30, 29, 28, 27, 26, 25);
  const v128_t weights1 = wasm_i16x8_make(24, 23, 22, 21, 20, 19, 18, 17);
  const v128_t weights2 = wasm_i16x8_make(16, 15, 14, 13, 12, 11, 10, 9);
  const v128_t weights3 = wasm_i16x8_make(8, 7, 6, 5, 4, 3, 2, 1);
  while (count >= Block) {
    const std::size_t run = (count < MaxRun ? count : MaxRun) / Block * Block;
    count -= run;
    v128_t sums = zero;      // byte sums so far
    v128_t prefix = zero;    // per block, the byte sums of the blocks before it
    v128_t weighted = zero;  // bytes times their weights B - j
    for (const std::uint8_t* end = bytes + run; bytes != end; bytes += Block) {
      const v128_t first = wasm_v128_load(bytes);
      const v128_t second = wasm_v128_load(bytes + 16);
      prefix = wasm_i32x4_add(prefix, sums);
      sums = wasm_i32x4_add(sums, wasm_i32x4_add(ByteSums(first), ByteSums(second)));
      const v128_t products01 =
          wasm_i32x4_add(wasm_i32x4_dot_i16x8(wasm_u16x8_extend_low_u8x16(first), weights0),
                         wasm_i32x4_dot_i16x8(wasm_u16x8_extend_high_u8x16(first), weights1));
      const v128_t products23 =
          wasm_i32x4_add(wasm_i32x4_dot_i16x8(wasm_u16x8_extend_low_u8x16(second), weights2),
                         wasm_i32x4_dot_i16x8(wasm_u16x8_extend_high_u8x16(second), weights3));
      weighted = wasm_i32x4_add(weighted, wasm_i32x4_add(products01, products23));
    }
    AdlerEndRun(s1, s2, run, Block, Sum32(sums), Sum32(prefix), Sum32(weighted));
  }
  return Adler32Scalar(s2 << 16 | s1, bytes, count);
}

#endif
