// Every CRC-32 path against zlib's crc32 and the table path: every length
// 0..4096 at every start alignment, one large buffer, and the running
// register fed in random pieces through the chosen path. Then the lazy
// choice itself.
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "chunks/Crc32.h"
#include "chunks/Crc32Paths.h"
#include "support/ChecksumTesting.h"

namespace {

struct CrcWay {
  const char* Name;
  Crc32Path Path;
  std::uint32_t (*Run)(std::uint32_t, const std::uint8_t*, std::size_t);
};

std::vector<CrcWay> AvailableWays() {
  std::vector<CrcWay> ways{{"table", Crc32Path::Table, Crc32Table}};
#if VARNLEX_X86_64
  if (Crc32PathAvailable(Crc32Path::Fold)) ways.push_back({"fold", Crc32Path::Fold, Crc32Fold});
  if (Crc32PathAvailable(Crc32Path::FoldWide))
    ways.push_back({"foldwide", Crc32Path::FoldWide, Crc32FoldWide});
#endif
  return ways;
}

std::uint32_t ZlibCrc(std::uint32_t start, const std::uint8_t* bytes, std::size_t count) {
  return static_cast<std::uint32_t>(crc32_z(start, bytes, count));
}

// Puts back the path chosen before the test (the suite may run forced).
class RestoreCrcPath {
public:
  ~RestoreCrcPath() { ForceCrc32Path(saved_); }

private:
  Crc32Path saved_ = CurrentCrc32Path();
};

TEST(Crc32Paths, EveryLengthAtEveryAlignmentMatchesZlib) {
  const AlignedBytes buffer(64 + 4096, 1);
  for (const CrcWay& way : AvailableWays()) {
    int failures = 0;
    for (std::size_t offset = 0; offset < 64 && failures < 5; ++offset)
      for (std::size_t length = 0; length <= 4096 && failures < 5; ++length) {
        const std::uint8_t* bytes = buffer.Data() + offset;
        const std::uint32_t want = ZlibCrc(0, bytes, length);
        const std::uint32_t got = ~way.Run(0xFFFFFFFFu, bytes, length);
        if (got != want) {
          ADD_FAILURE() << way.Name << " path, offset " << offset << ", length " << length;
          ++failures;
        }
      }
  }
}

TEST(Crc32Paths, LargeBufferMatchesZlib) {
  const std::size_t size = 6 * 1024 * 1024 + 13;
  const AlignedBytes buffer(size, 2);
  const std::uint32_t want = ZlibCrc(0, buffer.Data() + 1, size);
  for (const CrcWay& way : AvailableWays())
    EXPECT_EQ(~way.Run(0xFFFFFFFFu, buffer.Data() + 1, size), want) << way.Name;
}

// Through CrcUpdate with each path forced: any split of the data gives the
// register of one update, from any starting register.
TEST(Crc32Paths, PiecesThroughTheRegisterMatchOneUpdate) {
  RestoreCrcPath restore;
  const std::size_t size = 1 << 20;
  const AlignedBytes buffer(size, 3);
  for (const CrcWay& way : AvailableWays()) {
    ASSERT_TRUE(ForceCrc32Path(way.Path));
    for (std::uint32_t seed = 0; seed < 4; ++seed) {
      const std::uint32_t start = seed * 0x9E3779B9u;
      std::uint32_t crcRegister = ~start;
      std::size_t at = 0;
      for (std::size_t piece : RandomPieces(size, seed)) {
        CrcUpdate(crcRegister, buffer.Data() + at, piece);
        at += piece;
      }
      EXPECT_EQ(CrcFinal(crcRegister), ZlibCrc(start, buffer.Data(), size))
          << way.Name << " path, seed " << seed;
    }
  }
}

// The choice waits for a large buffer, then takes the fastest path the
// processor has; the register is right either way.
TEST(Crc32Paths, ChoiceIsMadeAtTheFirstLargeBuffer) {
  RestoreCrcPath restore;
  const AlignedBytes buffer(2 * CpuDetectMinimum, 4);
  ASSERT_TRUE(ForceCrc32Path(Crc32Path::Automatic));
  std::uint32_t crcRegister;
  CrcInit(crcRegister);
  CrcUpdate(crcRegister, buffer.Data(), CpuDetectMinimum - 1);
  EXPECT_EQ(CurrentCrc32Path(), Crc32Path::Automatic);
  CrcUpdate(crcRegister, buffer.Data() + CpuDetectMinimum - 1, CpuDetectMinimum + 1);
#if VARNLEX_X86_64
  EXPECT_EQ(CurrentCrc32Path(), Crc32PathAvailable(Crc32Path::FoldWide) ? Crc32Path::FoldWide
                                : Crc32PathAvailable(Crc32Path::Fold)     ? Crc32Path::Fold
                                                                          : Crc32Path::Table);
#else
  EXPECT_EQ(CurrentCrc32Path(), Crc32Path::Automatic);  // only the table: nothing to choose
#endif
  EXPECT_EQ(CrcFinal(crcRegister), ZlibCrc(0, buffer.Data(), 2 * CpuDetectMinimum));
}

}  // namespace
