// The pieces of the parallel image-data check and the threads that decode
// them: the block search, the schedule (which thread decodes which piece,
// in bytes or in symbols), the chain that hands each piece the history the
// pieces before it left, and the CRC jobs.
#include "imagedata/ParallelPieces.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>
#include <new>

#include "checkers/ImageHeader.h"
#include "imagedata/Adler32.h"
#include "imagedata/ParallelTimeline.h"
#include "platform/Platform.h"
#include "platform/Threads.h"

namespace ParallelCheck {

using ParallelInflate::History;
using ParallelInflate::Slack;

namespace {

constexpr std::size_t InputBufferSize = 256 << 10;
constexpr std::uint64_t NoStart = UINT64_MAX;
constexpr std::size_t NoPiece = SIZE_MAX;
// The gap: none until both speeds are known (the pieces the chain meets
// untaken after the first give the speed in bytes), and while the symbol
// decoding and resolution of a piece take less than this many times its
// decoding in bytes; else the pieces the chain decodes in bytes in the time
// a piece ahead takes, at most MaxGap.
constexpr double GapFromRatio = 1.3;
constexpr std::size_t MaxGap = 4;

std::uint64_t Nanoseconds() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}

// A piece's state in the schedule.
enum PieceState : std::uint8_t {
  Open,      // nobody has taken it up
  Reserved,  // a thread's first piece, before the thread runs
  Ahead,     // being decoded into symbols ahead of the chain
  Parked,    // decoded ahead, waiting in its slot for the chain
  Waiting,   // decoded ahead, its thread waiting for the chain
  InChain,   // being decoded in bytes, or its chain step under way
  Chained,   // in the chain, or dropped, or the chain ended before it
};
// Symbols after which markers that have not died out are no longer
// followed (they seldom do later, and following them costs about 1.4 times
// the untracked decoding). 64 Ki rather than 128 Ki: on the 256 MB
// photo-like and 16-bit files, 1 to 2% less processor time at 2, 4 and 7
// threads; 32 Ki cost the 16-bit file at 2 threads.
constexpr std::size_t MarkerTracking = 64 << 10;

// The last History bytes of the history in values (Worker::Window), then
// the m symbols (resolved through values, or bytes already), then b bytes,
// into out.
template <class Symbol>
void LastWindow(std::uint8_t* out, const std::uint8_t* values, const Symbol* symbols,
                std::size_t m, const std::uint8_t* bytes, std::size_t b) {
  std::size_t need = History;
  std::uint8_t* to = out + History;
  std::size_t t = std::min(b, need);
  std::memcpy(to - t, bytes + b - t, t);
  to -= t;
  need -= t;
  t = std::min(m, need);
  to -= t;
  for (std::size_t i = 0; i < t; ++i) {
    if constexpr (sizeof(Symbol) == 2) to[i] = values[symbols[m - t + i]];
    else to[i] = symbols[m - t + i];
  }
  need -= t;
  std::memcpy(to - need, values + 256 + History - need, need);
}

}  // namespace

// What a piece decoded ahead of the chain left in its slot.
struct Decoded {
  Stop Last = Stop::Error;
  std::size_t Symbols = 0;    // 16-bit symbols (after the history)
  std::size_t ByteStart = 0;  // where the bytes (history first) begin in the buffer
  std::size_t Bytes = 0;      // bytes after their history
  std::uint64_t EndBit = 0;   // the decoder's position where it stopped
  std::size_t StopIndex = 0;
};

// One slot of the pool: a piece's output, 16-bit symbols first and, once
// they hold no marker, bytes behind them (or bytes alone), and the
// decoder that fills it.
struct Slot {
  std::uint8_t* Input = nullptr;  // InputBufferSize bytes of the pool, behind Buffer
  // The piece buffer (page-aligned): the slot's part of the run's pool, a
  // large block, since the pieces that fill it first pay a page fault
  // every 4 KiB otherwise (the 256 MB photo-like file, 8 threads: 4% of
  // the wall time).
  std::uint64_t* Buffer = nullptr;
  // The symbols' values for the piece in hand: 0 .. 255 themselves, then
  // its history (marker 256 + k is byte k of it).
  std::unique_ptr<std::uint8_t[]> Window;
  ParallelInflate::Tables* Tables = nullptr;
  std::unique_ptr<ParallelInflate::PieceDecoder> Decoder;
  std::size_t Piece = NoPiece;
  Decoded Out;
  // It has held a piece before: its buffer has been touched (the first
  // piece of a slot meets its fresh memory, which may cost it half as much
  // again, and does not count for the speeds).
  bool Warm = false;
  bool Used = false;  // it has held a piece or a CRC fill's data
  ~Slot() {
    Decoder.reset();
    ParallelInflate::DeleteTables(Tables);
  }
  bool Allocate(ChunkMap& map, std::uint8_t* buffer, std::uint8_t* input) {
    Input = input;
    Buffer = reinterpret_cast<std::uint64_t*>(buffer);
    Window = ParallelCheck::Allocate<std::uint8_t>(256 + History);
    if (Window)
      for (unsigned k = 0; k < 256; ++k) Window[k] = static_cast<std::uint8_t>(k);
    if (AllocationAllowed()) Tables = ParallelInflate::NewTables();
    if (!Window || Tables == nullptr || !AllocationAllowed()) return false;
    Decoder.reset(new (std::nothrow) ParallelInflate::PieceDecoder(map, Input, InputBufferSize, *Tables));
    return Decoder != nullptr;
  }
  std::uint8_t* Raw() { return reinterpret_cast<std::uint8_t*>(Buffer); }
  std::uint16_t* Symbols() { return reinterpret_cast<std::uint16_t*>(Buffer); }
};

