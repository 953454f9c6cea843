// The report of a stream the parallel check proved, and the hand-over of
// any other stream to the sequential path at the last block boundary the
// chain proved.
//
// Why the hand-over is exact: the sequential path's report during the
// Inflater's run consists of the chunk lines and warnings of the input
// reader alone (the output side prints nothing), in input order. Taking
// the input up to the boundary through the same reader therefore gives the
// same lines; what remains is that the resumed Inflater fetches what the
// sequential one would. At a boundary the sequential reader has fetched
// the bytes its lookups asked for, which reach at most 14 bits past the
// boundary (a lookup of at most 15 bits that starts before it). The
// resumed one holds only the boundary's own byte, but the block there has
// dynamic codes (the block search finds no other kind), whose header asks
// for 17 bits before anything in it can fail, so both have fetched the
// same bytes before either can stop, and only chunk lines, which come out
// the same in input order, can fall in between.
#include "imagedata/ParallelHandOver.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "checkers/ImageHeader.h"
#include "chunks/ChunkStream.h"
#include "common/Text.h"
#include "driver/Diagnostics.h"
#include "imagedata/ImageData.h"
#include "imagedata/Scanlines.h"
#include "inflate/Inflate.h"
#include "inflate/InflateResume.h"
#include "platform/InputAt.h"
#include "platform/Platform.h"

