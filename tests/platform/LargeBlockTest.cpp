// Large blocks: every byte of the size asked for can be written and read
// back, with no large pages, with part of the block on large pages and
// with all of it asked for, for sizes that are and are not multiples of a
// page (the block is mapped and released by its size), and for blocks of
// parts side by side.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

#include "platform/Platform.h"

namespace {

TEST(LargeBlock, EveryByteOfTheSizeHoldsWhatWasWritten) {
  constexpr std::size_t MiB = std::size_t{1} << 20;
  for (const std::size_t size : {std::size_t{1}, std::size_t{4095}, std::size_t{65537}, 3 * MiB,
                                 (6 * MiB) + 100, (4 * MiB) - 3}) {
    for (const std::size_t large : {std::size_t{0}, MiB, 3 * MiB + 1, 4 * MiB, size, SIZE_MAX}) {
      std::uint8_t* block = Platform::AllocateLargeBlock(size, large);
      ASSERT_NE(block, nullptr) << size << ", large pages for " << large;
      for (std::size_t k = 0; k < size; ++k) block[k] = static_cast<std::uint8_t>(k * 7 + 3);
      std::size_t wrong = 0;
      for (std::size_t k = 0; k < size; ++k) wrong += block[k] != static_cast<std::uint8_t>(k * 7 + 3);
      EXPECT_EQ(wrong, 0u) << size << ", large pages for " << large;
      Platform::ReleaseLargeBlock(block, size);
    }
  }
  // Parts side by side, each with its own large pages: every byte of every
  // part is its own, whatever the parts' size against a large page.
  for (const std::size_t part : {std::size_t{4096}, 3 * MiB, 6 * MiB, 2 * MiB + 4096}) {
    for (const std::size_t large : {std::size_t{0}, MiB, 4 * MiB, part}) {
      constexpr std::size_t parts = 5;
      const std::size_t size = part * parts;
      std::uint8_t* block = Platform::AllocateLargeBlock(size, large, parts);
      ASSERT_NE(block, nullptr) << part << " x 5, large pages for " << large;
      for (std::size_t k = 0; k < size; ++k) block[k] = static_cast<std::uint8_t>(k / part * 31 + k * 7);
      std::size_t wrong = 0;
      for (std::size_t k = 0; k < size; ++k)
        wrong += block[k] != static_cast<std::uint8_t>(k / part * 31 + k * 7);
      EXPECT_EQ(wrong, 0u) << part << " x 5, large pages for " << large;
      Platform::ReleaseLargeBlock(block, size);
    }
  }
  // Releasing nothing does nothing.
  Platform::ReleaseLargeBlock(nullptr, 1 << 20);
}

#ifdef __linux__
// The process's mapped size (VmSize) in KiB, or -1.
long MappedKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmSize:", 0) == 0) return std::stol(line.substr(7));
  return -1;
}

// A block on large pages is mapped longer and trimmed to its alignment:
// what is released by its size must be all that stayed mapped.
TEST(LargeBlock, ReleasingGivesBackAllThatWasMapped) {
  const long before = MappedKiB();
  ASSERT_GT(before, 0);
  for (int round = 0; round < 64; ++round) {
    const std::size_t size = (std::size_t{6} << 20) + 100 + static_cast<std::size_t>(round) * 4096;
    std::uint8_t* block = Platform::AllocateLargeBlock(size, std::size_t{4} << 20);
    ASSERT_NE(block, nullptr);
    block[0] = 1;
    block[size - 1] = 2;
    Platform::ReleaseLargeBlock(block, size);
  }
  // The same for a block of parts.
  for (int round = 0; round < 16; ++round) {
    const std::size_t size = (std::size_t{24} << 20) + static_cast<std::size_t>(round) * 4 * 4096;
    std::uint8_t* block = Platform::AllocateLargeBlock(size, std::size_t{4} << 20, 4);
    ASSERT_NE(block, nullptr);
    block[0] = 1;
    block[size - 1] = 2;
    Platform::ReleaseLargeBlock(block, size);
  }
  // 80 trimmed ends left behind would be 160 MiB.
  EXPECT_LT(MappedKiB() - before, 8 << 10);
}
#endif

}  // namespace
