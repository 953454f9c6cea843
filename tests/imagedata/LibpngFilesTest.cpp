// Files written by libpng, a real encoder: every colour type and a range of
// bit depths, interlaced and not, with its adaptive filter choice. Each must
// check clean, and the filter counts must add up to the scanlines of the
// image geometry.
#include <gtest/gtest.h>

#include <png.h>

#include <cstring>

#include "support/InProcess.h"
#include "support/LibpngWriter.h"

namespace {

struct EncoderCase {
  int colorType;
  int bitDepth;
  int interlace;
  std::uint32_t width, height;
};

int Channels(int colorType) {
  switch (colorType) {
    case PNG_COLOR_TYPE_RGB: return 3;
    case PNG_COLOR_TYPE_GRAY_ALPHA: return 2;
    case PNG_COLOR_TYPE_RGB_ALPHA: return 4;
    default: return 1;
  }
}

void WriteImage(png_structp png, png_infop info, const EncoderCase& c) {
  png_set_IHDR(png, info, c.width, c.height, c.bitDepth, c.colorType, c.interlace,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
  if (c.colorType == PNG_COLOR_TYPE_PALETTE) {
    png_color palette[16];
    for (int i = 0; i < 16; ++i)
      palette[i] = {static_cast<png_byte>(i * 16), static_cast<png_byte>(255 - i * 16),
                    static_cast<png_byte>(i * 5)};
    png_set_PLTE(png, info, palette, 1 << (c.bitDepth < 4 ? c.bitDepth : 4));
  }
  png_set_gAMA_fixed(png, info, 45455);
  png_write_info(png, info);
  // Smooth gradients with some texture, so that the filters differ.
  const std::size_t rowBytes =
      (static_cast<std::size_t>(c.width) * static_cast<std::size_t>(Channels(c.colorType)) *
           static_cast<std::size_t>(c.bitDepth) + 7) / 8;
  std::vector<Bytes> rows(c.height, Bytes(rowBytes));
  std::vector<png_bytep> rowPointers;
  for (std::uint32_t y = 0; y < c.height; ++y) {
    for (std::size_t i = 0; i < rowBytes; ++i)
      rows[y][i] = static_cast<std::uint8_t>(c.colorType == PNG_COLOR_TYPE_PALETTE && c.bitDepth >= 4
                                                 ? (i + y) % 16
                                                 : (i * 3 + y * 5 + (i * y) % 7) & 0xFF);
    rowPointers.push_back(rows[y].data());
  }
  png_write_image(png, rowPointers.data());
  png_write_end(png, nullptr);
}

Bytes EncodeWithLibpng(const EncoderCase& c) {
  return WriteWithLibpng([&c](png_structp png, png_infop info) { WriteImage(png, info, c); });
}

// The scanlines of the geometry: all rows, or the rows of the non-empty
// Adam7 passes.
std::int64_t ExpectedScanlines(const EncoderCase& c) {
  if (c.interlace == PNG_INTERLACE_NONE) return c.height;
  static const std::int64_t start[7][2] = {{0, 0}, {0, 4}, {4, 0}, {0, 2}, {2, 0}, {0, 1}, {1, 0}};
  static const std::int64_t step[7][2] = {{8, 8}, {8, 8}, {8, 4}, {4, 4}, {4, 2}, {2, 2}, {2, 1}};
  std::int64_t rows = 0;
  for (int p = 0; p < 7; ++p) {
    std::int64_t passRows = (c.height + step[p][0] - 1 - start[p][0]) / step[p][0];
    std::int64_t passColumns = (c.width + step[p][1] - 1 - start[p][1]) / step[p][1];
    if (passRows > 0 && passColumns > 0) rows += passRows;
  }
  return rows;
}

TEST(LibpngFiles, CheckCleanWithEveryScanlineCounted) {
  const EncoderCase cases[] = {
      {PNG_COLOR_TYPE_GRAY, 1, PNG_INTERLACE_NONE, 37, 11},
      {PNG_COLOR_TYPE_GRAY, 16, PNG_INTERLACE_ADAM7, 33, 17},
      {PNG_COLOR_TYPE_RGB, 8, PNG_INTERLACE_NONE, 300, 40},
      {PNG_COLOR_TYPE_RGB, 16, PNG_INTERLACE_ADAM7, 61, 45},
      {PNG_COLOR_TYPE_PALETTE, 2, PNG_INTERLACE_ADAM7, 3, 3},
      {PNG_COLOR_TYPE_PALETTE, 8, PNG_INTERLACE_NONE, 129, 20},
      {PNG_COLOR_TYPE_GRAY_ALPHA, 8, PNG_INTERLACE_ADAM7, 1, 9},
      {PNG_COLOR_TYPE_RGB_ALPHA, 8, PNG_INTERLACE_NONE, 1000, 70},
  };
  for (const EncoderCase& c : cases) {
    SCOPED_TRACE("colour type " + std::to_string(c.colorType) + ", depth " +
                 std::to_string(c.bitDepth) + ", interlace " + std::to_string(c.interlace));
    Bytes file = EncodeWithLibpng(c);
    RunResult run = RunInProcess(file);
    EXPECT_EQ(run.ExitCode, 0) << run.Output;
    EXPECT_EQ(run.Output.find("!!!"), std::string::npos) << run.Output;
    EXPECT_NE(run.Output.find("   Adler32 check ok.\n"), std::string::npos);
    // The six counts of the statistics add up to the scanlines expected.
    std::int64_t counted = 0;
    for (const std::string& line : Lines(run.Output))
      if (line.rfind("Filter #", 0) == 0) counted += std::stoll(line.substr(20, 5));
    EXPECT_EQ(counted, ExpectedScanlines(c)) << run.Output;
  }
}

}  // namespace
