// Writes the large PNG files of the whole-program benchmark into a directory:
//   photo.png   RGB 8-bit, smooth gradients with noise, one IDAT chunk, level 6
//   screen.png  RGBA 8-bit, flat areas, windows and text-like glyphs, level 9
//   adam7.png   RGB 8-bit, photo-like, Adam7 interlaced, 1 MiB IDAT chunks
//   split.png   RGB 8-bit, photo-like, the stream cut into 8 KiB IDAT chunks
// Every scanline is filtered the way common encoders do it: of the five
// filter types the one whose output has the smallest sum of absolute
// (signed) byte values. The content is computed from the pixel position
// alone, so the interlaced file can pick its pixels pass by pass.
//
// Usage: MakeBenchPngs DIR
#include <zlib.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "PassGeometry.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

void Die(const std::string& message) {
  std::fprintf(stderr, "MakeBenchPngs: %s\n", message.c_str());
  std::exit(1);
}

void PutBE32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8);
  p[3] = static_cast<std::uint8_t>(v);
}

std::uint32_t Hash(std::uint32_t x, std::uint32_t y, std::uint32_t seed) {
  std::uint32_t h = x * 0x9E3779B1u ^ (y + seed) * 0x85EBCA77u;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 12;
  h *= 0x297A2D39u;
  h ^= h >> 15;
  return h;
}

std::uint8_t Clamp(int v) { return static_cast<std::uint8_t>(std::clamp(v, 0, 255)); }

// --- PNG file writing ----------------------------------------------------

struct Geometry {
  std::uint32_t Width;
  std::uint32_t Height;
  std::uint8_t ColorType;  // 2 (RGB) or 6 (RGBA), 8 bits per sample
  bool Interlaced;
  std::uint32_t Channels() const { return ColorType == 6 ? 4u : 3u; }
};


