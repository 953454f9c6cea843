// The zlib stream that fills the rest of a zTXt, iTXt (compressed) or iCCP
// chunk: decompressed by the program's own Inflater without ever reading
// beyond the chunk's data, its header, end, trailer and the bytes after it
// tested, the decompressed bytes handed to the chunk's own tests.
#ifndef VARNLEX_CHECKERS_EMBEDDEDSTREAM_H
#define VARNLEX_CHECKERS_EMBEDDEDSTREAM_H

#include <cstddef>
#include <cstdint>

// The chunk's tests of the bytes it holds: Take sees them in order, in the
// pieces in which they arrive; End (may be null) follows the last piece of
// a whole text, before the trailer of a stream is read.
struct ChunkContentTests {
  void (*Take)(const std::uint8_t* bytes, std::size_t count) = nullptr;
  void (*End)() = nullptr;
};

struct EmbeddedStreamResult {
  bool Clean = false;                 // none of the stream's tests warned
  std::int64_t BytesDecompressed = 0;
};

// The compression method byte before the stream: warns unless it is 0
// (deflate), in which case the stream is not to be decompressed.
bool CheckCompressionMethod(std::uint8_t method);

// Reads the rest of the current chunk's data as one zlib stream and runs
// the Inflater over it, its output going to tests.
EmbeddedStreamResult CheckEmbeddedStream(const ChunkContentTests& tests);

// Hands the rest of the current chunk's data, unread, to tests as is, then
// calls End.
void PassRestOfChunk(const ChunkContentTests& tests);

#endif
