// The yardstick of the whole-program benchmark: the same checks of a PNG
// file's data path, done the way a fast tool does them on zlib. It reads the
// file with read(2) in 1 MiB blocks, tests the signature and every chunk's
// CRC-32 (zlib's), runs the image data of the IDAT chunks through zlib's
// inflate (which also tests the zlib header and the Adler-32 trailer) into a
// 1 MiB output buffer, and walks the scanlines by the IHDR geometry,
// Adam7 passes included, reading each scanline's filter type byte. All work
// is done on whole spans: one crc32 call per buffer span, one inflate call
// per span of at least 256 KiB of image data, one step per scanline.
//
// Usage: RefCheck FILE. Prints a short summary; exit code 0 when the file
// passed every test, 1 when it did not, 2 when it could not be read.
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "PassGeometry.h"

namespace {

constexpr std::size_t InputBlock = std::size_t{1} << 20;
constexpr std::size_t OutputBlock = std::size_t{1} << 20;
constexpr std::size_t StagingBlock = std::size_t{1} << 18;

std::uint32_t BE32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         p[3];
}

class Input {
 public:
  explicit Input(int fd) : fd_(fd), buffer_(InputBlock) {}

  // Copies exactly n bytes; false at the end of the file.
  bool Read(std::uint8_t* dst, std::size_t n) {
    while (n > 0) {
      if (pos_ == end_ && !Fill()) return false;
      std::size_t take = std::min(n, end_ - pos_);
      std::memcpy(dst, buffer_.data() + pos_, take);
      pos_ += take;
      dst += take;
      n -= take;
    }
    return true;
  }

  // Hands the next n bytes to f in spans as they lie in the buffer.
  template <typename F>
  bool Pass(std::uint64_t n, F&& f) {
    while (n > 0) {
      if (pos_ == end_ && !Fill()) return false;
      std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(n, end_ - pos_));
      f(buffer_.data() + pos_, take);
      pos_ += take;
      n -= take;
    }
    return true;
  }

  bool AtEnd() { return pos_ == end_ && !Fill(); }

 private:
  bool Fill() {
    ssize_t got;
    do got = ::read(fd_, buffer_.data(), buffer_.size());
    while (got < 0 && errno == EINTR);
    pos_ = 0;
    end_ = got > 0 ? static_cast<std::size_t>(got) : 0;
    return end_ > 0;
  }

  int fd_;
  std::vector<std::uint8_t> buffer_;
  std::size_t pos_ = 0, end_ = 0;
};


// Cuts the decompressed bytes into scanlines and counts the filter types.
class ScanlineWalk {
 public:
  void Start(std::uint32_t width, std::uint32_t height, unsigned bitsPerPixel, bool interlaced) {
    width_ = width;
    height_ = height;
    bits_ = bitsPerPixel;
    interlaced_ = interlaced;
    expected_ = 0;
    for (int p = 0; p < (interlaced ? 7 : 1); ++p) {
      std::uint64_t rows, bytes;
      Shape(p, rows, bytes);
      expected_ += rows * bytes;
      expectedRows_ += rows;
    }
    pass_ = -1;
    NextPass();
    started_ = true;
  }

  void Take(const std::uint8_t* p, std::size_t n) {
    while (n > 0 && pass_ < 7) {
      if (rowLeft_ == 0) {
        ++filters_[p[0] <= 4 ? p[0] : 5];
        rowLeft_ = rowBytes_;
      }
      std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(rowLeft_, n));
      p += take;
      n -= take;
      rowLeft_ -= take;
      if (rowLeft_ == 0 && --rowsLeft_ == 0) NextPass();
    }
  }

  bool Started() const { return started_; }
  std::uint64_t Expected() const { return expected_; }
  std::uint64_t ExpectedRows() const { return expectedRows_; }
  const std::array<std::uint64_t, 6>& Filters() const { return filters_; }

 private:
  // Rows of pass p and bytes of each of its scanlines, filter byte included.
  void Shape(int p, std::uint64_t& rows, std::uint64_t& bytes) const {
    PassShape s = interlaced_ ? Adam7[static_cast<std::size_t>(p)] : PassShape{0, 0, 1, 1};
    std::uint64_t columns = PassCount(width_, s.StartColumn, s.ColumnStep);
    rows = PassCount(height_, s.StartRow, s.RowStep);
    if (columns == 0) rows = 0;  // an empty pass has no scanlines, not even filter bytes
    bytes = 1 + (columns * bits_ + 7) / 8;
  }

  void NextPass() {
    int last = interlaced_ ? 7 : 1;
    for (++pass_; pass_ < last; ++pass_) {
      Shape(pass_, rowsLeft_, rowBytes_);
      if (rowsLeft_ != 0) break;
    }
    if (pass_ >= last) pass_ = 7;
    rowLeft_ = 0;
  }

  std::uint64_t width_ = 0, height_ = 0, bits_ = 0;
  bool interlaced_ = false, started_ = false;
  std::uint64_t expected_ = 0, expectedRows_ = 0;
  int pass_ = 7;
  std::uint64_t rowsLeft_ = 0, rowBytes_ = 0, rowLeft_ = 0;
  std::array<std::uint64_t, 6> filters_{};
};

