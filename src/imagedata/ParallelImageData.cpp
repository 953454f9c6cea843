// The parallel check of a large image stream, its driver: the threads and
// the piece size, the stream's zlib header and geometry, and the order of
// the stages (ParallelChunks, ParallelPieces, ParallelHandOver).
#include "imagedata/ParallelImageData.h"

#include <algorithm>
#include <cstdlib>

#include "checkers/ImageHeader.h"
#include "chunks/ChunkStream.h"
#include "imagedata/ParallelChunks.h"
#include "imagedata/ParallelHandOver.h"
#include "imagedata/ParallelPieces.h"
#include "imagedata/ParallelTimeline.h"
#include "platform/InputAt.h"
#include "platform/Platform.h"
#include "platform/ThreadBudget.h"

ParallelImageSettings ParallelImage;
constinit thread_local ParallelImageCounts ParallelImageRuns;

namespace ParallelCheck {

namespace {
// Allocations of the current check (main thread only).
constinit thread_local int allocations = 0;
}  // namespace

bool AllocationAllowed() { return ++allocations != ParallelImage.FailAllocation; }
void ResetAllocations() { allocations = 0; }

}  // namespace ParallelCheck

namespace {

using namespace ParallelCheck;

// Compressed bytes below which one core is as fast (measured: the threads'
// start and the block search cost about what 8 MB take to decode).
constexpr std::int64_t DefaultMinimumBytes = 8 << 20;
// Per thread: one buffer for a piece's output, 16-bit symbols first and,
// once they hold no marker, bytes behind them.
constexpr std::size_t DefaultPieceBuffer = 6 << 20;
constexpr std::size_t SmallestPieceBuffer = 192 << 10;

std::size_t PieceBufferBytes() {
  if (ParallelImage.PieceBufferBytes == 0) return DefaultPieceBuffer;
  return std::max(ParallelImage.PieceBufferBytes & ~std::size_t{15}, SmallestPieceBuffer);
}

std::uint64_t ChoosePieceBytes(std::uint64_t streamBytes, const Geometry& g, unsigned threads) {
  if (ParallelImage.PieceBytes > 0) return static_cast<std::uint64_t>(ParallelImage.PieceBytes);
  std::uint64_t piece = std::clamp<std::uint64_t>(streamBytes / (threads * 4ull), 256 << 10, 4 << 20);
  // A piece's output should fit its buffer as 16-bit symbols; the geometry
  // gives the ratio of a valid stream. With two threads, pieces twice that:
  // the part of a piece that does not fit is decoded in bytes in the chain's
  // turn (history known: no markers, nothing to resolve) while the other
  // thread decodes the next piece ahead, and half the pieces pay half the
  // block searches and marker-tracked starts (the 256 MB photo-like file:
  // 0.665 -> 0.62-0.64 of one thread, processor time 0.75 -> 0.71 s; at 3
  // and 4 threads larger pieces leave a thread idle at the end instead).
  const double ratio = static_cast<double>(g.ExpectedBytes.Low) / static_cast<double>(streamBytes);
  const double fit = threads == 2 ? 2.0 : 1.0;
  if (g.ExpectedBytes.High == 0 && ratio > 1.0)
    piece = std::min<std::uint64_t>(
        piece, static_cast<std::uint64_t>(fit * static_cast<double>(PieceBufferBytes()) / 2 / (ratio * 1.5)));
  return std::max<std::uint64_t>(piece, 64 << 10);
}

// The first piece is the chain's and is decoded in bytes while the other
// threads decode theirs ahead; from 3 threads on it is half a piece, so
// that it ends before theirs instead of with them. Of the same length, it
// ended last (the stream's cold start, the chain's Adler-32 and filter
// types) and every other thread waited for it, and for the first piece
// the chain's thread took next: the 256 MB photo-like file, 8 threads,
// 1.4 to 1.7 ms each in both of the first two rounds.
std::uint64_t ChooseFirstPieceBytes(std::uint64_t pieceBytes, unsigned threads) {
  if (ParallelImage.FirstPieceBytes > 0) return static_cast<std::uint64_t>(ParallelImage.FirstPieceBytes);
  if (ParallelImage.PieceBytes > 0 || threads < 3) return pieceBytes;
  return std::max<std::uint64_t>(pieceBytes / 2, 64 << 10);
}

bool ParseThreads(const char* text, unsigned& threads) {
  if (text == nullptr || *text == '\0') return false;
  unsigned value = 0;
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9') return false;
    value = value * 10 + static_cast<unsigned>(*c - '0');
    if (value > 1024) return false;
  }
  if (value == 0) return false;
  threads = value;
  return true;
}

