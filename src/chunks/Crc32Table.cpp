// CRC-32 sixteen bytes a step ("slicing by 16"). Table k gives the CRC
// contribution of a byte followed by k zero bytes, so one step is sixteen
// independent lookups instead of sixteen dependent table steps, with the
// same result. Portable, and the path for short buffers everywhere.
#include <array>
#include <bit>
#include <cstring>

#include "chunks/Crc32Paths.h"

namespace {

constexpr int CrcSlices = 16;

constexpr std::array<std::array<std::uint32_t, 256>, CrcSlices> MakeCrcTables() {
  std::array<std::array<std::uint32_t, 256>, CrcSlices> tables{};
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? CrcPolynomial ^ (c >> 1) : c >> 1;
    tables[0][n] = c;
  }
  for (std::size_t t = 1; t < CrcSlices; ++t)
    for (std::size_t n = 0; n < 256; ++n)
      tables[t][n] = (tables[t - 1][n] >> 8) ^ tables[0][tables[t - 1][n] & 255];
  return tables;
}

constexpr auto CrcTables = MakeCrcTables();
static_assert(CrcTables[0][1] == 0x77073096u, "standard CRC-32 table");

std::uint32_t Load32(const std::uint8_t* bytes) {
  std::uint32_t word;
  std::memcpy(&word, bytes, 4);
  return word;
}

// The contribution of the four bytes in word, the first of them followed
// by top more bytes of the step.
inline std::uint32_t Slice4(std::uint32_t word, std::size_t top) {
  return CrcTables[top][word & 255] ^ CrcTables[top - 1][(word >> 8) & 255] ^
         CrcTables[top - 2][(word >> 16) & 255] ^ CrcTables[top - 3][word >> 24];
}

}  // namespace

std::uint32_t Crc32Table(std::uint32_t crcRegister, const std::uint8_t* bytes, std::size_t count) {
  std::uint32_t c = crcRegister;
  // The register lines up with the first four bytes of a step only on a
  // little-endian machine.
  static_assert(std::endian::native == std::endian::little);
  while (count >= 16) {
    c = Slice4(Load32(bytes) ^ c, 15) ^ Slice4(Load32(bytes + 4), 11) ^
        Slice4(Load32(bytes + 8), 7) ^ Slice4(Load32(bytes + 12), 3);
    bytes += 16;
    count -= 16;
  }
  while (count-- > 0) c = (c >> 8) ^ CrcTables[0][(c ^ *bytes++) & 255];
  return c;
}
