// CRC-32 by table lookups, portable, and the path for short buffers on
// every processor.
//
// Long buffers go "braided": the data are taken as 4-byte words dealt out
// in turn to BraidLanes lanes, each with a register of its own, so the
// lanes' dependency chains run side by side instead of one chain setting
// the speed. A lane's register after taking its word is what that word
// contributes to the CRC, carried through the other lanes' words up to the
// lane's next word, where it enters by XOR like the register of the plain
// loop. BraidShifted gives that carried contribution of byte b at place k
// of a word: b followed by 4 BraidLanes - 1 - k zero bytes. The last group
// of words then goes through in order, each lane's register XORed into its
// word, which joins the lanes into the one register.
#include <array>
#include <bit>
#include <cstring>

#include "chunks/Crc32Paths.h"

namespace {

constexpr std::size_t BraidLanes = 8;  // 6.8 GB/s here; 4 lanes: 6.3, 12: 7.1
constexpr std::size_t BraidGroup = 4 * BraidLanes;  // bytes of one word per lane

using CrcTable = std::array<std::uint32_t, 256>;

constexpr CrcTable MakeByteTable() {
  CrcTable table{};
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? CrcPolynomial ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}
constexpr CrcTable ByteTable = MakeByteTable();
static_assert(ByteTable[1] == 0x77073096u, "standard CRC-32 table");

// Table i of the result, entry b: byte b followed by First + i zero bytes.
template <std::size_t First, std::size_t Count>
constexpr std::array<CrcTable, Count> MakeShiftedTables() {
  std::array<CrcTable, Count> tables{};
  for (std::size_t n = 0; n < 256; ++n) {
    std::uint32_t c = ByteTable[n];
    for (std::size_t s = 0; s < First + Count; ++s) {
      if (s >= First) tables[s - First][n] = c;
      c = (c >> 8) ^ ByteTable[c & 255];
    }
  }
  return tables;
}
// A word's four places, in order (slicing by 4) ...
constexpr auto WordTables = MakeShiftedTables<0, 4>();
// ... and carried on through the other lanes' words of the group.
constexpr auto BraidShifted = MakeShiftedTables<BraidGroup - 4, 4>();

std::uint32_t Load32(const std::uint8_t* bytes) {
  std::uint32_t word;
  std::memcpy(&word, bytes, 4);
  return word;
}

// The register after a word with the register already XORed in.
inline std::uint32_t WordStep(std::uint32_t word) {
  return (WordTables[3][word & 255] ^ WordTables[2][(word >> 8) & 255]) ^
         (WordTables[1][(word >> 16) & 255] ^ WordTables[0][word >> 24]);
}
// A lane's word carried to the lane's next word.
inline std::uint32_t BraidStep(std::uint32_t word) {
  return (BraidShifted[3][word & 255] ^ BraidShifted[2][(word >> 8) & 255]) ^
         (BraidShifted[1][(word >> 16) & 255] ^ BraidShifted[0][word >> 24]);
}

}  // namespace

std::uint32_t Crc32Table(std::uint32_t crcRegister, const std::uint8_t* bytes, std::size_t count) {
  std::uint32_t c = crcRegister;
  // The register lines up with a 4-byte word only on a little-endian machine.
  static_assert(std::endian::native == std::endian::little);
  if (count >= 2 * BraidGroup) {
    std::array<std::uint32_t, BraidLanes> lanes{};
    lanes[0] = c;
    // Every group but the last one braided.
    std::size_t groups = count / BraidGroup - 1;
    count -= groups * BraidGroup;
    for (; groups > 0; --groups, bytes += BraidGroup)
      for (std::size_t lane = 0; lane < BraidLanes; ++lane)
        lanes[lane] = BraidStep(lanes[lane] ^ Load32(bytes + 4 * lane));
    c = 0;
    for (std::size_t lane = 0; lane < BraidLanes; ++lane)
      c = WordStep(c ^ lanes[lane] ^ Load32(bytes + 4 * lane));
    bytes += BraidGroup;
    count -= BraidGroup;
  }
  for (; count >= 4; count -= 4, bytes += 4) c = WordStep(c ^ Load32(bytes));
  while (count-- > 0) c = (c >> 8) ^ ByteTable[(c ^ *bytes++) & 255];
  return c;
}
