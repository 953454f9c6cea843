// The parallel image-data check, its second stage: the pieces and their
// workers.
//
// Contract:
// - ParallelRun cuts the Deflate data of a ChunkMap (stream offset 2 on)
//   into pieces, finds a block start in each (all threads), decodes every
//   piece from its block start until a block boundary that is another
//   piece's start (all threads), and has the chunks' CRC-32 computed from
//   the bytes each piece's decoder loads (ParallelChunks' RangeCrc), each
//   piece taking those of its range: from its block start to the next
//   piece's (found by the search, so fixed before any decoding).
// - The CRC fills: once the chain has proved the stream whole and no
//   decoder is running, free threads read the parts of the ranges that no
//   decoder loaded (a dropped piece's, one stopped early or never taken up).
//   A stream the chain did not prove needs no CRC: the sequential path
//   checks it from where the chain ended.
// - The chain: in piece order, each piece whose start is where the pieces
//   before ended takes the 32 KiB they left, and counts its bytes, Adler-32
//   and scanline filter types into its own PieceRecord. A piece whose start
//   the one before passed over is dropped (the one before decoded its part
//   from the real boundary). The chain stops at the first piece that fails
//   (invalid data, the stream running out of the map, a start that is not
//   where the chain ended) and after the final block.
// - Scheduling: a piece the chain reaches before anyone took it up is
//   decoded straight into bytes with the history the chain left, by the
//   thread that finds it so (whichever thread is free: the chain's work
//   passes from thread to thread). The other threads take up pieces ahead
//   of the chain, decoded into 16-bit symbols with the history unknown,
//   leaving the chain a gap of pieces to decode in bytes before each, so
//   that the piece ahead is done when the chain gets there. The gap follows
//   the measured speeds: the symbol decoding and resolution of a piece
//   against the byte decoding of one (none while bytes gain too little to
//   pay for the memory that pieces parked longer hold). With a gap, a piece
//   decoded ahead is parked in its slot; when the chain reaches it, the
//   thread that finds it so does the cheap step (its last 32 KiB resolved
//   into the chain's window), and the resolution of its markers, its
//   Adler-32 and filter types are left to any free thread. Without one,
//   its thread waits for the chain and does both while the piece's output
//   is in its caches. A piece the chain passed over is dropped.
// - Memory: a fixed pool of slots (piece buffer, compressed input, decoder
//   tables), more than the threads so that a thread whose piece is parked
//   takes up another; one slot is always kept for the chain's decoding in
//   bytes, so the chain can never wait for memory that only it can free.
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

using ParallelInflate::Stop;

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

struct Slot;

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
  // The pieces: the first of firstBytes compressed bytes, the others of
  // pieceBytes. fixedGap: the gap is gap pieces whatever the speeds (for
  // tests).
  ParallelRun(ChunkMap& map, const Geometry& geometry, unsigned threads, std::uint64_t pieceBytes,
              std::uint64_t firstBytes, std::size_t bufferBytes, std::size_t crcJobBytes,
              bool fixedGap = false, std::size_t gap = 0);
  ~ParallelRun();
  // The buffers of every thread and the tables; false on a failed allocation.
  bool Prepare();
  // The search, the decoding and the chain, then (unless the chain failed)
  // the CRC fills.
  void Run();

  // For tests: thread `thread` and those after it are refused, as the
  // system may refuse them (their work falls to the threads that run).
  void RefuseThreadsFrom(unsigned thread) { refusedFrom_ = thread; }

  // The chain reached the end of the final block.
  bool Complete() const { return done_; }
  bool CrcsRight() const { return crcsRun_ && RangesRight(map_, ranges_.get(), pieces_); }
  std::uint64_t EndBit() const { return endBit_; }

  // Everything the chain proved (the stream's end when Complete()); with
  // dropLast, all but its last piece (nothing when that is the first).
  ProvenPrefix Prefix(bool dropLast) const;

  // What the scheduling did (for tests): pieces after the first that the
  // chain decoded in bytes, and pieces taken up ahead of the chain that it
  // passed over.
  std::uint64_t BytePieces() const { return bytePieces_; }
  std::uint64_t DroppedAhead() const { return droppedAhead_; }
  // Slots beyond one per running thread that held a piece or a CRC fill's
  // data: their memory was touched fresh (none without a gap, where each
  // thread keeps to the slot its search used).
  std::size_t SpareSlotsUsed() const;
  // Stream bytes the CRC fills read (those no piece's decoder loaded).
  std::uint64_t CrcFilledBytes() const { return crcFilled_; }

