// The input reader and the chunk framing: ReadBuffer over the input file,
// the chunk being read (CurrentChunk) with its running CRC, and the reads
// that every chunk handler makes. Owns ReadBuffer, IoStatus, CurrentChunk.
#ifndef VARNLEX_CHUNKS_CHUNKSTREAM_H
#define VARNLEX_CHUNKS_CHUNKSTREAM_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "chunks/Crc32.h"

inline constexpr std::uint32_t ReadBufferSize = 65528;
inline constexpr int IoStatusEndOfFile = 100;

struct ChunkRecord {
  std::array<std::uint8_t, 4> Type{};  // as read, not validated
  // Data bytes not yet read: the declared length (signed 32-bit) right
  // after the header, lowered by every data read, below 0 when a handler
  // read past the declared data. 64-bit so it never wraps.
  std::int64_t BytesLeft = 0;
  std::uint32_t Crc = 0;             // running CRC over type and data read
  std::uint32_t DeclaredLength = 0;  // the length field, unsigned
  // The file offset of the length field, -1 before the first header; kept
  // only while ChunkOffsetsWanted (it costs a position query per chunk).
  std::int64_t HeaderOffset = -1;
};
extern constinit thread_local ChunkRecord CurrentChunk;
extern constinit thread_local bool ChunkOffsetsWanted;

extern constinit thread_local std::uint8_t* ReadBuffer;  // ReadBufferSize bytes, from OpenInput
extern constinit thread_local std::uint32_t ReadPos;     // next byte to hand out
extern constinit thread_local std::uint32_t ReadLimit;   // one past the last valid byte
extern constinit thread_local int IoStatus;              // 0, 100 (end of file), or a platform code

void ResetReadBuffer();
// Reads count bytes outside any chunk accounting; the caller checks IoStatus.
void ReadRaw(std::uint8_t* dest, std::uint32_t count);
// Reads count data bytes of the current chunk into the CRC; ends the run at
// the end of the file.
void ReadChunkData(std::uint8_t* dest, std::uint32_t count);
void StepBack(std::int64_t count);
// Reads the next chunk header, starts its CRC and prints its header line.
void ReadChunkHeader();
// Passes over the unread data (through the CRC) or steps back over data
// read past the declared length, then tests the stored CRC.
void FinishChunk();

void SwapLong(std::uint32_t& value);
void SwapWord(std::uint16_t& value);
std::uint32_t BigEndian32(const std::uint8_t* bytes);
std::uint16_t BigEndian16(const std::uint8_t* bytes);

// Data bytes of the current chunk that lie in ReadBuffer now and can be
// taken without any other effect (no refill, no chunk border, no end of
// file). TakeChunkBytes(n) then reads n of them as ReadChunkData would.
inline std::span<const std::uint8_t> BufferedChunkBytes() {
  if (CurrentChunk.BytesLeft <= 0) return {};
  std::uint64_t inBuffer = ReadLimit - ReadPos;
  std::uint64_t count = static_cast<std::uint64_t>(CurrentChunk.BytesLeft);
  if (inBuffer < count) count = inBuffer;
  return {ReadBuffer + ReadPos, static_cast<std::size_t>(count)};
}
inline void TakeChunkBytes(std::size_t count) {
  CrcUpdate(CurrentChunk.Crc, ReadBuffer + ReadPos, count);
  ReadPos += static_cast<std::uint32_t>(count);
  CurrentChunk.BytesLeft -= static_cast<std::int64_t>(count);
}

// The type bytes for the report: each byte outside printable ASCII
// (0x20..0x7E) is shown as "?", so no control byte of the file reaches the
// terminal. Chunks are still classified by the raw bytes.
struct PrintableType {
  char Bytes[4];
  explicit PrintableType(const std::array<std::uint8_t, 4>& type) {
    for (int i = 0; i < 4; ++i) {
      std::uint8_t byte = type[static_cast<std::size_t>(i)];
      Bytes[i] = (byte >= 0x20 && byte <= 0x7E) ? static_cast<char>(byte) : '?';
    }
  }
  operator std::string_view() const { return {Bytes, 4}; }  // NOLINT
};

// True when the file holds any byte behind the logical read position.
bool MoreInputFollows();

void ResetChunkStream();

#endif
