// The chunk map of the parallel image-data check: the run of IDAT chunks as
// runs of equal-length chunks (an encoder writes chunks of one size, so a
// stream of a million chunks is one run), found by reading 8 header bytes
// where each chunk ends; and the CRC-32 of each chunk from the pieces'
// ranges of the stream.
#include "imagedata/ParallelChunks.h"

#include <algorithm>
#include <cstring>

#include "chunks/ChunkStream.h"
#include "chunks/Crc32.h"
#include "platform/InputAt.h"

namespace ParallelCheck {

namespace {

constexpr std::size_t MaxChunkRuns = 1 << 16;

bool IsIdat(const std::uint8_t* type) { return std::memcmp(type, "IDAT", 4) == 0; }

std::uint32_t TypeCrc() {
  std::uint32_t reg;
  CrcInit(reg);
  CrcUpdate(reg, reinterpret_cast<const std::uint8_t*>("IDAT"), 4);
  return reg;
}

}  // namespace

bool ChunkMap::Add(std::uint32_t length, std::int64_t fileStart) {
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

// The last run whose field (rising from run to run) is at most key; the
// first run when none is.
template <class Field>
const ChunkRun& ChunkMap::LastRunFrom(Field ChunkRun::*field, std::uint64_t key) const {
  std::size_t low = 0;
  std::size_t high = count_;
  while (high - low > 1) {
    const std::size_t mid = (low + high) / 2;
    if (runs_[mid].*field <= key) low = mid;
    else high = mid;
  }
  return runs_[low];
}

ChunkPlace ChunkMap::Chunk(std::uint64_t index) const {
  const ChunkRun& run = LastRunFrom(&ChunkRun::FirstChunk, index);
  const std::uint64_t k = index - run.FirstChunk;
  return {run.StreamStart + k * run.Length, run.Length,
          run.FileStart + static_cast<std::int64_t>(k * (std::uint64_t{run.Length} + 12))};
}

// The last run that starts at or before the offset, so never one of length 0.
std::uint64_t ChunkMap::ChunkAt(std::uint64_t offset) const {
  const ChunkRun& run = LastRunFrom(&ChunkRun::StreamStart, offset);
  if (run.Length == 0) return run.FirstChunk;
  return run.FirstChunk + std::min<std::uint64_t>((offset - run.StreamStart) / run.Length,
                                                  run.Count - 1);
}

bool ChunkMap::BorderAt(std::uint64_t offset) const {
  if (offset == 0) return false;
  if (offset >= total_) return true;
  const ChunkPlace holder = Chunk(ChunkAt(offset));
  // The chunk holding the byte begins there, or chunks of length 0 lie
  // between it and the one before.
  return holder.StreamStart == offset;
}

std::size_t ChunkMap::ReadAt(std::uint64_t offset, std::uint8_t* dest, std::size_t count) {
  std::size_t delivered = 0;
  while (delivered < count && offset < total_) {
    const ChunkPlace place = Chunk(ChunkAt(offset));
    const std::uint64_t within = offset - place.StreamStart;
    const std::size_t take = static_cast<std::size_t>(
        std::min<std::uint64_t>(count - delivered, place.Length - within));
    const std::size_t got = Platform::ReadInputAt(
        source_, place.FileStart + static_cast<std::int64_t>(within), dest + delivered, take);
    delivered += got;
    offset += got;
    if (got < take) break;
  }
  return delivered;
}

bool ScanChunks(ChunkMap& map, std::int64_t firstData) {
  if (CurrentChunk.DeclaredLength >= 0x80000000u) return false;
  if (!map.Add(CurrentChunk.DeclaredLength, firstData)) return false;
  std::int64_t next = firstData + CurrentChunk.DeclaredLength + 4;
  for (;;) {
    // The run ends here; its last chunk must end, CRC included, in the file.
    std::uint8_t header[8];
    if (Platform::ReadInputAt(map.Source(), next, header, 8) < 8 || !IsIdat(header + 4))
      return Platform::ReadInputAt(map.Source(), next - 1, header, 1) == 1;
    const std::uint32_t length = BigEndian32(header);
    if (length >= 0x80000000u) return false;
    if (!map.Add(length, next + 8)) return false;
    next += 8 + static_cast<std::int64_t>(length) + 4;
  }
}

std::uint32_t StoredCrcOf(const ChunkMap& map, const ChunkPlace& place, bool& ok) {
  std::uint8_t stored[4];
  ok = Platform::ReadInputAt(map.Source(), place.FileStart + place.Length, stored, 4) == 4;
  return BigEndian32(stored);
}

void RangeCrc::Begin(ChunkMap& map, std::uint64_t from, std::uint64_t to) {
  map_ = &map;
  from_ = from;
  to_ = std::max(from, to);
  next_ = from;
  right_ = true;
  chunkEnd_ = from;  // no chunk open: the next byte opens one
  parts_ = 0;
}

void RangeCrc::Loaded(std::uint64_t offset, const std::uint8_t* bytes, std::size_t count) {
  // Only the bytes that continue what was fed: a decoder loads its input
  // in order, and a byte loaded again (or one before the range) is skipped.
  if (next_ >= to_ || offset > next_ || offset + count <= next_) return;
  const std::uint64_t end = std::min<std::uint64_t>(offset + count, to_);
  const std::uint8_t* at = bytes + (next_ - offset);
  while (next_ < end) {
    if (next_ == chunkEnd_) {
      chunk_ = map_->ChunkAt(next_);
      const ChunkPlace place = map_->Chunk(chunk_);
      chunkStart_ = place.StreamStart;
      chunkEnd_ = place.StreamStart + place.Length;
      segmentStart_ = next_;
      whole_ = next_ == chunkStart_ && chunkEnd_ <= to_;
      if (whole_) register_ = TypeCrc();
      else CrcInit(register_);
    }
    const std::size_t step = static_cast<std::size_t>(std::min(end, chunkEnd_) - next_);
    CrcUpdate(register_, at, step);
    at += step;
    next_ += step;
    if (next_ == chunkEnd_) CloseSegment();
  }
  if (next_ == to_ && next_ != chunkEnd_) CloseSegment();  // the range ends inside a chunk
}

void RangeCrc::CloseSegment() {
  if (whole_) {
    bool read = false;
    const std::uint32_t stored = StoredCrcOf(*map_, map_->Chunk(chunk_), read);
    right_ = right_ && read && stored == CrcFinal(register_);
  } else if (parts_ < 2) {
    part_[parts_++] = {chunk_, segmentStart_ - chunkStart_, next_ - segmentStart_, CrcFinal(register_)};
  } else {
    right_ = false;  // a range cuts only the chunks at its two ends
  }
}

std::uint64_t RangeCrc::FillTo(std::uint64_t until, std::uint8_t* scratch, std::size_t size) {
  until = std::min(until, to_);
  std::uint64_t read = 0;
  while (next_ < until) {
    const std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(until - next_, size));
    const std::size_t got = map_->ReadAt(next_, scratch, step);
    read += got;
    Loaded(next_, scratch, got);
    if (got < step) {
      // The file failed: nothing of the range can be trusted.
      right_ = false;
      next_ = to_;
    }
  }
  return read;
}

bool RangesRight(const ChunkMap& map, const RangeCrc* ranges, std::size_t count) {
  const std::uint32_t typeCrc = CrcFinal(TypeCrc());
  // The cut chunk whose parts are being combined, and its bytes so far.
  bool open = false;
  std::uint64_t chunk = 0;
  std::uint64_t have = 0;
  std::uint32_t crc = 0;
  std::uint64_t expected = 0;
  for (std::size_t k = 0; k < count; ++k) {
    const RangeCrc& range = ranges[k];
    if (!range.Covered() || !range.Right() || range.From() != expected) return false;
    expected = range.To();
    for (std::size_t p = 0; p < range.PartCount(); ++p) {
      const RangeCrc::Part& part = range.PartAt(p);
      if (part.Within == 0) {
        if (open) return false;
        open = true;
        chunk = part.Chunk;
        have = 0;
        crc = typeCrc;
      } else if (!open || part.Chunk != chunk || part.Within != have) {
        return false;
      }
      crc = ParallelInflate::CombineCrc32(crc, part.Crc, part.Length);
      have += part.Length;
      const ChunkPlace place = map.Chunk(chunk);
      if (have == place.Length) {
        bool read = false;
        if (StoredCrcOf(map, place, read) != crc || !read) return false;
        open = false;
      }
    }
  }
  if (open || expected != map.Size()) return false;
  // Chunks of length 0 hold no byte of any range: their CRC is the type's.
  for (std::size_t r = 0; r < map.RunCount(); ++r) {
    const ChunkRun& run = map.RunAt(r);
    if (run.Length != 0) continue;
    for (std::uint64_t c = 0; c < run.Count; ++c) {
      bool read = false;
      if (StoredCrcOf(map, map.Chunk(run.FirstChunk + c), read) != typeCrc || !read) return false;
    }
  }
  return true;
}

}  // namespace ParallelCheck
