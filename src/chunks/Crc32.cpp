// The register API and the one place that chooses how CrcUpdate runs.
#include "chunks/Crc32.h"

#include <atomic>

#include "chunks/Crc32Paths.h"

namespace {

// Carries a CRC in a register the caller owns, from CrcInit through any number of CrcUpdate calls
// to CrcFinal. ChosenPath is shared by all registers; since every path yields the same register
// value, it may change between two updates of one CRC.
std::atomic<Crc32Path> ChosenPath{Crc32Path::Automatic};

#if VARNLEX_X86_64
// Pclmul is required too, because Crc32FoldWide ends in 128-bit folds and hands short buffers to
// Crc32Fold.
constexpr unsigned FoldWideNeeds = CpuFeature::Pclmul | CpuFeature::Avx2 | CpuFeature::Vpclmul;

Crc32Path Choose() {
  const unsigned features = CpuFeatures();
  Crc32Path path = Crc32Path::Table;
  if ((features & FoldWideNeeds) == FoldWideNeeds) path = Crc32Path::FoldWide;
  else if (features & CpuFeature::Pclmul) path = Crc32Path::Fold;
  ChosenPath.store(path, std::memory_order_relaxed);
  return path;
}
#endif

}  // namespace

bool Crc32PathAvailable(Crc32Path path) {
  switch (path) {
    case Crc32Path::Automatic:
    case Crc32Path::Table:
      return true;
    case Crc32Path::Fold:
#if VARNLEX_X86_64
      return (CpuFeatures() & CpuFeature::Pclmul) != 0;
#else
      return false;
#endif
    case Crc32Path::FoldWide:
#if VARNLEX_X86_64
      return (CpuFeatures() & FoldWideNeeds) == FoldWideNeeds;
#else
      return false;
#endif
  }
  return false;
}

Crc32Path CurrentCrc32Path() { return ChosenPath.load(std::memory_order_relaxed); }

bool ForceCrc32Path(Crc32Path path) {
  // Tested before the store, since CrcUpdate runs a stored path without asking the processor
  // again.
  if (!Crc32PathAvailable(path)) return false;
  ChosenPath.store(path, std::memory_order_relaxed);
  return true;
}

void CrcInit(std::uint32_t& crcRegister) { crcRegister = 0xFFFFFFFFu; }

void CrcUpdate(std::uint32_t& crcRegister, const std::uint8_t* bytes, std::size_t count) {
#if VARNLEX_X86_64
  if (count >= Crc32FoldMinimum) {
    Crc32Path path = ChosenPath.load(std::memory_order_relaxed);
    // Shorter buffers leave the path Automatic and fall through to the table; once Fold or
    // FoldWide is stored, buffers from Crc32FoldMinimum bytes up use it.
    if (path == Crc32Path::Automatic && count >= CpuDetectMinimum) path = Choose();
    if (path == Crc32Path::FoldWide) {
      crcRegister = Crc32FoldWide(crcRegister, bytes, count);
      return;
    }
    if (path == Crc32Path::Fold) {
      crcRegister = Crc32Fold(crcRegister, bytes, count);
      return;
    }
  }
#endif
  crcRegister = Crc32Table(crcRegister, bytes, count);
}

// The caller's register stays unchanged; with no bytes fed, 0xFFFFFFFF gives 0.
std::uint32_t CrcFinal(std::uint32_t crcRegister) { return ~crcRegister; }
