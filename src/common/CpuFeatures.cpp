// Feature detection by cpuid leaves 1 and 7 and xgetbv, not through the
// compiler's run-time helpers, which ask for every feature they know at
// process start.
#include "common/CpuFeatures.h"

#include <atomic>

#if VARNLEX_X86_64
#if defined(_MSC_VER) && !defined(__clang__)
#include <intrin.h>
#else
#include <cpuid.h>
#endif
#endif

namespace {

#if VARNLEX_X86_64

struct CpuidResult {
  unsigned Eax, Ebx, Ecx, Edx;
};

CpuidResult Cpuid(unsigned leaf) {
#if defined(_MSC_VER) && !defined(__clang__)
  int r[4];
  __cpuidex(r, static_cast<int>(leaf), 0);
  return {static_cast<unsigned>(r[0]), static_cast<unsigned>(r[1]), static_cast<unsigned>(r[2]),
          static_cast<unsigned>(r[3])};
#else
  CpuidResult r{};
  __cpuid_count(leaf, 0, r.Eax, r.Ebx, r.Ecx, r.Edx);
  return r;
#endif
}

// XCR0, the register state the system saves on a task switch. Only valid
// to execute when cpuid reports OSXSAVE.
unsigned long long ReadXcr0() {
#if defined(_MSC_VER) && !defined(__clang__)
  return _xgetbv(0);
#else
  unsigned eax = 0;
  unsigned edx = 0;
  __asm__ volatile("xgetbv" : "=a"(eax), "=d"(edx) : "c"(0));
  return static_cast<unsigned long long>(edx) << 32 | eax;
#endif
}

unsigned AskProcessor() {
  unsigned features = 0;
  // Leaf 1 exists on every x86-64 processor.
  const CpuidResult leaf1 = Cpuid(1);
  if (leaf1.Ecx & (1u << 1)) features |= CpuFeature::Pclmul;
  if (leaf1.Ecx & (1u << 9)) features |= CpuFeature::Ssse3;
  // AVX2 and VPCLMULQDQ need the processor's AVX (leaf 1), the system's
  // saving of the SSE and AVX state (XCR0 bits 1 and 2, readable once
  // OSXSAVE is set) and their own bits in leaf 7. Leaf 7 is not checked
  // against the highest leaf: XSAVE (leaf 1, implied by OSXSAVE) is
  // described by leaf 13, so a processor with OSXSAVE has every leaf up
  // to 13.
  const bool osxsave = (leaf1.Ecx & (1u << 27)) != 0;
  const bool avx = (leaf1.Ecx & (1u << 28)) != 0;
  if (osxsave && avx && (ReadXcr0() & 0x6) == 0x6) {
    const CpuidResult leaf7 = Cpuid(7);
    if (leaf7.Ebx & (1u << 5)) features |= CpuFeature::Avx2;
    if (leaf7.Ecx & (1u << 10)) features |= CpuFeature::Vpclmul;
  }
  return features;
}

#else

unsigned AskProcessor() { return 0; }

#endif

// The answer with Known set; 0 until the first call. Concurrent first calls
// only ask twice and store the same answer.
constexpr unsigned Known = 1u << 31;
std::atomic<unsigned> KeptFeatures{0};

}  // namespace

unsigned CpuFeatures() {
  unsigned kept = KeptFeatures.load(std::memory_order_relaxed);
  if ((kept & Known) == 0) {
    kept = AskProcessor() | Known;
    KeptFeatures.store(kept, std::memory_order_relaxed);
  }
  return kept & ~Known;
}
