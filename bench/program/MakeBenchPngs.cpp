// Writes the large PNG files of the whole-program benchmark into a directory:
//   photo.png   RGB 8-bit, smooth gradients with noise, one IDAT chunk, level 6
//   screen.png  RGBA 8-bit, flat areas, windows and text-like glyphs, level 9
//   adam7.png   RGB 8-bit, photo-like, Adam7 interlaced, 1 MiB IDAT chunks
//   split.png   RGB 8-bit, photo-like, the stream cut into 8 KiB IDAT chunks
//   deep.png    RGBA 16-bit, photo-like with a soft alpha mask, level 6
//   palette.png 8-bit palette of 252 colours, the photo dithered onto it, level 9
//   small/NNN.png  100 small files of a few hundred bytes to a few KB: every
//               colour type and bit depth, some interlaced, icon-like or
//               photo-like, levels 6 and 9
// Every scanline of an image with whole-byte pixels is filtered the way
// common encoders do it: of the five filter types the one whose output has
// the smallest sum of absolute (signed) byte values; palette and sub-byte
// images get filter type 0, as those encoders give them. The content is
// computed from the pixel position alone, so interlaced files can pick
// their pixels pass by pass.
//
// With --large it writes instead the large files of the parallel benchmark
// (bench/program/run-parallel.sh), each about 256 MiB or 1 GiB of raw data:
//   photo-256.png  RGB 8-bit, photo-like, one IDAT chunk, level 6
//   photo-1g.png   the same at 1 GiB
//   deep-256.png   RGBA 16-bit, photo-like with a soft alpha mask, level 6
//   screen-1g.png  RGBA 8-bit, screenshot-like, level 9
//
// With --collection it writes instead the files of the collection benchmark
// (bench/collection/run.sh): COUNT small files (default 3000) of the kinds
// found in the icon themes, documentation and application folders of real
// systems, and two name lists:
//   collection/NN/NNNN.png  palette icons (most with a tRNS alpha table),
//               RGBA and grey-alpha icons, RGB and greyscale crops of the
//               photo content, a few at 16 bits and 1, 2 or 4 bits, every
//               25th interlaced; tEXt, zTXt and iTXt chunks and pHYs here
//               and there; every 37th damaged (a flipped byte in the image
//               data, a bad CRC, a cut-off end, bytes after IEND or a wrong
//               Adler-32, in turn)
//   collection.list     every file once, one name a line
//   names-30000.list    30000 names: the files over and over, in the order
//               of collection.list
//
// Usage: MakeBenchPngs DIR [--large | --collection [COUNT]]
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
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
  std::uint8_t ColorType;
  bool Interlaced;
  std::uint8_t BitDepth = 8;
  std::uint32_t Channels() const {
    switch (ColorType) {
      case 2:
        return 3;
      case 4:
        return 2;
      case 6:
        return 4;
      default:
        return 1;  // grey, palette index
    }
  }
  std::uint32_t BitsPerPixel() const { return Channels() * BitDepth; }
  // The filter's byte distance to the pixel on the left (1 for sub-byte pixels).
  std::size_t FilterStep() const { return std::max<std::size_t>(1, BitsPerPixel() / 8); }
  bool Filtered() const { return ColorType != 3 && BitDepth >= 8; }
};

// Chunks written between IHDR (and gAMA) and the image data.
struct ExtraChunk {
  std::string Type;
  std::vector<std::uint8_t> Data;
};

