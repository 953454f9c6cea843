// The PLTE and hIST handlers. Owns PaletteSize. Neither handler reads a data
// byte itself: the colours and frequencies only pass through the CRC in
// FinishChunk.
#include "checkers/Palette.h"

#include "checkers/ImageHeader.h"
#include "chunks/ChunkStream.h"
#include "chunks/ChunkWalk.h"
#include "common/Text.h"
#include "driver/Diagnostics.h"

constinit thread_local std::uint32_t PaletteSize = 0;

void ResetPalette() { PaletteSize = 0; }

void HandlePLTE() {
  CheckChunkOnce();
  if (IsSeen("tRNS")) AskContinue("Must be before tRNS chunk.");
  if (IsSeen("bKGD")) AskContinue("Must be before bKGD chunk.");
  if (IsSeen("hIST")) AskContinue("Must be before hIST chunk.");

  // Set before the size tests, so a malformed palette still counts for the
  // later tRNS, bKGD and hIST tests. A length of 2^31 or more (negative
  // here) gives no entries.
  std::int64_t length = CurrentChunk.BytesLeft;
  PaletteSize = length < 0 ? 0 : static_cast<std::uint32_t>(length / 3);

  // 2^depth as unsigned 32-bit, the exponent taken modulo 32.
  std::uint32_t indexLimit = 1u << (ImageHeader.BitDepth % 32);
  // At most one of the size tests fires.
  if (length < 3)
    AskContinue("Palette smaller than 3 bytes.");
  else if (length % 3 != 0)
    AskContinue("Palette size not divisible by 3.");
  // Bit 0 set: colour type 3, or an illegal odd one, indexes the palette.
  else if ((ImageHeader.ColorType & 1) != 0 && PaletteSize > indexLimit)
    AskContinue("Palette larger than bits per index allows.");
  else if (PaletteSize > 256)
    AskContinue("Palette contains more than 256 entries.");
  else
    PrintLine(Text("   ") + LongStr(PaletteSize) + " colors defined.");
  FinishChunk();
}

void HandleHIST() {
  CheckChunkOnce();
  if (IsSeen("IDAT")) AskContinue("Must be before IDAT chunks.");
  if (ImageHeader.ColorType == 3 && !IsSeen("PLTE")) AskContinue("Must be after PLTE chunk.");
  // Two bytes per palette entry; PaletteSize is below 2^31 / 3, so twice
  // it still fits the signed 32-bit length.
  CheckChunkLength(static_cast<std::int32_t>(2 * PaletteSize));
  FinishChunk();
}
