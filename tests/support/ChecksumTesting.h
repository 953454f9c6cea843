// Shared by the CRC-32 and Adler-32 path tests: random bytes at a 64-byte
// aligned base (so a start offset is the start alignment), and random
// piece lengths for feeding a running register in parts.
#ifndef VARNLEX_TESTS_SUPPORT_CHECKSUMTESTING_H
#define VARNLEX_TESTS_SUPPORT_CHECKSUMTESTING_H

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

class AlignedBytes {
public:
  AlignedBytes(std::size_t size, std::uint32_t seed, int fill = -1) : storage_(size + 64) {
    std::mt19937 random(seed);
    for (auto& byte : storage_)
      byte = static_cast<std::uint8_t>(fill >= 0 ? fill : static_cast<int>(random() & 255));
    const auto address = reinterpret_cast<std::uintptr_t>(storage_.data());
    data_ = storage_.data() + (64 - address % 64) % 64;
  }
  const std::uint8_t* Data() const { return data_; }

private:
  std::vector<std::uint8_t> storage_;
  std::uint8_t* data_;
};

// Lengths adding up to total: mostly short (down to 0), some around the
// vector and detection sizes, some long, so pieces start at every offset.
inline std::vector<std::size_t> RandomPieces(std::size_t total, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<std::size_t> pieces;
  while (total > 0) {
    const unsigned pick = random() % 8;
    std::size_t length = pick < 3   ? random() % 40
                         : pick < 6 ? random() % 300
                         : pick < 7 ? 4000 + random() % 300
                                    : random() % 40000;
    if (length > total) length = total;
    pieces.push_back(length);
    total -= length;
  }
  return pieces;
}

#endif
