// The parallel image-data check, its first stage: the chunk map and the
// read-ahead, and the CRC-32 work on the chunks it maps.
//
// Contract:
// - ScanChunks reads ahead, with positional reads only, the headers of the
//   run of IDAT chunks that starts with the current chunk (seeking over
//   their data) into a ChunkMap: runs of chunks of equal length. It
//   changes nothing of the program's state; false leaves the stream to the
//   sequential path (a length of 2^31 or more, more runs than the map
//   holds, a failed allocation, a run whose last chunk does not end in
//   the file).
// - The ChunkMap is the concatenated data of the run as one byte source
//   (stream offsets 0 .. Size() - 1) for the piece decoders, which read it
//   from any thread; it is not changed after ScanChunks.
// - CrcJobs cuts the run into jobs of about CrcJobBytes of file data
//   (whole chunks, or parts of one larger chunk) that any thread may run;
//   AllRight() tells, after every job has run, whether every chunk's
//   stored CRC matched.
// - Every allocation of the check goes through Allocate (main thread only),
//   so that a test can fail the n-th one.
#ifndef VARNLEX_IMAGEDATA_PARALLELCHUNKS_H
#define VARNLEX_IMAGEDATA_PARALLELCHUNKS_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

#include "inflate/ParallelInflate.h"
#include "platform/InputAt.h"

namespace ParallelCheck {

// Counts the check's allocations; false for the one that
// ParallelImage.FailAllocation names.
bool AllocationAllowed();
void ResetAllocations();

template <class T>
std::unique_ptr<T[]> Allocate(std::size_t count) {
  if (!AllocationAllowed()) return nullptr;
  return std::unique_ptr<T[]>(new (std::nothrow) T[count]);
}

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
  std::int64_t FileStart;  // of the data; the CRC follows it
};

class ChunkMap final : public ParallelInflate::ByteSource {
public:
  // Reads the file through source (which outlives the map), from any thread.
  explicit ChunkMap(const Platform::InputAtSource& source) : source_(source) {}
  const Platform::InputAtSource& Source() const { return source_; }
  // Appends a chunk; false when the map cannot hold another run.
  bool Add(std::uint32_t length, std::int64_t fileStart);
  std::uint64_t Size() const override { return total_; }
  std::uint64_t Chunks() const { return chunks_; }
  ChunkPlace Chunk(std::uint64_t index) const;
  // The chunk holding stream byte offset (below Size()), never one of
  // length 0.
  std::uint64_t ChunkAt(std::uint64_t offset) const;
  // True when a chunk after the first begins at this stream offset, so
  // that reading the byte there crosses a chunk border (the offset Size()
  // counts: the byte there lies after the run).
  bool BorderAt(std::uint64_t offset) const;
  std::size_t ReadAt(std::uint64_t offset, std::uint8_t* dest, std::size_t count) override;

private:
  template <class Field>
  const ChunkRun& LastRunFrom(Field ChunkRun::*field, std::uint64_t key) const;

  const Platform::InputAtSource& source_;
  std::unique_ptr<ChunkRun[]> runs_;
  std::size_t count_ = 0;
  std::size_t capacity_ = 0;
  std::uint64_t total_ = 0;
  std::uint64_t chunks_ = 0;
};

// Maps the run of IDAT chunks whose first chunk's data starts at file
// offset firstData (the current chunk, its header read).
bool ScanChunks(ChunkMap& map, std::int64_t firstData);

// The stored CRC of a chunk of the map; ok false on a short read.
std::uint32_t StoredCrcOf(const ChunkMap& map, const ChunkPlace& place, bool& ok);

// File data per CRC job (a chunk larger than this is split over jobs).
inline constexpr std::size_t DefaultCrcJobBytes = 1 << 20;

class CrcJobs {
public:
  // Plans the jobs of every chunk of the map; false on a failed allocation.
  bool Plan(const ChunkMap& map, std::size_t jobBytes);
  std::size_t Count() const { return count_; }
  // Runs job k; scratch is any buffer of scratchSize bytes of the thread.
  void Run(std::size_t k, std::uint8_t* scratch, std::size_t scratchSize);
  // After every job has run: every chunk's CRC matched its stored one.
  bool AllRight() const;

private:
  struct Job {
    std::uint64_t Chunk = 0;
    std::uint64_t Count = 0;  // whole chunks [Chunk, Chunk + Count), or
    std::uint64_t From = 0;   // the part [From, To) of chunk Chunk's data
    std::uint64_t To = 0;
    bool Part = false;
    bool LastPart = false;
    bool Ok = false;
    std::uint32_t Crc = 0;     // a part's CRC-32 of its bytes
    std::uint32_t Stored = 0;  // the last part's stored CRC
  };
  const ChunkMap* map_ = nullptr;
  std::unique_ptr<Job[]> jobs_;
  std::size_t count_ = 0;
};

}  // namespace ParallelCheck

#endif
