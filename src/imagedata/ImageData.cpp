// The compressed image stream: read whole by the handler of the first IDAT
// chunk, across as many chunks as it spans. NextIdatByte and FlushWindow are
// the Inflater's input and output; the chunks they cross never reach the
// chunk walk. An animation frame's stream in fdAT chunks is read by the same
// code with its own kind, geometry and counts. Owns ImageData.
#include "imagedata/ImageData.h"

#include "checkers/Animation.h"
#include "checkers/ImageHeader.h"
#include "chunks/ChunkStream.h"
#include "chunks/ChunkWalk.h"
#include "common/Text.h"
#include "driver/Diagnostics.h"
#include "imagedata/Adler32.h"
#include "imagedata/ParallelImageData.h"
#include "imagedata/Scanlines.h"
#include "imagedata/ZlibHeader.h"
#include "inflate/Inflate.h"

constinit thread_local ImageDataRecord ImageData;

namespace {

// Held input bytes of the Inflater already served by NextIdatByte.
constinit thread_local std::uint8_t heldServed = 0;

// The image walk takes its geometry from the image header itself.
void StartImageWalk(std::int64_t /*width*/, std::int64_t /*height*/) { StartScanlineWalk(); }

constexpr ImageStreamKind IdatStream = {
    "IDAT",
    "IDAT chunk expected (compressed stream is not complete yet).",
    "   Assume that this is actually an IDAT chunk.",
    "Too few bytes in IDAT chunks (",
    "Too many bytes in IDAT chunks (",
    nullptr,
    StartImageWalk,
    WalkScanlines,
    nullptr,
};

// The stream being read and where its counts go; the Inflater's two
// operations have no other way to learn them.
constinit thread_local const ImageStreamKind* stream = &IdatStream;
// Set by each stream before its Inflate (and by the reset).
constinit thread_local ImageDataRecord* counts = nullptr;

bool CurrentTypeIs(std::string_view name) {
  return std::string_view(reinterpret_cast<const char*>(CurrentChunk.Type.data()), 4) == name;
}

// The Inflater's fast input: the data of the current chunk that lies in the
// read buffer; taking it is the same as reading it byte by byte.
std::span<const std::uint8_t> PeekIdatBytes() { return BufferedChunkBytes(); }
void TakeIdatBytes(std::size_t count) { TakeChunkBytes(count); }

// The sizes an area of width x height pixels calls for. A header may
// declare up to 2^32 - 1 rows of up to about 2^39 bytes (any bit depth byte
// is taken), beyond the 64-bit range, so the byte count is exact in 128
// bits; the rows fit 64.
void ComputeExpectedSizes(ImageDataRecord& record, std::int64_t width, std::int64_t height) {
  if (ImageHeader.InterlaceMethod == 1) {
    record.ExpectedBytes = Count128{};
    record.ExpectedRows = 0;
    for (int pass = 0; pass < 7; ++pass) {
      std::int64_t columns = PassColumns(pass, width);
      std::int64_t rows = PassRows(pass, height);
      // An empty pass holds no scanlines, not even filter type bytes.
      if (columns == 0 || rows == 0) continue;
      record.ExpectedBytes =
          AddCounts(record.ExpectedBytes,
                    MultiplyCounts(static_cast<std::uint64_t>(rows),
                                   static_cast<std::uint64_t>(RowBytes(columns))));
      record.ExpectedRows += rows;
    }
  } else {
    record.ExpectedBytes = MultiplyCounts(static_cast<std::uint64_t>(height),
                                          static_cast<std::uint64_t>(RowBytes(width)));
    record.ExpectedRows = height;
  }
}

}  // namespace

std::uint8_t NextIdatByte() {
  // Bytes the Inflater fetched beyond the end of the Deflate data come
  // first: they have been read, counted and checksummed already.
  if (heldServed < InflateHeldInput.Count) return InflateHeldInput.Bytes[heldServed++];
  // A chunk of length 0 leads straight on to the next one, and so does one
  // whose leading fields ChunkBegins took in full.
  while (CurrentChunk.BytesLeft == 0) {
    FinishChunk();
    ReadChunkHeader();
    if (!CurrentTypeIs(stream->ChunkType)) {
      AskContinue(stream->ChunkExpected);
      PrintLine(stream->AssumeLine);
    }
    if (stream->ChunkBegins != nullptr) stream->ChunkBegins();
  }
  std::uint8_t byte = 0;
  ReadChunkData(&byte, 1);
  return byte;
}

