// The parallel image-data check against the sequential path: with the
// threshold and the piece size forced down, every report is byte for byte
// the sequential one at 2, 3 and 8 threads, over good files (where the
// parallel path must also have been the one that reported) and damaged ones
// (where it must leave the stream to the sequential path, or report the
// same). Also the combination of Adler-32 and CRC-32 values and the
// VARNLEX_THREADS rules.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "imagedata/ParallelImageData.h"
#include "inflate/ParallelInflate.h"
#include "platform/InputAt.h"
#include "regressions/RunInvariant.h"
#include "support/InProcess.h"

namespace {

constexpr unsigned ThreadCounts[] = {2, 3, 8};
// The gap each thread count runs with, so that every run of many takes the
// same schedule whatever the timing: at 2 threads the gap follows the
// measured speeds; at 3 the chain decodes one piece in bytes before each
// piece decoded ahead, which is parked; at 8 there is none, and a thread
// waits for the chain to reach its piece. -1: measured.
int GapFor(unsigned threads) { return threads == 3 ? 1 : threads == 8 ? 0 : -1; }
// Small piece buffers: quick to set up, and pieces whose output does not
// fit them go through the path that finishes them in their turn.
constexpr std::size_t TestPieceBuffer = 192 << 10;

struct Outcome {
  RunResult Run;
  ParallelImageCounts Counts;
};

// threads 1: the sequential path; more: the parallel path forced on for
// any stream, with small pieces.
Outcome RunWith(const Bytes& file, const KeyScript& keys, unsigned threads,
                std::int64_t pieceBytes, int failAllocation = 0, int gap = -2,
                std::int64_t firstPieceBytes = 0, std::size_t crcJobBytes = 0) {
  ParallelImage = ParallelImageSettings{};
  ParallelImage.Threads = threads;
  if (threads > 1) {
    ParallelImage.MinimumBytes = 1;
    ParallelImage.PieceBytes = pieceBytes;
    ParallelImage.FirstPieceBytes = firstPieceBytes;
    ParallelImage.PieceBufferBytes = TestPieceBuffer;
    ParallelImage.CrcJobBytes = crcJobBytes;
    if (gap == -2) gap = GapFor(threads);
    ParallelImage.FixedGap = gap >= 0;
    ParallelImage.GapPieces = gap >= 0 ? static_cast<std::size_t>(gap) : 0;
  }
  ParallelImageRuns = ParallelImageCounts{};
  MemoryPlatform platform;
  platform.File = file;
  platform.Keys = keys;
  platform.FailAllocation = failAllocation;
  Outcome outcome{RunInProcess(platform), ParallelImageRuns};
  ParallelImage = ParallelImageSettings{};
  return outcome;
}

// The report at every thread count equals the sequential one; returns how
// many of the runs the parallel path reported.
std::uint64_t ExpectSameReports(const Bytes& file, const KeyScript& keys, std::int64_t pieceBytes,
                                const std::string& what, int failAllocation = 0) {
  const Outcome sequential = RunWith(file, keys, 1, pieceBytes, failAllocation);
  EXPECT_EQ(sequential.Counts.Checked + sequential.Counts.HandedOver + sequential.Counts.LeftToSequential, 0u) << what;
  std::uint64_t checked = 0;
  for (unsigned threads : ThreadCounts) {
    const Outcome parallel = RunWith(file, keys, threads, pieceBytes, failAllocation);
    EXPECT_EQ(parallel.Run.Output, sequential.Run.Output) << what << ", " << threads << " threads";
    EXPECT_EQ(parallel.Run.ExitCode, sequential.Run.ExitCode) << what << ", " << threads << " threads";
    EXPECT_EQ(parallel.Run.KeysRead, sequential.Run.KeysRead) << what << ", " << threads << " threads";
    checked += parallel.Counts.Checked;
  }
  return checked;
}

// ---- Test images ----

// Photo-like scanlines: smooth ramps with noise, each row's filter type
// from a pattern (type 5 now and then when illegal is asked for).
Bytes PhotoScanlines(std::int64_t rowBytes, std::int64_t rows, unsigned seed, bool illegal = false) {
  std::mt19937 random(seed);
  Bytes raw;
  raw.reserve(static_cast<std::size_t>(rowBytes * rows));
  for (std::int64_t y = 0; y < rows; ++y) {
    std::uint8_t filter = static_cast<std::uint8_t>((y * 7 + y / 3) % 5);
    if (illegal && y % 11 == 10) filter = 5;
    raw.push_back(filter);
    for (std::int64_t x = 1; x < rowBytes; ++x)
      raw.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>((x * 3 + y * 2) / 5) + random() % 9));
  }
  return raw;
}

// A zlib stream with small blocks (memLevel 1 or 2: a block every few
// hundred symbols), so that small pieces meet many block boundaries.
Bytes CompressInBlocks(const Bytes& raw, int level, int memLevel, int strategy = Z_DEFAULT_STRATEGY) {
  z_stream stream{};
  deflateInit2(&stream, level, Z_DEFLATED, 15, memLevel, strategy);
  Bytes out(deflateBound(&stream, raw.size()) + 64);
  stream.next_in = const_cast<Bytef*>(raw.data());
  stream.avail_in = static_cast<uInt>(raw.size());
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}


struct ImageCase {
  std::string Name;
  Bytes File;
  std::int64_t PieceBytes;
  bool Parallel;  // the parallel path must report it
};

Bytes Png(std::uint32_t width, std::uint32_t height, std::uint8_t depth, std::uint8_t color,
          std::uint8_t interlace, const Bytes& stream, const std::vector<std::size_t>& cuts,
          const Bytes& after = {}) {
  PngBuilder png;
  png.Ihdr(width, height, depth, color, interlace).Idats(stream, cuts).Append(after).Iend();
  return png.Data();
}

// Bytes of a scanline of w pixels at the given depth and colour type.
std::int64_t RowBytesOf(std::int64_t w, int depth, int color) {
  const int channels = color == 2 ? 3 : color == 4 ? 2 : color == 6 ? 4 : 1;
  return 1 + (w * channels * depth + 7) / 8;
}

