// The parallel check of a large image stream. In order:
//  1. Read ahead the headers of the run of IDAT chunks (seeking over their
//     data) into a table of runs of equal-length chunks.
//  2. Cut the concatenated data into pieces; find a block start in each
//     piece (all threads).
//  3. Decode the pieces (all threads): each piece from its block start until
//     a block boundary that is another piece's start, into 16-bit symbols
//     while its history is unknown, then into bytes. In piece order, each
//     piece then takes the 32 KiB the one before left, resolves its
//     markers, and adds its bytes to the count, the Adler-32 and the
//     scanline walk. A piece whose start the one before passed over is
//     dropped: the one before has decoded its part from the real boundary.
//     Then the chunks' CRCs (all threads).
//  4. When everything checks out, print the lines the sequential path
//     prints, in its order, and leave its state, read buffer included.
// Nothing of the program's state changes before step 4.
#include "imagedata/ParallelImageData.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string_view>

#include "checkers/ImageHeader.h"
#include "chunks/ChunkStream.h"
#include "common/Count128.h"
#include "common/Text.h"
#include "driver/Diagnostics.h"
#include "imagedata/Adler32.h"
#include "imagedata/ImageData.h"
#include "imagedata/Scanlines.h"
#include "inflate/ParallelInflate.h"
#include "platform/InputAt.h"
#include "platform/Platform.h"
#include "platform/ThreadBudget.h"
#include "platform/Threads.h"

ParallelImageSettings ParallelImage;
constinit thread_local ParallelImageCounts ParallelImageRuns;

namespace {

using ParallelInflate::History;
using ParallelInflate::Slack;
using ParallelInflate::Stop;

// Compressed bytes below which one core is as fast (measured: the threads'
// start and the block search cost about what 8 MB take to decode).
constexpr std::int64_t DefaultMinimumBytes = 8 << 20;
constexpr std::size_t InputBufferSize = 256 << 10;
constexpr std::size_t CrcJobBytes = 4 << 20;
constexpr std::size_t MaxChunkRuns = 1 << 16;
constexpr std::uint64_t NoStart = UINT64_MAX;

// Allocations of the current check, counted for ParallelImage.FailAllocation.
// Only the main thread allocates.
constinit thread_local int allocations = 0;

bool AllocationAllowed() { return ++allocations != ParallelImage.FailAllocation; }

template <class T>
std::unique_ptr<T[]> Allocate(std::size_t count) {
  if (!AllocationAllowed()) return nullptr;
  return std::unique_ptr<T[]>(new (std::nothrow) T[count]);
}

// ---- The run of IDAT chunks ----

struct ChunkRun {
  std::uint64_t FirstChunk;
  std::uint64_t Count;
  std::uint32_t Length;
  std::uint64_t StreamStart;  // stream offset of the first chunk's data
  std::int64_t FileStart;     // file offset of the first chunk's data
};

struct ChunkPlace {
  std::uint64_t StreamStart;
  std::uint32_t Length;
  std::int64_t FileStart;
};

class ChunkMap final : public ParallelInflate::ByteSource {
public:
  bool Add(std::uint32_t length, std::int64_t fileStart) {
    if (count_ > 0) {
      ChunkRun& last = runs_[count_ - 1];
      if (last.Length == length) {
        ++last.Count;
        total_ += length;
        ++chunks_;
        return true;
      }
    }
    if (count_ == capacity_) {
      const std::size_t grown = capacity_ == 0 ? 64 : capacity_ * 2;
      if (grown > MaxChunkRuns) return false;
      std::unique_ptr<ChunkRun[]> bigger = Allocate<ChunkRun>(grown);
      if (!bigger) return false;
      std::copy(runs_.get(), runs_.get() + count_, bigger.get());
      runs_ = std::move(bigger);
      capacity_ = grown;
    }
    runs_[count_++] = {chunks_, 1, length, total_, fileStart};
    total_ += length;
    ++chunks_;
    return true;
  }
  std::uint64_t Size() const override { return total_; }
  std::uint64_t Chunks() const { return chunks_; }

  // The last run whose field (rising from run to run) is at most key; the
  // first run when none is.
  template <class Field>
  const ChunkRun& LastRunFrom(Field ChunkRun::*field, std::uint64_t key) const {
    std::size_t low = 0;
    std::size_t high = count_;
    while (high - low > 1) {
      const std::size_t mid = (low + high) / 2;
      if (runs_[mid].*field <= key) low = mid;
      else high = mid;
    }
    return runs_[low];
  }

