// Writes Deflate bit streams by hand: fields go in from the lowest bit of
// each byte upwards, as the format reads them; Huffman codes are given
// most significant bit first (as code tables draw them) and reversed here.
#ifndef VARNLEX_TESTS_SUPPORT_BITWRITER_H
#define VARNLEX_TESTS_SUPPORT_BITWRITER_H

#include <cstdint>
#include <vector>

class BitWriter {
public:
  // A field of `count` bits, least significant bit first.
  void PutBits(std::uint32_t value, unsigned count) {
    for (unsigned i = 0; i < count; ++i) PutBit((value >> i) & 1u);
  }
  // A prefix code of `count` bits, most significant bit first.
  void PutCode(std::uint32_t code, unsigned count) {
    for (unsigned i = count; i-- > 0;) PutBit((code >> i) & 1u);
  }
  // Fills the current byte with zeros.
  void AlignToByte() {
    while (bitCount_ % 8 != 0) PutBit(0);
  }
  void PutByte(std::uint8_t byte) { PutBits(byte, 8); }
  std::size_t BitCount() const { return bitCount_; }
  // The stream so far, the last byte filled with zero bits.
  const std::vector<std::uint8_t>& Bytes() const { return bytes_; }

private:
  void PutBit(std::uint32_t bit) {
    if (bitCount_ % 8 == 0) bytes_.push_back(0);
    bytes_.back() = static_cast<std::uint8_t>(bytes_.back() | bit << (bitCount_ % 8));
    ++bitCount_;
  }
  std::vector<std::uint8_t> bytes_;
  std::size_t bitCount_ = 0;
};

#endif