Geometry ReadGeometry() {
  Geometry g;
  g.Interlaced = ImageHeader.InterlaceMethod == 1;
  g.Height = static_cast<std::uint32_t>(ImageHeader.Height);
  g.RowSize = ImageHeader.RowSize;
  if (g.Interlaced) {
    for (int pass = 0; pass < 7; ++pass) {
      const std::int64_t columns = PassColumns(pass);
      const std::int64_t rows = PassRows(pass);
      g.PassEmpty[pass] = columns == 0 || rows == 0;
      g.PassStart[pass] = g.ExpectedBytes.Low;
      if (g.PassEmpty[pass]) continue;
      g.PassLength[pass] = static_cast<std::uint64_t>(RowBytes(columns));
      g.PassRows[pass] = static_cast<std::uint64_t>(rows);
      g.ExpectedBytes = AddCounts(g.ExpectedBytes, MultiplyCounts(g.PassRows[pass], g.PassLength[pass]));
      g.ExpectedRows += rows;
    }
  } else {
    g.ExpectedBytes = MultiplyCounts(static_cast<std::uint64_t>(g.Height),
                                     static_cast<std::uint64_t>(g.RowSize));
    g.ExpectedRows = g.Height;
  }
  return g;
}

void CountFilters(const Geometry& g, PieceRecord& record, std::uint64_t offset,
                  const std::uint8_t* a, std::size_t na, const std::uint8_t* b, std::size_t nb) {
  const std::uint64_t end = offset + na + nb;
  // The last window flush at or before the end. When it lies in this
  // segment (or at its start), the type of the last scanline starting
  // before it is known here: the piece's last before the segment, or one
  // of the segment's.
  const std::uint64_t boundary = end & ~std::uint64_t{History - 1};
  int beforeBoundary = record.LastRowType;
  const auto count = [&](std::uint64_t at) {
    const std::uint64_t k = at - offset;
    const std::uint8_t type = k < na ? a[k] : b[k - na];
    ++record.Counts[type <= 4 ? type : 5];
    record.LastRowType = type;
    if (at < boundary) beforeBoundary = type;
  };
  const auto countPass = [&](std::uint64_t base, std::uint64_t length, std::uint64_t rows) {
    const std::uint64_t from = std::max(offset, base);
    const std::uint64_t to = std::min(end, base + rows * length);
    if (from >= to) return;
    for (std::uint64_t at = base + (from - base + length - 1) / length * length; at < to; at += length)
      count(at);
  };
  if (!g.Interlaced) {
    countPass(0, static_cast<std::uint64_t>(g.RowSize), static_cast<std::uint64_t>(g.Height));
  } else {
    for (int pass = 0; pass < 7; ++pass)
      if (!g.PassEmpty[pass]) countPass(g.PassStart[pass], g.PassLength[pass], g.PassRows[pass]);
  }
  if (boundary >= offset) record.BoundaryRowType = beforeBoundary;
}

// What one started thread runs: a task with its thread's index.
struct ParallelRun::ThreadJob {
  ParallelRun* Run;
  void (ParallelRun::*Task)(unsigned);
  unsigned Index;
};

namespace {

// The pool: a slot per thread, and more for pieces parked ahead of the
// chain while their threads take up others.
std::size_t SlotsFor(unsigned threads) { return threads + 2 + threads / 2; }

// The last run's pool is kept for the next one of the same layout, and the
// process's end releases the one kept. Releasing the pages a run touched
// (some 70 MiB at 15 threads) costs the releasing thread about 1 ms, the
// system flushing every core's address cache as it frees them, where the
// process's end frees them for next to nothing; and a later large stream
// of the process finds the pages its buffers need already there (fresh
// memory is dear, see AllocateLargeBlock). At most one pool is kept, so
// the memory of runs side by side stays each run's own bound.
struct KeptPool {
  std::mutex Lock;
  std::uint8_t* Block = nullptr;
  std::size_t Bytes = 0;
  std::size_t LargePageBytes = 0;
  std::size_t Parts = 0;
};
KeptPool keptPool;

std::uint8_t* TakePool(std::size_t bytes, std::size_t largePageBytes, std::size_t parts) {
  std::uint8_t* stale = nullptr;
  std::size_t staleBytes = 0;
  {
    const std::lock_guard<std::mutex> hold(keptPool.Lock);
    if (keptPool.Block != nullptr && keptPool.Bytes == bytes && keptPool.LargePageBytes == largePageBytes &&
        keptPool.Parts == parts) {
      std::uint8_t* const block = keptPool.Block;
      keptPool.Block = nullptr;
      return block;
    }
    std::swap(stale, keptPool.Block);
    staleBytes = keptPool.Bytes;
  }
  Platform::ReleaseLargeBlock(stale, staleBytes);
  return Platform::AllocateLargeBlock(bytes, largePageBytes, parts);
}

void KeepPool(std::uint8_t* block, std::size_t bytes, std::size_t largePageBytes, std::size_t parts) {
  if (block == nullptr) return;
  {
    const std::lock_guard<std::mutex> hold(keptPool.Lock);
    if (keptPool.Block == nullptr) {
      keptPool.Block = block;
      keptPool.Bytes = bytes;
      keptPool.LargePageBytes = largePageBytes;
      keptPool.Parts = parts;
      return;
    }
  }
  Platform::ReleaseLargeBlock(block, bytes);
}

}  // namespace