  ChunkPlace Chunk(std::uint64_t index) const {
    const ChunkRun& run = LastRunFrom(&ChunkRun::FirstChunk, index);
    const std::uint64_t k = index - run.FirstChunk;
    return {run.StreamStart + k * run.Length, run.Length,
            run.FileStart + static_cast<std::int64_t>(k * (std::uint64_t{run.Length} + 12))};
  }
  // The chunk holding stream byte offset (below Size()): the last run that
  // starts at or before it, so never one of length 0.
  std::uint64_t ChunkAt(std::uint64_t offset) const {
    const ChunkRun& run = LastRunFrom(&ChunkRun::StreamStart, offset);
    if (run.Length == 0) return run.FirstChunk;
    return run.FirstChunk + std::min<std::uint64_t>((offset - run.StreamStart) / run.Length,
                                                    run.Count - 1);
  }

  std::size_t ReadAt(std::uint64_t offset, std::uint8_t* dest, std::size_t count) override {
    std::size_t delivered = 0;
    while (delivered < count && offset < total_) {
      const std::uint64_t index = ChunkAt(offset);
      const ChunkPlace place = Chunk(index);
      const std::uint64_t within = offset - place.StreamStart;
      const std::size_t take = static_cast<std::size_t>(
          std::min<std::uint64_t>(count - delivered, place.Length - within));
      const std::size_t got = Platform::ReadInputAt(
          place.FileStart + static_cast<std::int64_t>(within), dest + delivered, take);
      delivered += got;
      offset += got;
      if (got < take) break;
    }
    return delivered;
  }

private:
  std::unique_ptr<ChunkRun[]> runs_;
  std::size_t count_ = 0;
  std::size_t capacity_ = 0;
  std::uint64_t total_ = 0;
  std::uint64_t chunks_ = 0;
};

bool IsIdat(const std::uint8_t* type) { return std::memcmp(type, "IDAT", 4) == 0; }

// Reads the headers of the IDAT chunks that follow the current one, each
// 8 bytes read where the chunk before ends; the run ends before the first
// other chunk or at the end of the file. A length of 2^31 or more is left
// to the sequential path.
bool ScanChunks(ChunkMap& map, std::int64_t firstData) {
  if (CurrentChunk.DeclaredLength >= 0x80000000u) return false;
  if (!map.Add(CurrentChunk.DeclaredLength, firstData)) return false;
  std::int64_t next = firstData + CurrentChunk.DeclaredLength + 4;
  for (;;) {
    // The run ends here; its last chunk must end, CRC included, in the file.
    std::uint8_t header[8];
    if (Platform::ReadInputAt(next, header, 8) < 8 || !IsIdat(header + 4))
      return Platform::ReadInputAt(next - 1, header, 1) == 1;
    const std::uint32_t length = BigEndian32(header);
    if (length >= 0x80000000u) return false;
    if (!map.Add(length, next + 8)) return false;
    next += 8 + static_cast<std::int64_t>(length) + 4;
  }
}

// ---- The scanline walk ----
// For a stream of the expected length, the walk counts the first byte of
// every scanline; where each scanline starts follows from the geometry, so
// each piece counts its own once it knows its output offset.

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

using FilterCounts = std::int64_t[6];

// Counts the filter type bytes of the scanlines that start in the output
// [offset, offset + na + nb), which is a (na bytes) followed by b.
void CountFilters(const Geometry& g, FilterCounts& counts, std::uint64_t offset,
                  const std::uint8_t* a, std::size_t na, const std::uint8_t* b, std::size_t nb) {
  const std::uint64_t end = offset + na + nb;
  const auto count = [&](std::uint64_t at) {
    const std::uint64_t k = at - offset;
    const std::uint8_t type = k < na ? a[k] : b[k - na];
    ++counts[type <= 4 ? type : 5];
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
    return;
  }
  for (int pass = 0; pass < 7; ++pass)
    if (!g.PassEmpty[pass]) countPass(g.PassStart[pass], g.PassLength[pass], g.PassRows[pass]);
}

// The walk position WalkScanlines leaves after the last scanline: past the
// last row, or at the start of the pass after the last one walked (passes
// with nothing in them are passed over only when more bytes come).
void SetFinalWalkPosition(const Geometry& g) {
  ImageData.RowFill = 0;
  if (!g.Interlaced) {
    ImageData.CurrentPass = 7;
    ImageData.CurrentRow = g.Height;
    return;
  }
  int last = 6;
  while (g.PassEmpty[last]) --last;
  if (last == 6) {
    ImageData.CurrentPass = 7;
    ImageData.CurrentRow = static_cast<std::int64_t>(Adam7Passes[6].StartRow + g.PassRows[6] * Adam7Passes[6].RowStep);
    return;
  }
  ImageData.CurrentPass = static_cast<std::uint8_t>(last + 1);
  ImageData.CurrentRow = Adam7Passes[static_cast<std::size_t>(last + 1)].StartRow;
}

// ---- The parallel run ----

// Per thread: one buffer for a piece's output, 16-bit symbols first and,
// once they hold no marker, bytes behind them.
constexpr std::size_t DefaultPieceBuffer = 6 << 20;
constexpr std::size_t SmallestPieceBuffer = 192 << 10;
// Symbols a block start's first block is decoded into when it is tested;
// a first block that fills them counts as valid.
// Symbols after which markers that have not died out are no longer
// followed (they seldom do later, and following them costs).
constexpr std::size_t MarkerTracking = 128 << 10;
constexpr std::size_t SearchScratch = History + (32 << 10) + Slack;

struct Worker {
  std::unique_ptr<std::uint8_t[]> Input;
  std::unique_ptr<std::uint64_t[]> Buffer;  // the piece buffer, 8-byte aligned
  // The symbols' values for the piece in hand: 0 .. 255 themselves, then
  // its history (marker 256 + k is byte k of it).
  std::unique_ptr<std::uint8_t[]> Window;
  ParallelInflate::Tables* Tables = nullptr;
  FilterCounts Counts = {};
  ~Worker() { ParallelInflate::DeleteTables(Tables); }
  bool Allocate(std::size_t bufferBytes) {
    Input = ::Allocate<std::uint8_t>(InputBufferSize);
    Buffer = ::Allocate<std::uint64_t>(bufferBytes / 8);
    Window = ::Allocate<std::uint8_t>(256 + History);
    if (Window)
      for (unsigned k = 0; k < 256; ++k) Window[k] = static_cast<std::uint8_t>(k);
    if (AllocationAllowed()) Tables = ParallelInflate::NewTables();
    return Input && Buffer && Window && Tables != nullptr;
  }
  std::uint8_t* Raw() { return reinterpret_cast<std::uint8_t*>(Buffer.get()); }
  std::uint16_t* Symbols() { return reinterpret_cast<std::uint16_t*>(Buffer.get()); }
};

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

// A CRC job: whole chunks [Chunk, Chunk + Count), or the part [From, To)
// of the data of one chunk that is split over several jobs.
struct CrcJob {
  std::uint64_t Chunk = 0;
  std::uint64_t Count = 0;
  std::uint64_t From = 0;
  std::uint64_t To = 0;
  bool Part = false;
  bool LastPart = false;
  bool Ok = false;
  std::uint32_t Crc = 0;     // a part's CRC-32 of its bytes
  std::uint32_t Stored = 0;  // the last part's stored CRC
};

std::uint32_t StoredCrcOf(const ChunkPlace& place, bool& ok) {
  std::uint8_t stored[4];
  ok = Platform::ReadInputAt(place.FileStart + place.Length, stored, 4) == 4;
  return BigEndian32(stored);
}

// CRC-32 of file bytes [from, from + count) fed into reg; false on a short read.
bool FeedFile(std::uint32_t& reg, std::int64_t from, std::uint64_t count, std::uint8_t* scratch,
              std::size_t scratchSize) {
  while (count > 0) {
    const std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(count, scratchSize));
    if (Platform::ReadInputAt(from, scratch, step) != step) return false;
    CrcUpdate(reg, scratch, step);
    from += static_cast<std::int64_t>(step);
    count -= step;
  }
  return true;
}

