// The chunk map of the parallel image-data check: the run of IDAT chunks as
// runs of equal-length chunks (an encoder writes chunks of one size, so a
// stream of a million chunks is one run), found by reading 8 header bytes
// where each chunk ends; and the CRC jobs over it.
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

// CRC-32 of file bytes [from, from + count) fed into reg; false on a short read.
bool FeedFile(const Platform::InputAtSource& source, std::uint32_t& reg, std::int64_t from,
              std::uint64_t count, std::uint8_t* scratch, std::size_t scratchSize) {
  while (count > 0) {
    const std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(count, scratchSize));
    if (Platform::ReadInputAt(source, from, scratch, step) != step) return false;
    CrcUpdate(reg, scratch, step);
    from += static_cast<std::int64_t>(step);
    count -= step;
  }
  return true;
}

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

bool CrcJobs::Plan(const ChunkMap& map, std::size_t jobBytes) {
  map_ = &map;
  // First count, then fill.
  for (int fill = 0; fill < 2; ++fill) {
    std::size_t jobs = 0;
    std::uint64_t k = 0;
    while (k < map.Chunks()) {
      const ChunkPlace place = map.Chunk(k);
      if (place.Length > jobBytes) {
        for (std::uint64_t from = 0; from < place.Length; from += jobBytes) {
          if (fill == 1) {
            Job& job = jobs_[jobs];
            job.Chunk = k;
            job.Part = true;
            job.From = from;
            job.To = std::min<std::uint64_t>(from + jobBytes, place.Length);
            job.LastPart = job.To == place.Length;
          }
          ++jobs;
        }
        ++k;
        continue;
      }
      const std::uint64_t group =
          std::max<std::uint64_t>(1, jobBytes / (std::uint64_t{place.Length} + 12));
      const std::uint64_t count = std::min(group, map.Chunks() - k);
      if (fill == 1) {
        jobs_[jobs].Chunk = k;
        jobs_[jobs].Count = count;
      }
      ++jobs;
      k += count;
    }
    if (fill == 0) {
      count_ = jobs;
      jobs_ = Allocate<Job>(jobs);
      if (!jobs_) return false;
    }
  }
  return true;
}

void CrcJobs::Run(std::size_t k, std::uint8_t* scratch, std::size_t scratchSize) {
  Job& job = jobs_[k];
  if (job.Part) {
    const ChunkPlace place = map_->Chunk(job.Chunk);
    std::uint32_t reg;
    CrcInit(reg);
    bool ok = FeedFile(map_->Source(), reg, place.FileStart + static_cast<std::int64_t>(job.From),
                       job.To - job.From, scratch, scratchSize);
    job.Crc = CrcFinal(reg);
    if (ok && job.LastPart) {
      bool read = false;
      job.Stored = StoredCrcOf(*map_, place, read);
      ok = read;
    }
    job.Ok = ok;
    return;
  }
  job.Ok = true;
  for (std::uint64_t c = job.Chunk; c < job.Chunk + job.Count && job.Ok; ++c) {
    const ChunkPlace place = map_->Chunk(c);
    std::uint32_t reg = TypeCrc();
    bool read = FeedFile(map_->Source(), reg, place.FileStart, place.Length, scratch, scratchSize);
    const std::uint32_t stored = read ? StoredCrcOf(*map_, place, read) : 0;
    job.Ok = read && stored == CrcFinal(reg);
  }
}

bool CrcJobs::AllRight() const {
  std::uint32_t crc = 0;
  for (std::size_t k = 0; k < count_; ++k) {
    const Job& job = jobs_[k];
    if (!job.Ok) return false;
    if (!job.Part) continue;
    // A split chunk's CRC from its parts': the type, then each part.
    if (job.From == 0) crc = CrcFinal(TypeCrc());
    crc = ParallelInflate::CombineCrc32(crc, job.Crc, job.To - job.From);
    if (job.LastPart && crc != job.Stored) return false;
  }
  return true;
}

}  // namespace ParallelCheck
