// Every Adler-32 path against zlib's adler32 and the scalar loop: every
// length 0..4096 at every start alignment, large buffers (also all 0xFF
// bytes from the largest sums, the case the run length is bounded for),
// and the running value fed in random pieces through the chosen path. Then
// the lazy choice itself.
#include <gtest/gtest.h>
#include <zlib.h>

#include <vector>

#include "imagedata/Adler32.h"
#include "imagedata/Adler32Paths.h"
#include "support/ChecksumTesting.h"

namespace {

// Runs each Adler-32 implementation that the build and the CPU offer over the same bytes and
// compares the results with zlib as the reference. Two tests call the implementations directly
// through a table of function pointers. The other two go through Adler32Init, Adler32Update and
// Adler32Final, where the path in force is shared state, so they hold a guard that puts the
// earlier path back.
struct AdlerWay {
  const char* Name;
  Adler32Path Path;
  std::uint32_t (*Run)(std::uint32_t, const std::uint8_t*, std::size_t);
};

std::vector<AdlerWay> AvailableWays() {
  std::vector<AdlerWay> ways{{"scalar", Adler32Path::Scalar, Adler32Scalar}};
#if VARNLEX_X86_64
  // SSE2 belongs to the x86-64 baseline and needs no check; the later two are asked for at run
  // time, since running them on a CPU without those instructions would fault.
  ways.push_back({"sse2", Adler32Path::Sse2, Adler32Sse2});
  if (Adler32PathAvailable(Adler32Path::Ssse3))
    ways.push_back({"ssse3", Adler32Path::Ssse3, Adler32Ssse3});
  if (Adler32PathAvailable(Adler32Path::Avx2))
    ways.push_back({"avx2", Adler32Path::Avx2, Adler32Avx2});
#endif
  return ways;
}

// adler32_z takes a size_t length, so the count is not narrowed as it would be with adler32.
std::uint32_t ZlibAdler(std::uint32_t start, const std::uint8_t* bytes, std::size_t count) {
  return static_cast<std::uint32_t>(adler32_z(start, bytes, count));
}

// Reads the path when constructed, so it must be declared before the first ForceAdler32Path; the
// destructor also runs when a failed ASSERT leaves the test early.
class RestoreAdlerPath {
public:
  ~RestoreAdlerPath() { ForceAdler32Path(saved_); }

private:
  Adler32Path saved_ = CurrentAdler32Path();
};

TEST(Adler32Paths, EveryLengthAtEveryAlignmentMatchesZlib) {
  // The largest offset, 63, plus the largest length, 4096, still ends inside these 4160 bytes.
  const AlignedBytes buffer(64 + 4096, 1);
  for (const AdlerWay& way : AvailableWays()) {
    int failures = 0;
    // Five mismatches end both loops for this path, which keeps a broken one from flooding the
    // log.
    for (std::size_t offset = 0; offset < 64 && failures < 5; ++offset)
      for (std::size_t length = 0; length <= 4096 && failures < 5; ++length) {
        const std::uint8_t* bytes = buffer.Data() + offset;
        if (way.Run(1, bytes, length) != ZlibAdler(1, bytes, length)) {
          ADD_FAILURE() << way.Name << " path, offset " << offset << ", length " << length;
          ++failures;
        }
      }
  }
}

TEST(Adler32Paths, LargeBuffersMatchZlib) {
  // The odd 13 bytes leave a tail after the last full 16- or 32-byte block.
  const std::size_t size = 6 * 1024 * 1024 + 13;
  struct Case {
    const char* Label;
    int Fill;  // -1: random
    std::uint32_t Start;
  };
  // 0xFFF0 is 65520, one below the modulus 65521, so both halves start at their largest reduced
  // value.
  for (const Case& c : {Case{"random", -1, 1}, Case{"0xFF from the largest sums", 0xFF, 0xFFF0FFF0u},
                        Case{"0xFF from 1", 0xFF, 1}}) {
    const AlignedBytes buffer(size, 2, c.Fill);
    const std::uint32_t want = ZlibAdler(c.Start, buffer.Data() + 3, size);
    for (const AdlerWay& way : AvailableWays())
      EXPECT_EQ(way.Run(c.Start, buffer.Data() + 3, size), want) << way.Name << ", " << c.Label;
  }
}

TEST(Adler32Paths, PiecesThroughTheRunningValueMatchOneUpdate) {
  RestoreAdlerPath restore;
  const std::size_t size = 1 << 20;
  const AlignedBytes buffer(size, 3);
  for (const AdlerWay& way : AvailableWays()) {
    ASSERT_TRUE(ForceAdler32Path(way.Path));
    for (std::uint32_t seed = 0; seed < 4; ++seed) {
      std::uint32_t adler;
      Adler32Init(adler);
      std::size_t at = 0;
      for (std::size_t piece : RandomPieces(size, seed)) {
        Adler32Update(adler, buffer.Data() + at, piece);
        at += piece;
      }
      EXPECT_EQ(Adler32Final(adler), ZlibAdler(1, buffer.Data(), size))
          << way.Name << " path, seed " << seed;
    }
  }
}

TEST(Adler32Paths, ChoiceIsMadeAtTheFirstLargeBuffer) {
  RestoreAdlerPath restore;
  const AlignedBytes buffer(2 * CpuDetectMinimum, 4);
  // Clears any choice made earlier in the process.
  ASSERT_TRUE(ForceAdler32Path(Adler32Path::Automatic));
  std::uint32_t adler;
  Adler32Init(adler);
  Adler32Update(adler, buffer.Data(), CpuDetectMinimum - 1);
  EXPECT_EQ(CurrentAdler32Path(), Adler32Path::Automatic);
  // Brings the total to twice CpuDetectMinimum, with the running value carried across the moment
  // of choice.
  Adler32Update(adler, buffer.Data() + CpuDetectMinimum - 1, CpuDetectMinimum + 1);
  Adler32Path best = Adler32Path::Automatic;  // only the scalar loop: nothing to choose
#if VARNLEX_X86_64
  best = Adler32PathAvailable(Adler32Path::Avx2)    ? Adler32Path::Avx2
         : Adler32PathAvailable(Adler32Path::Ssse3) ? Adler32Path::Ssse3
                                                    : Adler32Path::Sse2;
#endif
  EXPECT_EQ(CurrentAdler32Path(), best);
  EXPECT_EQ(Adler32Final(adler), ZlibAdler(1, buffer.Data(), 2 * CpuDetectMinimum));
}

}  // namespace
