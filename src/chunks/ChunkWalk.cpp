// The chunk walk: the signature, then chunk after chunk to IEND, each sent
// to the handler of its type, then the test for data after IEND.
#include "chunks/ChunkWalk.h"

#include <cstring>

#include "checkers/Animation.h"
#include "checkers/ColorProfile.h"
#include "checkers/ColorSpace.h"
#include "checkers/Exif.h"
#include "checkers/Gamma.h"
#include "checkers/ImageHeader.h"
#include "checkers/ModificationTime.h"
#include "checkers/Palette.h"
#include "checkers/PhysicalSize.h"
#include "checkers/SuggestedPalette.h"
#include "checkers/TextChunks.h"
#include "checkers/Transparency.h"
#include "chunks/ChunkStream.h"
#include "common/Text.h"
#include "driver/Diagnostics.h"
#include "imagedata/ImageData.h"

namespace {

constexpr std::array<ChunkEntry, ChunkTypeCount> InitialChunkTable = {{
    {{'I', 'H', 'D', 'R'}, HandleIHDR, false},
    {{'P', 'L', 'T', 'E'}, HandlePLTE, false},
    {{'I', 'D', 'A', 'T'}, HandleIDAT, false},
    {{'I', 'E', 'N', 'D'}, HandleIEND, false},
    {{'g', 'A', 'M', 'A'}, HandleGAMA, false},
    {{'s', 'B', 'I', 'T'}, HandleSBIT, false},
    {{'c', 'H', 'R', 'M'}, HandleCHRM, false},
    {{'t', 'R', 'N', 'S'}, HandleTRNS, false},
    {{'b', 'K', 'G', 'D'}, HandleBKGD, false},
    {{'h', 'I', 'S', 'T'}, HandleHIST, false},
    {{'t', 'E', 'X', 't'}, HandleTEXT, false},
    {{'z', 'T', 'X', 't'}, HandleZTXT, false},
    {{'p', 'H', 'Y', 's'}, HandlePHYS, false},
    {{'o', 'F', 'F', 's'}, HandleOFFS, false},
    {{'t', 'I', 'M', 'E'}, HandleTIME, false},
    {{'i', 'C', 'C', 'P'}, HandleICCP, false},
    {{'s', 'R', 'G', 'B'}, HandleSRGB, false},
    {{'i', 'T', 'X', 't'}, HandleITXT, false},
    {{'s', 'P', 'L', 'T'}, HandleSPLT, false},
    {{'e', 'X', 'I', 'f'}, HandleEXIF, false},
    {{'c', 'I', 'C', 'P'}, HandleCICP, false},
    {{'m', 'D', 'C', 'V'}, HandleMDCV, false},
    {{'c', 'L', 'L', 'I'}, HandleCLLI, false},
    {{'a', 'c', 'T', 'L'}, HandleACTL, false},
    {{'f', 'c', 'T', 'L'}, HandleFCTL, false},
    {{'f', 'd', 'A', 'T'}, HandleFDAT, false},
}};

bool TypeIs(std::string_view name) {
  return std::memcmp(CurrentChunk.Type.data(), name.data(), 4) == 0;
}

std::string_view RawType() {
  return {reinterpret_cast<const char*>(CurrentChunk.Type.data()), 4};
}

ChunkEntry& Row(std::int16_t number) { return ChunkTable[static_cast<std::size_t>(number - 1)]; }

}  // namespace

constinit thread_local std::array<ChunkEntry, ChunkTypeCount> ChunkTable = InitialChunkTable;

std::int16_t FindChunk(std::string_view name) {
  if (name.size() != 4) return -1;
  for (std::size_t i = 0; i < ChunkTable.size(); ++i)
    if (std::memcmp(ChunkTable[i].Name.data(), name.data(), 4) == 0)
      return static_cast<std::int16_t>(i + 1);
  return -1;
}

bool IsSeen(std::string_view name) {
  std::int16_t row = FindChunk(name);
  return row > 0 && Row(row).Seen;
}

std::int64_t CheckChunkLength(std::int32_t expected) {
  std::int64_t declared = CurrentChunk.BytesLeft;
  if (declared != expected)
    AskContinue(Text("Illegal length of ") + PrintableType(CurrentChunk.Type) + " chunk, must be " +
                LongStr(expected) + " bytes.");
  return declared;
}

void CheckChunkOnce() {
  if (IsSeen(RawType())) AskContinue("This chunk may not appear more than once.");
}

void WalkChunks() {
  std::uint8_t signature[8];
  ReadRaw(signature, 8);
  CheckIoResult();
  if (std::memcmp(signature, PngSignature.data(), 8) != 0)
    FatalError("Not a valid PNG file (PNG magic mismatch in first 8 bytes).");

  bool firstChunk = true;
  // Type starts as four zero bytes, so the body runs at least once. The test
  // is made after a chunk has been handled: the image data reader may have
  // read on into an IEND chunk that it took for image data.
  while (!TypeIs("IEND")) {
    ReadChunkHeader();
    if (TypeIs("IHDR")) {
      HandleIHDR();
      Row(1).Seen = true;
    } else {
      if (firstChunk) AskContinue("First chunk is not IHDR.");
      // The row found before the call counts, even when the handler has
      // read on into later chunks.
      std::int16_t row = FindChunk(RawType());
      if (row > 0) {
        Row(row).Handler();
        Row(row).Seen = true;
      } else {
        // Bit 5 of the first type byte clear: an upper-case letter, critical.
        if ((CurrentChunk.Type[0] & 32) == 0) AskContinue("Unknown critical chunk.");
        else PrintLine("   Unknown ancillary chunk.");
        FinishChunk();
      }
    }
    firstChunk = false;
  }

  if (MoreInputFollows()) AskContinue("File contains data after IEND chunk.");
  else PrintLine("-EOF-");
}

void HandleIEND() {
  // A file without image data is no image, whatever else it holds.
  if (!IsSeen("IDAT")) AskContinue("File contains no IDAT chunk.");
  CheckAnimationAtEnd();
  CheckColorSpaceAtEnd();
  CheckChunkLength(0);
  FinishChunk();
}

void ResetChunkWalk() { ChunkTable = InitialChunkTable; }
