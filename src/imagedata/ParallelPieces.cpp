// The pieces of the parallel image-data check and the threads that decode
// them: the block search, the two-stage decoding of each piece, the chain
// that hands each piece the history the pieces before it left, and the
// CRC jobs.
#include "imagedata/ParallelPieces.h"

#include <algorithm>
#include <cstring>

#include "checkers/ImageHeader.h"
#include "imagedata/Adler32.h"
#include "platform/Threads.h"

namespace ParallelCheck {

using ParallelInflate::History;
using ParallelInflate::Slack;
using ParallelInflate::Stop;

namespace {

constexpr std::size_t InputBufferSize = 256 << 10;
constexpr std::uint64_t NoStart = UINT64_MAX;
// Symbols after which markers that have not died out are no longer
// followed (they seldom do later, and following them costs).
constexpr std::size_t MarkerTracking = 128 << 10;
// The block search decodes a candidate's first block into this many
// symbols; a first block that fills them counts as valid.
constexpr std::size_t SearchScratch = History + (32 << 10) + Slack;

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

// Per thread: one buffer for a piece's output, 16-bit symbols first and,
// once they hold no marker, bytes behind them.
struct Worker {
  std::unique_ptr<std::uint8_t[]> Input;
  std::unique_ptr<std::uint64_t[]> Buffer;  // the piece buffer, 8-byte aligned
  // The symbols' values for the piece in hand: 0 .. 255 themselves, then
  // its history (marker 256 + k is byte k of it).
  std::unique_ptr<std::uint8_t[]> Window;
  ParallelInflate::Tables* Tables = nullptr;
  ~Worker() { ParallelInflate::DeleteTables(Tables); }
  bool Allocate(std::size_t bufferBytes) {
    Input = ParallelCheck::Allocate<std::uint8_t>(InputBufferSize);
    Buffer = ParallelCheck::Allocate<std::uint64_t>(bufferBytes / 8);
    Window = ParallelCheck::Allocate<std::uint8_t>(256 + History);
    if (Window)
      for (unsigned k = 0; k < 256; ++k) Window[k] = static_cast<std::uint8_t>(k);
    if (AllocationAllowed()) Tables = ParallelInflate::NewTables();
    return Input && Buffer && Window && Tables != nullptr;
  }
  std::uint8_t* Raw() { return reinterpret_cast<std::uint8_t*>(Buffer.get()); }
  std::uint16_t* Symbols() { return reinterpret_cast<std::uint16_t*>(Buffer.get()); }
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

// What one started thread runs: a task on its worker.
struct ParallelRun::ThreadJob {
  ParallelRun* Run;
  void (ParallelRun::*Task)(Worker&);
  Worker* Own;
};

// What a piece left after its first stage.
struct ParallelRun::Decoded {
  Stop Last;
  std::size_t Symbols;    // 16-bit symbols (after the history)
  std::size_t ByteStart;  // where the bytes (history first) begin in the buffer
  std::size_t Bytes;      // bytes after their history
  bool InBytes;
};

ParallelRun::ParallelRun(ChunkMap& map, const Geometry& geometry, unsigned threads,
                         std::uint64_t pieceBytes, std::size_t bufferBytes, std::size_t crcJobBytes)
    : map_(map), geometry_(geometry), threads_(threads), pieceBytes_(pieceBytes),
      bufferBytes_(bufferBytes), crcJobBytes_(crcJobBytes) {}

ParallelRun::~ParallelRun() = default;

bool ParallelRun::Prepare() {
  const std::uint64_t deflateBytes = map_.Size() - 2;
  pieces_ = static_cast<std::size_t>((deflateBytes + pieceBytes_ - 1) / pieceBytes_);
  if (pieces_ == 0) return false;
  starts_ = Allocate<std::uint64_t>(pieces_);
  stopBits_ = Allocate<std::uint64_t>(pieces_);
  stopPieces_ = Allocate<std::size_t>(pieces_);
  firstStopAfter_ = Allocate<std::size_t>(pieces_);
  window_ = Allocate<std::uint8_t>(History);
  previousWindow_ = Allocate<std::uint8_t>(History);
  records_ = Allocate<PieceRecord>(pieces_);
  if (AllocationAllowed()) workers_ = std::unique_ptr<Worker[]>(new (std::nothrow) Worker[threads_]);
  if (!starts_ || !stopBits_ || !stopPieces_ || !firstStopAfter_ || !window_ || !previousWindow_ ||
      !records_ || !workers_)
    return false;
  for (unsigned t = 0; t < threads_; ++t)
    if (!workers_[t].Allocate(bufferBytes_)) return false;
  return crcJobs_.Plan(map_, crcJobBytes_);
}

void ParallelRun::Run() {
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
  crcsRun_ = !failed_ && done_;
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
  (j->Run->*j->Task)(*j->Own);
}

// The calling thread works too. Tasks are pulled from a shared counter,
// so a thread the system refuses only leaves more of them to the others.
void ParallelRun::RunThreads(void (ParallelRun::*task)(Worker&)) {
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

void ParallelRun::SearchTask(Worker& worker) {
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

void ParallelRun::DecodeTask(Worker& worker) {
  ParallelInflate::PieceDecoder decoder(map_, worker.Input.get(), InputBufferSize, *worker.Tables);
  for (;;) {
    const std::size_t j = nextTask_.fetch_add(1);
    if (j < pieces_) {
      if (starts_[j] != NoStart) DecodePiece(decoder, worker, j);
      continue;
    }
    // A stream the chain did not prove whole is checked by the sequential
    // path from where the chain ends: its chunks' CRCs are not needed.
    if (j - pieces_ >= crcJobs_.Count() || failed_.load()) return;
    crcJobs_.Run(j - pieces_, worker.Raw(), bufferBytes_);
  }
}

void ParallelRun::DecodePiece(ParallelInflate::PieceDecoder& decoder, Worker& worker,
                              std::size_t j) {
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
  PieceRecord& record = records_[j];
  bool ok = d.Last != Stop::Error && d.Last != Stop::Aborted && starts_[j] == expectedBit_;
  const std::uint64_t offset = chainOffset_;
  const bool paused = d.Last == Stop::Full;
  std::uint8_t* bytes = worker.Raw() + d.ByteStart;
  if (ok) {
    // The history this piece starts from; it stays there while the piece
    // is in hand, so a piece that fails puts it back as the chain's end.
    std::memcpy(worker.Window.get() + 256, window_.get(), History);
    if (paused) {
      ok = FinishPaused(decoder, worker, j, d);
      if (!ok) std::memcpy(window_.get(), worker.Window.get() + 256, History);
    } else {
      record.Length = d.Symbols + d.Bytes;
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
      record.InChain = true;
      record.Offset = chainOffset_;
      lastPiece_ = j;
      lastStartBit_ = expectedBit_;
      lastStartOffset_ = chainOffset_;
      chainOffset_ += record.Length;
      if (lastStop_ == Stop::End) {
        done_ = true;
        endBit_ = decoder.BitPosition();
        std::memcpy(previousWindow_.get(), worker.Window.get() + 256, History);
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
  ParallelInflate::ResolveSymbols(symbols, d.Symbols, values, resolved);
  std::uint32_t adler = 1;
  Adler32Update(adler, resolved, d.Symbols);
  Adler32Update(adler, bytes + History, d.Bytes);
  record.Adler = adler;
  CountFilters(geometry_, record, offset, resolved, d.Symbols, bytes + History, d.Bytes);
}

// Decodes piece j with its history unknown (markers), or, for the first
// piece, on the zero window of every stream.
ParallelRun::Decoded ParallelRun::FirstStage(ParallelInflate::PieceDecoder& decoder, Worker& worker,
                                             std::size_t j) {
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
bool ParallelRun::FinishPaused(ParallelInflate::PieceDecoder& decoder, Worker& worker,
                               std::size_t j, const Decoded& d) {
  PieceRecord& record = records_[j];
  std::uint8_t* raw = worker.Raw();
  const std::uint16_t* symbols = worker.Symbols() + History;
  const std::uint8_t* bytes = raw + d.ByteStart + History;
  const std::uint8_t* values = worker.Window.get();
  ParallelInflate::ResolveSymbols(symbols, d.Symbols, values, raw);
  std::uint32_t adler = 1;
  Adler32Update(adler, raw, d.Symbols);
  Adler32Update(adler, bytes, d.Bytes);
  std::uint64_t produced = d.Symbols + d.Bytes;
  CountFilters(geometry_, record, chainOffset_, raw, d.Symbols, bytes, d.Bytes);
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
    CountFilters(geometry_, record, chainOffset_ + produced, raw + History, n, nullptr, 0);
    produced += n;
    if (stop == Stop::Full) std::memmove(raw, raw + pos - History, History);
  } while (stop == Stop::Full);
  std::memcpy(window_.get(), raw + pos - History, History);
  record.Length = produced;
  record.Adler = adler;
  lastStop_ = stop;
  return true;
}

}  // namespace ParallelCheck