class PngWriter {
 public:
  // idatSize 0 keeps the whole stream and writes it as one IDAT chunk.
  PngWriter(const std::string& path, const Geometry& g, int level, std::size_t idatSize,
            const std::vector<ExtraChunk>& extra)
      : idatSize_(idatSize) {
    file_ = std::fopen(path.c_str(), "wb");
    if (file_ == nullptr) Die("cannot create " + path);
    static const std::uint8_t signature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
    Write(signature, 8);
    std::uint8_t ihdr[13];
    PutBE32(ihdr, g.Width);
    PutBE32(ihdr + 4, g.Height);
    ihdr[8] = g.BitDepth;
    ihdr[9] = g.ColorType;
    ihdr[10] = 0;
    ihdr[11] = 0;
    ihdr[12] = g.Interlaced ? 1 : 0;
    Chunk("IHDR", ihdr, sizeof ihdr);
    std::uint8_t gama[4];
    PutBE32(gama, 45455);
    Chunk("gAMA", gama, sizeof gama);
    for (const ExtraChunk& chunk : extra)
      Chunk(chunk.Type.c_str(), chunk.Data.data(), chunk.Data.size());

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

// Photo-like at 16 bits per sample: the same kind of waves, ripple and
// surface detail as Photo, kept at full precision, sensor noise in the low
// bits, and an alpha channel that is a soft elliptical mask (opaque in the
// middle, fading to clear at the corners).
class DeepPhoto {
 public:
  DeepPhoto(std::uint32_t width, std::uint32_t height, std::uint32_t seed)
      : seed_(seed), width_(width), height_(height) {
    for (std::size_t c = 0; c < 3; ++c) {
      double phase = static_cast<double>(c) * 1.3 + seed;
      column_[c].resize(width);
      row_[c].resize(height);
      for (std::uint32_t x = 0; x < width; ++x)
        column_[c][x] = 60 * std::sin(x * 0.0021 + phase) + 25 * std::sin(x * 0.013 + 2 * phase);
      for (std::uint32_t y = 0; y < height; ++y)
        row_[c][y] = 55 * std::cos(y * 0.0017 + phase) + 20 * std::sin(y * 0.011 + phase);
    }
  }

  void Pixel(std::uint32_t x, std::uint32_t y, std::uint8_t* out) const {
    std::uint32_t h = Hash(x, y, seed_), h2 = Hash(y, x, seed_ + 5);
    double ripple =
        12 * std::sin(static_cast<double>((x + 2 * y) % 97) * 2 * 3.14159265358979 / 97);
    double texture = Texture(x, y);
    for (std::size_t c = 0; c < 3; ++c) {
      // In 8-bit units: the soft bell of about +-7 of the 8-bit photo.
      double noise =
          static_cast<double>(((h >> (c * 10)) & 1023) + ((h2 >> (c * 10)) & 1023)) / 2046.0 * 14 -
          7;
      double v = 128 + column_[c][x] + row_[c][y] + ripple + texture + noise;
      Put16(out + 2 * c, v * 256);
    }
    double dx = (x + 0.5) / width_ * 2 - 1, dy = (y + 0.5) / height_ * 2 - 1;
    double r = std::sqrt(dx * dx + dy * dy);
    Put16(out + 6, r < 0.8 ? 65535.0 : 65535.0 * std::max(0.0, 1 - (r - 0.8) / 0.6));
  }

 private:
  static void Put16(std::uint8_t* p, double v) {
    auto s = static_cast<std::uint32_t>(std::clamp(v, 0.0, 65535.0));
    p[0] = static_cast<std::uint8_t>(s >> 8);
    p[1] = static_cast<std::uint8_t>(s);
  }

  double Texture(std::uint32_t x, std::uint32_t y) const {
    std::uint32_t cx = x >> 3, cy = y >> 3;
    double fx = (x & 7) / 8.0, fy = (y & 7) / 8.0;
    auto corner = [this](std::uint32_t gx, std::uint32_t gy) {
      return static_cast<double>(Hash(gx, gy, seed_ + 11) % 4900) / 100;
    };
    double top = corner(cx, cy) * (1 - fx) + corner(cx + 1, cy) * fx;
    double bottom = corner(cx, cy + 1) * (1 - fx) + corner(cx + 1, cy + 1) * fx;
    return top * (1 - fy) + bottom * fy - 24;
  }

  std::uint32_t seed_;
  double width_, height_;
  std::array<std::vector<double>, 3> column_, row_;
};

// The 8-bit photo as a GIF-era tool would store it: dithered (4 x 4 ordered
// dither) onto a palette of 6 x 7 x 6 colour levels, 252 entries.
class DitheredPhoto {
 public:
  DitheredPhoto(std::uint32_t width, std::uint32_t height, std::uint32_t seed)
      : photo_(width, height, seed) {}

  static constexpr std::array<std::uint32_t, 3> Levels = {6, 7, 6};

  static std::vector<std::uint8_t> PaletteChunk() {
    std::vector<std::uint8_t> plte;
    for (std::uint32_t r = 0; r < Levels[0]; ++r)
      for (std::uint32_t g = 0; g < Levels[1]; ++g)
        for (std::uint32_t b = 0; b < Levels[2]; ++b)
          for (auto [level, levels] : {std::pair{r, Levels[0]}, {g, Levels[1]}, {b, Levels[2]}})
            plte.push_back(static_cast<std::uint8_t>(level * 255 / (levels - 1)));
    return plte;
  }

  void Pixel(std::uint32_t x, std::uint32_t y, std::uint8_t* index) const {
    static constexpr int Bayer[4][4] = {
        {0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
    std::uint8_t rgb[3];
    photo_.Pixel(x, y, rgb);
    double threshold = (Bayer[y & 3][x & 3] + 0.5) / 16;
    std::uint32_t i = 0;
    for (std::size_t c = 0; c < 3; ++c) {
      double scaled = rgb[c] / 255.0 * (Levels[c] - 1);
      auto level = static_cast<std::uint32_t>(scaled);
      if (scaled - level > threshold && level + 1 < Levels[c]) ++level;
      i = i * Levels[c] + level;
    }
    *index = static_cast<std::uint8_t>(i);
  }

 private:
  Photo photo_;
};

// A small image of any colour type and bit depth: icon-like (a shaded disc
// with a rim on a flat or clear background) or photo-like (a crop of the
// photo content). Samples are computed as fractions 0..1 and scaled to the
// bit depth; palette images index a palette of 2^depth entries (at most 256)
// running from dark to light in a tint.
class SmallImage {
 public:
  SmallImage(const Geometry& g, std::uint32_t seed, bool photo)
      : g_(g), seed_(seed), photo_(photo), content_(g.Width + 64, g.Height + 64, seed) {
    tint_ = {0.4 + 0.6 * (Hash(seed, 1, 2) % 100) / 100.0,
             0.4 + 0.6 * (Hash(seed, 2, 2) % 100) / 100.0,
             0.4 + 0.6 * (Hash(seed, 3, 2) % 100) / 100.0};
    offset_ = Hash(seed, 4, 2) % 64;
  }

  std::uint32_t PaletteEntries() const { return std::min(256u, 1u << g_.BitDepth); }

  std::vector<std::uint8_t> PaletteChunk() const {
    std::vector<std::uint8_t> plte;
    std::uint32_t n = PaletteEntries();
    for (std::uint32_t i = 0; i < n; ++i)
      for (double t : tint_)
        plte.push_back(static_cast<std::uint8_t>(255 * t * i / std::max(1u, n - 1)));
    return plte;
  }

  void Pixel(std::uint32_t x, std::uint32_t y, std::uint8_t* out) const {
    std::array<double, 4> rgba = Colour(x, y);
    double luma = 0.299 * rgba[0] + 0.587 * rgba[1] + 0.114 * rgba[2];
    std::array<double, 4> samples{};
    switch (g_.ColorType) {
      case 0:
        samples = {luma};
        break;
      case 2:
        samples = {rgba[0], rgba[1], rgba[2]};
        break;
      case 3:
        samples = {luma};
        break;
      case 4:
        samples = {luma, rgba[3]};
        break;
      default:
        samples = rgba;
        break;
    }
    double top = g_.ColorType == 3 ? PaletteEntries() - 1 : (1u << g_.BitDepth) - 1;
    for (std::size_t c = 0; c < g_.Channels(); ++c) {
      auto v = static_cast<std::uint32_t>(std::lround(std::clamp(samples[c], 0.0, 1.0) * top));
      if (g_.BitDepth == 16) {
        out[2 * c] = static_cast<std::uint8_t>(v >> 8);
        out[2 * c + 1] = static_cast<std::uint8_t>(v);
      } else {
        out[c] = static_cast<std::uint8_t>(v);
      }
    }
  }

 private:
  std::array<double, 4> Colour(std::uint32_t x, std::uint32_t y) const {
    if (photo_) {
      std::uint8_t rgb[3];
      content_.Pixel(x + offset_, y + offset_, rgb);
      return {rgb[0] / 255.0, rgb[1] / 255.0, rgb[2] / 255.0, 1.0};
    }
    double cx = g_.Width / 2.0, cy = g_.Height / 2.0, radius = std::min(cx, cy) * 0.85;
    double dx = x + 0.5 - cx, dy = y + 0.5 - cy;
    double d = std::sqrt(dx * dx + dy * dy) / radius;
    if (d > 1) {
      bool clear = seed_ % 2 == 0;
      return {0.9, 0.9, 0.9, clear ? 0.0 : 1.0};
    }
    if (d > 0.85) return {0.1, 0.1, 0.1, 1.0};  // the rim
    double shade = 1 - 0.5 * d - 0.25 * (dx + dy) / radius;
    return {tint_[0] * shade, tint_[1] * shade, tint_[2] * shade, 1.0};
  }

  Geometry g_;
  std::uint32_t seed_;
  bool photo_;
  Photo content_;
  std::array<double, 3> tint_{};
  std::uint32_t offset_ = 0;
};

// --- The files -----------------------------------------------------------

struct Made {
  std::uint64_t FileBytes;
  std::uint64_t RawBytes;
};

// Content::Pixel writes one pixel: its bytes for whole-byte pixels
// (16-bit samples big-endian), the one sample value for sub-byte ones.
template <typename Content>
Made WriteImage(const std::string& path, const Geometry& g, const Content& content, int level,
                std::size_t idatSize, const std::vector<ExtraChunk>& extra = {}) {
  PngWriter writer(path, g, level, idatSize, extra);
  const std::size_t step = g.FilterStep();
  const std::uint32_t bits = g.BitsPerPixel();
  Filterer filterer;
  Bytes cur, prev, filtered;
  const int passes = g.Interlaced ? 7 : 1;
  for (int p = 0; p < passes; ++p) {
    PassShape shape = g.Interlaced ? Adam7[static_cast<std::size_t>(p)] : PassShape{0, 0, 1, 1};
    auto columns =
        static_cast<std::uint32_t>(PassCount(g.Width, shape.StartColumn, shape.ColumnStep));
    auto rows = static_cast<std::uint32_t>(PassCount(g.Height, shape.StartRow, shape.RowStep));
    if (columns == 0 || rows == 0) continue;  // an empty pass has no scanlines
    const std::size_t rowBytes = (std::size_t{columns} * bits + 7) / 8;
    cur.assign(rowBytes, 0);
    prev.assign(rowBytes, 0);
    for (std::uint32_t r = 0; r < rows; ++r) {
      std::uint32_t y = shape.StartRow + r * shape.RowStep;
      if (bits >= 8) {
        for (std::uint32_t i = 0; i < columns; ++i)
          content.Pixel(shape.StartColumn + i * shape.ColumnStep, y, &cur[i * step]);
      } else {
        // Sub-byte pixels packed from the most significant bit down.
        std::fill(cur.begin(), cur.end(), std::uint8_t{0});
        for (std::uint32_t i = 0; i < columns; ++i) {
          // Room for the widest pixel: the content is a template argument.
          std::uint8_t value[8] = {};
          content.Pixel(shape.StartColumn + i * shape.ColumnStep, y, value);
          std::size_t bit = std::size_t{i} * bits;
          cur[bit / 8] |= static_cast<std::uint8_t>(value[0] << (8 - bits - bit % 8));
        }
      }
      if (g.Filtered()) {
        filterer.Filter(cur, prev, step, filtered);
      } else {
        filtered.assign(1, 0);
        filtered.insert(filtered.end(), cur.begin(), cur.end());
      }
      writer.Row(filtered.data(), filtered.size());
      prev.swap(cur);
    }
  }
  std::uint64_t raw = writer.RawBytes();
  return {writer.Finish(), raw};
}

// The 100 small files: the colour types with all their bit depths, in turn,
// every fifth interlaced, sizes 8 to 71 pixels a side, photo-like content in
// a third of the whole-byte ones; palette files with a tRNS chunk every
// other time.
void WriteSmallFiles(const std::string& dir) {
  struct Kind {
    std::uint8_t ColorType, BitDepth;
  };
  static constexpr Kind Kinds[] = {{0, 1}, {0, 2}, {0, 4}, {0, 8}, {0, 16}, {2, 8}, {2, 16}, {3, 1},
                                   {3, 2}, {3, 4}, {3, 8}, {4, 8}, {4, 16}, {6, 8}, {6, 16}};
  std::uint64_t smallest = ~std::uint64_t{0}, largest = 0, total = 0;
  for (std::uint32_t n = 0; n < 100; ++n) {
    const Kind& kind = Kinds[n % std::size(Kinds)];
    Geometry g{8 + Hash(n, 1, 7) % 64, 8 + Hash(n, 2, 7) % 64, kind.ColorType, n % 5 == 4,
               kind.BitDepth};
    bool photo = g.BitDepth >= 8 && g.ColorType != 3 && n % 3 == 0;
    SmallImage content(g, n, photo);
    std::vector<ExtraChunk> extra;
    if (g.ColorType == 3) {
      extra.push_back({"PLTE", content.PaletteChunk()});
      if (n % 2 == 0) extra.push_back({"tRNS", {0, 128}});
    }
    char name[32];
    std::snprintf(name, sizeof name, "/small/%03u.png", n);
    Made m = WriteImage(dir + name, g, content, n % 2 == 0 ? 9 : 6, 0, extra);
    smallest = std::min(smallest, m.FileBytes);
    largest = std::max(largest, m.FileBytes);
    total += m.FileBytes;
  }
  std::printf("small/      100 files of %llu to %llu bytes, %llu in all\n",
              static_cast<unsigned long long>(smallest), static_cast<unsigned long long>(largest),
              static_cast<unsigned long long>(total));
}

// --- The collection ------------------------------------------------------

std::string ReadWhole(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) Die("cannot read " + path);
  std::string data;
  char buffer[65536];
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
    data.append(buffer, got);
  std::fclose(file);
  return data;
}

void WriteWhole(const std::string& path, const std::string& data) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr || std::fwrite(data.data(), 1, data.size(), file) != data.size() ||
      std::fclose(file) != 0)
    Die("cannot write " + path);
}

std::uint32_t GetBE32(const std::string& data, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<std::uint8_t>(data[at])) << 24 |
         static_cast<std::uint32_t>(static_cast<std::uint8_t>(data[at + 1])) << 16 |
         static_cast<std::uint32_t>(static_cast<std::uint8_t>(data[at + 2])) << 8 |
         static_cast<std::uint32_t>(static_cast<std::uint8_t>(data[at + 3]));
}