ParallelRun::ParallelRun(ChunkMap& map, const Geometry& geometry, unsigned threads,
                         std::uint64_t pieceBytes, std::uint64_t firstBytes, std::size_t bufferBytes,
                         std::size_t crcJobBytes, bool fixedGap, std::size_t gap)
    : map_(map), geometry_(geometry), threads_(threads), pieceBytes_(pieceBytes),
      firstBytes_(std::max<std::uint64_t>(1, firstBytes)),
      bufferBytes_(bufferBytes), crcJobBytes_(crcJobBytes), fixedGap_(fixedGap),
      gap_(fixedGap ? gap : 0) {}

void ParallelRun::CountSpeed(bool ahead, std::uint64_t nanoseconds, std::uint64_t output) {
  (ahead ? aheadNanoseconds_ : byteNanoseconds_) += static_cast<double>(nanoseconds);
  (ahead ? aheadOutput_ : byteOutput_) += static_cast<double>(output);
  if (fixedGap_ || aheadOutput_ == 0 || byteOutput_ == 0 || byteNanoseconds_ == 0) return;
  const double ratio = (aheadNanoseconds_ / aheadOutput_) / (byteNanoseconds_ / byteOutput_);
  gap_ = ratio < GapFromRatio ? 0 : std::min(MaxGap, static_cast<std::size_t>(std::ceil(ratio)));
}

// The slots' decoders hold no pointer into the pool once the run is over.
ParallelRun::~ParallelRun() { KeepPool(pool_, poolBytes_, poolLargePageBytes_, slotCount_); }

bool ParallelRun::Prepare() {
  const std::uint64_t deflateBytes = map_.Size() - 2;
  pieces_ = deflateBytes == 0 ? 0
            : deflateBytes <= firstBytes_
                ? 1
                : 1 + static_cast<std::size_t>((deflateBytes - firstBytes_ + pieceBytes_ - 1) / pieceBytes_);
  if (pieces_ == 0) return false;
  slotCount_ = SlotsFor(threads_);
  starts_ = Allocate<std::uint64_t>(pieces_);
  stopBits_ = Allocate<std::uint64_t>(pieces_);
  stopPieces_ = Allocate<std::size_t>(pieces_);
  firstStopAfter_ = Allocate<std::size_t>(pieces_);
  window_ = Allocate<std::uint8_t>(History);
  previousWindow_ = Allocate<std::uint8_t>(History);
  records_ = Allocate<PieceRecord>(pieces_);
  state_ = Allocate<std::uint8_t>(pieces_);
  freeSlots_ = Allocate<std::size_t>(slotCount_);
  toResolve_ = Allocate<std::size_t>(slotCount_);
  firstPiece_ = Allocate<std::size_t>(threads_);
  if (AllocationAllowed()) slots_ = std::unique_ptr<Slot[]>(new (std::nothrow) Slot[slotCount_]);
  if (!starts_ || !stopBits_ || !stopPieces_ || !firstStopAfter_ || !window_ || !previousWindow_ ||
      !records_ || !state_ || !freeSlots_ || !toResolve_ || !firstPiece_ || !slots_)
    return false;
  // Huge pages for buffers whose pieces fill megabytes of them: a piece of
  // a megabyte or more, or one whose expected output (the geometry's ratio
  // to the stream's size) fills a 2 MiB huge page as 16-bit symbols. Pieces
  // are sized to fit the buffer, so a well-compressed stream has pieces
  // under a megabyte (3.5 to 1: 0.6 MB pieces at 15 threads, whose 4 MB of
  // symbols cost a thousand page faults a slot on ordinary pages). Only the
  // part a piece is expected to fill (its history and output as symbols)
  // gets them: fresh memory is the cost here, each huge page touched is
  // cleared whole, and the rest of a buffer is reached only by pieces that
  // hold more than the stream's average.
  const double ratio = static_cast<double>(geometry_.ExpectedBytes.Low) / static_cast<double>(map_.Size());
  const double expected = 2.0 * (static_cast<double>(History) + static_cast<double>(pieceBytes_) * ratio);
  const bool filled = pieceBytes_ >= (1 << 20) || expected >= static_cast<double>(2 << 20);
  const std::size_t largePageBytes = !filled ? 0
                                     : expected >= static_cast<double>(bufferBytes_)
                                         ? bufferBytes_
                                         : static_cast<std::size_t>(expected);
  // The slots' piece buffers and input buffers are parts of one block
  // (made and released by one call each): a slot's part is its piece
  // buffer, then its input buffer, each part starting on a whole huge page
  // when it has any (the input lies in the part's ordinary pages).
  constexpr std::size_t Page = 4096;
  const std::size_t align = largePageBytes > 0 ? Platform::LargePageBytes : Page;
  const std::size_t buffer = (bufferBytes_ + Page - 1) / Page * Page;
  const std::size_t stride = (buffer + InputBufferSize + align - 1) / align * align;
  if (stride > SIZE_MAX / slotCount_ || !AllocationAllowed()) return false;
  pool_ = TakePool(slotCount_ * stride, largePageBytes, slotCount_);
  if (pool_ == nullptr) return false;
  poolBytes_ = slotCount_ * stride;
  poolLargePageBytes_ = largePageBytes;
  for (std::size_t s = 0; s < slotCount_; ++s)
    if (!slots_[s].Allocate(map_, pool_ + s * stride, pool_ + s * stride + buffer)) return false;
  ranges_ = Allocate<RangeCrc>(pieces_);
  return ranges_ != nullptr;
}

