// The Adler-32 value, the portable byte-at-a-time loop, and the one place
// that chooses how Adler32Update runs.
#include "imagedata/Adler32.h"

#include <atomic>

#include "imagedata/Adler32Paths.h"

// Computes Adler-32 over data that may arrive in pieces, and picks the loop that does it.
// Adler32Init comes first, then Adler32Update for the pieces in order; the running value holds
// both sums, so where the data is split does not matter. Updates share ChosenPath, which on x86-64
// the first large buffer sets from the processor's features. The scalar loop reduces both sums
// once per run of at most AdlerMaxRun bytes, which keeps them within 32 bits.
std::uint32_t Adler32Scalar(std::uint32_t adler, const std::uint8_t* bytes, std::size_t count) {
  std::uint32_t s1 = adler & 0xFFFF;
  std::uint32_t s2 = adler >> 16;
  while (count > 0) {
    std::size_t run = count < AdlerMaxRun ? count : AdlerMaxRun;
    count -= run;
    while (run >= 8) {
      s1 += bytes[0]; s2 += s1;
      s1 += bytes[1]; s2 += s1;
      s1 += bytes[2]; s2 += s1;
      s1 += bytes[3]; s2 += s1;
      s1 += bytes[4]; s2 += s1;
      s1 += bytes[5]; s2 += s1;
      s1 += bytes[6]; s2 += s1;
      s1 += bytes[7]; s2 += s1;
      bytes += 8;
      run -= 8;
    }
    while (run-- > 0) {
      s1 += *bytes++;
      s2 += s1;
    }
    s1 %= AdlerModulus;
    s2 %= AdlerModulus;
  }
  // From the initial value 1, the single byte 0x61 makes both sums 98, giving 0x00620062.
  return s2 << 16 | s1;
}

namespace {

std::atomic<Adler32Path> ChosenPath{Adler32Path::Automatic};

#if VARNLEX_X86_64
Adler32Path Choose() {
  const unsigned features = CpuFeatures();
  Adler32Path path = Adler32Path::Sse2;
  if (features & CpuFeature::Avx2) path = Adler32Path::Avx2;
  else if (features & CpuFeature::Ssse3) path = Adler32Path::Ssse3;
  // Threads that race here find the same features and store the same path, and no other data
  // depends on the store, so relaxed order is enough.
  ChosenPath.store(path, std::memory_order_relaxed);
  return path;
}
#endif

}  // namespace

bool Adler32PathAvailable(Adler32Path path) {
  switch (path) {
    case Adler32Path::Automatic:
    case Adler32Path::Scalar:
      return true;
    case Adler32Path::Sse2:
      return VARNLEX_X86_64 != 0;
    case Adler32Path::Ssse3:
#if VARNLEX_X86_64
      return (CpuFeatures() & CpuFeature::Ssse3) != 0;
#else
      return false;
#endif
    case Adler32Path::Avx2:
#if VARNLEX_X86_64
      return (CpuFeatures() & CpuFeature::Avx2) != 0;
#else
      return false;
#endif
  }
  return false;
}

Adler32Path CurrentAdler32Path() { return ChosenPath.load(std::memory_order_relaxed); }

bool ForceAdler32Path(Adler32Path path) {
  // Storing an unavailable path would make Adler32Update run instructions the processor lacks.
  if (!Adler32PathAvailable(path)) return false;
  ChosenPath.store(path, std::memory_order_relaxed);
  return true;
}

// s1 starts at 1 and s2 at 0, so empty data gives 1.
void Adler32Init(std::uint32_t& adler) { adler = 1; }

void Adler32Update(std::uint32_t& adler, const std::uint8_t* bytes, std::size_t count) {
#if VARNLEX_X86_64
  Adler32Path path = ChosenPath.load(std::memory_order_relaxed);
  // A smaller buffer leaves the choice open and runs the SSE2 case below.
  if (path == Adler32Path::Automatic && count >= CpuDetectMinimum) path = Choose();
  switch (path) {
    case Adler32Path::Scalar:
      adler = Adler32Scalar(adler, bytes, count);
      return;
    case Adler32Path::Avx2:
      adler = Adler32Avx2(adler, bytes, count);
      return;
    case Adler32Path::Ssse3:
      adler = Adler32Ssse3(adler, bytes, count);
      return;
    case Adler32Path::Automatic:
    case Adler32Path::Sse2:
      adler = Adler32Sse2(adler, bytes, count);
      return;
  }
#elif defined(__wasm_simd128__)
  // The vectors are part of the build: nothing to ask, only the scalar
  // loop to force.
  if (ChosenPath.load(std::memory_order_relaxed) != Adler32Path::Scalar) {
    adler = Adler32WasmSimd(adler, bytes, count);
    return;
  }
#endif
  adler = Adler32Scalar(adler, bytes, count);
}

std::uint32_t Adler32Final(std::uint32_t adler) { return adler; }
