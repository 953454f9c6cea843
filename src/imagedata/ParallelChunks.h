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
// - Each chunk's CRC comes from the pieces' own reads: a RangeCrc per piece
//   takes the bytes of its fixed range of the stream as its decoder loads
//   them, and a fill reads what no decoder loaded (a range whose piece was
//   dropped, stopped early or never taken up, the zlib header before the
//   first piece's start, the bytes after the final block). RangesRight tells
//   from them whether every chunk's stored CRC matched: the exact CRC of
//   the file's bytes, whoever read them.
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
  std::size_t RunCount() const { return count_; }
  const ChunkRun& RunAt(std::size_t k) const { return runs_[k]; }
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

// File data per read of a CRC fill (RangeCrc::FillTo).
inline constexpr std::size_t DefaultCrcJobBytes = 1 << 20;

// The CRC-32 work on one piece's fixed part of the stream, [From, To):
// the piece decoder tells it the bytes it loads (clipped to the range, each
// byte taken once, in order from From on), while they are in its input
// buffer; Fill reads whatever the decoder did not load. Every chunk lying
// wholly in the range is checked against its stored CRC here; a chunk the
// range cuts leaves a part (its CRC-32 of the part's bytes alone), at most
// two a range (where it begins and where it ends), for RangesRight to combine
// with the neighbours' parts.
class RangeCrc final : public ParallelInflate::InputObserver {
public:
  struct Part {
    std::uint64_t Chunk = 0;
    std::uint64_t Within = 0;  // offset of its first byte in the chunk's data
    std::uint64_t Length = 0;
    std::uint32_t Crc = 0;
  };
  // The range [from, to) of the map's stream, none of it seen yet.
  void Begin(ChunkMap& map, std::uint64_t from, std::uint64_t to);
  void Loaded(std::uint64_t offset, const std::uint8_t* bytes, std::size_t count) override;
  // Reads the range up to until (at most To()) through scratch, size bytes
  // at a time; returns the bytes read. Right() is false when the file fails.
  std::uint64_t FillTo(std::uint64_t until, std::uint8_t* scratch, std::size_t size);
  std::uint64_t From() const { return from_; }
  std::uint64_t To() const { return to_; }
  bool Covered() const { return next_ == to_; }
  // Every chunk wholly in the range matched its stored CRC (once Covered).
  bool Right() const { return right_; }
  std::size_t PartCount() const { return parts_; }
  const Part& PartAt(std::size_t k) const { return part_[k]; }

private:
  void CloseSegment();

  ChunkMap* map_ = nullptr;
  std::uint64_t from_ = 0;
  std::uint64_t to_ = 0;
  std::uint64_t next_ = 0;  // [from_, next_) has been fed
  bool right_ = true;
  // The chunk being fed: its index, stream offsets, where its segment in
  // the range began and the CRC register (with the type in front when the
  // whole chunk lies in the range).
  std::uint64_t chunk_ = 0;
  std::uint64_t chunkStart_ = 0;
  std::uint64_t chunkEnd_ = 0;
  std::uint64_t segmentStart_ = 0;
  bool whole_ = false;
  std::uint32_t register_ = 0;
  Part part_[2];
  std::size_t parts_ = 0;
};

// With every range Covered: each range's chunks right, the chunks cut by
// ranges right from their parts combined in order (ranges in stream order,
// tiling the stream), and every chunk of length 0 right.
bool RangesRight(const ChunkMap& map, const RangeCrc* ranges, std::size_t count);

}  // namespace ParallelCheck

#endif
