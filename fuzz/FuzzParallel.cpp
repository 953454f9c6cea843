// The whole check on the fuzzer's bytes twice, in this process: by the
// sequential path, then with the parallel image-data check forced on for
// any stream. The reports, exit codes and keys read must agree; a
// difference aborts.
//
// Two kinds of input, both starting with the control byte of the
// whole-check target (key script, failing allocation):
// - a PNG file after it (its seeds and findings serve here too), checked
//   with 2 to 8 threads and pieces of 64 bytes to 8 KiB, chosen from the
//   input's size;
// - 0xFF after it, then a description of a large file (DescribedPng): a
//   few bytes stand for an image stream of up to 768 KiB of scanlines,
//   compressed by zlib with the chosen level, strategy, block size and
//   flushes (empty stored blocks), checked in pieces of the chosen size
//   (up to 64 KiB, in a buffer of 192 or 640 KiB), cut into chunks of the
//   chosen size and
//   damaged at the chosen places (a flipped bit, or a run of noise). Such streams cross many read buffers,
//   fill a piece's symbol buffer with long runs, hold stored blocks inside
//   pieces whose history is unknown, and have chunks that the pieces'
//   ranges cut (each chunk's CRC combined from their parts) and CRC fills
//   read in small steps (set here), which a fuzzer's small files never reach.
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "imagedata/ParallelImageData.h"
#include "regressions/RunInvariant.h"
#include "support/InProcess.h"
#include "support/PngBuilder.h"