// Where the data of the first chunk of this type begins, and its length.
bool FindChunk(const std::string& png, const char* type, std::size_t& at, std::uint32_t& length) {
  for (std::size_t pos = 8; pos + 12 <= png.size();) {
    length = GetBE32(png, pos);
    if (png.compare(pos + 4, 4, type) == 0) {
      at = pos + 8;
      return true;
    }
    pos += 12 + std::size_t{length};
  }
  return false;
}

// Damages a written file in one of five ways, as files are found damaged:
// by a bit flipped on a disk or in a transfer, a broken download, a tool
// that appends its data, or an encoder's bug.
void Damage(const std::string& path, std::uint32_t way) {
  std::string png = ReadWhole(path);
  std::size_t at = 0;
  std::uint32_t length = 0;
  if (!FindChunk(png, "IDAT", at, length) || length < 8) Die("no IDAT to damage in " + path);
  switch (way % 5) {
    case 0:  // a flipped bit in the middle of the image data: CRC and stream fail
      png[at + length / 2] = static_cast<char>(png[at + length / 2] ^ 0x10);
      break;
    case 1:  // a bad CRC of IHDR
      png[8 + 8 + 13] = static_cast<char>(png[8 + 8 + 13] ^ 0x01);
      break;
    case 2:  // cut off in the image data
      png.resize(at + length / 2);
      break;
    case 3:  // bytes after IEND
      png += "\r\nappended by a tool\r\n";
      break;
    default: {  // the Adler-32 wrong and the chunk's CRC made to fit
      std::size_t last = at + length - 1;
      png[last] = static_cast<char>(png[last] ^ 0x5A);
      uLong crc = crc32(0, reinterpret_cast<const Bytef*>(png.data() + at - 4), length + 4);
      std::uint8_t tail[4];
      PutBE32(tail, static_cast<std::uint32_t>(crc));
      png.replace(at + length, 4, reinterpret_cast<const char*>(tail), 4);
      break;
    }
  }
  WriteWhole(path, png);
}

