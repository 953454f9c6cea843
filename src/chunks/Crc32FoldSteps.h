// The 128-bit folding step and the end of a fold, shared by the folding
// paths (Crc32Fold.cpp, where the method is explained, and
// Crc32FoldWide.cpp). x86-64 only.
#ifndef VARNLEX_CHUNKS_CRC32FOLDSTEPS_H
#define VARNLEX_CHUNKS_CRC32FOLDSTEPS_H

#include "chunks/Crc32Paths.h"

#if VARNLEX_X86_64

#include <immintrin.h>

// block folded forward by the distance of constant (FoldBy), XORed into next.
VARNLEX_TARGET("pclmul")
inline __m128i FoldInto(__m128i block, __m128i constant, __m128i next) {
  const __m128i high = _mm_clmulepi64_si128(block, constant, 0x00);  // H times x^(D+31) mod P
  const __m128i low = _mm_clmulepi64_si128(block, constant, 0x11);   // L times x^(D-33) mod P
  return _mm_xor_si128(_mm_xor_si128(high, low), next);
}

inline __m128i LoadBlock(const std::uint8_t* bytes) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
}

// The end of every fold: the whole 16-byte blocks left folded into x by
// 128 bits (by128 = FoldBy(128)), then x and the fewer than 16 bytes after
// it through the table from register 0 (why that gives the CRC: Crc32Fold.cpp).
VARNLEX_TARGET("pclmul")
inline std::uint32_t FinishFold(__m128i x, __m128i by128, const std::uint8_t* bytes,
                                std::size_t count) {
  while (count >= 16) {
    x = FoldInto(x, by128, LoadBlock(bytes));
    bytes += 16;
    count -= 16;
  }
  alignas(16) std::uint8_t folded[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(folded), x);
  return Crc32Table(Crc32Table(0, folded, 16), bytes, count);
}

#endif

#endif