// Scanlines of an Adam7 image: the seven passes' scanlines one after the other.
Bytes InterlacedScanlines(std::int64_t w, std::int64_t h, int depth, int color, unsigned seed) {
  static const int start[7][2] = {{0, 0}, {0, 4}, {4, 0}, {0, 2}, {2, 0}, {0, 1}, {1, 0}};
  static const int step[7][2] = {{8, 8}, {8, 8}, {8, 4}, {4, 4}, {4, 2}, {2, 2}, {2, 1}};
  Bytes raw;
  for (int p = 0; p < 7; ++p) {
    const std::int64_t columns = (w - start[p][1] + step[p][1] - 1) / step[p][1];
    const std::int64_t rows = (h - start[p][0] + step[p][0] - 1) / step[p][0];
    if (columns <= 0 || rows <= 0) continue;
    const Bytes pass = PhotoScanlines(RowBytesOf(columns, depth, color), rows, seed + static_cast<unsigned>(p));
    raw.insert(raw.end(), pass.begin(), pass.end());
  }
  return raw;
}

const std::vector<ImageCase>& GoodCases() {
  static const std::vector<ImageCase> cases = [] {
    std::vector<ImageCase> list;
    const Bytes rgb = PhotoScanlines(RowBytesOf(300, 8, 2), 200, 1);
    const Bytes rgbStream = CompressInBlocks(rgb, 6, 4);
    list.push_back({"rgb, one chunk", Png(300, 200, 8, 2, 0, rgbStream, {}), 4096, true});
    list.push_back({"rgb, 1000-byte chunks", Png(300, 200, 8, 2, 0, rgbStream, CutsEvery(rgbStream.size(), 1000)), 3000, true});
    // Chunks of 1 and 0 bytes at the start, in the middle and before the
    // trailer (a cut repeated makes an empty chunk).
    std::vector<std::size_t> odd = {1, 1, 2, 3, 7, 4096, 4096, 9000, 9001, rgbStream.size() - 2};
    list.push_back({"rgb, tiny and empty chunks", Png(300, 200, 8, 2, 0, rgbStream, odd), 2500, true});
    list.push_back({"rgb, the trailer split", Png(300, 200, 8, 2, 0, rgbStream, {rgbStream.size() - 3}), 5000, true});
    const Bytes big = CompressInBlocks(rgb, 9, 8);
    list.push_back({"rgb, level 9, large blocks", Png(300, 200, 8, 2, 0, big, CutsEvery(big.size(), 8192)), 8192, true});
    const Bytes stored = CompressInBlocks(rgb, 0, 8);
    list.push_back({"rgb, stored blocks", Png(300, 200, 8, 2, 0, stored, CutsEvery(stored.size(), 20000)), 30000, true});
    const Bytes fixed = CompressInBlocks(rgb, 6, 1, Z_FIXED);
    list.push_back({"rgb, fixed codes only", Png(300, 200, 8, 2, 0, fixed, {}), 4096, true});
    const Bytes deep = PhotoScanlines(RowBytesOf(90, 16, 6), 120, 2);
    const Bytes deepStream = CompressInBlocks(deep, 6, 2);
    list.push_back({"16-bit rgba", Png(90, 120, 16, 6, 0, deepStream, CutsEvery(deepStream.size(), 8192)), 4096, true});
    const Bytes adam = InterlacedScanlines(211, 157, 8, 2, 3);
    const Bytes adamStream = CompressInBlocks(adam, 6, 2);
    list.push_back({"adam7 rgb", Png(211, 157, 8, 2, 1, adamStream, CutsEvery(adamStream.size(), 5000)), 4096, true});
    const Bytes grey = InterlacedScanlines(1000, 3, 1, 0, 4);
    const Bytes greyStream = CompressInBlocks(grey, 6, 1);
    list.push_back({"adam7 1-bit grey, 3 rows (empty passes)", Png(1000, 3, 1, 0, 1, greyStream, {}), 64, true});
    const Bytes illegal = PhotoScanlines(RowBytesOf(300, 8, 2), 200, 5, true);
    const Bytes illegalStream = CompressInBlocks(illegal, 6, 2);
    list.push_back({"illegal filter types", Png(300, 200, 8, 2, 0, illegalStream, {}), 4096, true});
    // After the stream: another IDAT chunk (refused by the walk) and a text
    // chunk; the walk must find them where the sequential path left it.
    PngBuilder after;
    after.Chunk("IDAT", AsBytes("late")).Chunk("tEXt", AsBytes(std::string_view("Comment\0after", 13)));
    list.push_back({"chunks after the stream", Png(300, 200, 8, 2, 0, rgbStream, CutsEvery(rgbStream.size(), 1000), Bytes(after.Data().begin() + 8, after.Data().end())), 3000, true});
    // The Deflate data ends where a chunk ends: whether the Inflater has
    // fetched the trailer's first byte decides where the next chunk's
    // lines go, so the stream is left to the sequential path.
    const std::size_t deflateEnd = rgbStream.size() - 4;
    list.push_back({"trailer in a chunk of its own", Png(300, 200, 8, 2, 0, rgbStream, {5000, deflateEnd}), 3000, false});
    // Large enough for more than one 64 KiB read buffer, so the read
    // buffer handed back was refilled.
    const Bytes wide = PhotoScanlines(RowBytesOf(1200, 8, 2), 400, 6);
    const Bytes wideStream = CompressInBlocks(wide, 6, 2);
    list.push_back({"several read buffers", Png(1200, 400, 8, 2, 0, wideStream, CutsEvery(wideStream.size(), 8192)), 32768, true});
    return list;
  }();
  return cases;
}

TEST(ParallelImage, GoodFilesReportAsSequentialAndByTheParallelPath) {
  for (const ImageCase& c : GoodCases()) {
    for (const KeyScript& keys : {KeyScript(), KeyScript("a")}) {
      const std::uint64_t checked = ExpectSameReports(c.File, keys, c.PieceBytes, c.Name);
      if (c.Parallel) EXPECT_EQ(checked, std::size(ThreadCounts)) << c.Name;
      else EXPECT_EQ(checked, 0u) << c.Name;
    }
  }
}

// Fresh memory is dear: without a gap each thread keeps to the slot its
// search touched (its pieces, its waits for the chain, its CRC jobs), and
// no spare slot of the pool is touched; the reports stay the sequential
// ones.
TEST(ParallelImage, WithoutAGapEachThreadKeepsToItsOwnSlot) {
  for (const ImageCase& c : GoodCases()) {
    if (!c.Parallel) continue;
    const Outcome sequential = RunWith(c.File, "", 1, c.PieceBytes);
    for (unsigned threads : {2u, 4u, 8u}) {
      const Outcome parallel = RunWith(c.File, "", threads, c.PieceBytes, 0, 0);
      EXPECT_EQ(parallel.Run.Output, sequential.Run.Output) << c.Name << ", " << threads << " threads";
      EXPECT_EQ(parallel.Counts.Checked, 1u) << c.Name << ", " << threads << " threads";
      EXPECT_EQ(parallel.Counts.SpareSlots, 0u) << c.Name << ", " << threads << " threads";
    }
  }
}

