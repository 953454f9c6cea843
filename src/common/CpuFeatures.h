// The processor features that the checksum paths can use, asked of the
// processor directly (cpuid, and xgetbv for the register state the system
// saves) and only once per process. On processors other than x86-64 no
// feature is ever reported and only the portable paths exist.
#ifndef VARNLEX_COMMON_CPUFEATURES_H
#define VARNLEX_COMMON_CPUFEATURES_H

#include <cstddef>

#if defined(__x86_64__) || defined(_M_X64)
#define VARNLEX_X86_64 1
#else
#define VARNLEX_X86_64 0
#endif

// A function compiled for more than the build's baseline instruction set,
// so one build serves every processor: GCC and Clang need the target named
// on each function that uses its intrinsics; MSVC allows them anywhere.
#if defined(__GNUC__) || defined(__clang__)
#define VARNLEX_TARGET(features) __attribute__((target(features)))
#else
#define VARNLEX_TARGET(features)
#endif

namespace CpuFeature {
inline constexpr unsigned Pclmul = 1u << 0;  // carry-less multiply (PCLMULQDQ)
inline constexpr unsigned Ssse3 = 1u << 1;
inline constexpr unsigned Avx2 = 1u << 2;    // and the system saves the 256-bit registers
inline constexpr unsigned Vpclmul = 1u << 3;  // VPCLMULQDQ, carry-less multiply on 256 bits (with AVX)
}  // namespace CpuFeature

// The CpuFeature bits of this processor. The first call asks the processor
// (two cpuid leaves and xgetbv: a few microseconds where a hypervisor traps
// cpuid), later calls return the kept answer.
unsigned CpuFeatures();

// The one-time question above is worth asking only for a buffer of at
// least this many bytes: a file whose chunks and decoded windows are all
// shorter never pays for it, and goes the baseline way.
inline constexpr std::size_t CpuDetectMinimum = 4096;

#endif