void ParallelRun::Run() {
  for (unsigned t = 0; t < threads_; ++t) firstPiece_[t] = NoPiece;
  starts_[0] = 16;
  nextTask_ = 1;
  workers_ = 0;
  searched_ = 0;
  busy_ = 0;
  decoding_ = false;
  RunThreads(&ParallelRun::WorkTask);
  crcsRun_ = !failed_ && done_;
}

// The threads are started once, for both the search and the decoding
// (starting them again would cost the decoding about 0.4 ms a thread, all
// on the starting thread): the last to finish its searches plans the
// decoding while the others wait for it.
void ParallelRun::WorkTask(unsigned thread) {
  SearchTask(thread);
  {
    std::unique_lock<std::mutex> hold(lock_);
    if (++searched_ == workers_) {
      PlanDecoding();
      decoding_ = true;
      turn_.notify_all();
    } else {
      const Timeline::Span span(Timeline::Barrier);
      turn_.wait(hold, [&] { return decoding_; });
    }
  }
  DecodeTask(thread);
}

void ParallelRun::PlanDecoding() {
  // The piece starts found, ascending, as the places where a decoding
  // stops; firstStopAfter_[j] is the first of them after piece j.
  std::size_t stops = 0;
  for (std::size_t j = 1; j < pieces_; ++j) {
    if (starts_[j] == NoStart) continue;
    stopBits_[stops] = starts_[j];
    stopPieces_[stops] = j;
    ++stops;
  }
  stopCount_ = stops;
  std::size_t s = 0;
  for (std::size_t j = 0; j < pieces_; ++j) {
    while (s < stops && stopPieces_[s] <= j) ++s;
    firstStopAfter_[j] = s;
  }

  // The ranges: each piece's from its block start to the next piece's
  // start (a piece without one has an empty range), the first piece's from
  // the stream's start; the zlib header before its decoding is read here.
  std::uint64_t next = map_.Size();
  for (std::size_t j = pieces_; j-- > 0;) {
    const std::uint64_t from = j == 0 ? 0 : starts_[j] == NoStart ? next : starts_[j] / 8;
    ranges_[j].Begin(map_, from, next);
    next = from;
  }
  std::uint8_t header[16];
  ranges_[0].FillTo(starts_[0] / 8, header, sizeof header);
  crcFilled_ = 0;
  nextFill_ = 0;

  std::memset(window_.get(), 0, History);  // the zero window of every stream
  expectedBit_ = 16;
  chainNext_.store(0);
  std::fill(state_.get(), state_.get() + pieces_, std::uint8_t{Open});
  // The free slots are a stack, taken from the top: the slots of the
  // threads (their buffers touched by the search) on top, and a slot freed
  // goes back on top, so that a slot whose memory is still fresh is taken
  // only when every touched one is in use (fresh memory costs its page
  // faults and the clearing of its pages).
  freeCount_ = slotCount_;
  for (std::size_t k = 0; k < slotCount_; ++k) freeSlots_[k] = slotCount_ - 1 - k;
  // Every thread but the first starts with a piece ahead of the chain, the
  // first with the chain itself: the same pieces whatever the timing. Each
  // in its own slot, whose buffer its search touched.
  for (unsigned t = 1; t < workers_ && freeCount_ >= 2; ++t) {
    const std::size_t k = PieceAhead();
    if (k == pieces_) break;
    state_[k] = Reserved;
    const std::size_t slot = TakeSlot(t);
    slots_[slot].Piece = k;
    firstPiece_[t] = slot;
    ++busy_;
  }
}

std::size_t ParallelRun::SpareSlotsUsed() const {
  std::size_t used = 0;
  for (std::size_t s = workers_; s < slotCount_; ++s) if (slots_[s].Used) ++used;
  return used;
}

ProvenPrefix ParallelRun::Prefix(bool dropLast) const {
  ProvenPrefix prefix;
  // Nothing in the chain, or only its first piece to drop.
  if (!records_[0].InChain || (dropLast && lastPiece_ == 0)) {
    prefix.Window = nullptr;
    return prefix;
  }
  prefix.Bit = dropLast ? lastStartBit_ : done_ ? endBit_ : expectedBit_;
  prefix.Offset = dropLast ? lastStartOffset_ : chainOffset_;
  prefix.Window = dropLast ? previousWindow_.get() : window_.get();
  const std::size_t end = dropLast ? lastPiece_ : lastPiece_ + 1;
  for (std::size_t j = 0; j < end; ++j) {
    const PieceRecord& r = records_[j];
    if (!r.InChain) continue;
    prefix.Adler = ParallelInflate::CombineAdler32(prefix.Adler, r.Adler, r.Length);
    for (std::size_t i = 0; i < 6; ++i) prefix.Counts[i] += r.Counts[i];
    if (r.LastRowType >= 0) prefix.LastRowType = r.LastRowType;
  }
  // The last scanline start before the flush: in the latest piece that
  // has one before it.
  const std::uint64_t flush = prefix.Offset & ~std::uint64_t{History - 1};
  for (std::size_t j = end; j-- > 0;) {
    const PieceRecord& r = records_[j];
    if (!r.InChain || flush <= r.Offset) continue;
    // A piece that ends at or before the flush, or the one the flush lies
    // in, whose last flush before its end is this one.
    const int type = flush >= r.Offset + r.Length ? r.LastRowType : r.BoundaryRowType;
    if (type >= 0) {
      prefix.FlushRowType = type;
      break;
    }
  }
  return prefix;
}