void RunCrcJob(const ChunkMap& map, CrcJob& job, std::uint8_t* scratch, std::size_t scratchSize) {
  if (job.Part) {
    const ChunkPlace place = map.Chunk(job.Chunk);
    std::uint32_t reg;
    CrcInit(reg);
    bool ok = FeedFile(reg, place.FileStart + static_cast<std::int64_t>(job.From), job.To - job.From,
                       scratch, scratchSize);
    job.Crc = CrcFinal(reg);
    if (ok && job.LastPart) {
      bool read = false;
      job.Stored = StoredCrcOf(place, read);
      ok = read;
    }
    job.Ok = ok;
    return;
  }
  job.Ok = true;
  for (std::uint64_t k = job.Chunk; k < job.Chunk + job.Count && job.Ok; ++k) {
    const ChunkPlace place = map.Chunk(k);
    std::uint32_t reg;
    CrcInit(reg);
    CrcUpdate(reg, reinterpret_cast<const std::uint8_t*>("IDAT"), 4);
    bool read = FeedFile(reg, place.FileStart, place.Length, scratch, scratchSize);
    const std::uint32_t stored = read ? StoredCrcOf(place, read) : 0;
    job.Ok = read && stored == CrcFinal(reg);
  }
}

class ParallelRun {
public:
  ParallelRun(ChunkMap& map, const Geometry& geometry, unsigned threads, std::uint64_t pieceBytes,
              std::size_t bufferBytes)
      : map_(map), geometry_(geometry), threads_(threads), pieceBytes_(pieceBytes),
        bufferBytes_(bufferBytes) {}