// Where the IDAT run of a file lies, for damaging it.
struct IdatChunk {
  std::size_t Offset;  // of the length field
  std::size_t Length;
};
std::vector<IdatChunk> IdatChunks(const Bytes& file) {
  std::vector<IdatChunk> chunks;
  std::size_t at = 8;
  while (at + 12 <= file.size()) {
    const std::size_t length = static_cast<std::size_t>(file[at]) << 24 | file[at + 1] << 16 | file[at + 2] << 8 | file[at + 3];
    if (std::string(file.begin() + static_cast<std::ptrdiff_t>(at) + 4, file.begin() + static_cast<std::ptrdiff_t>(at) + 8) == "IDAT")
      chunks.push_back({at, length});
    at += 12 + length;
  }
  return chunks;
}

void FixCrc(Bytes& file, const IdatChunk& chunk) {
  const std::uint32_t crc = static_cast<std::uint32_t>(
      crc32(0, file.data() + chunk.Offset + 4, static_cast<uInt>(chunk.Length + 4)));
  const Bytes stored = Be32(crc);
  std::copy(stored.begin(), stored.end(), file.begin() + static_cast<std::ptrdiff_t>(chunk.Offset + 8 + chunk.Length));
}

// The damaged variants of a good file: a flipped bit in every piece (with
// the chunk's CRC wrong, and made right again so that the decoder meets
// the damage), the file cut short, each chunk's CRC wrong, a foreign chunk
// between two IDAT chunks.
std::vector<std::pair<std::string, Bytes>> Damaged(const Bytes& good, std::size_t flips) {
  std::vector<std::pair<std::string, Bytes>> variants;
  const std::vector<IdatChunk> chunks = IdatChunks(good);
  std::size_t dataBytes = 0;
  for (const IdatChunk& c : chunks) dataBytes += c.Length;
  for (std::size_t i = 0; i < flips; ++i) {
    // Spread over the whole stream, the zlib header and trailer included.
    std::size_t target = i * dataBytes / flips + (i * 7919) % 13;
    if (target >= dataBytes) target = dataBytes - 1;
    for (const IdatChunk& c : chunks) {
      if (target >= c.Length) {
        target -= c.Length;
        continue;
      }
      Bytes flipped = good;
      flipped[c.Offset + 8 + target] ^= static_cast<std::uint8_t>(1u << (i % 8));
      variants.push_back({"bit flipped at stream byte " + std::to_string(i * dataBytes / flips), flipped});
      FixCrc(flipped, c);
      variants.push_back({"bit flipped, CRC right, at stream byte " + std::to_string(i * dataBytes / flips), flipped});
      break;
    }
  }
  const std::size_t firstData = chunks.front().Offset + 8;
  const std::size_t runEnd = chunks.back().Offset + 12 + chunks.back().Length;
  const std::size_t cuts = std::min<std::size_t>(40, flips);
  for (std::size_t i = 0; i <= cuts; ++i) {
    const std::size_t length = firstData + (runEnd - firstData) * i / cuts;
    variants.push_back({"cut at " + std::to_string(length), Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(length))});
  }
  // Every chunk; with few flips asked for, every few chunks.
  const std::size_t step = std::max<std::size_t>(1, 30 / flips);
  for (std::size_t k = 0; k < chunks.size(); k += step) {
    Bytes crc = good;
    crc[chunks[k].Offset + 8 + chunks[k].Length + 3] ^= 1;
    variants.push_back({"CRC of IDAT chunk " + std::to_string(k) + " wrong", crc});
    if (k == 0) continue;
    PngBuilder foreign;
    foreign.Chunk("tEXt", AsBytes(std::string_view("Comment\0inside", 14)));
    Bytes inserted(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(chunks[k].Offset));
    inserted.insert(inserted.end(), foreign.Data().begin() + 8, foreign.Data().end());
    inserted.insert(inserted.end(), good.begin() + static_cast<std::ptrdiff_t>(chunks[k].Offset), good.end());
    variants.push_back({"foreign chunk before IDAT chunk " + std::to_string(k), inserted});
  }
  return variants;
}

// Flips per file: VARNLEX_TEST_FLIPS when set (fewer for the slow
// ThreadSanitizer build), else 400; 60 on Windows, where the suite runs
// under Wine, whose thread starts are slow.
std::size_t FlipCount() {
  const char* text = std::getenv("VARNLEX_TEST_FLIPS");
  const long value = text != nullptr ? std::strtol(text, nullptr, 10) : 0;
  if (value > 0) return static_cast<std::size_t>(value);
#ifdef _WIN32
  return 60;
#else
  return 400;
#endif
}

// The damaged variants of a base file, an eighth of them per test (every
// eighth from shard on), so that each test stays short under the sanitizers.
constexpr std::size_t Shards = 8;

std::size_t ExpectDamagedSameReports(const ImageCase& base, std::size_t shard) {
  std::size_t runs = 0;
  const auto variants = Damaged(base.File, FlipCount());
  for (std::size_t i = shard; i < variants.size(); i += Shards) {
    const auto& [what, file] = variants[i];
    for (const KeyScript& keys : {KeyScript(), KeyScript("a")}) {
      ExpectSameReports(file, keys, base.PieceBytes, base.Name + ", " + what + ", keys '" + keys + "'");
      ++runs;
    }
  }
  return runs;
}

class DamagedFiles : public ::testing::TestWithParam<std::size_t> {};

TEST_P(DamagedFiles, OneChunkReportsAsSequential) {
  EXPECT_GE(ExpectDamagedSameReports(GoodCases()[0], GetParam()), 4 * FlipCount() / Shards);
}

TEST_P(DamagedFiles, ManyChunksReportAsSequential) {
  EXPECT_GE(ExpectDamagedSameReports(GoodCases()[1], GetParam()), (4 * FlipCount() + 20) / Shards);
}

INSTANTIATE_TEST_SUITE_P(ParallelImage, DamagedFiles, ::testing::Range<std::size_t>(0, Shards));

// A copy of the file with one bit of the image stream flipped (stream
// offset `at`, zlib header included), and the chunk's CRC made right again
// when asked, so that the decoder meets the damage.
Bytes FlipStreamBit(const Bytes& good, std::size_t at, unsigned bit, bool fixCrc) {
  Bytes flipped = good;
  for (const IdatChunk& c : IdatChunks(good)) {
    if (at >= c.Length) {
      at -= c.Length;
      continue;
    }
    flipped[c.Offset + 8 + at] ^= static_cast<std::uint8_t>(1u << bit);
    if (fixCrc) FixCrc(flipped, c);
    break;
  }
  return flipped;
}

