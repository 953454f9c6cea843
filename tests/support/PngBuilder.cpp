/*
 * Assembles PNG files in memory by appending to data_. The chunk methods all end in ChunkRaw,
 * which lays out length, type, data and CRC, and they return the builder so that calls can be
 * chained. Neither chunk order nor field values are checked, which lets tests write malformed
 * files on purpose.
 */
#include "support/PngBuilder.h"

#include <zlib.h>

#include <stdexcept>

Bytes Be32(std::uint32_t value) {
  return {static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
          static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
}

Bytes Be16(std::uint16_t value) {
  return {static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
}

// The left operand is a copy, so the caller's bytes stay unchanged and a chain of + extends one
// temporary.
Bytes operator+(Bytes left, const Bytes& right) {
  left.insert(left.end(), right.begin(), right.end());
  return left;
}

Bytes AsBytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

namespace {

Bytes Compress(const Bytes& raw, int level, int strategy, int windowBits) {
  z_stream stream{};
  if (deflateInit2(&stream, level, Z_DEFLATED, windowBits, 8, strategy) != Z_OK)
    throw std::runtime_error("deflateInit2");
  // The buffer holds the worst case, so a single deflate call with Z_FINISH must reach the
  // stream's end; any other result is an error. The surplus is cut off afterwards by total_out.
  Bytes out(deflateBound(&stream, static_cast<uLong>(raw.size())) + 64);
  stream.next_in = const_cast<Bytef*>(raw.data());
  stream.avail_in = static_cast<uInt>(raw.size());
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  if (deflate(&stream, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

}  // namespace

Bytes ZlibCompress(const Bytes& raw, int level, int strategy) {
  return Compress(raw, level, strategy, 15);
}

Bytes DeflateRaw(const Bytes& raw, int level, int strategy) {
  // Negative window bits tell zlib to leave out its header and Adler-32 trailer; the window is
  // still 32 KiB.
  return Compress(raw, level, strategy, -15);
}

// rowBytes counts the filter byte, so the pattern starts at i = 1. With rowBytes 4 and filter 0,
// row 1 is 0, 20, 33, 46.
Bytes MakeScanlines(std::int64_t rowBytes, std::int64_t rows, std::uint8_t filterType) {
  Bytes out;
  out.reserve(static_cast<std::size_t>(rowBytes * rows));
  for (std::int64_t row = 0; row < rows; ++row) {
    out.push_back(filterType);
    for (std::int64_t i = 1; i < rowBytes; ++i)
      out.push_back(static_cast<std::uint8_t>((row * 7 + i * 13) & 0xFF));
  }
  return out;
}

std::uint32_t ChunkCrc(std::string_view type, const Bytes& data) {
  uLong crc = crc32(0L, Z_NULL, 0);
  crc = crc32(crc, reinterpret_cast<const Bytef*>(type.data()), static_cast<uInt>(type.size()));
  // A null buffer would make crc32 return its start value.
  if (!data.empty()) crc = crc32(crc, data.data(), static_cast<uInt>(data.size()));
  return static_cast<std::uint32_t>(crc);
}

PngBuilder::PngBuilder() : data_{137, 80, 78, 71, 13, 10, 26, 10} {}

PngBuilder& PngBuilder::Signature(const Bytes& signature) {
  data_ = signature;
  return *this;
}

PngBuilder& PngBuilder::ChunkRaw(std::string_view type, std::uint32_t declaredLength,
                                 const Bytes& data, std::optional<std::uint32_t> storedCrc) {
  // The declared length is written as given while all of data follows, so the two may disagree.
  // The computed CRC covers the type and the real data, not the length. Testing the optional
  // itself lets a stored CRC of 0 through.
  data_ = data_ + Be32(declaredLength) + AsBytes(type) + data +
          Be32(storedCrc ? *storedCrc : ChunkCrc(type, data));
  return *this;
}

PngBuilder& PngBuilder::Chunk(std::string_view type, const Bytes& data) {
  return ChunkRaw(type, static_cast<std::uint32_t>(data.size()), data);
}

PngBuilder& PngBuilder::ChunkBadCrc(std::string_view type, const Bytes& data) {
  // Unsigned addition wraps, so even a CRC of 0xFFFFFFFF becomes a different value, 0.
  return ChunkRaw(type, static_cast<std::uint32_t>(data.size()), data, ChunkCrc(type, data) + 1);
}

PngBuilder& PngBuilder::Ihdr(std::uint32_t width, std::uint32_t height, std::uint8_t bitDepth,
                             std::uint8_t colorType, std::uint8_t interlace,
                             std::uint8_t compression, std::uint8_t filter) {
  // Interlace comes last in the chunk, though it precedes compression and filter in the
  // parameters.
  return Chunk("IHDR", Be32(width) + Be32(height) +
                           Bytes{bitDepth, colorType, compression, filter, interlace});
}

PngBuilder& PngBuilder::Idats(const Bytes& stream, const std::vector<std::size_t>& cuts) {
  std::size_t start = 0;
  // Cuts are offsets from the stream's start, none beyond its size. Ten bytes with cuts 4 and 8
  // give chunks of 4, 4 and 2 bytes; a repeated cut gives an empty chunk.
  for (std::size_t cut : cuts) {
    Chunk("IDAT", Bytes(stream.begin() + static_cast<std::ptrdiff_t>(start),
                        stream.begin() + static_cast<std::ptrdiff_t>(cut)));
    start = cut;
  }
  return Chunk("IDAT", Bytes(stream.begin() + static_cast<std::ptrdiff_t>(start), stream.end()));
}

PngBuilder& PngBuilder::Iend() { return Chunk("IEND"); }

PngBuilder OneGreyPixel() {
  PngBuilder builder;
  builder.Ihdr(1, 1, 8, 0).Idats(ZlibCompress(MakeScanlines(2, 1)));
  return builder;
}

PngBuilder& PngBuilder::Append(const Bytes& bytes) {
  data_ = data_ + bytes;
  return *this;
}

Bytes TextData(std::size_t length, std::uint8_t fill) {
  if (length < 2) throw std::invalid_argument("TextData: a keyword and its zero byte need 2 bytes");
  Bytes data(length, fill);
  data[0] = 't';
  data[1] = 0;
  return data;
}

std::vector<std::size_t> CutsEvery(std::size_t size, std::size_t step) {
  std::vector<std::size_t> cuts;
  // The size itself is never a cut, so 8 bytes in steps of 4 give only {4} and Idats adds no empty
  // last chunk. The step must be above 0 for the loop to end.
  for (std::size_t at = step; at < size; at += step) cuts.push_back(at);
  return cuts;
}