  bool Prepare() {
    const std::uint64_t deflateBytes = map_.Size() - 2;
    pieces_ = static_cast<std::size_t>((deflateBytes + pieceBytes_ - 1) / pieceBytes_);
    if (pieces_ == 0) return false;
    starts_ = Allocate<std::uint64_t>(pieces_);
    stopBits_ = Allocate<std::uint64_t>(pieces_);
    stopPieces_ = Allocate<std::size_t>(pieces_);
    firstStopAfter_ = Allocate<std::size_t>(pieces_);
    window_ = Allocate<std::uint8_t>(History);
    pieceLength_ = Allocate<std::uint64_t>(pieces_);
    pieceAdler_ = Allocate<std::uint32_t>(pieces_);
    inChain_ = Allocate<std::uint8_t>(pieces_);
    if (AllocationAllowed()) workers_ = std::unique_ptr<Worker[]>(new (std::nothrow) Worker[threads_]);
    if (!starts_ || !stopBits_ || !stopPieces_ || !firstStopAfter_ || !window_ || !pieceLength_ ||
        !pieceAdler_ || !inChain_ || !workers_)
      return false;
    std::fill(inChain_.get(), inChain_.get() + pieces_, std::uint8_t{0});
    for (unsigned t = 0; t < threads_; ++t)
      if (!workers_[t].Allocate(bufferBytes_)) return false;
    return PlanCrcJobs();
  }

  bool Run() {
    starts_[0] = 16;
    nextTask_ = 1;
    RunThreads(&ParallelRun::SearchTask);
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

    std::memset(window_.get(), 0, History);  // the zero window of every stream
    expectedBit_ = 16;
    chainNext_.store(0);
    nextTask_ = 0;
    RunThreads(&ParallelRun::DecodeTask);
    if (failed_ || !done_) return false;
    for (std::size_t j = 0; j < crcJobCount_; ++j)
      if (!crcJobs_[j].Ok) return false;
    // The pieces' Adler-32 values and filter counts, in stream order.
    adler_ = 1;
    for (std::size_t j = 0; j < pieces_; ++j)
      if (inChain_[j] != 0) adler_ = ParallelInflate::CombineAdler32(adler_, pieceAdler_[j], pieceLength_[j]);
    for (unsigned t = 0; t < threads_; ++t)
      for (std::size_t i = 0; i < 6; ++i) counts_[i] += workers_[t].Counts[i];
    return SplitChunksCheck();
  }

  std::uint64_t EndBit() const { return endBit_; }
  std::uint64_t Decompressed() const { return chainOffset_; }
  std::uint32_t Adler() const { return adler_; }
  const FilterCounts& Counts() const { return counts_; }

private:
  // What one started thread runs: a task on its worker.
  struct ThreadJob {
    ParallelRun* Run;
    void (ParallelRun::*Task)(Worker&);
    Worker* Own;
  };
  static void RunJob(void* job) {
    auto* j = static_cast<ThreadJob*>(job);
    (j->Run->*j->Task)(*j->Own);
  }

  // The calling thread works too. Tasks are pulled from a shared counter,
  // so a thread the system refuses only leaves more of them to the others.
  void RunThreads(void (ParallelRun::*task)(Worker&)) {
    auto* pool = new (std::nothrow) Platform::WorkerThread[threads_ - 1];
    auto* jobs = new (std::nothrow) ThreadJob[threads_ - 1];
    unsigned started = 0;
    if (pool != nullptr && jobs != nullptr) {
      for (; started + 1 < threads_; ++started) {
        jobs[started] = ThreadJob{this, task, &workers_[started + 1]};
        pool[started].Entry = RunJob;
        pool[started].Argument = &jobs[started];
        if (!Platform::StartThread(pool[started])) break;
      }
    }
    (this->*task)(workers_[0]);
    for (unsigned t = 0; t < started; ++t) Platform::JoinThread(pool[t]);
    delete[] jobs;
    delete[] pool;
  }

  void SearchTask(Worker& worker) {
    ParallelInflate::PieceDecoder decoder(map_, worker.Input.get(), InputBufferSize, *worker.Tables);
    for (;;) {
      const std::size_t j = nextTask_.fetch_add(1);
      if (j >= pieces_) return;
      const std::uint64_t from = 16 + j * pieceBytes_ * 8;
      const std::uint64_t to = std::min<std::uint64_t>(from + pieceBytes_ * 8, map_.Size() * 8);
      starts_[j] = ParallelInflate::FindBlockStart(decoder, map_, from, to, worker.Symbols(),
                                                   SearchScratch);
    }
  }

  void DecodeTask(Worker& worker) {
    ParallelInflate::PieceDecoder decoder(map_, worker.Input.get(), InputBufferSize, *worker.Tables);
    for (;;) {
      const std::size_t j = nextTask_.fetch_add(1);
      if (j < pieces_) {
        if (starts_[j] != NoStart) DecodePiece(decoder, worker, j);
        continue;
      }
      if (j - pieces_ >= crcJobCount_) return;
      RunCrcJob(map_, crcJobs_[j - pieces_], worker.Raw(), bufferBytes_);
    }
  }

  // What a piece left after its first stage.
  struct Decoded {
    Stop Last;
    std::size_t Symbols;    // 16-bit symbols (after the history)
    std::size_t ByteStart;  // where the bytes (history first) begin in the buffer
    std::size_t Bytes;      // bytes after their history
    bool InBytes;
  };