// Damage in every piece position: the report is the sequential one, and a
// stream whose damage lies past its first pieces is handed over part-way,
// at a block boundary before the damage unless the pieces decoded through
// it. Then the damage at each hand-over point itself and right around it.
// In four shards (every fourth flip from the shard's on), so that each
// stays short under the sanitizers.
class HandedOver : public ::testing::TestWithParam<std::size_t> {};

TEST_P(HandedOver, DamagedStreamsAtTheLastBoundaryProved) {
  const ImageCase& base = GoodCases()[1];
  std::size_t dataBytes = 0;
  for (const IdatChunk& c : IdatChunks(base.File)) dataBytes += c.Length;
  const auto expectSame = [&](const Bytes& file, const std::string& what, unsigned threads) {
    const Outcome sequential = RunWith(file, "a", 1, base.PieceBytes);
    const Outcome parallel = RunWith(file, "a", threads, base.PieceBytes);
    EXPECT_EQ(parallel.Run.Output, sequential.Run.Output) << what << ", " << threads << " threads";
    EXPECT_EQ(parallel.Run.ExitCode, sequential.Run.ExitCode) << what;
    return parallel.Counts;
  };
  std::size_t eligible = 0;
  std::size_t handedOver = 0;
  std::vector<std::uint64_t> points;
  std::size_t partWay = 0;
  std::size_t runs = 0;
  // Two flips per flip of the other damaged-file tests, at least 40; the
  // chunk's CRC made right at every other one.
  const std::size_t step = std::max<std::size_t>(1, dataBytes / std::max<std::size_t>(2 * FlipCount(), 40));
  for (std::size_t at = 2 + GetParam() * step; at + 4 < dataBytes; at += 4 * step) {
    {
      const bool fixCrc = at / step / 4 % 2 == 0;
      ++runs;
      const Bytes file = FlipStreamBit(base.File, at, static_cast<unsigned>(at % 8), fixCrc);
      const unsigned threads = ThreadCounts[at % std::size(ThreadCounts)];
      const ParallelImageCounts counts =
          expectSame(file, "bit flipped at stream byte " + std::to_string(at), threads);
      EXPECT_EQ(counts.Checked + counts.HandedOver + counts.LeftToSequential, 1u) << at;
      if (counts.HandedOver == 1) {
        EXPECT_GT(counts.HandOverBit, 16u) << at;
        EXPECT_LT(counts.HandOverBit, 8 * dataBytes) << at;
        if (points.empty() || points.back() != counts.HandOverBit) points.push_back(counts.HandOverBit);
        // Before the final block's end: the Inflater resumed part-way.
        if (counts.HandOverBit + 64 < 8 * (dataBytes - 4)) ++partWay;
      }
      if (at > 3 * static_cast<std::size_t>(base.PieceBytes)) {
        ++eligible;
        handedOver += counts.HandedOver;
      }
    }
  }
  EXPECT_GT(handedOver, eligible * 3 / 4);
  ASSERT_FALSE(points.empty());
  // Most damage lets the decoder fall back into step (the stream is handed
  // over at its end); some breaks a block, and the Inflater resumes before it.
  if (runs >= 100) {
    EXPECT_GT(partWay, 0u);
  }
  // At most a sixty-fourth of the flips' count of hand-over points, spread out.
  const std::size_t every = std::max<std::size_t>(1, points.size() / std::max<std::size_t>(FlipCount() / 64, 2));
  for (std::size_t p = 0; p < points.size(); p += every) {
    const std::uint64_t point = points[p];
    const std::size_t byte = static_cast<std::size_t>(point / 8);
    for (std::size_t at = byte - 2; at <= byte + 2; ++at)
      for (unsigned bit = 0; bit < 8; bit += 3)
        expectSame(FlipStreamBit(base.File, at, bit, true),
                   "bit " + std::to_string(bit) + " flipped at stream byte " + std::to_string(at) +
                       " by the hand-over point " + std::to_string(point),
                   ThreadCounts[bit % std::size(ThreadCounts)]);
  }
}

INSTANTIATE_TEST_SUITE_P(ParallelImage, HandedOver, ::testing::Range<std::size_t>(0, 4));

