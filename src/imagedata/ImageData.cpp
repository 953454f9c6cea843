// The compressed image stream: read whole by the handler of the first IDAT
// chunk, across as many chunks as it spans. NextIdatByte and FlushWindow are
// the Inflater's input and output; the chunks they cross never reach the
// chunk walk. Owns ImageData.
#include "imagedata/ImageData.h"

#include "checkers/ImageHeader.h"
#include "chunks/ChunkStream.h"
#include "chunks/ChunkWalk.h"
#include "common/Text.h"
#include "driver/Diagnostics.h"
#include "imagedata/Adler32.h"
#include "imagedata/ParallelImageData.h"
#include "imagedata/Scanlines.h"
#include "inflate/Inflate.h"

ImageDataRecord ImageData;

namespace {

// Held input bytes of the Inflater already served by NextIdatByte.
std::uint8_t heldServed = 0;

bool CurrentTypeIs(std::string_view name) {
  return std::string_view(reinterpret_cast<const char*>(CurrentChunk.Type.data()), 4) == name;
}

// The Inflater's fast input: the data of the current chunk that lies in the
// read buffer; taking it is the same as reading it byte by byte.
std::span<const std::uint8_t> PeekIdatBytes() { return BufferedChunkBytes(); }
void TakeIdatBytes(std::size_t count) { TakeChunkBytes(count); }

// The sizes the geometry calls for. A header may declare up to 2^32 - 1
// rows of up to about 2^39 bytes (any bit depth byte is taken), beyond the
// 64-bit range, so the byte count is exact in 128 bits; the rows fit 64.
void ComputeExpectedSizes() {
  if (ImageHeader.InterlaceMethod == 1) {
    ImageData.ExpectedBytes = Count128{};
    ImageData.ExpectedRows = 0;
    for (int pass = 0; pass < 7; ++pass) {
      std::int64_t columns = PassColumns(pass);
      std::int64_t rows = PassRows(pass);
      // An empty pass holds no scanlines, not even filter type bytes.
      if (columns == 0 || rows == 0) continue;
      ImageData.ExpectedBytes =
          AddCounts(ImageData.ExpectedBytes,
                    MultiplyCounts(static_cast<std::uint64_t>(rows),
                                   static_cast<std::uint64_t>(RowBytes(columns))));
      ImageData.ExpectedRows += rows;
    }
  } else {
    std::int64_t height = static_cast<std::uint32_t>(ImageHeader.Height);
    ImageData.ExpectedBytes = MultiplyCounts(static_cast<std::uint64_t>(height),
                                             static_cast<std::uint64_t>(ImageHeader.RowSize));
    ImageData.ExpectedRows = height;
  }
}

}  // namespace

std::uint8_t NextIdatByte() {
  // Bytes the Inflater fetched beyond the end of the Deflate data come
  // first: they have been read, counted and checksummed already.
  if (heldServed < InflateHeldInput.Count) return InflateHeldInput.Bytes[heldServed++];
  // A chunk of length 0 leads straight on to the next one.
  while (CurrentChunk.BytesLeft == 0) {
    FinishChunk();
    ReadChunkHeader();
    if (!CurrentTypeIs("IDAT")) {
      AskContinue("IDAT chunk expected (compressed stream is not complete yet).");
      PrintLine("   Assume that this is actually an IDAT chunk.");
    }
  }
  std::uint8_t byte = 0;
  ReadChunkData(&byte, 1);
  return byte;
}

std::int16_t FlushWindow(std::uint16_t count) {
  ImageData.BytesDecompressed += count;
  Adler32Update(ImageData.ImageAdler, InflateSettings.WindowPtr, count);
  WalkScanlines(InflateSettings.WindowPtr, count);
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
  if (CheckImageStreamInParallel()) return;

  InflateHeldInput = HeldInputRecord{};
  heldServed = 0;
  std::uint8_t cmf = NextIdatByte();
  std::uint8_t flg = NextIdatByte();
  std::uint16_t header = static_cast<std::uint16_t>(cmf << 8 | flg);
  PrintLine(Text("   CMF/FLG: 0x") + HexWord(header));
  if (header % 31 != 0) AskContinue("CMF/FLG mod 31 check fails.");
  if ((cmf & 0x0F) != 8) {
    AskContinue("CMF: illegal compression method, must be 8.");
  } else {
    if ((cmf >> 4) > 7) AskContinue("CMF: unsupported sliding window size, must be <=7 (32K).");
    static constexpr std::string_view LevelLines[4] = {
        "   fastest compression", "   fast compression", "   default compression",
        "   maximum compression"};
    PrintLine(LevelLines[flg >> 6]);
  }
  // The preset dictionary bit is reserved here: the Deflate data follows FLG.
  if ((flg & 32) != 0) AskContinue("Bit 5 (reserved) in FLG is set.");

  Adler32Init(ImageData.ImageAdler);
  ImageData.BytesDecompressed = 0;
  ComputeExpectedSizes();
  StartScanlineWalk();

  InflateSettings.InputByte = NextIdatByte;
  InflateSettings.OutputFlush = FlushWindow;
  InflateSettings.PeekInput = PeekIdatBytes;
  InflateSettings.TakeInput = TakeIdatBytes;
  heldServed = 0;
  std::int16_t code = Inflate();
  if (code != 0) AskContinue(Text("Inflate returns error code ") + IntStr(code) + ".");

  PrintLine(Text("   ") + LongStr(ImageData.BytesDecompressed) + " bytes decompressed.");
  if (!CountEquals(ImageData.ExpectedBytes, ImageData.BytesDecompressed))
    AskContinue(CountStr(ImageData.ExpectedBytes) + " bytes expected.");

  PrintLine("   Reading Adler32 checksum...");
  // The trailer starts at the byte boundary after the Deflate data; a byte
  // the Inflater fetched beyond it is served first by NextIdatByte.
  std::uint32_t stored = 0;
  for (int i = 0; i < 4; ++i) stored = stored << 8 | NextIdatByte();
  std::uint32_t computed = Adler32Final(ImageData.ImageAdler);
  if (stored == computed) {
    PrintLine("   Adler32 check ok.");
  } else {
    PrintLine(Text("   Adler32, file: 0x") + HexLong(stored) + ", computed: 0x" + HexLong(computed));
    AskContinue("Adler32 check on uncompressed data fails.");
  }

  // Only the data of the chunk that held the last trailer byte is counted.
  std::int64_t left = CurrentChunk.BytesLeft;
  if (left < 0)
    AskContinue(Text("Too few bytes in IDAT chunks (") + LongStr(-left) + " bytes missing).");
  if (left > 0)
    AskContinue(Text("Too many bytes in IDAT chunks (") + LongStr(left) + " bytes remaining).");
  FinishChunk();
}

void ResetImageData() {
  ImageData = ImageDataRecord{};
  heldServed = 0;
}
