// Builds PNG files for tests: chunks of any type and declared length, with a
// correct CRC (zlib's crc32, independent of the checker's own) or a broken
// one, image data compressed by zlib and split anywhere, and any bytes
// appended.
#ifndef VARNLEX_TESTS_SUPPORT_PNGBUILDER_H
#define VARNLEX_TESTS_SUPPORT_PNGBUILDER_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

Bytes Be32(std::uint32_t value);
Bytes Be16(std::uint16_t value);
Bytes operator+(Bytes left, const Bytes& right);
Bytes AsBytes(std::string_view text);

// zlib's compress2 with a level and a strategy (Z_DEFAULT_STRATEGY = 0).
Bytes ZlibCompress(const Bytes& raw, int level = 6, int strategy = 0);
// Raw Deflate data without the zlib framing.
Bytes DeflateRaw(const Bytes& raw, int level = 6, int strategy = 0);

// Scanlines of an image: every row gets filter byte filterType and
// rowBytes - 1 bytes of pattern data.
Bytes MakeScanlines(std::int64_t rowBytes, std::int64_t rows, std::uint8_t filterType = 0);

// Cut points every step bytes of a stream of size bytes, for Idats: the
// stream spread over chunks of step bytes.
std::vector<std::size_t> CutsEvery(std::size_t size, std::size_t step);

class PngBuilder {
public:
  PngBuilder();  // starts with the PNG signature
  // Replaces the signature written so far (for a broken one).
  PngBuilder& Signature(const Bytes& signature);
  // A chunk with its true length and a correct CRC.
  PngBuilder& Chunk(std::string_view type, const Bytes& data = {});
  // A chunk with a declared length other than its data size, and optionally
  // a stored CRC given outright.
  PngBuilder& ChunkRaw(std::string_view type, std::uint32_t declaredLength, const Bytes& data,
                       std::optional<std::uint32_t> storedCrc = std::nullopt);
  // A chunk whose stored CRC is off by one.
  PngBuilder& ChunkBadCrc(std::string_view type, const Bytes& data = {});
  PngBuilder& Ihdr(std::uint32_t width, std::uint32_t height, std::uint8_t bitDepth = 8,
                   std::uint8_t colorType = 2, std::uint8_t interlace = 0,
                   std::uint8_t compression = 0, std::uint8_t filter = 0);
  // The zlib stream cut into IDAT chunks at the given offsets (ascending).
  PngBuilder& Idats(const Bytes& stream, const std::vector<std::size_t>& cuts = {});
  PngBuilder& Iend();
  PngBuilder& Append(const Bytes& bytes);
  const Bytes& Data() const { return data_; }
  operator const Bytes&() const { return data_; }  // NOLINT

private:
  Bytes data_;
};

// The signature, then the IHDR and IDAT of the smallest good image: one
// 8-bit grey pixel, its scanline through zlib. What follows comes after
// the image data (IEND, or a chunk before it).
PngBuilder OneGreyPixel();

// The data of a tEXt chunk with nothing to warn of, exactly length bytes
// (at least 2): the keyword "t", its zero byte, then length - 2 bytes of
// fill. Tests that need a chunk to pass over use it.
Bytes TextData(std::size_t length, std::uint8_t fill = 'x');

// zlib's CRC-32 of a chunk's type and data.
std::uint32_t ChunkCrc(std::string_view type, const Bytes& data);

#endif