ParallelOutcome CheckStream(std::int64_t firstData, const Platform::InputAtSource& source, bool& tried) {
  const Platform::ThreadGrant grant(ParallelThreadCount());  // from the run's budget
  const unsigned threads = grant.Count();
  if (threads < 2) return ParallelOutcome::Sequential;
  if (ImageHeader.RowBuffer == nullptr || ImageHeader.RowSize <= 0) return ParallelOutcome::Sequential;
  if (CurrentChunk.BytesLeft != static_cast<std::int64_t>(CurrentChunk.DeclaredLength)) return ParallelOutcome::Sequential;
  tried = true;

  ChunkMap map(source);
  Timeline::Reset();
  {
    const Timeline::Span span(Timeline::MapScan);
    if (!ScanChunks(map, firstData)) return ParallelOutcome::Sequential;
  }
  const std::int64_t minimum =
      ParallelImage.MinimumBytes > 0 ? ParallelImage.MinimumBytes : DefaultMinimumBytes;
  if (map.Size() < static_cast<std::uint64_t>(std::max<std::int64_t>(minimum, 8))) return ParallelOutcome::Sequential;

  // The zlib header: anything the sequential path would warn about is left
  // to it.
  std::uint8_t header[2];
  if (map.ReadAt(0, header, 2) != 2) return ParallelOutcome::Sequential;
  const std::uint8_t cmf = header[0];
  const std::uint8_t flg = header[1];
  if ((cmf << 8 | flg) % 31 != 0 || (cmf & 0x0F) != 8 || (cmf >> 4) > 7 || (flg & 32) != 0)
    return ParallelOutcome::Sequential;

  // A stream of the expected size ends the walk; the walk's bookkeeping
  // below takes sizes of up to 2^62 bytes, and at least one scanline.
  const Geometry geometry = ReadGeometry();
  if (geometry.ExpectedBytes.High != 0 || geometry.ExpectedBytes.Low >= (std::uint64_t{1} << 62) ||
      geometry.ExpectedRows == 0)
    return ParallelOutcome::Sequential;
  const std::uint64_t pieceBytes = ChoosePieceBytes(map.Size(), geometry, threads);
  const std::size_t crcJobBytes =
      ParallelImage.CrcJobBytes > 0 ? ParallelImage.CrcJobBytes : DefaultCrcJobBytes;
  ParallelRun run(map, geometry, threads, pieceBytes, ChooseFirstPieceBytes(pieceBytes, threads),
                  PieceBufferBytes(), crcJobBytes, ParallelImage.FixedGap, ParallelImage.GapPieces);
  {
    const Timeline::Span span(Timeline::Prepare);
    if (!run.Prepare()) return ParallelOutcome::Sequential;
  }
  if (ParallelImage.StartedThreads > 0) run.RefuseThreadsFrom(ParallelImage.StartedThreads);
  run.Run();
  ParallelImageRuns.BytePieces += run.BytePieces();
  ParallelImageRuns.DroppedAhead += run.DroppedAhead();
  ParallelImageRuns.CrcFilledBytes += run.CrcFilledBytes();
  ParallelImageRuns.SpareSlots += run.SpareSlotsUsed();
  Timeline::SetThread(0);
  const Timeline::Span span(Timeline::Report);
  if (ReportCheckedStream(map, geometry, run, cmf, flg, firstData)) return ParallelOutcome::Reported;
  if (PrepareHandOver(map, geometry, run)) return ParallelOutcome::HandedOver;
  return ParallelOutcome::Sequential;
}

}  // namespace

unsigned ParallelThreadCount() {
  if (ParallelImage.Threads > 0) return ParallelImage.Threads;
  unsigned threads = 0;
  if (ParseThreads(std::getenv("VARNLEX_THREADS"), threads)) return std::min(threads, MaxParallelThreads);
  return std::min(Platform::AvailableCores(), MaxParallelThreads);
}

ParallelOutcome CheckImageStreamInParallel() {
  ResetAllocations();
  // The first data byte's file offset: the logical read position.
  const std::int64_t firstData =
      Platform::InputFilePosition() - static_cast<std::int64_t>(ReadLimit - ReadPos);
  Platform::InputAtSource source;
  if (!Platform::BeginInputAt(source)) return ParallelOutcome::Sequential;
  bool tried = false;
  const ParallelOutcome outcome = CheckStream(firstData, source, tried);
  Platform::EndInputAt(source);
  Timeline::Print();
  switch (outcome) {
    case ParallelOutcome::Reported:
      ++ParallelImageRuns.Checked;
      break;
    case ParallelOutcome::HandedOver:
      ++ParallelImageRuns.HandedOver;
      ParallelImageRuns.HandOverBit = HandOverBit();
      break;
    case ParallelOutcome::Sequential:
      if (tried) ++ParallelImageRuns.LeftToSequential;
      break;
  }
  return outcome;
}