unsigned SamplesPerPixel(unsigned colorType) {
  switch (colorType) {
    case 0:
      return 1;
    case 2:
      return 3;
    case 3:
      return 1;
    case 4:
      return 2;
    case 6:
      return 4;
    default:
      return 0;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: RefCheck FILE\n");
    return 2;
  }
  int fd = ::open(argv[1], O_RDONLY);
  if (fd < 0) {
    std::fprintf(stderr, "RefCheck: cannot open %s: %s\n", argv[1], std::strerror(errno));
    return 2;
  }
  Input in(fd);
  int failures = 0;
  auto fail = [&failures](const char* what) {
    std::printf("fail: %s\n", what);
    ++failures;
  };

  static const std::uint8_t signature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
  std::uint8_t head[8];
  if (!in.Read(head, 8) || std::memcmp(head, signature, 8) != 0) {
    fail("signature");
    return 1;
  }

  z_stream zs;
  std::memset(&zs, 0, sizeof zs);
  if (inflateInit(&zs) != Z_OK) return 2;
  std::vector<std::uint8_t> out(OutputBlock);
  ScanlineWalk walk;
  bool streamEnded = false, inflateFailed = false;
  std::uint64_t decompressed = 0, compressed = 0, afterStream = 0;

  // One span of IDAT data through inflate, draining all output it makes.
  auto inflateSpan = [&](const std::uint8_t* p, std::size_t n) {
    if (streamEnded || inflateFailed) {
      afterStream += n;
      return;
    }
    zs.next_in = const_cast<Bytef*>(p);
    zs.avail_in = static_cast<uInt>(n);
    do {
      zs.next_out = out.data();
      zs.avail_out = static_cast<uInt>(out.size());
      int ret = inflate(&zs, Z_NO_FLUSH);
      std::size_t produced = out.size() - zs.avail_out;
      decompressed += produced;
      walk.Take(out.data(), produced);
      if (ret == Z_STREAM_END) {
        streamEnded = true;
        afterStream += zs.avail_in;
        return;
      }
      if (ret == Z_BUF_ERROR) return;  // no progress possible: needs more input
      if (ret != Z_OK) {
        std::printf("fail: inflate: %s\n", zs.msg != nullptr ? zs.msg : "error");
        ++failures;
        inflateFailed = true;
        return;
      }
    } while (zs.avail_in > 0 || zs.avail_out == 0);
  };

  // Small IDAT chunks are gathered into larger spans first: each inflate
  // call ends by saving up to 32 KiB of its output as the window, a cost
  // paid per call, which many 8 KiB calls would pay needlessly.
  std::vector<std::uint8_t> staging(StagingBlock);
  std::size_t staged = 0;
  auto idatData = [&](const std::uint8_t* p, std::size_t n) {
    compressed += n;
    if (staged == 0 && n >= staging.size()) {
      inflateSpan(p, n);
      return;
    }
    while (n > 0) {
      std::size_t take = std::min(n, staging.size() - staged);
      std::memcpy(staging.data() + staged, p, take);
      staged += take;
      p += take;
      n -= take;
      if (staged == staging.size()) {
        inflateSpan(staging.data(), staged);
        staged = 0;
      }
    }
  };

  std::uint64_t chunks = 0, idatChunks = 0, crcErrors = 0;
  bool sawIend = false;
  while (!sawIend) {
    if (!in.Read(head, 8)) {
      fail("end of file before IEND");
      break;
    }
    std::uint32_t length = BE32(head);
    const std::uint8_t* type = head + 4;
    bool isIdat = std::memcmp(type, "IDAT", 4) == 0;
    ++chunks;
    if (isIdat) ++idatChunks;
    uLong crc = crc32(0, type, 4);
    std::uint8_t ihdr[13];
    bool ok;
    if (std::memcmp(type, "IHDR", 4) == 0 && length == 13) {
      ok = in.Read(ihdr, 13);
      crc = crc32(crc, ihdr, 13);
      if (ok) {
        unsigned samples = SamplesPerPixel(ihdr[9]);
        if (samples == 0 || ihdr[12] > 1)
          fail("IHDR color type or interlace method");
        else
          walk.Start(BE32(ihdr), BE32(ihdr + 4), samples * ihdr[8], ihdr[12] == 1);
      }
    } else {
      ok = in.Pass(length, [&](const std::uint8_t* p, std::size_t n) {
        crc = crc32_z(crc, p, n);
        if (isIdat) idatData(p, n);
      });
    }
    std::uint8_t stored[4];
    if (!ok || !in.Read(stored, 4)) {
      fail("end of file inside a chunk");
      break;
    }
    if (BE32(stored) != static_cast<std::uint32_t>(crc)) ++crcErrors;
    sawIend = std::memcmp(type, "IEND", 4) == 0;
  }
  if (staged != 0) inflateSpan(staging.data(), staged);
  inflateEnd(&zs);
  bool trailing = sawIend && !in.AtEnd();
  ::close(fd);

  if (crcErrors != 0) fail("chunk CRC");
  if (!walk.Started()) fail("no IHDR");
  if (!streamEnded && !inflateFailed) fail("image data stream not finished");
  if (afterStream != 0) fail("bytes after the end of the image data stream");
  if (walk.Started() && decompressed != walk.Expected()) fail("decompressed byte count");
  if (trailing) fail("data after IEND");
  const auto& f = walk.Filters();
  if (f[5] != 0) fail("illegal filter types");

  std::printf("%" PRIu64 " chunks (%" PRIu64 " IDAT, %" PRIu64 " bytes of image data), %" PRIu64
              " CRC errors\n",
              chunks, idatChunks, compressed, crcErrors);
  std::printf("%" PRIu64 " bytes decompressed, %" PRIu64 " expected, Adler-32 %s\n", decompressed,
              walk.Expected(), streamEnded ? "ok" : "not reached");
  std::printf("%" PRIu64 " scanlines: none %" PRIu64 ", sub %" PRIu64 ", up %" PRIu64
              ", average %" PRIu64 ", paeth %" PRIu64 ", illegal %" PRIu64 "\n",
              walk.ExpectedRows(), f[0], f[1], f[2], f[3], f[4], f[5]);
  std::printf("%s\n", failures == 0 ? "ok" : "FAILED");
  return failures == 0 ? 0 : 1;
}