  void DecodePiece(ParallelInflate::PieceDecoder& decoder, Worker& worker, std::size_t j) {
    if (chainNext_.load() > j || failed_.load()) return;
    decoder.Start(starts_[j]);
    decoder.SetStops(stopBits_.get() + firstStopAfter_[j], stopCount_ - firstStopAfter_[j]);
    decoder.SetAbort(&chainNext_, j);
    Decoded d = FirstStage(decoder, worker, j);

    // The pieces before must have ended; a piece they passed over is
    // dropped (they decoded its part from the real boundary).
    {
      std::unique_lock<std::mutex> hold(lock_);
      turn_.wait(hold, [&] { return chainNext_.load() >= j || failed_ || done_; });
      if (chainNext_.load() != j || failed_ || done_) return;
    }
    bool ok = d.Last != Stop::Error && d.Last != Stop::Aborted && starts_[j] == expectedBit_;
    const std::uint64_t offset = chainOffset_;
    const bool paused = d.Last == Stop::Full;
    std::uint8_t* bytes = worker.Raw() + d.ByteStart;
    if (ok) {
      std::memcpy(worker.Window.get() + 256, window_.get(), History);
      if (paused) {
        ok = FinishPaused(decoder, worker, j, d);
      } else {
        pieceLength_[j] = d.Symbols + d.Bytes;
        LastWindow(window_.get(), worker.Window.get(), worker.Symbols() + History, d.Symbols,
                   bytes + History, d.Bytes);
        lastStop_ = d.Last;
      }
    }
    {
      std::lock_guard<std::mutex> hold(lock_);
      if (!ok) {
        failed_ = true;
        chainNext_.store(SIZE_MAX);  // every piece in hand stops at its next block
      } else {
        inChain_[j] = 1;
        chainOffset_ += pieceLength_[j];
        if (lastStop_ == Stop::End) {
          done_ = true;
          endBit_ = decoder.BitPosition();
        } else {
          expectedBit_ = decoder.BitPosition();
          chainNext_.store(stopPieces_[firstStopAfter_[j] + decoder.StopIndex()]);
        }
      }
      turn_.notify_all();
    }
    if (!ok || paused) return;

    // The rest runs beside the other pieces: the markers resolved in place
    // (byte k where symbol k began, never ahead of a symbol still to read),
    // the Adler-32, the filter types.
    const std::uint16_t* symbols = worker.Symbols() + History;
    std::uint8_t* resolved = worker.Raw();
    const std::uint8_t* values = worker.Window.get();
    for (std::size_t k = 0; k < d.Symbols; ++k) resolved[k] = values[symbols[k]];
    std::uint32_t adler = 1;
    Adler32Update(adler, resolved, d.Symbols);
    Adler32Update(adler, bytes + History, d.Bytes);
    pieceAdler_[j] = adler;
    CountFilters(geometry_, worker.Counts, offset, resolved, d.Symbols, bytes + History, d.Bytes);
  }

  // Decodes piece j with its history unknown (markers), or, for the first
  // piece, on the zero window of every stream.
  Decoded FirstStage(ParallelInflate::PieceDecoder& decoder, Worker& worker, std::size_t j) {
    std::uint8_t* raw = worker.Raw();
    Decoded d{Stop::Error, 0, 0, 0, j == 0};
    std::size_t bytePos = History;
    if (d.InBytes) {
      std::memset(raw, 0, History);
      d.Last = decoder.Decode(raw, bytePos, bufferBytes_ - Slack);
      d.Bytes = bytePos - History;
      return d;
    }
    std::uint16_t* symbols = worker.Symbols();
    for (std::size_t k = 0; k < History; ++k) symbols[k] = static_cast<std::uint16_t>(256 + k);
    std::size_t symbolPos = History;
    std::int64_t lastMarker = static_cast<std::int64_t>(History) - 1;
    d.Last = decoder.Decode(symbols, symbolPos, bufferBytes_ / 2 - Slack, lastMarker,
                            History + MarkerTracking);
    if (d.Last == Stop::Untracked)
      d.Last = decoder.DecodeSymbols(symbols, symbolPos, bufferBytes_ / 2 - Slack);
    d.Symbols = symbolPos - History;
    if (d.Last != Stop::Clean) return d;
    // No marker in the last History symbols: bytes from here, behind them.
    d.ByteStart = (2 * symbolPos + 15) & ~std::size_t{15};
    if (d.ByteStart + History + 2 * Slack >= bufferBytes_) {
      d.Last = Stop::Full;
      return d;
    }
    std::uint8_t* bytes = raw + d.ByteStart;
    for (std::size_t k = 0; k < History; ++k)
      bytes[k] = static_cast<std::uint8_t>(symbols[symbolPos - History + k]);
    d.InBytes = true;
    d.Last = decoder.Decode(bytes, bytePos, bufferBytes_ - d.ByteStart - Slack);
    d.Bytes = bytePos - History;
    return d;
  }

