// Compressed data inside a chunk. The input operations stop at the end of
// the chunk's data: from there on NextStreamByte serves zeros and counts
// them, and the next flush stops the Inflater, so a decoder that runs on
// through made-up input (a code of all zero bits may well be a literal) ends
// within one window. Only the last flush of a stream may go on with made-up
// bytes fetched: when the Inflater holds all of them (its last lookup looked
// beyond the Deflate data), none was decoded. A declared length of 2^31 or
// more leaves BytesLeft negative from the start; such a chunk is read on
// into the end of the file, as the image stream's reader does. Keeps the
// state of the stream being read.
#include "checkers/EmbeddedStream.h"

#include <span>

#include "chunks/ChunkStream.h"
#include "common/Text.h"
#include "driver/Diagnostics.h"
#include "imagedata/Adler32.h"
#include "imagedata/ZlibHeader.h"
#include "inflate/Inflate.h"

namespace {

// The flush status that stops the Inflater once the input has run out;
// distinct from every result of Inflate's own.
constexpr std::int16_t StreamRanOut = -1;

struct StreamState {
  const ChunkContentTests* Tests = nullptr;
  std::int64_t BytesDecompressed = 0;
  std::uint32_t Adler = 0;
  std::uint32_t MadeUp = 0;     // bytes served from beyond the chunk's data
  std::uint8_t HeldServed = 0;  // held input bytes of the Inflater already served
};
constinit thread_local StreamState stream;

std::uint8_t NextStreamByte() {
  // Bytes the Inflater fetched beyond the end of the Deflate data come
  // first: they have been read and checksummed already.
  if (stream.HeldServed < InflateHeldInput.Count) return InflateHeldInput.Bytes[stream.HeldServed++];
  if (CurrentChunk.BytesLeft == 0) {
    // The flush after at most a window of output stops the run; the count
    // only has to tell none, the held ones and more apart.
    if (stream.MadeUp < UINT32_MAX) ++stream.MadeUp;
    return 0;
  }
  std::uint8_t byte = 0;
  ReadChunkData(&byte, 1);
  return byte;
}

std::span<const std::uint8_t> PeekStreamBytes() { return BufferedChunkBytes(); }
void TakeStreamBytes(std::size_t count) { TakeChunkBytes(count); }

std::int16_t FlushStream(std::uint16_t count) {
  // The window may hold bytes decoded from made-up input: none of it is
  // tested. Held input exists only at the last flush.
  if (stream.MadeUp > InflateHeldInput.Count) return StreamRanOut;
  stream.BytesDecompressed += count;
  Adler32Update(stream.Adler, InflateSettings.WindowPtr, count);
  stream.Tests->Take(InflateSettings.WindowPtr, count);
  return 0;
}

void WarnRanOut() { AskContinue("Compressed data ends before the end of the stream."); }

}  // namespace

bool CheckCompressionMethod(std::uint8_t method) {
  if (method == 0) return true;
  AskContinue("Illegal compression method.");
  return false;
}

EmbeddedStreamResult CheckEmbeddedStream(const ChunkContentTests& tests) {
  stream = StreamState{};
  stream.Tests = &tests;
  EmbeddedStreamResult result;
  InflateHeldInput = HeldInputRecord{};

  std::uint8_t cmf = NextStreamByte();
  std::uint8_t flg = NextStreamByte();
  if (stream.MadeUp > 0) {
    WarnRanOut();
    return result;
  }
  bool clean = CheckZlibHeader(cmf, flg, false);

  Adler32Init(stream.Adler);
  InflateSettings.WindowPtr = SlidingWindow;
  InflateSettings.InputByte = NextStreamByte;
  InflateSettings.OutputFlush = FlushStream;
  InflateSettings.PeekInput = PeekStreamBytes;
  InflateSettings.TakeInput = TakeStreamBytes;
  std::int16_t code = Inflate();
  result.BytesDecompressed = stream.BytesDecompressed;
  if (code != 0) {
    if (stream.MadeUp > 0) WarnRanOut();
    else AskContinue(Text("Inflate returns error code ") + IntStr(code) + ".");
    return result;
  }
  if (tests.End != nullptr) tests.End();

  // The trailer starts at the byte boundary after the Deflate data.
  std::uint32_t stored = 0;
  for (int i = 0; i < 4; ++i) stored = stored << 8 | NextStreamByte();
  if (stream.MadeUp > 0) {
    WarnRanOut();
    return result;
  }
  std::uint32_t computed = Adler32Final(stream.Adler);
  if (stored != computed) {
    PrintLine(Text("   Adler32, file: 0x") + HexLong(stored) + ", computed: 0x" + HexLong(computed));
    AskContinue("Adler32 check on uncompressed data fails.");
    clean = false;
  }
  if (CurrentChunk.BytesLeft > 0) {
    AskContinue(Text("Too many bytes in ") + PrintableType(CurrentChunk.Type) + " chunk (" +
                LongStr(CurrentChunk.BytesLeft) + " bytes remaining).");
    clean = false;
  }
  result.Clean = clean;
  return result;
}

void PassRestOfChunk(const ChunkContentTests& tests) {
  // Block by block from the read buffer; a byte at a time where the buffer
  // needs a refill or the length is read on beyond 2^31 - 1.
  while (CurrentChunk.BytesLeft != 0) {
    std::span<const std::uint8_t> buffered = BufferedChunkBytes();
    if (buffered.empty()) {
      std::uint8_t byte = 0;
      ReadChunkData(&byte, 1);
      tests.Take(&byte, 1);
      continue;
    }
    TakeChunkBytes(buffered.size());
    tests.Take(buffered.data(), buffered.size());
  }
  if (tests.End != nullptr) tests.End();
}
