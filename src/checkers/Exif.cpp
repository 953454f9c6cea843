// The eXIf handler: Exif metadata, which must come once and before the
// image data. Only the TIFF header's byte order mark and 42 are tested; the
// rest of the data is passed over.
#include "checkers/Exif.h"

#include <cstdint>
#include <cstring>

#include "chunks/ChunkStream.h"
#include "chunks/ChunkWalk.h"
#include "common/Text.h"
#include "driver/Diagnostics.h"

namespace {

// The TIFF header: the byte order mark, 42 in that order, and the offset
// of the first IFD.
constexpr std::int64_t TiffHeaderLength = 8;
constexpr std::uint8_t BigEndianMark[4] = {'M', 'M', 0, 42};
constexpr std::uint8_t LittleEndianMark[4] = {'I', 'I', 42, 0};

}  // namespace

void HandleEXIF() {
  CheckChunkOnce();
  if (IsSeen("IDAT")) AskContinue("Must be before IDAT chunks.");
  // Taken by its unsigned declared length: one of 2^31 or more is read on
  // into the end of the file.
  std::int64_t length = CurrentChunk.DeclaredLength;
  if (length < TiffHeaderLength) {
    AskContinue("Exif data is too short.");
  } else {
    std::uint8_t mark[4];
    ReadChunkData(mark, 4);
    const char* order = nullptr;
    if (std::memcmp(mark, BigEndianMark, 4) == 0)
      order = "MM (big-endian)";
    else if (std::memcmp(mark, LittleEndianMark, 4) == 0)
      order = "II (little-endian)";
    if (order == nullptr)
      AskContinue("Illegal Exif header.");
    else
      PrintLine(Text("   Exif data: ") + LongStr(length) + " bytes, byte order " + order + ".");
  }
  FinishChunk();
}