std::vector<std::uint8_t> TextData(const std::string& text) {
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

// keyword, a zero byte, method 0, the text compressed with zlib.
std::vector<std::uint8_t> CompressedText(const std::string& keyword, const std::string& text) {
  std::vector<std::uint8_t> data = TextData(keyword);
  data.push_back(0);
  data.push_back(0);
  uLongf size = compressBound(static_cast<uLong>(text.size()));
  std::vector<std::uint8_t> packed(size);
  if (compress2(packed.data(), &size, reinterpret_cast<const Bytef*>(text.data()),
                static_cast<uLong>(text.size()), 9) != Z_OK)
    Die("compress2 failed");
  data.insert(data.end(), packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(size));
  return data;
}

void WriteCollection(const std::string& dir, std::uint32_t count) {
  // What the file is: a kind chosen by the hash of its number, in the shares
  // an icon theme and a documentation folder give together.
  struct Kind {
    std::uint8_t ColorType, BitDepth;
    bool Photo;
    std::uint32_t MinSide, MaxSide;
    std::uint32_t Share;  // of 100
  };
  static constexpr Kind Kinds[] = {
      {3, 8, false, 16, 64, 24},  {3, 4, false, 16, 48, 8},   {6, 8, false, 16, 96, 28},
      {4, 8, false, 16, 48, 6},   {2, 8, true, 24, 80, 10},   {0, 8, true, 24, 80, 8},
      {0, 1, false, 16, 64, 4},   {0, 2, false, 16, 48, 2},   {6, 16, false, 16, 32, 3},
      {2, 16, true, 16, 32, 2},   {0, 4, false, 16, 48, 5},
  };
  static const char* const Software[] = {"GIMP 2.10.34", "Inkscape 1.2", "ImageMagick 6.9.11",
                                         "optipng 0.7.7", "Adobe ImageReady"};
  static constexpr std::uint32_t Sides[] = {16, 22, 24, 32, 48, 64, 96, 128};
  const std::string top = dir + "/collection";
  if (::mkdir(top.c_str(), 0777) != 0 && errno != EEXIST) Die("cannot create " + top);
  std::vector<std::string> names;
  std::uint64_t total = 0, smallest = ~std::uint64_t{0}, largest = 0;
  std::uint32_t damaged = 0;
  for (std::uint32_t n = 0; n < count; ++n) {
    std::uint32_t pick = Hash(n, 11, 13) % 100;
    const Kind* kind = &Kinds[0];
    for (const Kind& k : Kinds) {
      kind = &k;
      if (pick < k.Share) break;
      pick -= k.Share;
    }
    // Icons come in the sizes of the icon themes; crops in any size.
    std::uint32_t width = 0, height = 0;
    if (kind->Photo) {
      width = kind->MinSide + Hash(n, 12, 13) % (kind->MaxSide - kind->MinSide + 1);
      height = kind->MinSide + Hash(n, 13, 13) % (kind->MaxSide - kind->MinSide + 1);
    } else {
      std::vector<std::uint32_t> fit;
      for (std::uint32_t side : Sides)
        if (side >= kind->MinSide && side <= kind->MaxSide) fit.push_back(side);
      width = height = fit[Hash(n, 12, 13) % fit.size()];
    }
    Geometry g{width, height, kind->ColorType, n % 25 == 24, kind->BitDepth};
    SmallImage content(g, n, kind->Photo);
    std::vector<ExtraChunk> extra;
    if (g.ColorType == 3) {
      extra.push_back({"PLTE", content.PaletteChunk()});
      if (Hash(n, 14, 13) % 4 != 0) {
        // An alpha table over the palette: clear, half clear, then opaque.
        std::vector<std::uint8_t> alpha(std::min<std::size_t>(content.PaletteEntries(), 24), 255);
        for (std::size_t i = 0; i < alpha.size(); ++i)
          alpha[i] = static_cast<std::uint8_t>(std::min<std::size_t>(255, i * 16));
        extra.push_back({"tRNS", alpha});
      }
    }
    if (n % 7 == 3) {
      std::vector<std::uint8_t> phys(9, 0);
      PutBE32(phys.data(), 2835);
      PutBE32(phys.data() + 4, 2835);
      phys[8] = 1;
      extra.push_back({"pHYs", phys});
    }
    if (n % 10 == 1)
      extra.push_back({"tEXt", TextData(std::string("Software") + '\0' +
                                        Software[Hash(n, 15, 13) % std::size(Software)])});
    if (n % 30 == 7)
      extra.push_back({"zTXt", CompressedText("Comment", "Created for the icon theme; licensed "
                                                         "under the terms of the theme's licence, "
                                                         "version " + std::to_string(n % 4 + 1))});
    if (n % 40 == 13)
      extra.push_back({"iTXt", TextData(std::string("Title") + '\0' + '\0' + '\0' + "en" + '\0' +
                                        "Title" + '\0' + "Symbol \xE2\x80\x94 " +
                                        std::to_string(n))});
    char name[48];
    std::snprintf(name, sizeof name, "collection/%02u", n / 100);
    std::string folder = dir + "/" + name;
    if (::mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) Die("cannot create " + folder);
    std::snprintf(name, sizeof name, "collection/%02u/%04u.png", n / 100, n);
    std::string path = dir + "/" + name;
    WriteImage(path, g, content, Hash(n, 16, 13) % 3 == 0 ? 6 : 9, 0, extra);
    if (n % 37 == 36) {
      Damage(path, damaged);
      ++damaged;
    }
    std::uint64_t size = ReadWhole(path).size();
    total += size;
    smallest = std::min(smallest, size);
    largest = std::max(largest, size);
    names.push_back(path);
  }
  std::string list;
  for (const std::string& path : names) list += path + "\n";
  WriteWhole(dir + "/collection.list", list);
  std::string many;
  for (std::uint32_t i = 0; i < 30000; ++i) many += names[i % names.size()] + "\n";
  WriteWhole(dir + "/names-30000.list", many);
  std::printf("collection/ %u files of %llu to %llu bytes, %llu in all (%.0f a file), %u damaged\n",
              count, static_cast<unsigned long long>(smallest),
              static_cast<unsigned long long>(largest), static_cast<unsigned long long>(total),
              static_cast<double>(total) / count, damaged);
}

}  // namespace

