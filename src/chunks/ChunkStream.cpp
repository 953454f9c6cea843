// The input reader: ReadBuffer over the input file, refilled only when a
// read runs past its end, and the chunk framing laid over it. Every data
// byte of a chunk goes through the chunk's CRC, also the bytes that no
// handler looks at.
#include "chunks/ChunkStream.h"

#include <algorithm>
#include <cstring>

#include "common/Text.h"
#include "driver/Diagnostics.h"
#include "platform/Platform.h"

constinit thread_local ChunkRecord CurrentChunk;
constinit thread_local bool ChunkOffsetsWanted = false;
constinit thread_local std::uint8_t* ReadBuffer = nullptr;
constinit thread_local std::uint32_t ReadPos = ReadBufferSize;
constinit thread_local std::uint32_t ReadLimit = ReadBufferSize;
constinit thread_local int IoStatus = 0;

void ResetReadBuffer() {
  ReadPos = ReadBufferSize;
  ReadLimit = ReadBufferSize;
}

namespace {

// Moves the unread tail to the front and fills the buffer behind it. A
// short read (end of file, or a failed read, which counts as the end of the
// file) lowers ReadLimit.
void RefillReadBuffer() {
  std::uint32_t rest = ReadLimit - ReadPos;
  std::memmove(ReadBuffer, ReadBuffer + ReadPos, rest);
  std::uint32_t wanted = ReadBufferSize - rest;
  int error = 0;
  std::size_t got = Platform::ReadInputFile(ReadBuffer + rest, wanted, error);
  if (got < wanted) ReadLimit = rest + static_cast<std::uint32_t>(got);
  else ReadLimit = ReadBufferSize;
  ReadPos = 0;
}

}  // namespace

void ReadRaw(std::uint8_t* dest, std::uint32_t count) {
  if (ReadPos + count > ReadBufferSize) RefillReadBuffer();
  if (ReadPos + count > ReadLimit) {
    std::memcpy(dest, ReadBuffer + ReadPos, ReadLimit - ReadPos);
    IoStatus = IoStatusEndOfFile;
    return;
  }
  std::memcpy(dest, ReadBuffer + ReadPos, count);
  ReadPos += count;
}

void ReadChunkData(std::uint8_t* dest, std::uint32_t count) {
  ReadRaw(dest, count);
  CheckIoResult();
  CurrentChunk.BytesLeft -= count;
  CrcUpdate(CurrentChunk.Crc, dest, count);
}

void StepBack(std::int64_t count) {
  if (count <= static_cast<std::int64_t>(ReadPos)) {
    ReadPos -= static_cast<std::uint32_t>(count);
    return;
  }
  std::int64_t logical = Platform::InputFilePosition() - (ReadLimit - ReadPos);
  int error = Platform::SeekInputFile(logical - count);
  if (error != 0) {
    IoStatus = error;
    return;
  }
  ResetReadBuffer();
}

void ReadChunkHeader() {
  // Taken before the read, kept after it: a header cut short is no chunk,
  // and its message belongs to the chunk before.
  const std::int64_t offset =
      ChunkOffsetsWanted ? Platform::InputFilePosition() - static_cast<std::int64_t>(ReadLimit - ReadPos) : -1;
  std::uint8_t header[8];
  ReadRaw(header, 8);
  CheckIoResult();
  if (ChunkOffsetsWanted) CurrentChunk.HeaderOffset = offset;
  CurrentChunk.DeclaredLength = BigEndian32(header);
  CurrentChunk.BytesLeft = static_cast<std::int32_t>(CurrentChunk.DeclaredLength);
  std::memcpy(CurrentChunk.Type.data(), header + 4, 4);
  CrcInit(CurrentChunk.Crc);
  CrcUpdate(CurrentChunk.Crc, CurrentChunk.Type.data(), 4);
  PrintLine(Text("\"") + PrintableType(CurrentChunk.Type) + "\"" +
            NumberStr(static_cast<std::int32_t>(CurrentChunk.DeclaredLength), 7) + " bytes");
}

void FinishChunk() {
  // The data still to pass over. A declared length of 2^31 or more is
  // printed and seen by the handlers as negative, but the chunk is passed
  // over by its unsigned length, so the walk always moves forward.
  std::int64_t bytesRead =
      static_cast<std::int32_t>(CurrentChunk.DeclaredLength) - CurrentChunk.BytesLeft;
  std::int64_t remaining = static_cast<std::int64_t>(CurrentChunk.DeclaredLength) - bytesRead;
  if (remaining < 0) {
    // The handler read past the declared data: the stored CRC lies behind.
    StepBack(-remaining);
    CheckIoResult();
  } else {
    // Passed over in blocks through the CRC: the same bytes and the same
    // end-of-file point as reading them one at a time.
    while (remaining > 0) {
      if (ReadPos == ReadBufferSize) RefillReadBuffer();
      std::uint32_t available = ReadLimit - ReadPos;
      if (available == 0) {
        IoStatus = IoStatusEndOfFile;
        CheckIoResult();
      }
      std::uint32_t step = static_cast<std::uint32_t>(
          std::min<std::int64_t>(available, remaining));
      CrcUpdate(CurrentChunk.Crc, ReadBuffer + ReadPos, step);
      ReadPos += step;
      remaining -= step;
    }
    CurrentChunk.BytesLeft = 0;
  }
  std::uint8_t stored[4];
  ReadRaw(stored, 4);
  CheckIoResult();
  if (BigEndian32(stored) != CrcFinal(CurrentChunk.Crc)) {
    AskContinue("Chunk CRC fails.");
  } else {
    PrintLine("   Chunk CRC ok.");
  }
}

std::uint32_t BigEndian32(const std::uint8_t* bytes) {
  return static_cast<std::uint32_t>(bytes[0]) << 24 | static_cast<std::uint32_t>(bytes[1]) << 16 |
         static_cast<std::uint32_t>(bytes[2]) << 8 | bytes[3];
}

std::uint16_t BigEndian16(const std::uint8_t* bytes) {
  return static_cast<std::uint16_t>(bytes[0] << 8 | bytes[1]);
}

// Values are read byte-wise into the machine's order, so "swapping" a value
// read from the file means reversing its bytes on this little-endian host.
void SwapLong(std::uint32_t& value) {
  std::uint8_t bytes[4];
  std::memcpy(bytes, &value, 4);
  value = BigEndian32(bytes);
}

void SwapWord(std::uint16_t& value) {
  std::uint8_t bytes[2];
  std::memcpy(bytes, &value, 2);
  value = BigEndian16(bytes);
}

bool MoreInputFollows() { return ReadPos < ReadLimit || !Platform::InputFileAtEnd(); }

void ResetChunkStream() {
  CurrentChunk = ChunkRecord{};
  IoStatus = 0;
  ResetReadBuffer();
}
