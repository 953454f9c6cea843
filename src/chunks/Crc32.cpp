// CRC-32 over blocks, eight bytes a step ("slicing by 8"): table k gives the
// CRC contribution of a byte followed by k zero bytes, so eight lookups
// replace eight dependent table steps with the same result.
#include "chunks/Crc32.h"

#include <array>
#include <bit>
#include <cstring>

namespace {

constexpr std::uint32_t CrcPolynomial = 0xEDB88320u;  // reflected

constexpr std::array<std::array<std::uint32_t, 256>, 8> MakeCrcTables() {
  std::array<std::array<std::uint32_t, 256>, 8> tables{};
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? CrcPolynomial ^ (c >> 1) : c >> 1;
    tables[0][n] = c;
  }
  for (std::size_t t = 1; t < 8; ++t)
    for (std::size_t n = 0; n < 256; ++n)
      tables[t][n] = (tables[t - 1][n] >> 8) ^ tables[0][tables[t - 1][n] & 255];
  return tables;
}

constexpr auto CrcTables = MakeCrcTables();
static_assert(CrcTables[0][1] == 0x77073096u, "standard CRC-32 table");

}  // namespace

void CrcInit(std::uint32_t& crcRegister) { crcRegister = 0xFFFFFFFFu; }

void CrcUpdate(std::uint32_t& crcRegister, const std::uint8_t* bytes, std::size_t count) {
  std::uint32_t c = crcRegister;
  // The 8-byte steps assume a little-endian machine.
  static_assert(std::endian::native == std::endian::little);
  while (count >= 8) {
    std::uint32_t low;
    std::uint32_t high;
    std::memcpy(&low, bytes, 4);
    std::memcpy(&high, bytes + 4, 4);
    low ^= c;
    c = CrcTables[7][low & 255] ^ CrcTables[6][(low >> 8) & 255] ^
        CrcTables[5][(low >> 16) & 255] ^ CrcTables[4][low >> 24] ^
        CrcTables[3][high & 255] ^ CrcTables[2][(high >> 8) & 255] ^
        CrcTables[1][(high >> 16) & 255] ^ CrcTables[0][high >> 24];
    bytes += 8;
    count -= 8;
  }
  while (count-- > 0) c = (c >> 8) ^ CrcTables[0][(c ^ *bytes++) & 255];
  crcRegister = c;
}

std::uint32_t CrcFinal(std::uint32_t crcRegister) { return ~crcRegister; }