// A zlib stream of three parts: rawA compressed, then a stored block of
// `stored` (zlib's level 0), then rawC compressed; storedAt is the stream
// offset of the stored block's first data byte.
Bytes StreamWithStoredPart(const Bytes& rawA, const Bytes& stored, const Bytes& rawC, std::size_t& storedAt) {
  z_stream z{};
  deflateInit2(&z, 6, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY);
  Bytes out(deflateBound(&z, rawA.size() + stored.size() + rawC.size()) + 4096);
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  const auto feed = [&](const Bytes& in, int flush) {
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    deflate(&z, flush);
  };
  feed(rawA, Z_FULL_FLUSH);
  deflateParams(&z, 0, Z_DEFAULT_STRATEGY);
  feed(stored, Z_FULL_FLUSH);
  deflateParams(&z, 6, Z_DEFAULT_STRATEGY);
  feed(rawC, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  storedAt = static_cast<std::size_t>(std::search(out.begin(), out.end(), stored.begin(), stored.end()) - out.begin());
  return out;
}

// The two turns of the schedule that the timing alone would not take every
// time. With a gap of two pieces, the chain decodes pieces 0 and 1 in bytes
// (piece 1 with the history piece 0 left), while the second thread starts
// with piece 2, ahead. Piece 2's start lies in a stored block that piece 1
// decodes: the block search takes the block header stored there as data
// for a block start, so piece 1 passes over it to the next piece's start
// and what was decoded of piece 2 ahead is dropped.
// A stream whose stored block holds, among zeros, a raw Deflate block of
// dynamic codes, which the block search takes for a block start, and the
// pieces' size that puts piece 2's start there (see the test below).
struct PlantedStream {
  Bytes RawA;  // the image data before the stored block
  Bytes RawC;  // and after it
  Bytes Raw;   // all of it
  Bytes Stream;
  std::size_t StoredAt = 0;
  std::size_t StoredSize = 0;
  std::size_t PlantedEnd = 0;  // stream offset after the planted block
  bool Dynamic = false;        // the planted block is one of dynamic codes
  std::int64_t PieceBytes = 0;
};

PlantedStream MakePlantedStream(std::int64_t rowsBefore = 200, std::int64_t rowsAfter = 400) {
  PlantedStream p;
  const std::int64_t rowBytes = RowBytesOf(300, 8, 2);
  p.RawA = PhotoScanlines(rowBytes, rowsBefore, 11);
  p.RawC = PhotoScanlines(rowBytes, rowsAfter, 12);
  // The stored data: one scanline of zeros with a raw Deflate block of
  // dynamic codes in its middle (few distinct bytes: dynamic codes win).
  std::mt19937 random(13);
  Bytes text(1200);
  for (auto& byte : text) byte = static_cast<std::uint8_t>('a' + random() % 4);
  z_stream raw{};
  deflateInit2(&raw, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  Bytes planted(4096);
  raw.next_in = text.data();
  raw.avail_in = static_cast<uInt>(text.size());
  raw.next_out = planted.data();
  raw.avail_out = static_cast<uInt>(planted.size());
  deflate(&raw, Z_FULL_FLUSH);
  planted.resize(raw.total_out);
  deflateEnd(&raw);
  p.Dynamic = (planted[0] & 7) == 4 && planted.size() + 400 < static_cast<std::size_t>(rowBytes);
  Bytes stored(static_cast<std::size_t>(rowBytes), 0);
  std::copy(planted.begin(), planted.end(), stored.begin() + 200);
  p.Stream = StreamWithStoredPart(p.RawA, stored, p.RawC, p.StoredAt);
  p.StoredSize = stored.size();
  p.PlantedEnd = p.StoredAt + 200 + planted.size();
  p.Raw = p.RawA + stored + p.RawC;
  // Piece 2 begins among the zeros before the planted block; piece 3 lies
  // past the stored block.
  p.PieceBytes = static_cast<std::int64_t>(p.StoredAt + 100 - 2) / 2;
  return p;
}

TEST(ParallelImage, PiecesInBytesAndAPieceAheadThatTheChainPassesOver) {
  const PlantedStream planted = MakePlantedStream();
  ASSERT_TRUE(planted.Dynamic) << "not a non-final block with dynamic codes";
  const Bytes& stream = planted.Stream;
  const std::size_t storedAt = planted.StoredAt;
  const std::int64_t pieceBytes = planted.PieceBytes;
  ASSERT_LT(storedAt, stream.size());
  ASSERT_GT(2 + 3 * static_cast<std::size_t>(pieceBytes), storedAt + planted.StoredSize);
  ASSERT_LT(2 + 5 * static_cast<std::size_t>(pieceBytes), stream.size());
  const Bytes file = Png(300, 601, 8, 2, 0, stream, CutsEvery(stream.size(), 5000));

  const Outcome sequential = RunWith(file, "", 1, pieceBytes);
  for (unsigned threads : {2u, 3u, 8u}) {
    const Outcome parallel = RunWith(file, "", threads, pieceBytes, 0, 2);
    EXPECT_EQ(parallel.Run.Output, sequential.Run.Output) << threads << " threads";
    EXPECT_EQ(parallel.Counts.Checked, 1u) << threads << " threads";
    EXPECT_GE(parallel.Counts.BytePieces, 1u) << threads << " threads";
    EXPECT_EQ(parallel.Counts.DroppedAhead, 1u) << threads << " threads";
  }
  // Without the planted block the search finds piece 2's start after the
  // stored block, and nothing is dropped.
  const Bytes plain(planted.StoredSize, 0);
  std::size_t plainAt = 0;
  const Bytes plainStream = StreamWithStoredPart(planted.RawA, plain, planted.RawC, plainAt);
  const Outcome plainRun =
      RunWith(Png(300, 601, 8, 2, 0, plainStream, CutsEvery(plainStream.size(), 5000)), "", 3, pieceBytes, 0, 2);
  EXPECT_EQ(plainRun.Counts.Checked, 1u);
  EXPECT_EQ(plainRun.Counts.DroppedAhead, 0u);
}

// ---- The chunks' CRC-32 from the pieces' own reads ----

// The file offset of a stream byte.
std::size_t FileOffsetOf(const Bytes& file, std::size_t at) {
  for (const IdatChunk& c : IdatChunks(file)) {
    if (at < c.Length) return c.Offset + 8 + at;
    at -= c.Length;
  }
  return file.size();
}

// The file with byte rawAt of the image data changed where it lies in a
// stored block (stream offset streamAt), and the Adler-32 made right again
// with the CRC of the trailer's chunks, so that only the CRC of the chunk
// holding the byte tells.
Bytes ChangeStoredByte(const Bytes& file, Bytes raw, std::size_t rawAt, std::size_t streamAt) {
  Bytes changed = file;
  raw[rawAt] ^= 0x5A;
  changed[FileOffsetOf(file, streamAt)] ^= 0x5A;
  std::size_t streamSize = 0;
  for (const IdatChunk& c : IdatChunks(file)) streamSize += c.Length;
  const Bytes adler = Be32(static_cast<std::uint32_t>(adler32(1, raw.data(), static_cast<uInt>(raw.size()))));
  for (std::size_t k = 0; k < 4; ++k) changed[FileOffsetOf(file, streamSize - 4 + k)] = adler[k];
  std::size_t chunkStart = 0;
  for (const IdatChunk& c : IdatChunks(file)) {
    const bool holdsTrailer = chunkStart + c.Length > streamSize - 4;
    const bool holdsByte = streamAt >= chunkStart && streamAt < chunkStart + c.Length;
    if (holdsTrailer && !holdsByte) FixCrc(changed, c);
    chunkStart += c.Length;
  }
  return changed;
}

// The file with the stored CRC of the IDAT chunk that holds stream byte at
// wrong (of chunk `index` when at is SIZE_MAX).
Bytes WrongCrcAt(const Bytes& file, std::size_t at, std::size_t index = SIZE_MAX) {
  Bytes wrong = file;
  std::size_t chunkStart = 0;
  std::size_t k = 0;
  for (const IdatChunk& c : IdatChunks(file)) {
    if (k++ == index || (at >= chunkStart && at < chunkStart + c.Length)) {
      wrong[c.Offset + 8 + c.Length + 1] ^= 0x40;
      break;
    }
    chunkStart += c.Length;
  }
  return wrong;
}

// Scanlines of filter type 0 and random bytes below 64: about 6 bits a
// byte, which Deflate codes in blocks of dynamic codes at 3 to 4.
Bytes NoisyScanlines(std::int64_t rowBytes, std::int64_t rows, unsigned seed) {
  std::mt19937 random(seed);
  Bytes raw;
  raw.reserve(static_cast<std::size_t>(rowBytes * rows));
  for (std::int64_t y = 0; y < rows; ++y) {
    raw.push_back(0);
    for (std::int64_t x = 1; x < rowBytes; ++x) raw.push_back(static_cast<std::uint8_t>(random() % 64));
  }
  return raw;
}

// Each chunk's CRC comes from the bytes of the pieces' ranges, each range
// from a piece's block start to the next piece's: the part a piece's
// decoder loaded, the rest read by a fill once the chain proved the stream.
// A wrong CRC in any part makes the stream the sequential path's (with the
// same report); a right one lets the parallel path report it. The places
// where the pieces' own reads leave a gap: a dropped piece whose range its
// decoder did not load whole (a range of more than the 256 KiB input
// buffer), a chunk of more than 4 MiB cut by every range (its parts
// combined; paused pieces too, their output over the piece buffer), a
// chunk of length 0 (no range holds a byte of it); and a chain that fails,
// which needs no CRC at all.
TEST(ParallelImage, ChunkCrcsFromThePiecesRangesReportAsSequential) {
  enum Fills { None, Some, Either };
  struct CrcCase {
    std::string Name;
    Bytes File;
    std::int64_t PieceBytes;
    int Gap;  // -2: each thread count's
    bool Checked;
    Fills Filled;
  };
  std::vector<CrcCase> cases;

  // Pieces of 283 KB: piece 2's range (its start in the stored block, which
  // its decoder meets as invalid blocks right after the planted one) is
  // longer than its decoder's first load; the chain passes over it.
  const PlantedStream planted = MakePlantedStream(700, 1400);
  ASSERT_TRUE(planted.Dynamic);
  const std::size_t pieceBytes = static_cast<std::size_t>(planted.PieceBytes);
  const std::size_t loadedEnd = planted.StoredAt + 200 + (256 << 10);  // piece 2's first load
  const std::size_t rangeEnd = 2 + 3 * pieceBytes;                     // piece 3's start at the earliest
  ASSERT_GT(pieceBytes, std::size_t{256 << 10});
  ASSERT_GT(rangeEnd, loadedEnd + 2 * 5000);
  ASSERT_GT(2 + 3 * pieceBytes, planted.StoredAt + planted.StoredSize);
  ASSERT_LT(2 + 5 * pieceBytes, planted.Stream.size());
  const Bytes plantedFile = Png(300, 2101, 8, 2, 0, planted.Stream, CutsEvery(planted.Stream.size(), 5000));
  const std::int64_t plantedPieces = planted.PieceBytes;
  cases.push_back({"a dropped piece's range longer than its load", plantedFile, plantedPieces, 2, true, Some});
  cases.push_back({"a dropped piece, CRC wrong of a chunk only the fill reads",
                   WrongCrcAt(plantedFile, loadedEnd + 5000), plantedPieces, 2, false, Either});
  cases.push_back({"a dropped piece, a stored byte changed in its load (Adler-32 right)",
                   ChangeStoredByte(plantedFile, planted.Raw, planted.RawA.size() + 700, planted.StoredAt + 700),
                   plantedPieces, 2, false, Either});

  // One chunk of more than 4 MiB, a stored block in its middle.
  const std::int64_t rowBytes = RowBytesOf(1000, 8, 2);
  const Bytes noisyA = NoisyScanlines(rowBytes, 1000, 21);
  const Bytes noisyStored = NoisyScanlines(rowBytes, 1, 22);
  const Bytes noisyC = NoisyScanlines(rowBytes, 1000, 23);
  std::size_t noisyStoredAt = 0;
  const Bytes noisy = StreamWithStoredPart(noisyA, noisyStored, noisyC, noisyStoredAt);
  ASSERT_GT(noisy.size(), std::size_t{4} << 20);
  ASSERT_LT(noisyStoredAt, noisy.size());
  const Bytes large = Png(1000, 2001, 8, 2, 0, noisy, {});
  const std::int64_t largePieces = 256 << 10;
  cases.push_back({"a chunk over 4 MiB", large, largePieces, -2, true, Either});
  cases.push_back({"a chunk over 4 MiB, its CRC wrong", WrongCrcAt(large, 0), largePieces, -2, false, Either});
  cases.push_back({"a chunk over 4 MiB, a stored byte changed (Adler-32 right)",
                   ChangeStoredByte(large, noisyA + noisyStored + noisyC, noisyA.size() + 1500, noisyStoredAt + 1500),
                   largePieces, -2, false, Either});

  // Chunks of 0 bytes: each one's CRC wrong.
  const ImageCase& tiny = GoodCases()[2];
  const std::vector<IdatChunk> tinyChunks = IdatChunks(tiny.File);
  for (std::size_t k = 0; k < tinyChunks.size(); ++k)
    if (tinyChunks[k].Length == 0)
      cases.push_back({"CRC wrong of the empty IDAT chunk " + std::to_string(k), WrongCrcAt(tiny.File, SIZE_MAX, k),
                       tiny.PieceBytes, -2, false, Either});

  // A chain that fails in the middle of the stream (its CRC right).
  const ImageCase& one = GoodCases()[0];
  Bytes broken = one.File;
  const std::size_t middle = FileOffsetOf(one.File, IdatChunks(one.File)[0].Length / 2);
  std::fill(broken.begin() + static_cast<std::ptrdiff_t>(middle), broken.begin() + static_cast<std::ptrdiff_t>(middle) + 16, 0xFF);
  FixCrc(broken, IdatChunks(broken)[0]);
  cases.push_back({"a chain that fails", broken, one.PieceBytes, -2, false, None});

  for (const CrcCase& c : cases) {
    const Outcome sequential = RunWith(c.File, "a", 1, c.PieceBytes);
    for (unsigned threads : ThreadCounts) {
      // Fills in steps that end anywhere in a chunk at 3 threads.
      const std::size_t fillStep = threads == 3 ? 777 : 0;
      const Outcome parallel = RunWith(c.File, "a", threads, c.PieceBytes, 0, c.Gap, 0, fillStep);
      const std::string what = c.Name + ", " + std::to_string(threads) + " threads";
      EXPECT_EQ(parallel.Run.Output, sequential.Run.Output) << what;
      EXPECT_EQ(parallel.Run.ExitCode, sequential.Run.ExitCode) << what;
      EXPECT_EQ(parallel.Counts.Checked, c.Checked ? 1u : 0u) << what;
      if (c.Filled == Some) {
        EXPECT_GT(parallel.Counts.CrcFilledBytes, 0u) << what;
      } else if (c.Filled == None) {
        EXPECT_EQ(parallel.Counts.CrcFilledBytes, 0u) << what;
      }
      if (c.Name == "a chain that fails") {
        EXPECT_EQ(parallel.Counts.HandedOver + parallel.Counts.LeftToSequential, 1u) << what;
        EXPECT_LT(parallel.Counts.HandOverBit, 8 * IdatChunks(one.File)[0].Length / 2) << what;
      }
      if (c.Name.rfind("a dropped piece", 0) == 0 && c.Checked) {
        EXPECT_EQ(parallel.Counts.DroppedAhead, 1u) << what;
      }
    }
  }
}

// The first piece of another length than the others (shorter, as the
// piece size chosen for three threads or more makes it, and longer): the
// pieces' parts of the stream, the block search's ranges and the chain's
// stops all move, and the reports stay the sequential ones, of the good
// files and of damaged ones.
TEST(ParallelImage, AFirstPieceOfAnotherLengthReportsAsSequential) {
  for (const ImageCase& c : GoodCases()) {
    if (!c.Parallel) continue;
    const Outcome sequential = RunWith(c.File, "a", 1, c.PieceBytes);
    for (const std::int64_t first : {c.PieceBytes / 2, c.PieceBytes / 3 + 1, 2 * c.PieceBytes}) {
      for (unsigned threads : ThreadCounts) {
        const Outcome parallel = RunWith(c.File, "a", threads, c.PieceBytes, 0, -2, first);
        EXPECT_EQ(parallel.Run.Output, sequential.Run.Output) << c.Name << ", first " << first << ", " << threads;
        EXPECT_EQ(parallel.Counts.Checked, 1u) << c.Name << ", first " << first << ", " << threads;
      }
    }
  }
  const ImageCase& base = GoodCases()[0];
  const auto variants = Damaged(base.File, FlipCount());
  for (std::size_t i = 0; i < variants.size(); i += 7) {
    const auto& [what, file] = variants[i];
    const Outcome sequential = RunWith(file, "a", 1, base.PieceBytes);
    for (unsigned threads : ThreadCounts) {
      const Outcome parallel = RunWith(file, "a", threads, base.PieceBytes, 0, -2, base.PieceBytes / 2);
      EXPECT_EQ(parallel.Run.Output, sequential.Run.Output) << what << ", " << threads << " threads";
      EXPECT_EQ(parallel.Run.ExitCode, sequential.Run.ExitCode) << what << ", " << threads << " threads";
    }
  }
}

// Threads the system refuses: the pieces they were to start with go to the
// threads that run, whatever the schedule, down to the calling thread alone.
TEST(ParallelImage, RefusedThreadsLeaveTheirPiecesToTheOthers) {
  const ImageCase& c = GoodCases()[1];
  const Outcome sequential = RunWith(c.File, "a", 1, c.PieceBytes);
  for (unsigned started : {1u, 2u, 5u}) {
    for (int gap : {-1, 0, 2}) {
      ParallelImage = ParallelImageSettings{};
      ParallelImage.Threads = 8;
      ParallelImage.MinimumBytes = 1;
      ParallelImage.PieceBytes = c.PieceBytes;
      ParallelImage.PieceBufferBytes = TestPieceBuffer;
      ParallelImage.FixedGap = gap >= 0;
      ParallelImage.GapPieces = gap >= 0 ? static_cast<std::size_t>(gap) : 0;
      ParallelImage.StartedThreads = started;
      ParallelImageRuns = ParallelImageCounts{};
      MemoryPlatform platform;
      platform.File = c.File;
      platform.Keys = KeyScript(1, 'a');
      const RunResult parallel = RunInProcess(platform);
      const ParallelImageCounts counts = ParallelImageRuns;
      ParallelImage = ParallelImageSettings{};
      EXPECT_EQ(parallel.Output, sequential.Run.Output) << started << " threads, gap " << gap;
      EXPECT_EQ(counts.Checked, 1u) << started << " threads, gap " << gap;
    }
  }
}

TEST(ParallelImage, AStreamWithSurplusOrMissingBytesReportsAsSequential) {
  const Bytes raw = PhotoScanlines(RowBytesOf(300, 8, 2), 200, 1);
  const Bytes stream = CompressInBlocks(raw, 6, 2);
  Bytes longer = stream;
  longer.insert(longer.end(), {1, 2, 3});
  Bytes wrongAdler = stream;
  wrongAdler.back() ^= 0x10;
  Bytes moreData = raw;
  moreData.insert(moreData.end(), raw.begin(), raw.begin() + 900);
  Bytes lessData(raw.begin(), raw.end() - 900);
  const std::vector<std::pair<std::string, Bytes>> cases = {
      {"bytes after the trailer", Png(300, 200, 8, 2, 0, longer, {4000})},
      {"Adler-32 wrong", Png(300, 200, 8, 2, 0, wrongAdler, {4000})},
      {"more data than the image", Png(300, 200, 8, 2, 0, CompressInBlocks(moreData, 6, 2), {})},
      {"less data than the image", Png(300, 200, 8, 2, 0, CompressInBlocks(lessData, 6, 2), {})},
      {"no trailer", Png(300, 200, 8, 2, 0, Bytes(stream.begin(), stream.end() - 4), {})},
      {"zlib header wrong", Png(300, 200, 8, 2, 0, Bytes{0x78, 0x9d} + Bytes(stream.begin() + 2, stream.end()), {})},
  };
  // Interlaced: the walk left part-way through a pass, at the end of one
  // with empty passes after it, and past the last.
  const Bytes adam = InterlacedScanlines(211, 157, 8, 2, 3);
  Bytes adamShort(adam.begin(), adam.end() - 900);
  Bytes adamLong = adam;
  adamLong.insert(adamLong.end(), adam.begin(), adam.begin() + 900);
  // 1000 x 1: passes 0, 1, 3 and 5 hold the row; 2, 4 and 6 are empty.
  const Bytes row = InterlacedScanlines(1000, 1, 8, 0, 4);
  const std::size_t firstTwo = 2 * static_cast<std::size_t>(RowBytesOf(125, 8, 0));
  Bytes rowLong = row;
  rowLong.insert(rowLong.end(), row.begin(), row.end());
  const std::vector<std::pair<std::string, Bytes>> interlaced = {
      {"adam7, less data", Png(211, 157, 8, 2, 1, CompressInBlocks(adamShort, 6, 2), {})},
      {"adam7, more data", Png(211, 157, 8, 2, 1, CompressInBlocks(adamLong, 6, 2), {})},
      {"adam7 one row, data to the end of pass 1",
       Png(1000, 1, 8, 0, 1, CompressInBlocks(Bytes(row.begin(), row.begin() + static_cast<std::ptrdiff_t>(firstTwo)), 6, 1), {})},
      {"adam7 one row, more data", Png(1000, 1, 8, 0, 1, CompressInBlocks(rowLong, 6, 1), {})},
  };
  for (const auto& [what, file] : cases)
    for (const KeyScript& keys : {KeyScript(), KeyScript("a"), KeyScript(std::string(100, 'y'))})
      EXPECT_EQ(ExpectSameReports(file, keys, 4096, what), 0u) << what;
  for (const auto& [what, file] : interlaced)
    for (const KeyScript& keys : {KeyScript(), KeyScript("a")})
      EXPECT_EQ(ExpectSameReports(file, keys, 1024, what), 0u) << what;
}

TEST(ParallelImage, FailedAllocationsLeaveTheStreamToTheSequentialPath) {
  const ImageCase& c = GoodCases()[1];
  const std::string sequential = RunWith(c.File, "", 1, 0).Run.Output;
  // Every allocation of a check at 3 threads in turn, until the one beyond
  // the last, where the check goes through.
  int failing = 1;
  for (; failing <= 64; ++failing) {
    ParallelImage = ParallelImageSettings{};
    ParallelImage.Threads = 3;
    ParallelImage.MinimumBytes = 1;
    ParallelImage.PieceBytes = c.PieceBytes;
    ParallelImage.PieceBufferBytes = TestPieceBuffer;
    ParallelImage.FailAllocation = failing;
    ParallelImageRuns = ParallelImageCounts{};
    const RunResult parallel = RunInProcess(c.File);
    const ParallelImageCounts counts = ParallelImageRuns;
    ParallelImage = ParallelImageSettings{};
    EXPECT_EQ(parallel.Output, sequential) << failing;
    EXPECT_EQ(counts.Checked + counts.HandedOver + counts.LeftToSequential, 1u) << failing;
    if (counts.Checked == 1) break;
  }
  EXPECT_GT(failing, 12);  // the buffers of three threads, at least
  EXPECT_LE(failing, 64);
  // The program's own allocations fail as before, counted as before: the
  // parallel path takes none of them.
  for (int program = 1; program <= 3; ++program)
    ExpectSameReports(c.File, "a", c.PieceBytes, "program allocation " + std::to_string(program), program);
}

Bytes ReadFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

TEST(ParallelImage, ShippedFilesAndTheRegressionCorpusReportAsSequential) {
  const std::filesystem::path source(VARNLEX_SOURCE_DIR);
  std::size_t files = 0;
  // The encoder-written files hold an animation whose first frame is the
  // image: its fcTL's frame must get the image data on either path.
  for (const char* folder : {"examples", "tests/fixtures/pillow"})
    for (const auto& entry : std::filesystem::directory_iterator(source / folder)) {
      if (entry.path().extension() != ".png") continue;
      for (const std::string& keys : KeyScripts())
        ExpectSameReports(ReadFile(entry.path()), keys, 64, entry.path().filename().string());
      ++files;
    }
  for (const auto& entry : std::filesystem::directory_iterator(source / "tests" / "regressions" / "cases")) {
    const Bytes saved = ReadFile(entry.path());
    ASSERT_FALSE(saved.empty());
    const RunControl control = DecodeControl(saved[0]);
    // Its injected failure hits one of the Inflater's table allocations,
    // which the parallel path does not make: nothing to compare (see its note).
    if (entry.path().filename() == "parallel-inflater-table-failure.png") continue;
    const Bytes file(saved.begin() + 1, saved.end());
    for (const std::string& keys : KeyScripts())
      ExpectSameReports(file, keys, 64, entry.path().filename().string(), control.FailAllocation);
    ++files;
  }
  EXPECT_GT(files, 4u);
}

TEST(ParallelImage, ChecksumsOfConcatenationsCombine) {
  std::mt19937 random(7);
  Bytes data(200000);
  for (auto& byte : data) byte = static_cast<std::uint8_t>(random());
  for (std::size_t split : {std::size_t{0}, std::size_t{1}, std::size_t{5552}, std::size_t{65521},
                            std::size_t{65522}, std::size_t{131042}, data.size()}) {
    const uInt first = static_cast<uInt>(split);
    const uInt second = static_cast<uInt>(data.size() - split);
    const auto adlerOf = [](const std::uint8_t* bytes, uInt n) {
      return static_cast<std::uint32_t>(adler32(1, bytes, n));
    };
    const auto crcOf = [](const std::uint8_t* bytes, uInt n) {
      return static_cast<std::uint32_t>(crc32(0, bytes, n));
    };
    EXPECT_EQ(ParallelInflate::CombineAdler32(adlerOf(data.data(), first),
                                              adlerOf(data.data() + split, second), second),
              adlerOf(data.data(), static_cast<uInt>(data.size())))
        << split;
    EXPECT_EQ(ParallelInflate::CombineCrc32(crcOf(data.data(), first),
                                            crcOf(data.data() + split, second), second),
              crcOf(data.data(), static_cast<uInt>(data.size())))
        << split;
  }
}

void SetThreadsVariable(const char* value) {
#ifdef _WIN32
  _putenv_s("VARNLEX_THREADS", value == nullptr ? "" : value);
#else
  if (value == nullptr) unsetenv("VARNLEX_THREADS");
  else setenv("VARNLEX_THREADS", value, 1);
#endif
}

TEST(ParallelImage, ThreadsVariableSetsTheCountAndInvalidValuesAreIgnored) {
  ParallelImage = ParallelImageSettings{};
  SetThreadsVariable(nullptr);
  const unsigned cores = std::min(Platform::AvailableCores(), MaxParallelThreads);
  EXPECT_EQ(ParallelThreadCount(), cores);
  const struct {
    const char* Value;
    unsigned Threads;
  } cases[] = {{"1", 1},       {"2", 2},        {"7", 7},     {"32", 32},  {"1024", MaxParallelThreads},
               {"0", cores},   {"", cores},     {"-2", cores}, {"4x", cores}, {" 4", cores},
               {"1025", cores}, {"99999999999", cores}};
  for (const auto& c : cases) {
    SetThreadsVariable(c.Value);
    EXPECT_EQ(ParallelThreadCount(), c.Threads) << "'" << c.Value << "'";
  }
  SetThreadsVariable(nullptr);
}

}  // namespace
