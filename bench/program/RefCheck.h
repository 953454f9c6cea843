// The reference checkers of the whole-program benchmark: the same checks of a
// PNG file's data path that the checker makes, done the way a fast tool does
// them on a Deflate library. This header holds everything but the library:
// the file is read with read(2) in 1 MiB blocks; the signature and every
// chunk's CRC-32 are tested; the IDAT data goes to the back-end, which
// decompresses it (testing the zlib header and the Adler-32 trailer) and
// hands the image data to the scanline walk, which cuts it by the IHDR
// geometry, Adam7 passes included, and counts each scanline's filter type.
//
// A back-end is a class with
//   std::uint32_t Crc(std::uint32_t crc, const std::uint8_t* p, std::size_t n);
//   void Data(const std::uint8_t* p, std::size_t n, ScanlineWalk& walk, Failures& fail);
//   Decompressed Finish(ScanlineWalk& walk, Failures& fail);
// Data gets the IDAT chunks' data in order, in spans as they lie in the read
// buffer; Finish is called once after the IEND chunk (or the end of input).
//
// Both programs print the same short summary; exit code 0 when the file
// passed every test, 1 when it did not, 2 when it could not be read.
#ifndef VARNLEX_BENCH_PROGRAM_REFCHECK_H
#define VARNLEX_BENCH_PROGRAM_REFCHECK_H

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "PassGeometry.h"

namespace refcheck {

constexpr std::size_t InputBlock = std::size_t{1} << 20;

// A buffer left uninitialised: a zero fill would touch every page of it,
// a cost in time and resident size that small files would pay in full.
class Buffer {
 public:
  explicit Buffer(std::size_t size) : data_(new std::uint8_t[size]), size_(size) {}
  std::uint8_t* data() { return data_.get(); }
  std::size_t size() const { return size_; }

 private:
  std::unique_ptr<std::uint8_t[]> data_;
  std::size_t size_;
};

inline std::uint32_t BE32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         p[3];
}

class Failures {
 public:
  void operator()(const char* what, const char* detail = nullptr) {
    if (detail != nullptr)
      std::printf("fail: %s: %s\n", what, detail);
    else
      std::printf("fail: %s\n", what);
    ++count_;
  }
  int Count() const { return count_; }

 private:
  int count_ = 0;
};

// What a back-end's decompression came to.
struct Decompressed {
  std::uint64_t Bytes = 0;        // image data bytes produced
  std::uint64_t AfterStream = 0;  // IDAT bytes after the end of the zlib stream
  bool StreamEnded = false;       // the stream ended, its Adler-32 matched
  bool Failed = false;            // the library rejected the data (already reported)
};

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
  Buffer buffer_;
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

inline unsigned SamplesPerPixel(unsigned colorType) {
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

// The whole check of the file named in argv[1] with one back-end.
template <typename Backend>
int Run(const char* program, int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FILE\n", program);
    return 2;
  }
  int fd = ::open(argv[1], O_RDONLY);
  if (fd < 0) {
    std::fprintf(stderr, "%s: cannot open %s: %s\n", program, argv[1], std::strerror(errno));
    return 2;
  }
  struct stat status {};
  if (::fstat(fd, &status) != 0) status.st_size = 0;
  Input in(fd);
  Failures fail;

  static const std::uint8_t signature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
  std::uint8_t head[8];
  if (!in.Read(head, 8) || std::memcmp(head, signature, 8) != 0) {
    fail("signature");
    return 1;
  }

  Backend backend(static_cast<std::uint64_t>(status.st_size));
  ScanlineWalk walk;
  std::uint64_t chunks = 0, idatChunks = 0, compressed = 0, crcErrors = 0;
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
    if (isIdat) {
      ++idatChunks;
      compressed += length;
    }
    std::uint32_t crc = backend.Crc(0, type, 4);
    std::uint8_t ihdr[13];
    bool ok;
    if (std::memcmp(type, "IHDR", 4) == 0 && length == 13) {
      ok = in.Read(ihdr, 13);
      crc = backend.Crc(crc, ihdr, 13);
      if (ok) {
        unsigned samples = SamplesPerPixel(ihdr[9]);
        if (samples == 0 || ihdr[12] > 1)
          fail("IHDR color type or interlace method");
        else
          walk.Start(BE32(ihdr), BE32(ihdr + 4), samples * ihdr[8], ihdr[12] == 1);
      }
    } else {
      ok = in.Pass(length, [&](const std::uint8_t* p, std::size_t n) {
        crc = backend.Crc(crc, p, n);
        if (isIdat) backend.Data(p, n, walk, fail);
      });
    }
    std::uint8_t stored[4];
    if (!ok || !in.Read(stored, 4)) {
      fail("end of file inside a chunk");
      break;
    }
    if (BE32(stored) != crc) ++crcErrors;
    sawIend = std::memcmp(type, "IEND", 4) == 0;
  }
  Decompressed result = backend.Finish(walk, fail);
  bool trailing = sawIend && !in.AtEnd();
  ::close(fd);

  if (crcErrors != 0) fail("chunk CRC");
  if (!walk.Started()) fail("no IHDR");
  if (!result.StreamEnded && !result.Failed) fail("image data stream not finished");
  if (result.AfterStream != 0) fail("bytes after the end of the image data stream");
  if (walk.Started() && result.Bytes != walk.Expected()) fail("decompressed byte count");
  if (trailing) fail("data after IEND");
  const auto& f = walk.Filters();
  if (f[5] != 0) fail("illegal filter types");

  std::printf("%" PRIu64 " chunks (%" PRIu64 " IDAT, %" PRIu64 " bytes of image data), %" PRIu64
              " CRC errors\n",
              chunks, idatChunks, compressed, crcErrors);
  std::printf("%" PRIu64 " bytes decompressed, %" PRIu64 " expected, Adler-32 %s\n", result.Bytes,
              walk.Expected(), result.StreamEnded ? "ok" : "not reached");
  std::printf("%" PRIu64 " scanlines: none %" PRIu64 ", sub %" PRIu64 ", up %" PRIu64
              ", average %" PRIu64 ", paeth %" PRIu64 ", illegal %" PRIu64 "\n",
              walk.ExpectedRows(), f[0], f[1], f[2], f[3], f[4], f[5]);
  std::printf("%s\n", fail.Count() == 0 ? "ok" : "FAILED");
  return fail.Count() == 0 ? 0 : 1;
}

}  // namespace refcheck

#endif