  // A piece whose output did not fit: in its turn, what it holds is
  // resolved and counted, and its decoding goes on with the history known,
  // the buffer refilled from its start.
  bool FinishPaused(ParallelInflate::PieceDecoder& decoder, Worker& worker, std::size_t j,
                    const Decoded& d) {
    std::uint8_t* raw = worker.Raw();
    const std::uint16_t* symbols = worker.Symbols() + History;
    const std::uint8_t* bytes = raw + d.ByteStart + History;
    const std::uint8_t* values = worker.Window.get();
    for (std::size_t k = 0; k < d.Symbols; ++k) raw[k] = values[symbols[k]];
    std::uint32_t adler = 1;
    Adler32Update(adler, raw, d.Symbols);
    Adler32Update(adler, bytes, d.Bytes);
    std::uint64_t produced = d.Symbols + d.Bytes;
    CountFilters(geometry_, worker.Counts, chainOffset_, raw, d.Symbols, bytes, d.Bytes);
    LastWindow(window_.get(), values, raw, d.Symbols, bytes, d.Bytes);
    std::memcpy(raw, window_.get(), History);
    Stop stop;
    std::size_t pos;
    do {
      pos = History;
      stop = decoder.Decode(raw, pos, bufferBytes_ - Slack);
      if (stop == Stop::Error || stop == Stop::Aborted) return false;
      const std::size_t n = pos - History;
      Adler32Update(adler, raw + History, n);
      CountFilters(geometry_, worker.Counts, chainOffset_ + produced, raw + History, n, nullptr, 0);
      produced += n;
      if (stop == Stop::Full) std::memmove(raw, raw + pos - History, History);
    } while (stop == Stop::Full);
    std::memcpy(window_.get(), raw + pos - History, History);
    pieceLength_[j] = produced;
    pieceAdler_[j] = adler;
    lastStop_ = stop;
    return true;
  }

  bool PlanCrcJobs() {
    // First count, then fill.
    for (int fill = 0; fill < 2; ++fill) {
      std::size_t jobs = 0;
      std::uint64_t k = 0;
      while (k < map_.Chunks()) {
        const ChunkPlace place = map_.Chunk(k);
        if (place.Length > CrcJobBytes) {
          for (std::uint64_t from = 0; from < place.Length; from += CrcJobBytes) {
            if (fill == 1) {
              CrcJob& job = crcJobs_[jobs];
              job.Chunk = k;
              job.Part = true;
              job.From = from;
              job.To = std::min<std::uint64_t>(from + CrcJobBytes, place.Length);
              job.LastPart = job.To == place.Length;
            }
            ++jobs;
          }
          ++k;
          continue;
        }
        const std::uint64_t group =
            std::max<std::uint64_t>(1, CrcJobBytes / (std::uint64_t{place.Length} + 12));
        const std::uint64_t count = std::min(group, map_.Chunks() - k);
        if (fill == 1) {
          crcJobs_[jobs].Chunk = k;
          crcJobs_[jobs].Count = count;
        }
        ++jobs;
        k += count;
      }
      if (fill == 0) {
        crcJobCount_ = jobs;
        crcJobs_ = Allocate<CrcJob>(jobs);
        if (!crcJobs_) return false;
      }
    }
    return true;
  }

  // The CRC of each chunk split over several jobs, from its parts.
  bool SplitChunksCheck() const {
    std::uint32_t crc = 0;
    for (std::size_t j = 0; j < crcJobCount_; ++j) {
      const CrcJob& job = crcJobs_[j];
      if (!job.Part) continue;
      if (job.From == 0) {
        std::uint32_t reg;
        CrcInit(reg);
        CrcUpdate(reg, reinterpret_cast<const std::uint8_t*>("IDAT"), 4);
        crc = CrcFinal(reg);
      }
      crc = ParallelInflate::CombineCrc32(crc, job.Crc, job.To - job.From);
      if (job.LastPart && crc != job.Stored) return false;
    }
    return true;
  }

  ChunkMap& map_;
  const Geometry& geometry_;
  const unsigned threads_;
  const std::uint64_t pieceBytes_;
  const std::size_t bufferBytes_;
  std::size_t pieces_ = 0;
  std::unique_ptr<std::uint64_t[]> starts_;  // each piece's block start, or NoStart
  std::unique_ptr<std::uint64_t[]> stopBits_;
  std::unique_ptr<std::size_t[]> stopPieces_;
  std::unique_ptr<std::size_t[]> firstStopAfter_;
  std::size_t stopCount_ = 0;
  std::unique_ptr<Worker[]> workers_;
  std::unique_ptr<CrcJob[]> crcJobs_;
  std::size_t crcJobCount_ = 0;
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
  Stop lastStop_ = Stop::Error;
  std::unique_ptr<std::uint8_t[]> window_;
  std::uint64_t chainOffset_ = 0;  // output of the pieces before
  std::unique_ptr<std::uint64_t[]> pieceLength_;
  std::unique_ptr<std::uint32_t[]> pieceAdler_;
  std::unique_ptr<std::uint8_t[]> inChain_;
  std::uint32_t adler_ = 1;
  FilterCounts counts_ = {};
};