std::int16_t FlushWindow(std::uint16_t count) {
  counts->BytesDecompressed += count;
  Adler32Update(counts->ImageAdler, InflateSettings.WindowPtr, count);
  stream->Walk(InflateSettings.WindowPtr, count);
  return 0;
}

void HandleIDAT() {
  // The first IDAT chunk consumes the whole stream, so every IDAT chunk the
  // walk meets later ends here.
  if (IsSeen("IDAT")) {
    AskContinue("Image is complete, no more IDAT chunks allowed.");
    FinishChunk();
    return;
  }
  if (ImageHeader.ColorType == 3 && !IsSeen("PLTE"))
    AskContinue("PLTE chunk must precede IDAT for colormapped images.");
  // A frame whose fcTL came before the image data has the image as its
  // data, whichever path reads it.
  FrameGetsImageData();
  const ParallelOutcome parallel = CheckImageStreamInParallel();
  if (parallel == ParallelOutcome::Reported) return;
  // A hand-over takes the input up to the last block boundary the parallel
  // check proved through the operations below and resumes the Inflater there.
  ReadImageStream(IdatStream, ImageData, static_cast<std::uint32_t>(ImageHeader.Width),
                  static_cast<std::uint32_t>(ImageHeader.Height),
                  parallel == ParallelOutcome::HandedOver ? InflateHandedOver : Inflate);
}

void ReadImageStream(const ImageStreamKind& kind, ImageDataRecord& record, std::int64_t width,
                     std::int64_t height) {
  ReadImageStream(kind, record, width, height, Inflate);
}

void ReadImageStream(const ImageStreamKind& kind, ImageDataRecord& record, std::int64_t width,
                     std::int64_t height, std::int16_t (*inflate)()) {
  stream = &kind;
  counts = &record;
  InflateHeldInput = HeldInputRecord{};
  heldServed = 0;
  std::uint8_t cmf = NextIdatByte();
  std::uint8_t flg = NextIdatByte();
  CheckZlibHeader(cmf, flg, true);

  Adler32Init(record.ImageAdler);
  record.BytesDecompressed = 0;
  ComputeExpectedSizes(record, width, height);
  kind.StartWalk(width, height);

  InflateSettings.WindowPtr = SlidingWindow;
  InflateSettings.InputByte = NextIdatByte;
  InflateSettings.OutputFlush = FlushWindow;
  InflateSettings.PeekInput = PeekIdatBytes;
  InflateSettings.TakeInput = TakeIdatBytes;
  heldServed = 0;
  std::int16_t code = inflate();
  if (code != 0) AskContinue(Text("Inflate returns error code ") + IntStr(code) + ".");

  PrintLine(Text("   ") + LongStr(record.BytesDecompressed) + " bytes decompressed.");
  if (!CountEquals(record.ExpectedBytes, record.BytesDecompressed))
    AskContinue(CountStr(record.ExpectedBytes) + " bytes expected.");

  PrintLine("   Reading Adler32 checksum...");
  // The trailer starts at the byte boundary after the Deflate data; a byte
  // the Inflater fetched beyond it is served first by NextIdatByte.
  std::uint32_t stored = 0;
  for (int i = 0; i < 4; ++i) stored = stored << 8 | NextIdatByte();
  std::uint32_t computed = Adler32Final(record.ImageAdler);
  if (stored == computed) {
    PrintLine("   Adler32 check ok.");
  } else {
    PrintLine(Text("   Adler32, file: 0x") + HexLong(stored) + ", computed: 0x" + HexLong(computed));
    AskContinue("Adler32 check on uncompressed data fails.");
  }

  // Only the data of the chunk that held the last trailer byte is counted.
  std::int64_t left = CurrentChunk.BytesLeft;
  if (left < 0) AskContinue(kind.TooFewBytes + LongStr(-left) + " bytes missing).");
  if (left > 0) AskContinue(kind.TooManyBytes + LongStr(left) + " bytes remaining).");
  if (kind.StreamEnds != nullptr) kind.StreamEnds();
  FinishChunk();
}

void ResetImageData() {
  ImageData = ImageDataRecord{};
  heldServed = 0;
  stream = &IdatStream;
  counts = &ImageData;
}
