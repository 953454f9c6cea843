// The parallel check of a large image stream. At the first IDAT chunk of a
// large stream in a regular file it decodes the stream on several threads
// and computes what the report needs (the decompressed count, the
// Adler-32, every scanline's filter type, each chunk's CRC). When all of it
// checks out it prints the lines and leaves the state that the sequential
// path would have printed and left. Otherwise it has printed and changed
// nothing, and the sequential path checks the stream: from the last block
// boundary the parallel pass proved (a hand-over), or from the first IDAT
// chunk when it proved nothing. The stages: ParallelChunks (the chunk map
// and read-ahead), ParallelPieces (the pieces and their workers),
// ParallelHandOver (the report and the hand-over).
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
  // The first piece's compressed bytes (0: PieceBytes when that is set,
  // else chosen with the piece size).
  std::int64_t FirstPieceBytes = 0;
  std::size_t PieceBufferBytes = 0;  // per thread (at least 192 KiB)
  std::size_t CrcJobBytes = 0;       // file data per read of a CRC fill
  // With FixedGap, the chain is left GapPieces pieces to decode in bytes
  // before each piece a thread takes up ahead of it, whatever the speeds.
  bool FixedGap = false;
  std::size_t GapPieces = 0;
  // n > 0: only n - 1 worker threads start, the others are refused as the
  // system may refuse them.
  unsigned StartedThreads = 0;
  int FailAllocation = 0;  // the check's allocation of that number (1-based) fails
};
extern ParallelImageSettings ParallelImage;

// What the checks of this run did (for tests): streams checked and
// reported here, streams handed over to the sequential path part-way (and
// the stream bit of the last hand-over), and large streams tried and left
// to the sequential path whole; of the pieces of the checks: those after
// the first that were decoded in bytes with their history known, and those
// decoded ahead that the chain passed over; the stream bytes whose CRC-32
// no piece's decoder gave, read again for it.
struct ParallelImageCounts {
  std::uint64_t Checked = 0;
  std::uint64_t HandedOver = 0;
  std::uint64_t HandOverBit = 0;
  std::uint64_t LeftToSequential = 0;
  std::uint64_t BytePieces = 0;
  std::uint64_t DroppedAhead = 0;
  std::uint64_t CrcFilledBytes = 0;
  std::uint64_t SpareSlots = 0;  // slots beyond one per thread that were used
};
extern constinit thread_local ParallelImageCounts ParallelImageRuns;

// The threads a check would use: the settings, else VARNLEX_THREADS when it
// is a whole number from 1 to 1024 (anything else is ignored), else the
// cores in the process's affinity mask, at most MaxParallelThreads.
unsigned ParallelThreadCount();
inline constexpr unsigned MaxParallelThreads = 32;

enum class ParallelOutcome {
  Reported,    // the stream has been checked and reported whole
  HandedOver,  // the sequential path reads it with InflateHandedOver for Inflate
  Sequential,  // the sequential path reads it from its start
};
// Called by HandleIDAT with the first IDAT chunk's header read. Nothing has
// been printed or changed unless the outcome is Reported.
ParallelOutcome CheckImageStreamInParallel();
// In place of Inflate after HandedOver (ParallelHandOver.h has its contract).
std::int16_t InflateHandedOver();

#endif