namespace ParallelCheck {

using ParallelInflate::History;

namespace {

// ---- The report of a proved stream ----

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

// ---- The scanline walk ----

struct WalkPosition {
  std::uint8_t Pass = 0;
  std::int64_t Row = 0;
  std::int64_t Fill = 0;
};

// The walk position WalkScanlines has after `at` bytes: in a pass, a pass
// that has just ended leaves the walk at the next pass's first row (passes
// with nothing in them are passed over only when more bytes come), and
// bytes beyond the image leave it complete.
WalkPosition WalkPositionAt(const Geometry& g, std::uint64_t at) {
  WalkPosition w;
  if (!g.Interlaced) {
    const std::uint64_t rowSize = static_cast<std::uint64_t>(g.RowSize);
    if (at >= static_cast<std::uint64_t>(g.Height) * rowSize) {
      w.Pass = 7;
      w.Row = g.Height;
      return w;
    }
    w.Row = static_cast<std::int64_t>(at / rowSize);
    w.Fill = static_cast<std::int64_t>(at % rowSize);
    return w;
  }
  if (at == 0) return w;
  for (int pass = 0; pass < 7; ++pass) {
    if (g.PassEmpty[pass]) continue;
    const Adam7Pass& p = Adam7Passes[static_cast<std::size_t>(pass)];
    const std::uint64_t end = g.PassStart[pass] + g.PassRows[pass] * g.PassLength[pass];
    if (at > end) continue;
    if (at == end) {
      if (pass == 6) {
        w.Pass = 7;
        w.Row = static_cast<std::int64_t>(p.StartRow + g.PassRows[6] * p.RowStep);
      } else {
        w.Pass = static_cast<std::uint8_t>(pass + 1);
        w.Row = Adam7Passes[static_cast<std::size_t>(pass + 1)].StartRow;
      }
      return w;
    }
    // Inside the pass (at its very start only when it is the first with
    // scanlines: at > 0 there is the end of an earlier pass, found above).
    const std::uint64_t within = at - g.PassStart[pass];
    w.Pass = static_cast<std::uint8_t>(pass);
    w.Row = static_cast<std::int64_t>(p.StartRow + within / g.PassLength[pass] * p.RowStep);
    w.Fill = static_cast<std::int64_t>(within % g.PassLength[pass]);
    return w;
  }
  // Past the last pass with scanlines: more bytes have come, so the walk
  // passed over the empty passes after it too.
  w.Pass = 7;
  w.Row = g.PassEmpty[6] ? Adam7Passes[6].StartRow
                         : static_cast<std::int64_t>(Adam7Passes[6].StartRow +
                                                     g.PassRows[6] * Adam7Passes[6].RowStep);
  return w;
}

void SetWalkPosition(const WalkPosition& w) {
  ImageData.CurrentPass = w.Pass;
  ImageData.CurrentRow = w.Row;
  ImageData.RowFill = w.Fill;
}

// ---- The hand-over ----

struct HandOverRecord {
  bool Active = false;
  bool AtEnd = false;          // at the end of the final block: no Inflater to resume
  std::uint64_t Bit = 0;       // where the Inflater resumes (the stream's end when AtEnd)
  std::uint64_t Counted = 0;   // bytes flushed to the count and the walk before it
  std::uint16_t WindowPos = 0; // bytes after them, decoded, not yet flushed
  std::uint32_t Adler = 1;     // of the Counted bytes
  FilterCounts Counts = {};    // of the scanlines completed in them
  WalkPosition Walk;           // after them
  int PartialRowType = -1;     // the filter byte of the scanline in progress there
  Geometry Shape;
  std::unique_ptr<std::uint8_t[]> Window;  // the 32 KiB before Bit
};
// The checking thread's: a run of several files checks on several threads.
thread_local HandOverRecord handOver;

// The Adler-32 of a concatenation less its last n bytes, from the whole's:
// over the suffix b1 .. bn, s1 grows by their sum and s2 by n times the
// prefix's s1 plus the sum of (n - i + 1) bi.
std::uint32_t AdlerWithoutSuffix(std::uint32_t whole, const std::uint8_t* suffix, std::size_t n) {
  constexpr std::uint64_t Modulus = 65521;
  std::uint64_t sum = 0;
  std::uint64_t weighted = 0;
  for (std::size_t i = 0; i < n; ++i) {
    sum += suffix[i];
    weighted += static_cast<std::uint64_t>(n - i) * suffix[i];
  }
  const std::uint64_t s1 = ((whole & 0xFFFF) + Modulus - sum % Modulus) % Modulus;
  const std::uint64_t s2 =
      ((whole >> 16) + 2 * Modulus - (n % Modulus) * s1 % Modulus - weighted % Modulus) % Modulus;
  return static_cast<std::uint32_t>(s2 << 16 | s1);
}

}  // namespace

bool ReportCheckedStream(ChunkMap& map, const Geometry& geometry, const ParallelRun& run,
                         std::uint8_t cmf, std::uint8_t flg, std::int64_t firstData) {
  if (!run.Complete() || !run.CrcsRight()) return false;
  const ProvenPrefix all = run.Prefix(false);
  // The trailer starts at the byte after the Deflate data and must end the
  // chunk that holds its last byte, inside the run.
  const std::uint64_t trailer = (run.EndBit() + 7) / 8;
  if (trailer + 4 > map.Size()) return false;
  if (all.Offset > static_cast<std::uint64_t>(INT64_MAX) ||
      !CountEquals(geometry.ExpectedBytes, static_cast<std::int64_t>(all.Offset)))
    return false;
  std::uint8_t stored[4];
  if (map.ReadAt(trailer, stored, 4) != 4 || BigEndian32(stored) != all.Adler)
    return false;
  const std::uint64_t lastChunk = map.ChunkAt(trailer + 3);
  const ChunkPlace last = map.Chunk(lastChunk);
  if (last.StreamStart + last.Length != trailer + 4) return false;
  // The Inflater may have fetched the trailer's first byte already; when
  // that byte opens a chunk, the chunk lines would come before the count
  // line or after it, depending on the last block's tables.
  if (map.BorderAt(trailer)) return false;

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
    refillSize = Platform::ReadInputAt(map.Source(), buffer.Start, refill.get(), ReadBufferSize);
    if (refillSize < buffer.Pos) return false;
  }

  bool lastCrcRead = false;
  const std::uint32_t lastCrc = StoredCrcOf(map, last, lastCrcRead);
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
  PrintLine(Text("   ") + LongStr(static_cast<std::int64_t>(all.Offset)) + " bytes decompressed.");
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
  ImageData.BytesDecompressed = static_cast<std::int64_t>(all.Offset);
  ImageData.ExpectedBytes = geometry.ExpectedBytes;
  ImageData.ExpectedRows = geometry.ExpectedRows;
  ImageData.ImageAdler = all.Adler;
  SetWalkPosition(WalkPositionAt(geometry, all.Offset));
  for (std::size_t i = 0; i < FilterStats.size(); ++i) FilterStats[i] += all.Counts[i];
  return true;
}

