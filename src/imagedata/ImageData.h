// The compressed image stream: the handler of the first IDAT chunk reads
// the whole zlib stream across IDAT chunks, runs the Inflater over it and
// checks the byte count, the Adler-32 trailer and the bytes left. Owns
// ImageData.
#ifndef VARNLEX_IMAGEDATA_IMAGEDATA_H
#define VARNLEX_IMAGEDATA_IMAGEDATA_H

#include <cstdint>

#include "common/Count128.h"

struct ImageDataRecord {
  // Counts are 64-bit: an image may hold more than 2 GiB of scanlines. The
  // size the header calls for may exceed 64 bits and is held exactly.
  std::int64_t BytesDecompressed = 0;
  Count128 ExpectedBytes;
  std::int64_t ExpectedRows = 0;  // the base of the filter percentages
  std::uint32_t ImageAdler = 0;
  // Position of the scanline walk.
  std::uint8_t CurrentPass = 0;  // Adam7 pass 0..6; 7 once the walk is complete
  std::int64_t CurrentRow = 0;
  std::int64_t RowFill = 0;  // bytes of the current scanline received
};
extern ImageDataRecord ImageData;

void HandleIDAT();
std::uint8_t NextIdatByte();
std::int16_t FlushWindow(std::uint16_t count);

void ResetImageData();

#endif
