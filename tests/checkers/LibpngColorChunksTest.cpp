// sRGB (with the gAMA and cHRM libpng writes beside it), sPLT and eXIf as a
// real encoder writes them: the file checks clean and shows the values
// libpng was given.
#include <gtest/gtest.h>

#include <png.h>

#include <string>

#include "checkers/CheckerReport.h"
#include "support/LibpngWriter.h"

namespace {

// A 2 x 2 RGB image with the given rendering intent, two suggested
// palettes (depth 8 and 16, frequencies falling) and big-endian Exif data.
Bytes EncodeColorChunks(int intent) {
  return WriteWithLibpng([intent](png_structp png, png_infop info) {
    png_set_IHDR(png, info, 2, 2, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_sRGB_gAMA_and_cHRM(png, info, intent);

    png_sPLT_entry entries8[3] = {
        {255, 0, 0, 255, 300}, {0, 255, 0, 255, 200}, {0, 0, 255, 255, 200}};
    png_sPLT_entry entries16[2] = {{65535, 65535, 65535, 65535, 9}, {0, 0, 0, 65535, 1}};
    char name8[] = "web colours";
    char name16[] = "deep \xe9t\xe9";  // Latin-1
    png_sPLT_t palettes[2] = {{name8, 8, entries8, 3}, {name16, 16, entries16, 2}};
    png_set_sPLT(png, info, palettes, 2);

    png_byte exif[] = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0};
    png_set_eXIf_1(png, info, sizeof exif, exif);

    png_write_info(png, info);
    png_byte rows[2][6] = {{1, 2, 3, 4, 5, 6}, {7, 8, 9, 10, 11, 12}};
    png_bytep rowPointers[2] = {rows[0], rows[1]};
    png_write_image(png, rowPointers);
    png_write_end(png, nullptr);
  });
}

TEST(LibpngColorChunks, CheckCleanWithTheirValues) {
  const char* const intentNames[4] = {"perceptual", "relative colorimetric", "saturation",
                                      "absolute colorimetric"};
  for (int intent = 0; intent < 4; ++intent) {
    SCOPED_TRACE(intent);
    RunResult run = RunInProcess(EncodeColorChunks(intent));
    EXPECT_EQ(run.ExitCode, 0) << run.Output;
    EXPECT_EQ(run.Output.find("!!!"), std::string::npos) << run.Output;
    EXPECT_EQ(ChunkReport(run.Output, "sRGB"),
              Header("sRGB", 1) + "   Rendering intent: " + std::to_string(intent) + " (" +
                  intentNames[intent] + ")\n" + CrcOk);
    EXPECT_EQ(ChunkReport(run.Output, "gAMA"),
              Header("gAMA", 4) + "   Image gamma is 0.45.\n" + CrcOk);
    EXPECT_EQ(ChunkReport(run.Output, "sPLT", 1),
              Header("sPLT", 31) + "   Palette name: web colours\n" +
                  "   3 entries, sample depth 8.\n" + CrcOk);
    EXPECT_EQ(ChunkReport(run.Output, "sPLT", 2),
              Header("sPLT", 30) + "   Palette name: deep \xc3\xa9t\xc3\xa9\n" +
                  "   2 entries, sample depth 16.\n" + CrcOk);
    EXPECT_EQ(ChunkReport(run.Output, "eXIf"),
              Header("eXIf", 14) + "   Exif data: 14 bytes, byte order MM (big-endian).\n" +
                  CrcOk);
  }
}

}  // namespace