void ParallelRun::RunJob(void* job) {
  auto* j = static_cast<ThreadJob*>(job);
  Timeline::SetThread(j->Index);
  {
    const Timeline::Span span(Timeline::Start);
    std::unique_lock<std::mutex> hold(j->Run->lock_);
    j->Run->turn_.wait(hold, [&] { return j->Run->workers_ != 0; });
  }
  (j->Run->*j->Task)(j->Index);
}

// The calling thread works too (as thread 0). Work is pulled from shared
// state, so a thread the system refuses only leaves more of it to the
// others.
//
// The started threads wait until the last one is started (workers_ set). A
// thread's start maps its stack, which waits for the address space's lock
// while running threads hold it in their page faults (the file's mapping,
// the piece buffers' huge pages): with the threads working as soon as they
// were started, each start took about 0.8 ms at 15 threads and the last
// thread began 13 ms after the first.
void ParallelRun::RunThreads(void (ParallelRun::*task)(unsigned)) {
  auto* pool = new (std::nothrow) Platform::WorkerThread[threads_ - 1];
  auto* jobs = new (std::nothrow) ThreadJob[threads_ - 1];
  unsigned started = 0;
  Timeline::SetThread(0);
  if (pool != nullptr && jobs != nullptr) {
    const Timeline::Span span(Timeline::Start);
    for (; started + 1 < threads_; ++started) {
      jobs[started] = ThreadJob{this, task, started + 1};
      pool[started].Entry = RunJob;
      pool[started].Argument = &jobs[started];
      if (started + 1 >= refusedFrom_ || !Platform::StartThread(pool[started])) break;
    }
  }
  {
    std::lock_guard<std::mutex> hold(lock_);
    workers_ = started + 1;
  }
  turn_.notify_all();
  (this->*task)(0);
  {
    const Timeline::Span span(Timeline::Join);
    for (unsigned t = 0; t < started; ++t) Platform::JoinThread(pool[t]);
  }
  delete[] jobs;
  delete[] pool;
}

void ParallelRun::SearchTask(unsigned thread) {
  Slot& slot = slots_[thread];
  // The search's scratch at the buffer's end, which has ordinary pages and
  // which few pieces reach: at its start it would clear the first huge page
  // while the other threads wait for the last search to end.
  std::uint8_t* scratch =
      slot.Raw() + ((bufferBytes_ - ParallelInflate::SearchScratchBytes) & ~std::size_t{15});
  for (;;) {
    const std::size_t j = nextTask_.fetch_add(1);
    if (j >= pieces_) return;
    const std::uint64_t from = PartStart(j);
    const std::uint64_t to = std::min<std::uint64_t>(PartStart(j + 1), map_.Size() * 8);
    const Timeline::Span span(Timeline::Search, j);
    starts_[j] = ParallelInflate::FindBlockStart(*slot.Decoder, map_, from, to, scratch,
                                                 ParallelInflate::SearchScratchBytes);
  }
}

std::size_t ParallelRun::TakeSlot(std::size_t preferred) {
  // The thread's last slot when it is free: its buffers are in the
  // thread's caches. The others keep their order.
  for (std::size_t k = 0; k < freeCount_; ++k) {
    if (freeSlots_[k] != preferred) continue;
    std::rotate(freeSlots_.get() + k, freeSlots_.get() + k + 1, freeSlots_.get() + freeCount_);
    break;
  }
  const std::size_t s = freeSlots_[--freeCount_];
  slots_[s].Used = true;
  return s;
}

Slot& ParallelRun::ClaimSlot(std::size_t j, std::uint8_t state, std::size_t& last) {
  state_[j] = state;
  last = TakeSlot(last);
  Slot& slot = slots_[last];
  slot.Piece = j;
  return slot;
}

void ParallelRun::ResolveAndFree(std::unique_lock<std::mutex>& hold, std::size_t s) {
  hold.unlock();
  const std::uint64_t began = Nanoseconds();
  {
    const Timeline::Span span(Timeline::Resolve, slots_[s].Piece);
    Resolve(slots_[s]);
  }
  const std::uint64_t took = Nanoseconds() - began;
  hold.lock();
  CountSpeed(true, took, 0);
  FreeSlot(s);
}

void ParallelRun::FreeSlot(std::size_t s) {
  slots_[s].Piece = NoPiece;
  freeSlots_[freeCount_++] = s;
  // Only a thread short of a slot waits for one (two: one stays for the
  // chain).
  if (freeCount_ <= 2) turn_.notify_all();
}