private:
  struct ThreadJob;
  static void RunJob(void* job);
  void RunThreads(void (ParallelRun::*task)(unsigned));
  void WorkTask(unsigned thread);
  void SearchTask(unsigned thread);
  // Under the lock, once every piece is searched: the stops, the states,
  // the slots and each thread's first piece.
  void PlanDecoding();
  void DecodeTask(unsigned thread);
  // Under the lock: the next piece ahead of the chain for a thread to take
  // up, or pieces_ when there is none.
  std::size_t PieceAhead() const;
  std::size_t TakeSlot(std::size_t preferred);
  // Under the lock: piece j set to state and given a free slot, the one
  // after last preferred; last becomes the slot's index.
  Slot& ClaimSlot(std::size_t j, std::uint8_t state, std::size_t& last);
  void FreeSlot(std::size_t s);
  // Called with the lock held: resolves slot s outside it, counts the time
  // among the speeds and frees the slot; returns with the lock held.
  void ResolveAndFree(std::unique_lock<std::mutex>& hold, std::size_t s);
  // The thread's work outside the lock; each returns with it released.
  void DecodeAhead(Slot& slot, std::size_t j);
  void ChainInBytes(Slot& slot, std::size_t j);
  void ChainParked(Slot& slot, std::size_t j, bool resolveNow);
  void Resolve(Slot& slot);
  // Decodes piece j in bytes from the history in raw[0 .. History) on,
  // counting what it produces into its record from offset on; false when
  // its decoding fails. produced and adler come in with what it holds.
  bool DecodeBytes(Slot& slot, std::size_t j, std::uint64_t offset, std::uint64_t& produced,
                   std::uint32_t& adler, Stop& last);
  // Under the lock: piece j joins the chain (ok) or ends it.
  void Advance(Slot& slot, std::size_t j, bool ok, Stop last);
  void FirstStage(Slot& slot);
  bool FinishPaused(Slot& slot, std::size_t j, Stop& last);

  ChunkMap& map_;
  const Geometry& geometry_;
  const unsigned threads_;
  const std::uint64_t pieceBytes_;
  const std::uint64_t firstBytes_;
  // The stream bit where piece j's part of the stream begins (piece 0: 16).
  std::uint64_t PartStart(std::size_t j) const {
    return j == 0 ? 16 : 16 + (firstBytes_ + (j - 1) * pieceBytes_) * 8;
  }
  const std::size_t bufferBytes_;
  const std::size_t crcJobBytes_;
  const bool fixedGap_;
  unsigned refusedFrom_ = UINT32_MAX;
  std::size_t pieces_ = 0;
  std::unique_ptr<std::uint64_t[]> starts_;  // each piece's block start, or NoStart
  std::unique_ptr<std::uint64_t[]> stopBits_;
  std::unique_ptr<std::size_t[]> stopPieces_;
  std::unique_ptr<std::size_t[]> firstStopAfter_;
  std::size_t stopCount_ = 0;
  std::unique_ptr<Slot[]> slots_;
  std::uint8_t* pool_ = nullptr;  // the slots' piece buffers, one block
  std::size_t poolBytes_ = 0;
  std::size_t poolLargePageBytes_ = 0;
  std::size_t slotCount_ = 0;
  std::unique_ptr<RangeCrc[]> ranges_;  // each piece's, tiling the stream
  bool crcsRun_ = false;
  std::atomic<std::size_t> nextTask_{0};  // the block search's next piece

  // The schedule, under the lock: each piece's state, the free slots, the
  // parked pieces the chain has passed whose resolution is left to do, the
  // piece each thread starts with, the threads decoding (or holding a first
  // piece to decode: their decoders feed the ranges), the next range to fill.
  std::mutex lock_;
  std::unique_ptr<std::uint8_t[]> state_;
  std::unique_ptr<std::size_t[]> freeSlots_;
  std::size_t freeCount_ = 0;
  std::unique_ptr<std::size_t[]> toResolve_;
  std::size_t resolveCount_ = 0;
  std::unique_ptr<std::size_t[]> firstPiece_;
  unsigned workers_ = 0;   // the threads that run (set once they are started)
  unsigned searched_ = 0;  // those done with the search
  bool decoding_ = false;
  std::size_t busy_ = 0;
  std::size_t nextFill_ = 0;
  std::uint64_t crcFilled_ = 0;
  std::uint64_t bytePieces_ = 0;
  std::uint64_t droppedAhead_ = 0;
  // The gap, and the speeds it follows: nanoseconds and output bytes of the
  // pieces decoded in bytes and of those decoded ahead (with resolution).
  std::size_t gap_;
  double byteNanoseconds_ = 0;
  double byteOutput_ = 0;
  double aheadNanoseconds_ = 0;
  double aheadOutput_ = 0;
  void CountSpeed(bool ahead, std::uint64_t nanoseconds, std::uint64_t output);

  // The chain: the piece whose turn it is and what the pieces before left.
  // Only the thread that holds the piece whose turn it is touches the
  // fields below (and changes chainNext_ under the lock).
  std::condition_variable turn_;
  std::atomic<std::size_t> chainNext_{0};
  std::atomic<bool> failed_{false};
  bool done_ = false;
  std::uint64_t expectedBit_ = 16;
  std::uint64_t endBit_ = 0;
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