namespace {

constexpr std::uint8_t DescriptionMark = 0xFF;

// The description's bytes in turn, 0 once they run out.
class Description {
public:
  Description(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  unsigned Next() { return at_ < size_ ? data_[at_++] : 0; }
  bool More() const { return at_ < size_; }

private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

struct Input {
  Bytes File;
  unsigned Threads;
  std::int64_t PieceBytes;
  std::size_t PieceBufferBytes = 192 << 10;
  std::size_t CrcJobBytes = 0;
};

void DescribedPng(const std::uint8_t* data, std::size_t size, Input& input) {
  Description d(data, size);
  static const struct {
    std::uint8_t Depth, Color, Channels;
  } formats[] = {{8, 2, 3}, {8, 6, 4}, {16, 6, 4}, {8, 0, 1}, {16, 2, 3}};
  const auto& format = formats[d.Next() % std::size(formats)];
  const std::uint32_t width = 16 + d.Next() * 7;
  const unsigned layout = d.Next();
  const bool interlaced = (layout & 1) != 0;
  const int level = static_cast<int>(layout >> 1) % 10;
  static const int strategies[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_RLE, Z_FIXED};
  const int strategy = strategies[(layout >> 5) % 4];
  const unsigned blocks = d.Next();
  const int memLevel = 1 + static_cast<int>(blocks % 9);
  // An empty stored block (a full or sync flush) after every this many
  // input bytes; 0: none.
  const std::size_t flushEvery = (blocks >> 4) * 2048;
  const std::size_t rawTarget = (1 + d.Next() % 24) * std::size_t{32768};
  const unsigned content = d.Next();
  const std::size_t chunkBytes = std::size_t{256} << (d.Next() % 12);
  // Pieces of 1 to 64 KiB; a larger piece buffer lets markers be followed
  // to the end of their tracking.
  const unsigned pieces = d.Next();
  input.PieceBytes = std::int64_t{1024} << (pieces % 7);
  input.PieceBufferBytes = (pieces & 0x80) != 0 ? 640 << 10 : 192 << 10;
  std::uint32_t seed = 0x9E3779B9u ^ (content << 8);

  const std::size_t rowBytes = 1 + (std::size_t{width} * format.Channels * format.Depth + 7) / 8;
  const std::uint32_t height = static_cast<std::uint32_t>(std::max<std::size_t>(1, rawTarget / rowBytes));
  // Adam7 scanlines are shorter; the stream need not match the image
  // exactly (a size mismatch is one more thing both paths report).
  Bytes raw;
  raw.reserve(rowBytes * height);
  for (std::uint32_t y = 0; y < height; ++y) {
    seed = seed * 1664525u + 1013904223u;
    const unsigned kind = (content >> (y % 4 * 2)) & 3;
    raw.push_back(static_cast<std::uint8_t>((y + content) % ((content & 0x80) != 0 ? 6 : 5)));
    for (std::size_t x = 1; x < rowBytes; ++x) {
      std::uint8_t byte;
      if (kind == 0) {
        byte = static_cast<std::uint8_t>(content);  // one long run: a full symbol buffer
      } else if (kind == 1) {
        seed = seed * 1664525u + 1013904223u;
        byte = static_cast<std::uint8_t>(seed >> 24);  // noise
      } else {
        seed = seed * 1664525u + 1013904223u;
        byte = static_cast<std::uint8_t>(x * 3 / 5 + y + (kind == 2 ? (seed >> 29) : 0));
      }
      raw.push_back(byte);
    }
  }

  z_stream z{};
  deflateInit2(&z, level, Z_DEFLATED, 15, memLevel, strategy);
  Bytes stream(deflateBound(&z, static_cast<uLong>(raw.size())) + raw.size() / 64 + 1024);
  z.next_out = stream.data();
  z.avail_out = static_cast<uInt>(stream.size());
  std::size_t fed = 0;
  while (fed < raw.size()) {
    const std::size_t step = flushEvery == 0 ? raw.size() - fed : std::min(flushEvery, raw.size() - fed);
    z.next_in = raw.data() + fed;
    z.avail_in = static_cast<uInt>(step);
    fed += step;
    const int flush = fed == raw.size() ? Z_FINISH : (fed / step) % 2 == 0 ? Z_FULL_FLUSH : Z_SYNC_FLUSH;
    deflate(&z, flush);
  }
  stream.resize(z.total_out);
  deflateEnd(&z);

  // Damage: each three bytes, at a share of the stream, flip one bit (a
  // Huffman decoder mostly falls back into step after it) or, with bit 7
  // of the third set, overwrite 4 to 512 bytes with noise (long enough to
  // decode into a false end of block and a broken block header).
  while (d.More() && !stream.empty()) {
    const unsigned where = d.Next() << 8 | d.Next();
    const unsigned op = d.Next();
    std::size_t at = std::size_t{where} * stream.size() / 65536;
    if ((op & 0x80) == 0) {
      stream[at] ^= static_cast<std::uint8_t>(1u << (op % 8));
      continue;
    }
    for (std::size_t n = (op & 0x7F) * 4 + 4; n > 0 && at < stream.size(); --n, ++at) {
      seed = seed * 1664525u + 1013904223u;
      stream[at] = static_cast<std::uint8_t>(seed >> 24);
    }
  }

  PngBuilder png;
  png.Ihdr(width, height, format.Depth, format.Color, interlaced ? 1 : 0)
      .Idats(stream, CutsEvery(stream.size(), chunkBytes))
      .Iend();
  input.File = png.Data();
}

Input ReadInput(const std::uint8_t* data, std::size_t size) {
  Input input;
  input.Threads = 2 + static_cast<unsigned>(size % 7);
  if (size >= 2 && data[1] == DescriptionMark) {
    DescribedPng(data + 2, size - 2, input);
    input.CrcJobBytes = std::size_t{1024} << (size / 3 % 10);
    return input;
  }
  input.File.assign(data + 1, data + size);
  input.PieceBytes = std::int64_t{64} << (size / 7 % 8);
  return input;
}

RunResult RunOnce(std::uint8_t controlByte, const Input& input, bool parallel) {
  const RunControl control = DecodeControl(controlByte);
  ParallelImage = ParallelImageSettings{};
  ParallelImage.Threads = parallel ? input.Threads : 1;
  if (parallel) {
    ParallelImage.MinimumBytes = 1;
    ParallelImage.PieceBytes = input.PieceBytes;
    ParallelImage.PieceBufferBytes = input.PieceBufferBytes;
    ParallelImage.CrcJobBytes = input.CrcJobBytes;
  }
  MemoryPlatform platform;
  platform.Keys = KeyScripts()[control.Script];
  platform.FailAllocation = control.FailAllocation;
  platform.File = input.File;
  RunResult run = RunInProcess(platform, "/fuzz/input.png");
  ParallelImage = ParallelImageSettings{};
  return run;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const Input input = ReadInput(data, size);
  const RunResult sequential = RunOnce(data[0], input, false);
  // An injected failure of one of the Inflater's own table allocations (the
  // sequential path's "error code 3") has no counterpart on the parallel
  // path, which allocates none of them: there is nothing to compare. Its own
  // allocations failing are compared (they must leave the stream to the
  // sequential path) by the parallel tests.
  if (sequential.Output.find("!!! Inflate returns error code 3.") != std::string::npos &&
      DecodeControl(data[0]).FailAllocation != 0)
    return 0;
  const RunResult parallel = RunOnce(data[0], input, true);
  if (parallel.Output != sequential.Output || parallel.ExitCode != sequential.ExitCode ||
      parallel.KeysRead != sequential.KeysRead) {
    std::fprintf(stderr,
                 "the parallel path (%u threads, %lld-byte pieces) differs, exit %d / %d\n"
                 "sequential report:\n%s\nparallel report:\n%s\n",
                 input.Threads, static_cast<long long>(input.PieceBytes), sequential.ExitCode,
                 parallel.ExitCode, sequential.Output.c_str(), parallel.Output.c_str());
    std::abort();
  }
  return 0;
}
