// The compressed image stream: the handler of the first IDAT chunk reads
// the whole zlib stream across IDAT chunks, runs the Inflater over it and
// checks the byte count, the Adler-32 trailer and the bytes left. The same
// reader serves the stream of an animation frame in fdAT chunks. Owns
// ImageData.
#ifndef VARNLEX_IMAGEDATA_IMAGEDATA_H
#define VARNLEX_IMAGEDATA_IMAGEDATA_H

#include <cstdint>
#include <string_view>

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
extern constinit thread_local ImageDataRecord ImageData;

// What tells one compressed stream of chunks from another: the chunk type
// it is read from, the texts its reader prints about those chunks, and the
// scanline walk its bytes go to. The image stream (IDAT) is one; the stream
// of an animation frame (fdAT) another.
struct ImageStreamKind {
  std::string_view ChunkType;      // the type every chunk of the stream should have
  std::string_view ChunkExpected;  // warning when the stream runs on into another type
  std::string_view AssumeLine;     // printed when the user goes on after it
  std::string_view TooFewBytes;    // the bytes-left warnings up to their number
  std::string_view TooManyBytes;
  // Runs after the header line of every chunk the stream reads on into
  // (after the two lines above for a chunk of another type) and may read
  // the chunk's leading fields; null for none.
  void (*ChunkBegins)();
  // The scanline walk: started before Inflate for the geometry the stream
  // is read for, then fed every flushed block.
  void (*StartWalk)(std::int64_t width, std::int64_t height);
  void (*Walk)(const std::uint8_t* bytes, std::uint32_t count);
  // Runs after the stream's last test, before the FinishChunk of the chunk
  // that held the last trailer byte; null for none.
  void (*StreamEnds)();
};

void HandleIDAT();
// Reads one whole zlib stream of kind from the current chunk's unread data
// on, for an area of width x height pixels in the image's colour type, bit
// depth and interlace method: the zlib header, the Deflate data through
// the Inflater, the byte count, the Adler-32 trailer and the bytes left,
// with the counts kept in record. Ends with the FinishChunk of the chunk
// that held the last trailer byte.
void ReadImageStream(const ImageStreamKind& kind, ImageDataRecord& record, std::int64_t width,
                     std::int64_t height);
// The same with `inflate` run in place of Inflate, once the counts are
// started and the Inflater's operations installed.
void ReadImageStream(const ImageStreamKind& kind, ImageDataRecord& record, std::int64_t width,
                     std::int64_t height, std::int16_t (*inflate)());
// The Inflater's input and output for the stream being read.
std::uint8_t NextIdatByte();
std::int16_t FlushWindow(std::uint16_t count);

void ResetImageData();

#endif