class PngWriter {
 public:
  // idatSize 0 keeps the whole stream and writes it as one IDAT chunk.
  PngWriter(const std::string& path, const Geometry& g, int level, std::size_t idatSize)
      : idatSize_(idatSize) {
    file_ = std::fopen(path.c_str(), "wb");
    if (file_ == nullptr) Die("cannot create " + path);
    static const std::uint8_t signature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
    Write(signature, 8);
    std::uint8_t ihdr[13];
    PutBE32(ihdr, g.Width);
    PutBE32(ihdr + 4, g.Height);
    ihdr[8] = 8;
    ihdr[9] = g.ColorType;
    ihdr[10] = 0;
    ihdr[11] = 0;
    ihdr[12] = g.Interlaced ? 1 : 0;
    Chunk("IHDR", ihdr, sizeof ihdr);
    std::uint8_t gama[4];
    PutBE32(gama, 45455);
    Chunk("gAMA", gama, sizeof gama);

    std::memset(&zs_, 0, sizeof zs_);
    if (deflateInit2(&zs_, level, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
      Die("deflateInit2 failed");
    out_.resize(idatSize_ != 0 ? idatSize_ : std::size_t{1} << 20);
    zs_.next_out = out_.data();
    zs_.avail_out = static_cast<uInt>(out_.size());
  }

  void Row(const std::uint8_t* data, std::size_t length) {
    raw_ += length;
    Deflate(data, length, Z_NO_FLUSH);
  }

  // Finishes the stream, writes the last IDAT and IEND; returns the file size.
  std::uint64_t Finish() {
    Deflate(nullptr, 0, Z_FINISH);
    std::size_t pending = out_.size() - zs_.avail_out;
    if (idatSize_ == 0) {
      whole_.insert(whole_.end(), out_.begin(),
                    out_.begin() + static_cast<std::ptrdiff_t>(pending));
      Chunk("IDAT", whole_.data(), whole_.size());
    } else if (pending != 0) {
      Chunk("IDAT", out_.data(), pending);
    }
    deflateEnd(&zs_);
    Chunk("IEND", nullptr, 0);
    if (std::fclose(file_) != 0) Die("write failed");
    return written_;
  }

  std::uint64_t RawBytes() const { return raw_; }

 private:
  void Write(const void* p, std::size_t n) {
    if (n != 0 && std::fwrite(p, 1, n, file_) != n) Die("write failed");
    written_ += n;
  }

  void Chunk(const char* type, const std::uint8_t* data, std::size_t length) {
    std::uint8_t head[8];
    PutBE32(head, static_cast<std::uint32_t>(length));
    std::memcpy(head + 4, type, 4);
    uLong crc = crc32(0, head + 4, 4);
    if (length != 0) crc = crc32_z(crc, data, length);
    std::uint8_t tail[4];
    PutBE32(tail, static_cast<std::uint32_t>(crc));
    Write(head, 8);
    Write(data, length);
    Write(tail, 4);
  }

  void Deflate(const std::uint8_t* data, std::size_t length, int flush) {
    zs_.next_in = const_cast<Bytef*>(data);
    zs_.avail_in = static_cast<uInt>(length);
    for (;;) {
      int ret = deflate(&zs_, flush);
      if (ret == Z_STREAM_ERROR) Die("deflate failed");
      if (zs_.avail_out == 0) {
        if (idatSize_ == 0)
          whole_.insert(whole_.end(), out_.begin(), out_.end());
        else
          Chunk("IDAT", out_.data(), out_.size());
        zs_.next_out = out_.data();
        zs_.avail_out = static_cast<uInt>(out_.size());
        continue;
      }
      if (flush == Z_FINISH ? ret == Z_STREAM_END : zs_.avail_in == 0) return;
    }
  }

  std::FILE* file_ = nullptr;
  std::size_t idatSize_;
  z_stream zs_;
  Bytes out_;
  Bytes whole_;
  std::uint64_t written_ = 0;
  std::uint64_t raw_ = 0;
};

// --- Filtering -----------------------------------------------------------

int Paeth(int a, int b, int c) {
  int p = a + b - c;
  int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

// Filters row `cur` (prev: the row above in the same pass, zeros for the
// first) with each type and keeps the one of least absolute sum; the
// result, filter byte first, goes to `out`.
class Filterer {
 public:
  void Filter(const Bytes& cur, const Bytes& prev, std::size_t bpp, Bytes& out) {
    std::size_t n = cur.size();
    for (auto& c : candidate_) c.resize(n + 1);
    for (int t = 0; t < 5; ++t)
      candidate_[static_cast<std::size_t>(t)][0] = static_cast<std::uint8_t>(t);
    for (std::size_t i = 0; i < n; ++i) {
      int x = cur[i];
      int a = i >= bpp ? cur[i - bpp] : 0;
      int b = prev[i];
      int c = i >= bpp ? prev[i - bpp] : 0;
      candidate_[0][i + 1] = static_cast<std::uint8_t>(x);
      candidate_[1][i + 1] = static_cast<std::uint8_t>(x - a);
      candidate_[2][i + 1] = static_cast<std::uint8_t>(x - b);
      candidate_[3][i + 1] = static_cast<std::uint8_t>(x - (a + b) / 2);
      candidate_[4][i + 1] = static_cast<std::uint8_t>(x - Paeth(a, b, c));
    }
    std::size_t best = 0;
    long bestSum = -1;
    for (std::size_t t = 0; t < 5; ++t) {
      long sum = 0;
      for (std::size_t i = 1; i <= n; ++i)
        sum += std::abs(static_cast<int>(static_cast<std::int8_t>(candidate_[t][i])));
      if (bestSum < 0 || sum < bestSum) {
        bestSum = sum;
        best = t;
      }
    }
    out.swap(candidate_[best]);
  }

 private:
  std::array<Bytes, 5> candidate_;
};

// --- Image content -------------------------------------------------------

// Photo-like: a few broad waves over the frame per channel, a diagonal
// ripple, blended surface detail and per-pixel sensor noise.
class Photo {
 public:
  Photo(std::uint32_t width, std::uint32_t height, std::uint32_t seed) : seed_(seed) {
    for (std::size_t c = 0; c < 3; ++c) {
      double phase = static_cast<double>(c) * 1.3 + seed;
      column_[c].resize(width);
      row_[c].resize(height);
      for (std::uint32_t x = 0; x < width; ++x)
        column_[c][x] = static_cast<int>(60 * std::sin(x * 0.0021 + phase) +
                                         25 * std::sin(x * 0.013 + 2 * phase));
      for (std::uint32_t y = 0; y < height; ++y)
        row_[c][y] =
            static_cast<int>(55 * std::cos(y * 0.0017 + phase) + 20 * std::sin(y * 0.011 + phase));
    }
    for (std::size_t i = 0; i < ripple_.size(); ++i)
      ripple_[i] = static_cast<int>(12 * std::sin(static_cast<double>(i) * 2 * 3.14159265358979 /
                                                  static_cast<double>(ripple_.size())));
  }

  void Pixel(std::uint32_t x, std::uint32_t y, std::uint8_t* rgb) const {
    std::uint32_t h = Hash(x, y, seed_);
    int ripple = ripple_[(x + 2 * y) % ripple_.size()];
    int texture = Texture(x, y);
    for (std::size_t c = 0; c < 3; ++c) {
      // Two small uniform terms: a soft bell of about +-7.
      int noise =
          static_cast<int>((h >> (c * 8)) & 7) + static_cast<int>((h >> (c * 8 + 3)) & 7) - 7;
      rgb[c] = Clamp(128 + column_[c][x] + row_[c][y] + ripple + texture + noise);
    }
  }

 private:
  // Surface detail: random values on a grid of 8-pixel cells, blended
  // bilinearly between the cell corners, about +-24.
  int Texture(std::uint32_t x, std::uint32_t y) const {
    std::uint32_t cx = x >> 3, cy = y >> 3, fx = x & 7, fy = y & 7;
    auto corner = [this](std::uint32_t gx, std::uint32_t gy) {
      return static_cast<int>(Hash(gx, gy, seed_ + 11) % 49);
    };
    int top = corner(cx, cy) * static_cast<int>(8 - fx) + corner(cx + 1, cy) * static_cast<int>(fx);
    int bottom = corner(cx, cy + 1) * static_cast<int>(8 - fx) +
                 corner(cx + 1, cy + 1) * static_cast<int>(fx);
    return (top * static_cast<int>(8 - fy) + bottom * static_cast<int>(fy)) / 64 - 24;
  }

  std::uint32_t seed_;
  std::array<std::vector<int>, 3> column_, row_;
  std::array<int, 97> ripple_{};
};

// Screenshot-like: a vertical gradient desktop, overlapping windows with
// title bars, borders, white client areas and lines of glyphs drawn from a
// small font of 64 pseudo-letters.
class Screen {
 public:
  Screen(std::uint32_t width, std::uint32_t height) {
    for (std::uint32_t i = 0; i < 64; ++i)  // 5 x 7 bits
      glyph_[i] =
          ((std::uint64_t{Hash(i, 77, 5)} << 32) | Hash(i, 78, 5)) & ((std::uint64_t{1} << 35) - 1);
    const std::uint32_t count = 7;
    for (std::uint32_t i = 0; i < count; ++i) {
      Window w;
      w.X = Hash(i, 1, 9) % (width * 2 / 3);
      w.Y = Hash(i, 2, 9) % (height * 2 / 3);
      w.W = width / 4 + Hash(i, 3, 9) % (width / 2);
      w.H = height / 4 + Hash(i, 4, 9) % (height / 2);
      w.W = std::min(w.W, width - w.X);
      w.H = std::min(w.H, height - w.Y);
      w.Title = 0xFF000000u | (Hash(i, 5, 9) & 0x7F7F7Fu);
      windows_.push_back(w);
    }
    height_ = height;
  }

  void Pixel(std::uint32_t x, std::uint32_t y, std::uint8_t* rgba) const {
    std::uint32_t color = 0xFF000000u | ((40 + y * 60 / height_) << 16) |
                          ((70 + y * 80 / height_) << 8) | (120 + y * 100 / height_);
    // The last window in the list is on top.
    for (std::size_t i = windows_.size(); i-- > 0;) {
      const Window& w = windows_[i];
      if (x < w.X || y < w.Y || x >= w.X + w.W || y >= w.Y + w.H) continue;
      std::uint32_t lx = x - w.X, ly = y - w.Y;
      if (lx == 0 || ly == 0 || lx + 1 == w.W || ly + 1 == w.H)
        color = 0xFF404040u;
      else if (ly < 24)
        color = w.Title;
      else
        color = TextPixel(static_cast<std::uint32_t>(i), lx, ly - 24) ? 0xFF202020u : 0xFFFFFFFFu;
      break;
    }
    rgba[0] = static_cast<std::uint8_t>(color >> 16);
    rgba[1] = static_cast<std::uint8_t>(color >> 8);
    rgba[2] = static_cast<std::uint8_t>(color);
    rgba[3] = static_cast<std::uint8_t>(color >> 24);
  }

 private:
  struct Window {
    std::uint32_t X, Y, W, H, Title;
  };

  bool TextPixel(std::uint32_t window, std::uint32_t lx, std::uint32_t ly) const {
    const std::uint32_t margin = 8, lineHeight = 12, glyphWidth = 6;
    if (lx < margin || ly < margin) return false;
    lx -= margin;
    ly -= margin;
    std::uint32_t line = ly / lineHeight, dy = ly % lineHeight;
    std::uint32_t column = lx / glyphWidth, dx = lx % glyphWidth;
    if (dy >= 7 || dx >= 5) return false;
    if (column >= 20 + Hash(window, line, 3) % 120) return false;  // ragged right edge
    if (Hash(window, line, 4) % 9 == 0) return false;              // empty line
    std::uint32_t letter = Hash(column, line * 8 + window, 6);
    if (letter % 6 == 0) return false;  // space between words
    return (glyph_[letter % 64] >> (dy * 5 + dx)) & 1u;
  }

  std::array<std::uint64_t, 64> glyph_{};
  std::vector<Window> windows_;
  std::uint32_t height_ = 1;
};

// --- The files -----------------------------------------------------------

struct Made {
  std::uint64_t FileBytes;
  std::uint64_t RawBytes;
};

template <typename Content>
Made WriteImage(const std::string& path, const Geometry& g, const Content& content, int level,
                std::size_t idatSize) {
  PngWriter writer(path, g, level, idatSize);
  const std::size_t bpp = g.Channels();
  Filterer filterer;
  Bytes cur, prev, filtered;
  const int passes = g.Interlaced ? 7 : 1;
  for (int p = 0; p < passes; ++p) {
    PassShape shape = g.Interlaced ? Adam7[static_cast<std::size_t>(p)] : PassShape{0, 0, 1, 1};
    auto columns = static_cast<std::uint32_t>(PassCount(g.Width, shape.StartColumn, shape.ColumnStep));
    auto rows = static_cast<std::uint32_t>(PassCount(g.Height, shape.StartRow, shape.RowStep));
    if (columns == 0 || rows == 0) continue;  // an empty pass has no scanlines
    cur.assign(columns * bpp, 0);
    prev.assign(columns * bpp, 0);
    for (std::uint32_t r = 0; r < rows; ++r) {
      std::uint32_t y = shape.StartRow + r * shape.RowStep;
      for (std::uint32_t i = 0; i < columns; ++i)
        content.Pixel(shape.StartColumn + i * shape.ColumnStep, y, &cur[i * bpp]);
      filterer.Filter(cur, prev, bpp, filtered);
      writer.Row(filtered.data(), filtered.size());
      prev.swap(cur);
    }
  }
  std::uint64_t raw = writer.RawBytes();
  return {writer.Finish(), raw};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: MakeBenchPngs DIR\n");
    return 2;
  }
  const std::string dir = argv[1];
  auto report = [](const char* name, const Made& m, std::chrono::steady_clock::time_point start) {
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%-11s %10llu bytes, %10llu bytes of image data, %.1f s\n", name,
                static_cast<unsigned long long>(m.FileBytes),
                static_cast<unsigned long long>(m.RawBytes), seconds);
    std::fflush(stdout);
  };

  auto start = std::chrono::steady_clock::now();
  {
    Geometry g{4000, 3000, 2, false};
    report("photo.png", WriteImage(dir + "/photo.png", g, Photo(g.Width, g.Height, 1), 6, 0),
           start);
  }
  start = std::chrono::steady_clock::now();
  {
    Geometry g{3840, 2160, 6, false};
    report("screen.png", WriteImage(dir + "/screen.png", g, Screen(g.Width, g.Height), 9, 0),
           start);
  }
  start = std::chrono::steady_clock::now();
  {
    Geometry g{3600, 2400, 2, true};
    report("adam7.png", WriteImage(dir + "/adam7.png", g, Photo(g.Width, g.Height, 2), 6, 1u << 20),
           start);
  }
  start = std::chrono::steady_clock::now();
  {
    Geometry g{4000, 2500, 2, false};
    report("split.png", WriteImage(dir + "/split.png", g, Photo(g.Width, g.Height, 3), 6, 8192),
           start);
  }
  return 0;
}
