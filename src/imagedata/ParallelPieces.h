// The parallel image-data check, its second stage: the pieces and their
// workers.
//
// Contract:
// - ParallelRun cuts the Deflate data of a ChunkMap (stream offset 2 on)
//   into pieces, finds a block start in each (all threads), decodes every
//   piece from its block start until a block boundary that is another
//   piece's start (all threads; into 16-bit symbols while its 32 KiB of
//   history are unknown, then into bytes), and then runs the CRC jobs.
// - The chain: in piece order, each piece whose start is where the pieces
//   before ended takes the 32 KiB they left, resolves its markers, and
//   counts its bytes, Adler-32 and scanline filter types into its own
//   PieceRecord. A piece whose start the one before passed over is dropped
//   (the one before decoded its part from the real boundary). The chain
//   stops at the first piece that fails (invalid data, the stream running
//   out of the map, a start that is not where the chain ended) and after
//   the final block.
// - What the chain holds is proved: the bytes, counts and window at the end
//   of its last piece are those the sequential Inflater has at that block
//   boundary, which is a piece start found by the block search, so the
//   start of a non-final block with dynamic codes (or the final block's end
//   when the chain is complete). Prefix() gives them to the hand-over.
// - Workers share nothing with the program's records: they read the map,
//   the geometry and the run's own buffers, all handed to them by pointer.
//   Only the thread that calls Run touches the program's state, and it
//   does not during Run.
#ifndef VARNLEX_IMAGEDATA_PARALLELPIECES_H
#define VARNLEX_IMAGEDATA_PARALLELPIECES_H

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include "common/Count128.h"
#include "imagedata/ParallelChunks.h"
#include "inflate/ParallelInflate.h"

namespace ParallelCheck {

// The scanline geometry of the image. For a stream of the expected length,
// the walk counts the first byte of every scanline; where each scanline
// starts follows from the geometry, so each piece counts its own once it
// knows its output offset.
struct Geometry {
  bool Interlaced = false;
  std::int64_t Height = 0;
  std::int64_t RowSize = 0;
  bool PassEmpty[7] = {};
  std::uint64_t PassLength[7] = {};  // bytes of one scanline of the pass
  std::uint64_t PassRows[7] = {};
  std::uint64_t PassStart[7] = {};   // output offset of the pass's first scanline
  Count128 ExpectedBytes;
  std::int64_t ExpectedRows = 0;
};
Geometry ReadGeometry();

using FilterCounts = std::int64_t[6];

// What a piece of the chain produced.
struct PieceRecord {
  std::uint64_t Offset = 0;  // output offset of its first byte
  std::uint64_t Length = 0;  // bytes
  std::uint32_t Adler = 1;   // Adler-32 of its bytes alone
  FilterCounts Counts = {};  // filter types of the scanlines that start in it
  int LastRowType = -1;      // filter type byte of the last of them; -1: none
  // The same for the scanlines that start before the last multiple of
  // 32 KiB (a window flush) at or before its end, when that lies in it.
  int BoundaryRowType = -1;
  bool InChain = false;
};

// Counts the filter type bytes of the scanlines that start in the output
// [offset, offset + na + nb), which is a (na bytes) followed by b, into
// the record.
void CountFilters(const Geometry& g, PieceRecord& record, std::uint64_t offset,
                  const std::uint8_t* a, std::size_t na, const std::uint8_t* b, std::size_t nb);

struct Worker;

// What the chain proved up to a block boundary.
struct ProvenPrefix {
  std::uint64_t Bit = 16;     // stream bit of the boundary (16: nothing proved)
  std::uint64_t Offset = 0;   // bytes decoded before it
  const std::uint8_t* Window = nullptr;  // the 32 KiB before it (zeros in front)
  std::uint32_t Adler = 1;
  FilterCounts Counts = {};   // of the scanlines that start before it
  int LastRowType = -1;       // filter type of the last of them; -1: none
  // Filter type of the last scanline that starts before the last multiple
  // of 32 KiB at or before Offset (the sequential path's last flush); -1: none.
  int FlushRowType = -1;
};

class ParallelRun {
public:
  ParallelRun(ChunkMap& map, const Geometry& geometry, unsigned threads, std::uint64_t pieceBytes,
              std::size_t bufferBytes, std::size_t crcJobBytes);
  ~ParallelRun();
  // The buffers of every thread and the tables; false on a failed allocation.
  bool Prepare();
  // The search, the decoding and the chain, then (unless the chain failed)
  // the CRC jobs.
  void Run();

  // The chain reached the end of the final block.
  bool Complete() const { return done_; }
  bool CrcsRight() const { return crcsRun_ && crcJobs_.AllRight(); }
  std::uint64_t EndBit() const { return endBit_; }

  // Everything the chain proved (the stream's end when Complete()); with
  // dropLast, all but its last piece (nothing when that is the first).
  ProvenPrefix Prefix(bool dropLast) const;

private:
  struct ThreadJob;
  struct Decoded;
  static void RunJob(void* job);
  void RunThreads(void (ParallelRun::*task)(Worker&));
  void SearchTask(Worker& worker);
  void DecodeTask(Worker& worker);
  void DecodePiece(ParallelInflate::PieceDecoder& decoder, Worker& worker, std::size_t j);
  Decoded FirstStage(ParallelInflate::PieceDecoder& decoder, Worker& worker, std::size_t j);
  bool FinishPaused(ParallelInflate::PieceDecoder& decoder, Worker& worker, std::size_t j,
                    const Decoded& d);

  ChunkMap& map_;
  const Geometry& geometry_;
  const unsigned threads_;
  const std::uint64_t pieceBytes_;
  const std::size_t bufferBytes_;
  const std::size_t crcJobBytes_;
  std::size_t pieces_ = 0;
  std::unique_ptr<std::uint64_t[]> starts_;  // each piece's block start, or NoStart
  std::unique_ptr<std::uint64_t[]> stopBits_;
  std::unique_ptr<std::size_t[]> stopPieces_;
  std::unique_ptr<std::size_t[]> firstStopAfter_;
  std::size_t stopCount_ = 0;
  std::unique_ptr<Worker[]> workers_;
  CrcJobs crcJobs_;
  bool crcsRun_ = false;
  std::atomic<std::size_t> nextTask_{0};

  // The chain: the piece whose turn it is and what the pieces before left.
  // Only the piece whose turn it is touches the fields below the lock.
  std::mutex lock_;
  std::condition_variable turn_;
  std::atomic<std::size_t> chainNext_{0};
  std::atomic<bool> failed_{false};
  bool done_ = false;
  std::uint64_t expectedBit_ = 16;
  std::uint64_t endBit_ = 0;
  ParallelInflate::Stop lastStop_ = ParallelInflate::Stop::Error;
  std::unique_ptr<std::uint8_t[]> window_;          // the 32 KiB where the chain ends
  std::unique_ptr<std::uint8_t[]> previousWindow_;  // ... where its last piece began
  std::uint64_t chainOffset_ = 0;  // output of the pieces before
  std::size_t lastPiece_ = 0;      // the chain's last piece
  std::uint64_t lastStartBit_ = 16;
  std::uint64_t lastStartOffset_ = 0;
  std::unique_ptr<PieceRecord[]> records_;
};

}  // namespace ParallelCheck

#endif