std::size_t ParallelRun::PieceAhead() const {
  const std::size_t from = chainNext_.load(std::memory_order_relaxed);
  std::size_t left = 0;  // pieces before k that the chain decodes in bytes
  for (std::size_t k = from; k < pieces_; ++k) {
    if (starts_[k] == NoStart) continue;
    if (state_[k] == Open) {
      if (k > from && left >= gap_) return k;
      ++left;
    } else if (k == from && state_[k] == InChain) {
      ++left;
    }
  }
  return pieces_;
}

// What a free thread does, in this order: the chain's next piece (its step
// when it is parked, its decoding in bytes when nobody took it up), the
// resolution of a piece the chain has passed, a piece ahead of the chain,
// a CRC fill; else it waits for one of them. It ends once the chain has
// ended and nothing it needs is left.
void ParallelRun::DecodeTask(unsigned thread) {
  std::unique_lock<std::mutex> hold(lock_);
  // Work whose decoder feeds a range; the fills wait until none is left.
  const auto decoding = [&](auto work) {
    ++busy_;
    hold.unlock();
    work();
    hold.lock();
    if (--busy_ == 0) turn_.notify_all();
  };
  const std::size_t first = firstPiece_[thread];
  std::size_t last = first != NoPiece ? first : thread;  // the slot it used last
  if (first != NoPiece) {
    firstPiece_[thread] = NoPiece;
    const std::size_t j = slots_[first].Piece;
    if (state_[j] == Reserved) {
      state_[j] = Ahead;
      decoding([&] { DecodeAhead(slots_[first], j); });
    } else {
      FreeSlot(first);  // the chain passed over it before this thread ran
    }
    if (--busy_ == 0) turn_.notify_all();  // its reservation
  }
  for (;;) {
    const bool ended = failed_ || done_;
    if (!ended) {
      const std::size_t j = chainNext_.load(std::memory_order_relaxed);
      if (state_[j] == Parked) {
        state_[j] = InChain;
        std::size_t s = 0;
        while (slots_[s].Piece != j) ++s;
        decoding([&] { ChainParked(slots_[s], j, false); });
        continue;
      }
      if (state_[j] == Open && freeCount_ > 0) {
        Slot& slot = ClaimSlot(j, InChain, last);
        decoding([&] { ChainInBytes(slot, j); });
        continue;
      }
    }
    if (resolveCount_ > 0) {
      ResolveAndFree(hold, toResolve_[--resolveCount_]);
      continue;
    }
    if (!ended && freeCount_ >= 2) {
      const std::size_t k = PieceAhead();
      if (k < pieces_) {
        Slot& slot = ClaimSlot(k, Ahead, last);
        decoding([&] { DecodeAhead(slot, k); });
        continue;
      }
    }
    // A stream the chain did not prove whole is checked by the sequential
    // path from where the chain ends: its chunks' CRCs are not needed. Of
    // one it did, the ranges are filled once no decoder feeds them.
    const bool filling = done_ && !failed_ && busy_ == 0;
    if (filling) {
      while (nextFill_ < pieces_ && ranges_[nextFill_].Covered()) ++nextFill_;
      if (nextFill_ < pieces_ && freeCount_ > 0) {
        const std::size_t k = nextFill_++;
        const std::size_t s = TakeSlot(last);
        hold.unlock();
        std::uint64_t read = 0;
        {
          const Timeline::Span span(Timeline::Crc, k);
          read = ranges_[k].FillTo(UINT64_MAX, slots_[s].Raw(), std::min(bufferBytes_, crcJobBytes_));
        }
        hold.lock();
        crcFilled_ += read;
        FreeSlot(s);
        continue;
      }
    }
    if (failed_ || (filling && nextFill_ >= pieces_)) return;
    const Timeline::Span span(Timeline::Wait);
    turn_.wait(hold);
  }
}

void ParallelRun::DecodeAhead(Slot& slot, std::size_t j) {
  ParallelInflate::PieceDecoder& decoder = *slot.Decoder;
  decoder.SetInputObserver(&ranges_[j]);
  decoder.Start(starts_[j]);
  decoder.SetStops(stopBits_.get() + firstStopAfter_[j], stopCount_ - firstStopAfter_[j]);
  decoder.SetAbort(&chainNext_, j);
  const std::uint64_t began = Nanoseconds();
  {
    const Timeline::Span span(Timeline::Ahead, j);
    FirstStage(slot);
  }
  const std::uint64_t took = Nanoseconds() - began;
  slot.Out.EndBit = decoder.BitPosition();
  slot.Out.StopIndex = decoder.StopIndex();
  const bool warm = slot.Warm;
  slot.Warm = true;
  std::unique_lock<std::mutex> hold(lock_);
  if (warm && (slot.Out.Last == Stop::Boundary || slot.Out.Last == Stop::End))
    CountSpeed(true, took, slot.Out.Symbols + slot.Out.Bytes);
  const std::size_t s = static_cast<std::size_t>(&slot - slots_.get());
  if (state_[j] == Ahead && chainNext_.load(std::memory_order_relaxed) <= j) {
    if (gap_ > 0) {
      state_[j] = Parked;
      turn_.notify_all();
      return;
    }
    // Without a gap the chain is close behind: the thread waits for it and
    // resolves the piece while its output is still in the caches (a piece
    // resolved later, by another core, costs half as much again).
    state_[j] = Waiting;
    {
      const Timeline::Span span(Timeline::Wait, j);
      turn_.wait(hold, [&] { return state_[j] != Waiting || chainNext_.load(std::memory_order_relaxed) >= j; });
    }
    if (state_[j] == Waiting && chainNext_.load(std::memory_order_relaxed) == j) {
      state_[j] = InChain;
      hold.unlock();
      ChainParked(slot, j, true);
      return;
    }
  }
  // The chain passed over it, or ended: its part is not needed.
  state_[j] = Chained;
  FreeSlot(s);
}