// ---- Handing over to the program ----

// The read buffer as the sequential path would leave it: it reads each data
// byte when needed (a refill when the buffer is used up), the 4 CRC bytes
// and the 8 header bytes between chunks, and the last chunk's CRC.
struct BufferState {
  std::int64_t Start;  // file offset of ReadBuffer[0]
  std::uint32_t Pos;
};

void TakeData(BufferState& b, std::uint64_t count) {
  while (count > 0) {
    if (b.Pos == ReadBufferSize) {
      b.Start += ReadBufferSize;
      b.Pos = 0;
    }
    const std::uint32_t step =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(count, ReadBufferSize - b.Pos));
    b.Pos += step;
    count -= step;
  }
}

void TakeRaw(BufferState& b, std::uint32_t count) {
  if (b.Pos + count > ReadBufferSize) {
    b.Start += b.Pos;
    b.Pos = 0;
  }
  b.Pos += count;
}

void PrintChunkHeader(std::uint32_t length) {
  PrintLine(Text("\"IDAT\"") + NumberStr(static_cast<std::int32_t>(length), 7) + " bytes");
}

std::size_t PieceBufferBytes() {
  if (ParallelImage.PieceBufferBytes == 0) return DefaultPieceBuffer;
  return std::max(ParallelImage.PieceBufferBytes & ~std::size_t{15}, SmallestPieceBuffer);
}

