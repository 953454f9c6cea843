// The parallel check of a large image stream: an accelerator for streams
// that turn out valid. At the first IDAT chunk of a large stream in a
// regular file it decodes the stream on several threads and computes what
// the report needs (the decompressed count, the Adler-32, every scanline's
// filter type, each chunk's CRC). Only when all of it checks out does it
// print the lines and leave the state that the sequential path would have
// printed and left; on anything else it has printed and changed nothing,
// and the sequential path checks the stream from the first IDAT chunk.
#ifndef VARNLEX_IMAGEDATA_PARALLELIMAGEDATA_H
#define VARNLEX_IMAGEDATA_PARALLELIMAGEDATA_H

#include <cstddef>
#include <cstdint>

// Settings for tests and benchmarks; the defaults (all 0) mean: threads
// from VARNLEX_THREADS or the cores available, the measured threshold, the
// piece size chosen from the stream.
struct ParallelImageSettings {
  unsigned Threads = 0;
  std::int64_t MinimumBytes = 0;  // compressed bytes of the IDAT run, at least
  std::int64_t PieceBytes = 0;
  std::size_t PieceBufferBytes = 0;  // per thread (at least 192 KiB)
  int FailAllocation = 0;  // the check's allocation of that number (1-based) fails
};
extern ParallelImageSettings ParallelImage;

// What the checks of this run did (for tests): streams checked and
// reported here, and large streams tried and left to the sequential path.
struct ParallelImageCounts {
  std::uint64_t Checked = 0;
  std::uint64_t LeftToSequential = 0;
};
extern constinit thread_local ParallelImageCounts ParallelImageRuns;

// The threads a check would use: the settings, else VARNLEX_THREADS when it
// is a whole number from 1 to 1024 (anything else is ignored), else the
// cores in the process's affinity mask, at most MaxParallelThreads.
unsigned ParallelThreadCount();
inline constexpr unsigned MaxParallelThreads = 32;

// Called by HandleIDAT with the first IDAT chunk's header read. True when
// the stream has been checked and reported whole; false when nothing has
// been printed or changed and the sequential path is to check it.
bool CheckImageStreamInParallel();

#endif
