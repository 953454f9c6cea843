// The image header: ImageHeader, the one record of image parameters, its
// scanline and Adam7 pass geometry, and the IHDR chunk handler.
#ifndef VARNLEX_CHECKERS_IMAGEHEADER_H
#define VARNLEX_CHECKERS_IMAGEHEADER_H

#include <array>
#include <cstdint>

// The largest row buffer: the size of one 16-bit-era memory block.
inline constexpr std::uint32_t MaxRowBuffer = 65528;

struct ImageHeaderRecord {
  std::int32_t Width = 0;   // as IHDR gives it, printed signed
  std::int32_t Height = 0;  // as IHDR gives it, printed signed
  std::uint8_t BitDepth = 0;
  std::uint8_t ColorType = 0;
  std::uint8_t CompressionMethod = 0;
  std::uint8_t FilterMethod = 0;
  std::uint8_t InterlaceMethod = 0;
  // RowBytes(Width): bytes of one full scanline with its filter type byte.
  // Geometry is 64-bit with Width and Height taken as unsigned 32-bit
  // values (PNG dimensions are unsigned), so it never wraps.
  std::int64_t RowSize = 0;
  std::uint8_t* RowBuffer = nullptr;  // min(RowSize, MaxRowBuffer) bytes
  std::uint32_t RowBufferSize = 0;
};
extern constinit thread_local ImageHeaderRecord ImageHeader;

struct Adam7Pass {
  std::uint8_t StartRow;
  std::uint8_t StartColumn;
  std::uint8_t RowStep;
  std::uint8_t ColumnStep;
};
// Passes 1..7 of the PNG interlace method, indexed 0..6.
inline constexpr std::array<Adam7Pass, 7> Adam7Passes = {{
    {0, 0, 8, 8},
    {0, 4, 8, 8},
    {4, 0, 8, 4},
    {0, 2, 4, 4},
    {2, 0, 4, 2},
    {0, 1, 2, 2},
    {1, 0, 2, 1},
}};

// Bytes of one scanline of w pixels, filter type byte included, for the
// current ColorType and BitDepth.
std::int64_t RowBytes(std::int64_t w);
// Pixel columns and rows of Adam7 pass p (0..6) of the current image.
std::int64_t PassColumns(int p);
std::int64_t PassRows(int p);
// The same for an area of width x height pixels (an animation frame), both
// taken as unsigned 32-bit values.
std::int64_t PassColumns(int p, std::int64_t width);
std::int64_t PassRows(int p, std::int64_t height);

void HandleIHDR();

// Clears ImageHeader and releases its RowBuffer.
void ResetImageHeader();

#endif
