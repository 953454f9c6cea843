// The ways Adler32Update can run and the one choice among them. Each way
// gives the value of the byte-at-a-time definition; the choice only
// changes the speed.
#ifndef VARNLEX_IMAGEDATA_ADLER32PATHS_H
#define VARNLEX_IMAGEDATA_ADLER32PATHS_H

#include <cstddef>
#include <cstdint>

#include "common/CpuFeatures.h"

inline constexpr std::uint32_t AdlerModulus = 65521;  // largest prime below 2^16

// Every path keeps both sums in 32 bits for a run of at most AdlerMaxRun
// bytes and reduces them modulo AdlerModulus once per run. Entering a run
// with s1, s2 <= AdlerModulus - 1, n bytes of 255 leave
//   s2 + n s1 + 255 n (n + 1) / 2 <= (n + 1) (AdlerModulus - 1) + 255 n (n + 1) / 2,
// and 5552 is the longest run for which that stays below 2^32. The SIMD
// paths split this same total into non-negative parts (per-lane sums,
// weighted sums), each no larger than the total, so they cannot overflow
// either.
inline constexpr std::size_t AdlerMaxRun = 5552;
static_assert(255ull * AdlerMaxRun * (AdlerMaxRun + 1) / 2 +
                  (AdlerMaxRun + 1) * (AdlerModulus - 1) <= 0xFFFFFFFFull);
static_assert(255ull * (AdlerMaxRun + 1) * (AdlerMaxRun + 2) / 2 +
                  (AdlerMaxRun + 2) * (AdlerModulus - 1) > 0xFFFFFFFFull);

// The end of a SIMD path's run of `run` bytes in blocks of `block` bytes,
// entered with s1 and s2: s2 gains s1 once per byte, `block` times the
// sum of the blocks' prefix sums and the weighted sum; s1 gains the byte
// sum. Then both are reduced, as AdlerMaxRun requires once per run.
inline void AdlerEndRun(std::uint32_t& s1, std::uint32_t& s2, std::size_t run, std::size_t block,
                        std::uint32_t byteSum, std::uint32_t prefixSum, std::uint32_t weightedSum) {
  s2 += static_cast<std::uint32_t>(run) * s1 + static_cast<std::uint32_t>(block) * prefixSum +
        weightedSum;
  s1 += byteSum;
  s1 %= AdlerModulus;
  s2 %= AdlerModulus;
}

// Portable: a byte at a time, eight per loop turn (Adler32.cpp).
std::uint32_t Adler32Scalar(std::uint32_t adler, const std::uint8_t* bytes, std::size_t count);

#if VARNLEX_X86_64
// SSE2, part of every x86-64 processor (Adler32Sse2.cpp).
std::uint32_t Adler32Sse2(std::uint32_t adler, const std::uint8_t* bytes, std::size_t count);
// SSSE3 (Adler32Ssse3.cpp) and AVX2 (Adler32Avx2.cpp), where the processor has them.
std::uint32_t Adler32Ssse3(std::uint32_t adler, const std::uint8_t* bytes, std::size_t count);
std::uint32_t Adler32Avx2(std::uint32_t adler, const std::uint8_t* bytes, std::size_t count);
#endif

#if defined(__wasm_simd128__)
// WebAssembly's 128-bit vectors, where the build has them (Adler32WasmSimd.cpp).
std::uint32_t Adler32WasmSimd(std::uint32_t adler, const std::uint8_t* bytes, std::size_t count);
#endif

enum class Adler32Path {
  Automatic,  // not chosen yet: the baseline way until a large buffer arrives
  Scalar,
  Sse2,
  Ssse3,
  Avx2,
};

// Whether this processor can run the path.
bool Adler32PathAvailable(Adler32Path path);
// The path chosen so far (Automatic before the first large buffer).
Adler32Path CurrentAdler32Path();
// Test hook: makes Adler32Update use the path from now on (Automatic:
// choose again lazily). False, and nothing changed, when unavailable.
bool ForceAdler32Path(Adler32Path path);

#endif
