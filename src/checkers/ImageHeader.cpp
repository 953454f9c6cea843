// Placeholder: the header is passed over with its CRC test.
#include "checkers/ImageHeader.h"

#include "chunks/ChunkStream.h"
#include "platform/Platform.h"

ImageHeaderRecord ImageHeader;

std::int64_t RowBytes(std::int64_t w) { return 8 * w + 1; }
std::int64_t PassColumns(int) { return 0; }
std::int64_t PassRows(int) { return 0; }
void HandleIHDR() { FinishChunk(); }
void ResetImageHeader() {
  Platform::ReleaseBlock(ImageHeader.RowBuffer);
  ImageHeader = ImageHeaderRecord{};
}