int main(int argc, char** argv) {
  const bool large = argc == 3 && std::strcmp(argv[2], "--large") == 0;
  const bool collection = (argc == 3 || argc == 4) && std::strcmp(argv[2], "--collection") == 0;
  std::uint32_t count = 3000;
  if (collection && argc == 4) {
    char* end = nullptr;
    unsigned long given = std::strtoul(argv[3], &end, 10);
    count = *end == '\0' && given > 0 && given <= 100000 ? static_cast<std::uint32_t>(given) : 0;
  }
  if ((argc != 2 && !large && !collection) || count == 0) {
    std::fprintf(stderr, "usage: MakeBenchPngs DIR [--large | --collection [COUNT]]\n");
    return 2;
  }
  const std::string dir = argv[1];
  if (collection) {
    WriteCollection(dir, count);
    return 0;
  }
  auto report = [](const char* name, const Made& m, std::chrono::steady_clock::time_point start) {
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%-11s %10llu bytes, %10llu bytes of image data, %.1f s\n", name,
                static_cast<unsigned long long>(m.FileBytes),
                static_cast<unsigned long long>(m.RawBytes), seconds);
    std::fflush(stdout);
  };

  auto start = std::chrono::steady_clock::now();
  if (large) {
    // Raw sizes: rows x (1 + width x bytes per pixel).
    const struct {
      const char* Name;
      Geometry G;
      int Kind;  // 0 photo, 1 deep photo, 2 screen
      int Level;
    } files[] = {
        {"photo-256.png", {9600, 9320, 2, false}, 0, 6},     // 268.4 MB
        {"photo-1g.png", {19200, 18640, 2, false}, 0, 6},    // 1073.7 MB
        {"deep-256.png", {5800, 5785, 6, false, 16}, 1, 6},  // 268.4 MB
        {"screen-1g.png", {16384, 16384, 6, false}, 2, 9},   // 1073.7 MB
    };
    for (const auto& f : files) {
      start = std::chrono::steady_clock::now();
      const std::string path = dir + "/" + f.Name;
      Made m{};
      if (f.Kind == 0) m = WriteImage(path, f.G, Photo(f.G.Width, f.G.Height, 7), f.Level, 0);
      else if (f.Kind == 1) m = WriteImage(path, f.G, DeepPhoto(f.G.Width, f.G.Height, 8), f.Level, 0);
      else m = WriteImage(path, f.G, Screen(f.G.Width, f.G.Height), f.Level, 0);
      report(f.Name, m, start);
    }
    return 0;
  }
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
  start = std::chrono::steady_clock::now();
  {
    Geometry g{2400, 1600, 6, false, 16};
    report("deep.png", WriteImage(dir + "/deep.png", g, DeepPhoto(g.Width, g.Height, 4), 6, 0),
           start);
  }
  start = std::chrono::steady_clock::now();
  {
    Geometry g{4000, 3000, 3, false};
    report("palette.png",
           WriteImage(dir + "/palette.png", g, DitheredPhoto(g.Width, g.Height, 5), 9, 0,
                      {{"PLTE", DitheredPhoto::PaletteChunk()}}),
           start);
  }
  std::string small = dir + "/small";
  if (::mkdir(small.c_str(), 0777) != 0 && errno != EEXIST) Die("cannot create " + small);
  WriteSmallFiles(dir);
  return 0;
}