bool PrepareHandOver(const ChunkMap& map, const Geometry& geometry, const ParallelRun& run) {
  handOver.Active = false;
  ProvenPrefix prefix = run.Prefix(false);
  bool atEnd = run.Complete();
  // After the final block the Inflater may hold the byte after it: where
  // that byte opens a chunk, the chunk's lines come before the count line
  // or after it by the last block's tables, so the hand-over is made where
  // the last piece began instead.
  if (atEnd && map.BorderAt((prefix.Bit + 7) / 8)) {
    prefix = run.Prefix(true);
    atEnd = false;
  }
  if (prefix.Window == nullptr || prefix.Bit <= 16) return false;
  HandOverRecord& h = handOver;
  h.Window = Allocate<std::uint8_t>(History);
  if (!h.Window) return false;
  h.AtEnd = atEnd;
  h.Bit = prefix.Bit;
  h.Shape = geometry;
  std::memcpy(h.Window.get(), prefix.Window, History);
  std::copy(std::begin(prefix.Counts), std::end(prefix.Counts), std::begin(h.Counts));
  if (atEnd) {
    // The final flush has counted every byte.
    h.Counted = prefix.Offset;
    h.WindowPos = 0;
    h.Adler = prefix.Adler;
    h.PartialRowType = prefix.LastRowType;
  } else {
    // The sequential path has flushed up to the last multiple of 32 KiB;
    // the bytes after it are in its window, to be flushed with it.
    h.WindowPos = static_cast<std::uint16_t>(prefix.Offset % History);
    h.Counted = prefix.Offset - h.WindowPos;
    const std::uint8_t* unflushed = h.Window.get() + History - h.WindowPos;
    h.Adler = AdlerWithoutSuffix(prefix.Adler, unflushed, h.WindowPos);
    PieceRecord after;
    CountFilters(geometry, after, h.Counted, unflushed, h.WindowPos, nullptr, 0);
    for (std::size_t i = 0; i < 6; ++i) h.Counts[i] -= after.Counts[i];
    h.PartialRowType = prefix.FlushRowType;
  }
  h.Walk = WalkPositionAt(geometry, h.Counted);
  if (h.Walk.Fill > 0) {
    // The scanline in progress is counted when it ends, by the byte it
    // began with; the counts hold it as begun.
    if (h.PartialRowType < 0) return false;
    --h.Counts[h.PartialRowType <= 4 ? h.PartialRowType : 5];
  }
  h.Active = true;
  return true;
}

std::uint64_t HandOverBit() { return handOver.Active ? handOver.Bit : 0; }

}  // namespace ParallelCheck

std::int16_t InflateHandedOver() {
  using ParallelCheck::handOver;
  if (!handOver.Active) return Inflate();
  handOver.Active = false;
  const ParallelCheck::HandOverRecord& h = handOver;

  // The input up to the boundary, as the Inflater takes it: the stream
  // reader has read the zlib header.
  const std::uint64_t whole = h.Bit / 8;
  std::uint64_t taken = 2;
  while (taken < whole) {
    const std::span<const std::uint8_t> span = InflateSettings.PeekInput();
    if (span.empty()) {
      InflateSettings.InputByte();
      ++taken;
      continue;
    }
    const std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(span.size(), whole - taken));
    InflateSettings.TakeInput(step);
    taken += step;
  }
  const unsigned spare = static_cast<unsigned>(h.Bit % 8);
  std::uint32_t held = 0;
  if (spare != 0) held = static_cast<std::uint32_t>(InflateSettings.InputByte()) >> spare;

  // The counts and the walk where the sequential path's last flush left them.
  ImageData.BytesDecompressed = static_cast<std::int64_t>(h.Counted);
  ImageData.ImageAdler = h.Adler;
  ParallelCheck::SetWalkPosition(h.Walk);
  for (std::size_t i = 0; i < FilterStats.size(); ++i) FilterStats[i] += h.Counts[i];
  if (h.Walk.Fill > 0 && ImageHeader.RowBufferSize != 0)
    ImageHeader.RowBuffer[0] = static_cast<std::uint8_t>(h.PartialRowType);
  const std::int16_t result =
      h.AtEnd ? InflateOk
              : InflateFromBoundary(h.Window.get(), h.WindowPos, held,
                                    static_cast<std::uint8_t>(spare == 0 ? 0 : 8 - spare));
  handOver.Window.reset();
  return result;
}
