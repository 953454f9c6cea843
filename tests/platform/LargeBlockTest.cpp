// Large blocks: every byte of the size asked for can be written and read
// back, with and without large pages, for sizes that are and are not
// multiples of a page (the block is mapped and released by its size).
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>

#include "platform/Platform.h"

namespace {

TEST(LargeBlock, EveryByteOfTheSizeHoldsWhatWasWritten) {
  for (const std::size_t size : {std::size_t{1}, std::size_t{4095}, std::size_t{65537},
                                 std::size_t{(6 << 20) + 100}, std::size_t{(4 << 20) - 3}}) {
    for (const bool largePages : {false, true}) {
      std::uint8_t* block = Platform::AllocateLargeBlock(size, largePages);
      ASSERT_NE(block, nullptr) << size << (largePages ? ", large pages" : "");
      for (std::size_t k = 0; k < size; ++k) block[k] = static_cast<std::uint8_t>(k * 7 + 3);
      std::size_t wrong = 0;
      for (std::size_t k = 0; k < size; ++k) wrong += block[k] != static_cast<std::uint8_t>(k * 7 + 3);
      EXPECT_EQ(wrong, 0u) << size << (largePages ? ", large pages" : "");
      Platform::ReleaseLargeBlock(block, size);
    }
  }
  // Releasing nothing does nothing.
  Platform::ReleaseLargeBlock(nullptr, 1 << 20);
}

}  // namespace