std::uint64_t ChoosePieceBytes(std::uint64_t streamBytes, const Geometry& g, unsigned threads) {
  if (ParallelImage.PieceBytes > 0) return static_cast<std::uint64_t>(ParallelImage.PieceBytes);
  std::uint64_t piece = std::clamp<std::uint64_t>(streamBytes / (threads * 4ull), 256 << 10, 4 << 20);
  // A piece's output should fit its buffer as 16-bit symbols; the geometry
  // gives the ratio of a valid stream.
  const double ratio = static_cast<double>(g.ExpectedBytes.Low) / static_cast<double>(streamBytes);
  if (g.ExpectedBytes.High == 0 && ratio > 1.0)
    piece = std::min<std::uint64_t>(piece, static_cast<std::uint64_t>(static_cast<double>(PieceBufferBytes()) / 2 / (ratio * 1.5)));
  return std::max<std::uint64_t>(piece, 64 << 10);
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

bool CheckStream(std::int64_t firstData, bool& tried) {
  const Platform::ThreadGrant grant(ParallelThreadCount());  // from the run's budget
  const unsigned threads = grant.Count();
  if (threads < 2) return false;
  if (ImageHeader.RowBuffer == nullptr || ImageHeader.RowSize <= 0) return false;
  if (CurrentChunk.BytesLeft != static_cast<std::int64_t>(CurrentChunk.DeclaredLength)) return false;
  tried = true;

  ChunkMap map;
  if (!ScanChunks(map, firstData)) return false;
  const std::int64_t minimum =
      ParallelImage.MinimumBytes > 0 ? ParallelImage.MinimumBytes : DefaultMinimumBytes;
  if (map.Size() < static_cast<std::uint64_t>(std::max<std::int64_t>(minimum, 8))) return false;

  // The zlib header: anything the sequential path would warn about is left
  // to it.
  std::uint8_t header[2];
  if (map.ReadAt(0, header, 2) != 2) return false;
  const std::uint8_t cmf = header[0];
  const std::uint8_t flg = header[1];
  if ((cmf << 8 | flg) % 31 != 0 || (cmf & 0x0F) != 8 || (cmf >> 4) > 7 || (flg & 32) != 0)
    return false;

  // A stream of the expected size ends the walk; the walk's bookkeeping
  // below takes sizes of up to 2^62 bytes, and at least one scanline.
  const Geometry geometry = ReadGeometry();
  if (geometry.ExpectedBytes.High != 0 || geometry.ExpectedBytes.Low >= (std::uint64_t{1} << 62) ||
      geometry.ExpectedRows == 0)
    return false;
  const std::uint64_t pieceBytes = ChoosePieceBytes(map.Size(), geometry, threads);
  ParallelRun run(map, geometry, threads, pieceBytes, PieceBufferBytes());
  if (!run.Prepare() || !run.Run()) return false;

  // The trailer starts at the byte after the Deflate data and must end the
  // chunk that holds its last byte, inside the run.
  const std::uint64_t trailer = (run.EndBit() + 7) / 8;
  if (trailer + 4 > map.Size()) return false;
  if (run.Decompressed() > static_cast<std::uint64_t>(INT64_MAX) ||
      !CountEquals(geometry.ExpectedBytes, static_cast<std::int64_t>(run.Decompressed())))
    return false;
  std::uint8_t stored[4];
  if (map.ReadAt(trailer, stored, 4) != 4 || BigEndian32(stored) != run.Adler()) return false;
  const std::uint64_t lastChunk = map.ChunkAt(trailer + 3);
  const ChunkPlace last = map.Chunk(lastChunk);
  if (last.StreamStart + last.Length != trailer + 4) return false;
  // The Inflater may have fetched the trailer's first byte already; when
  // that byte opens a chunk, the chunk lines would come before the count
  // line or after it, depending on the last block's tables.
  const ChunkPlace beforeTrailer = map.Chunk(map.ChunkAt(trailer - 1));
  if (beforeTrailer.StreamStart + beforeTrailer.Length <= trailer) return false;

  // The read buffer the sequential path would leave.
  BufferState buffer{firstData - static_cast<std::int64_t>(ReadPos), ReadPos};
  const std::int64_t startBefore = buffer.Start;
  for (std::uint64_t k = 0; k <= lastChunk; ++k) {
    if (k > 0) {
      TakeRaw(buffer, 4);
      TakeRaw(buffer, 8);
    }
    TakeData(buffer, map.Chunk(k).Length);
  }
  TakeRaw(buffer, 4);
  std::unique_ptr<std::uint8_t[]> refill;
  std::size_t refillSize = 0;
  if (buffer.Start != startBefore) {
    refill = Allocate<std::uint8_t>(ReadBufferSize);
    if (!refill) return false;
    refillSize = Platform::ReadInputAt(buffer.Start, refill.get(), ReadBufferSize);
    if (refillSize < buffer.Pos) return false;
  }

  bool lastCrcRead = false;
  const std::uint32_t lastCrc = StoredCrcOf(last, lastCrcRead);
  if (!lastCrcRead) return false;

  // Everything checks out: the lines, in the sequential path's order.
  std::uint64_t chunk = 0;
  std::uint64_t chunkEnd = map.Chunk(0).Length;
  const auto fetch = [&](std::uint64_t offset) {
    while (offset >= chunkEnd) {
      PrintLine("   Chunk CRC ok.");
      const ChunkPlace next = map.Chunk(++chunk);
      PrintChunkHeader(next.Length);
      chunkEnd = next.StreamStart + next.Length;
    }
  };
  fetch(0);
  fetch(1);
  PrintLine(Text("   CMF/FLG: 0x") + HexWord(static_cast<std::uint16_t>(cmf << 8 | flg)));
  static constexpr std::string_view LevelLines[4] = {
      "   fastest compression", "   fast compression", "   default compression",
      "   maximum compression"};
  PrintLine(LevelLines[flg >> 6]);
  fetch(trailer - 1);
  PrintLine(Text("   ") + LongStr(static_cast<std::int64_t>(run.Decompressed())) +
            " bytes decompressed.");
  PrintLine("   Reading Adler32 checksum...");
  fetch(trailer + 3);
  PrintLine("   Adler32 check ok.");
  PrintLine("   Chunk CRC ok.");

  // The state the sequential path leaves.
  CurrentChunk.DeclaredLength = last.Length;
  CurrentChunk.BytesLeft = 0;
  CurrentChunk.Crc = ~lastCrc;
  if (refill) {
    std::memcpy(ReadBuffer, refill.get(), refillSize);
    ReadLimit = static_cast<std::uint32_t>(refillSize);
    Platform::SeekInputFile(buffer.Start + static_cast<std::int64_t>(refillSize));
  }
  ReadPos = buffer.Pos;
  ImageData.BytesDecompressed = static_cast<std::int64_t>(run.Decompressed());
  ImageData.ExpectedBytes = geometry.ExpectedBytes;
  ImageData.ExpectedRows = geometry.ExpectedRows;
  ImageData.ImageAdler = run.Adler();
  SetFinalWalkPosition(geometry);
  for (std::size_t i = 0; i < FilterStats.size(); ++i) FilterStats[i] += run.Counts()[i];
  return true;
}

}  // namespace

unsigned ParallelThreadCount() {
  if (ParallelImage.Threads > 0) return ParallelImage.Threads;
  unsigned threads = 0;
  if (ParseThreads(std::getenv("VARNLEX_THREADS"), threads)) return std::min(threads, MaxParallelThreads);
  return std::min(Platform::AvailableCores(), MaxParallelThreads);
}

bool CheckImageStreamInParallel() {
  allocations = 0;
  // The first data byte's file offset: the logical read position.
  const std::int64_t firstData =
      Platform::InputFilePosition() - static_cast<std::int64_t>(ReadLimit - ReadPos);
  if (!Platform::BeginInputAt()) return false;
  bool tried = false;
  const bool checked = CheckStream(firstData, tried);
  Platform::EndInputAt();
  if (checked) ++ParallelImageRuns.Checked;
  else if (tried) ++ParallelImageRuns.LeftToSequential;
  return checked;
}