void ParallelRun::ChainInBytes(Slot& slot, std::size_t j) {
  ParallelInflate::PieceDecoder& decoder = *slot.Decoder;
  // The history it starts from stays in the slot, for Prefix(true).
  std::memcpy(slot.Window.get() + 256, window_.get(), History);
  std::memcpy(slot.Raw(), window_.get(), History);
  decoder.SetInputObserver(&ranges_[j]);
  decoder.Start(starts_[j]);
  decoder.SetStops(stopBits_.get() + firstStopAfter_[j], stopCount_ - firstStopAfter_[j]);
  decoder.SetAbort(&chainNext_, j);
  std::uint64_t produced = 0;
  std::uint32_t adler = 1;
  Stop last = Stop::Error;
  const std::uint64_t began = Nanoseconds();
  const Timeline::Span span(Timeline::Bytes, j);
  const bool ok = starts_[j] == expectedBit_ && DecodeBytes(slot, j, chainOffset_, produced, adler, last);
  const std::uint64_t took = Nanoseconds() - began;
  if (ok) {
    records_[j].Length = produced;
    records_[j].Adler = adler;
  }
  const bool warm = slot.Warm;
  slot.Warm = true;
  std::lock_guard<std::mutex> hold(lock_);
  // The first piece does not count for the speed: it meets the fresh
  // buffer's page faults and the stream's cold start (measured at 1.1 to 2
  // times a later piece's time); nor does a piece in a slot's fresh buffer.
  if (ok && j > 0 && warm) CountSpeed(false, took, produced);
  if (ok && j > 0) ++bytePieces_;
  Advance(slot, j, ok, last);
  FreeSlot(static_cast<std::size_t>(&slot - slots_.get()));
}

void ParallelRun::ChainParked(Slot& slot, std::size_t j, bool resolveNow) {
  const Decoded& d = slot.Out;
  PieceRecord& record = records_[j];
  bool ok = d.Last != Stop::Error && d.Last != Stop::Aborted && starts_[j] == expectedBit_;
  Stop last = d.Last;
  const bool paused = d.Last == Stop::Full;
  if (ok) {
    const Timeline::Span span(Timeline::Step, j);
    // The history this piece starts from; it stays there while the piece
    // is in hand, so a piece that fails puts it back as the chain's end.
    std::memcpy(slot.Window.get() + 256, window_.get(), History);
    if (paused) {
      ok = FinishPaused(slot, j, last);
      if (!ok) std::memcpy(window_.get(), slot.Window.get() + 256, History);
    } else {
      record.Length = d.Symbols + d.Bytes;
      LastWindow(window_.get(), slot.Window.get(), slot.Symbols() + History, d.Symbols,
                 slot.Raw() + d.ByteStart + History, d.Bytes);
    }
  }
  std::unique_lock<std::mutex> hold(lock_);
  Advance(slot, j, ok, last);
  const std::size_t s = static_cast<std::size_t>(&slot - slots_.get());
  if (ok && !paused && resolveNow) {
    ResolveAndFree(hold, s);
  } else if (ok && !paused) {
    toResolve_[resolveCount_++] = s;
    turn_.notify_all();
  } else {
    FreeSlot(s);
  }
}

void ParallelRun::Advance(Slot& slot, std::size_t j, bool ok, Stop last) {
  PieceRecord& record = records_[j];
  state_[j] = Chained;
  // The pieces parked beyond the chain's end are not needed: their slots
  // go back (a CRC job after the end may need one).
  const auto dropParked = [&] {
    for (std::size_t s = 0; s < slotCount_; ++s) {
      const std::size_t k = slots_[s].Piece;
      if (k == NoPiece || state_[k] != Parked) continue;
      state_[k] = Chained;
      FreeSlot(s);
    }
  };
  if (!ok) {
    failed_ = true;
    chainNext_.store(SIZE_MAX);  // every piece in hand stops at its next block
    dropParked();
    turn_.notify_all();
    return;
  }
  record.InChain = true;
  record.Offset = chainOffset_;
  lastPiece_ = j;
  lastStartBit_ = expectedBit_;
  lastStartOffset_ = chainOffset_;
  chainOffset_ += record.Length;
  if (last == Stop::End) {
    done_ = true;
    endBit_ = slot.Out.EndBit;
    std::memcpy(previousWindow_.get(), slot.Window.get() + 256, History);
    chainNext_.store(SIZE_MAX);
    dropParked();
  } else {
    expectedBit_ = slot.Out.EndBit;
    const std::size_t next = stopPieces_[firstStopAfter_[j] + slot.Out.StopIndex];
    // The pieces whose starts this one passed over: what was decoded of
    // them ahead is dropped.
    for (std::size_t k = j + 1; k < next; ++k) {
      if (starts_[k] == NoStart) continue;
      if (state_[k] == Reserved || state_[k] == Ahead || state_[k] == Parked || state_[k] == Waiting)
        ++droppedAhead_;
      if (state_[k] == Parked) {
        std::size_t s = 0;
        while (slots_[s].Piece != k) ++s;
        FreeSlot(s);
      }
      state_[k] = Chained;  // a thread waiting for it frees its slot
    }
    chainNext_.store(next);
  }
  turn_.notify_all();
}

// The rest of a piece decoded ahead, beside the other pieces: the markers
// resolved in place (byte k where symbol k began, never ahead of a symbol
// still to read), the Adler-32, the filter types.
void ParallelRun::Resolve(Slot& slot) {
  PieceRecord& record = records_[slot.Piece];
  const Decoded& d = slot.Out;
  const std::uint16_t* symbols = slot.Symbols() + History;
  std::uint8_t* resolved = slot.Raw();
  const std::uint8_t* bytes = slot.Raw() + d.ByteStart + History;
  const std::uint8_t* values = slot.Window.get();
  ParallelInflate::ResolveSymbols(symbols, d.Symbols, values, resolved);
  std::uint32_t adler = 1;
  Adler32Update(adler, resolved, d.Symbols);
  Adler32Update(adler, bytes, d.Bytes);
  record.Adler = adler;
  CountFilters(geometry_, record, record.Offset, resolved, d.Symbols, bytes, d.Bytes);
}

// Decodes the slot's piece with its history unknown (markers).
void ParallelRun::FirstStage(Slot& slot) {
  ParallelInflate::PieceDecoder& decoder = *slot.Decoder;
  std::uint8_t* raw = slot.Raw();
  Decoded& d = slot.Out;
  d = Decoded{};
  std::uint16_t* symbols = slot.Symbols();
  for (std::size_t k = 0; k < History; ++k) symbols[k] = static_cast<std::uint16_t>(256 + k);
  std::size_t symbolPos = History;
  std::int64_t lastMarker = static_cast<std::int64_t>(History) - 1;
  d.Last = decoder.Decode(symbols, symbolPos, bufferBytes_ / 2 - Slack, lastMarker,
                          History + MarkerTracking);
  if (d.Last == Stop::Untracked)
    d.Last = decoder.DecodeSymbols(symbols, symbolPos, bufferBytes_ / 2 - Slack);
  d.Symbols = symbolPos - History;
  if (d.Last != Stop::Clean) return;
  // No marker in the last History symbols: bytes from here, behind them.
  d.ByteStart = (2 * symbolPos + 15) & ~std::size_t{15};
  if (d.ByteStart + History + 2 * Slack >= bufferBytes_) {
    d.Last = Stop::Full;
    return;
  }
  std::uint8_t* bytes = raw + d.ByteStart;
  for (std::size_t k = 0; k < History; ++k)
    bytes[k] = static_cast<std::uint8_t>(symbols[symbolPos - History + k]);
  std::size_t bytePos = History;
  d.Last = decoder.Decode(bytes, bytePos, bufferBytes_ - d.ByteStart - Slack);
  d.Bytes = bytePos - History;
}

bool ParallelRun::DecodeBytes(Slot& slot, std::size_t j, std::uint64_t offset,
                              std::uint64_t& produced, std::uint32_t& adler, Stop& last) {
  PieceRecord& record = records_[j];
  ParallelInflate::PieceDecoder& decoder = *slot.Decoder;
  std::uint8_t* raw = slot.Raw();
  Stop stop;
  std::size_t pos;
  do {
    pos = History;
    stop = decoder.Decode(raw, pos, bufferBytes_ - Slack);
    if (stop == Stop::Error || stop == Stop::Aborted) return false;
    const std::size_t n = pos - History;
    Adler32Update(adler, raw + History, n);
    CountFilters(geometry_, record, offset + produced, raw + History, n, nullptr, 0);
    produced += n;
    if (stop == Stop::Full) std::memmove(raw, raw + pos - History, History);
  } while (stop == Stop::Full);
  std::memcpy(window_.get(), raw + pos - History, History);
  slot.Out.EndBit = decoder.BitPosition();
  slot.Out.StopIndex = decoder.StopIndex();
  last = stop;
  return true;
}

// A piece decoded ahead whose output did not fit: in its turn, what it
// holds is resolved and counted, and its decoding goes on in bytes with the
// history known, the buffer refilled from its start.
bool ParallelRun::FinishPaused(Slot& slot, std::size_t j, Stop& last) {
  PieceRecord& record = records_[j];
  const Decoded d = slot.Out;
  std::uint8_t* raw = slot.Raw();
  const std::uint16_t* symbols = slot.Symbols() + History;
  const std::uint8_t* bytes = raw + d.ByteStart + History;
  const std::uint8_t* values = slot.Window.get();
  ParallelInflate::ResolveSymbols(symbols, d.Symbols, values, raw);
  std::uint32_t adler = 1;
  Adler32Update(adler, raw, d.Symbols);
  Adler32Update(adler, bytes, d.Bytes);
  std::uint64_t produced = d.Symbols + d.Bytes;
  CountFilters(geometry_, record, chainOffset_, raw, d.Symbols, bytes, d.Bytes);
  LastWindow(window_.get(), values, raw, d.Symbols, bytes, d.Bytes);
  std::memcpy(raw, window_.get(), History);
  if (!DecodeBytes(slot, j, chainOffset_, produced, adler, last)) return false;
  record.Length = produced;
  record.Adler = adler;
  return true;
}

}  // namespace ParallelCheck
