// The IHDR handler: the seven field lines, every warning in its place, short,
// long and repeated headers, the row buffer; and the scanline and Adam7 pass
// geometry.
#include <gtest/gtest.h>

#include <vector>

#include "checkers/CheckerReport.h"
#include "checkers/ImageHeader.h"

namespace {

// Header data is assembled field by field, so illegal values and odd lengths can be fed to the
// checker, and the IHDR report is compared with exact text. Further tests watch the memory
// requests of a run to learn the row buffer sizes. The last group calls RowBytes, PassColumns and
// PassRows directly; these read the shared ImageHeader, which the Geometry fixture fills before
// the calls and resets after each test.
Bytes IhdrData(std::uint32_t width, std::uint32_t height, std::uint8_t depth, std::uint8_t colorType,
               std::uint8_t compression = 0, std::uint8_t filter = 0, std::uint8_t interlace = 0) {
  return Be32(width) + Be32(height) + Bytes{depth, colorType, compression, filter, interlace};
}

// The data goes in through Chunk rather than Ihdr, so a header of any length can be tested.
std::string IhdrReport(const Bytes& data) {
  return RunChunk(PngBuilder().Chunk("IHDR", data).Iend(), "IHDR");
}

TEST(HandleIHDR, WellFormedHeaderGivesSevenLines) {
  EXPECT_EQ(IhdrReport(IhdrData(640, 480, 8, 2)),
            Header("IHDR", 13) +
                "   Width:   640\n"
                "   Height:  480\n"
                "   Bit depth: 8 (max. 256 values/sample)\n"
                "   Color type: 2 (RGB)\n"
                "   Compression method: 0 (deflate/32K)\n"
                "   Filter type: 0 (adaptive/5)\n"
                "   Interlace type: 0 (none)\n" +
                CrcOk);
}

// Each warning follows the line of the value it concerns.
TEST(HandleIHDR, FieldLinesAndWarnings) {
  struct Case {
    const char* Name;
    Bytes Data;
    std::string Expected;  // the lines from "Bit depth" to "Interlace type"
  };
  // These are the closing lines when the last three bytes are 0, as they are in the cases about
  // depth and colour type.
  const std::string okTail =
      "   Compression method: 0 (deflate/32K)\n"
      "   Filter type: 0 (adaptive/5)\n"
      "   Interlace type: 0 (none)\n";
  // The combination test is made for known colour types only: type 255 at depth 3 gets the depth
  // and the colour type warning but no third one, while type 0 at depth 3 gets a depth and a
  // combination warning. The number of values is 2 to the power of the depth in signed 32-bit
  // arithmetic, with the exponent taken modulo 32: 33 becomes 1 and gives 2, and 31 gives
  // -2147483648.
  const Case cases[] = {
      {"depth 3 grey: two warnings", IhdrData(1, 1, 3, 0),
       "   Bit depth: 3 (max. 8 values/sample)\n" + Yes("Illegal bit depth.") +
           "   Color type: 0 (greyscale)\n" + Yes("Illegal color type / bit depth combination.") +
           okTail},
      {"palette at depth 16", IhdrData(1, 1, 16, 3),
       "   Bit depth: 16 (max. 65536 values/sample)\n"
       "   Color type: 3 (color mapped)\n" +
           Yes("Illegal color type / bit depth combination.") + okTail},
      {"colour type 5", IhdrData(1, 1, 8, 5),
       "   Bit depth: 8 (max. 256 values/sample)\n"
       "   Color type: 5 (unknown)\n" +
           Yes("Illegal color type.") + okTail},
      {"colour type 255 at depth 3: no combination test", IhdrData(1, 1, 3, 255),
       "   Bit depth: 3 (max. 8 values/sample)\n" + Yes("Illegal bit depth.") +
           "   Color type: 255 (unknown)\n" + Yes("Illegal color type.") + okTail},
      {"RGB at depth 4", IhdrData(1, 1, 4, 2),
       "   Bit depth: 4 (max. 16 values/sample)\n"
       "   Color type: 2 (RGB)\n" +
           Yes("Illegal color type / bit depth combination.") + okTail},
      {"grey+alpha and RGB+alpha", IhdrData(1, 1, 16, 4),
       "   Bit depth: 16 (max. 65536 values/sample)\n"
       "   Color type: 4 (greyscale+alpha)\n" +
           okTail},
      {"RGB+alpha at depth 2", IhdrData(1, 1, 2, 6),
       "   Bit depth: 2 (max. 4 values/sample)\n"
       "   Color type: 6 (RGB+alpha)\n" +
           Yes("Illegal color type / bit depth combination.") + okTail},
      {"depth 0: 2^0 values", IhdrData(1, 1, 0, 0),
       "   Bit depth: 0 (max. 1 values/sample)\n" + Yes("Illegal bit depth.") +
           "   Color type: 0 (greyscale)\n" + Yes("Illegal color type / bit depth combination.") +
           okTail},
      {"depth 31: signed 2^31", IhdrData(1, 1, 31, 0),
       "   Bit depth: 31 (max. -2147483648 values/sample)\n" + Yes("Illegal bit depth.") +
           "   Color type: 0 (greyscale)\n" + Yes("Illegal color type / bit depth combination.") +
           okTail},
      {"depth 33: exponent modulo 32", IhdrData(1, 1, 33, 0),
       "   Bit depth: 33 (max. 2 values/sample)\n" + Yes("Illegal bit depth.") +
           "   Color type: 0 (greyscale)\n" + Yes("Illegal color type / bit depth combination.") +
           okTail},
      {"compression, filter and interlace all illegal", IhdrData(1, 1, 8, 0, 1, 7, 2),
       "   Bit depth: 8 (max. 256 values/sample)\n"
       "   Color type: 0 (greyscale)\n"
       "   Compression method: 1 (unknown)\n" +
           Yes("Illegal compression method.") + "   Filter type: 7 (unknown)\n" +
           Yes("Illegal filter type.") + "   Interlace type: 2 (unknown)\n" +
           Yes("Illegal interlace type.")},
      {"Adam7", IhdrData(1, 1, 8, 0, 0, 0, 1),
       "   Bit depth: 8 (max. 256 values/sample)\n"
       "   Color type: 0 (greyscale)\n"
       "   Compression method: 0 (deflate/32K)\n"
       "   Filter type: 0 (adaptive/5)\n"
       "   Interlace type: 1 (Adam7)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(IhdrReport(c.Data), Header("IHDR", 13) + "   Width:     1\n   Height:    1\n" +
                                      c.Expected + CrcOk);
  }
}

TEST(HandleIHDR, WidthAndHeightFieldsAndSignedPrinting) {
  struct Case {
    std::uint32_t Width, Height;
    const char* Lines;
  };
  // Both numbers are padded to five places, but the Width label has a space of its own after the
  // colon, so 12345 touches the colon of Height while 99999 does not touch that of Width. Zero
  // sizes are printed without a warning. The fields are signed, so 0xFFFFFFFF shows as -1.
  const Case cases[] = {
      {0, 0, "   Width:     0\n   Height:    0\n"},
      {99999, 12345, "   Width: 99999\n   Height:12345\n"},
      {123456, 1234567, "   Width: 123456\n   Height:1234567\n"},  // widened, not cut
      {0x80000000u, 0xFFFFFFFFu, "   Width: -2147483648\n   Height:   -1\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Lines);
    std::string report = IhdrReport(IhdrData(c.Width, c.Height, 8, 0));
    EXPECT_EQ(report.substr(0, report.find("   Bit depth")), Header("IHDR", 13) + c.Lines);
  }
}

// A 10-byte header is decoded from 13 bytes: its last three fields come
// from the stored CRC, whose test then fails because those bytes went into
// the computed CRC; the next chunk is still found at its true place.
TEST(HandleIHDR, ShortHeaderReadsOnIntoTheCrc) {
  // Four bytes of width, four of height, depth and colour type make 10, so compression, filter and
  // interlace are the fields left without data.
  Bytes data = Be32(1) + Be32(2) + Bytes{8, 0};
  // The stored CRC follows the data directly, so its first three bytes, crc[0] to crc[2], are read
  // as those three fields. The expected text is computed from them instead of being written out.
  Bytes crc = Be32(ChunkCrc("IHDR", data));
  RunResult run = RunInProcess(PngBuilder().Chunk("IHDR", data).Iend(), ManyYes);
  // The known name is passed with its closing bracket. A value of 0 prints it; another value
  // prints "unknown)" and adds the warning.
  auto field = [](const char* label, std::uint8_t value, const char* known, const char* name) {
    return std::string(label) + std::to_string(value) + " (" + (value == 0 ? known : "unknown)") +
           "\n" + (value == 0 ? "" : Yes(name));
  };
  // Interlace needs its own expression because two values are legal here: 1 is Adam7, and the
  // warning starts at 2.
  std::string interlace = "   Interlace type: " + std::to_string(crc[2]) + " (" +
                          (crc[2] == 0 ? "none)" : crc[2] == 1 ? "Adam7)" : "unknown)") + "\n" +
                          (crc[2] > 1 ? Yes("Illegal interlace type.") : "");
  // The text ends with the header of IEND on purpose: it shows that reading resumed at the right
  // place after the three bytes taken from the CRC.
  std::string expected = Header("IHDR", 10) + Yes("Illegal length of IHDR chunk, must be 13 bytes.") +
                         "   Width:     1\n   Height:    2\n"
                         "   Bit depth: 8 (max. 256 values/sample)\n"
                         "   Color type: 0 (greyscale)\n" +
                         field("   Compression method: ", crc[0], "deflate/32K)",
                               "Illegal compression method.") +
                         field("   Filter type: ", crc[1], "adaptive/5)", "Illegal filter type.") +
                         interlace + Yes("Chunk CRC fails.") + Header("IEND", 0);
  // The comparison starts at the quoted type that opens the IHDR header and covers as many
  // characters as expected has, so the rest of the IEND report plays no part.
  EXPECT_EQ(run.Output.substr(run.Output.find("\"IHDR\""), expected.size()), expected);
}

TEST(HandleIHDR, LongHeaderIsDecodedFromItsFirst13Bytes) {
  // The header is legal except for two surplus bytes, which makes the length warning the only one.
  Bytes data = IhdrData(3, 4, 8, 0) + Bytes{0xAA, 0xBB};
  std::string report = IhdrReport(data);
  EXPECT_EQ(report.substr(0, report.find("   Bit depth")),
            Header("IHDR", 15) + Yes("Illegal length of IHDR chunk, must be 13 bytes.") +
                "   Width:     3\n   Height:    4\n");
  // The CRC line at the end shows that the two surplus bytes were included in the checksum
  // although nothing is printed for them.
  EXPECT_TRUE(report.ends_with("   Interlace type: 0 (none)\n" + CrcOk)) << report;
}

TEST(HandleIHDR, SecondHeaderIsReportedThenReplacesTheFirst) {
  // The two headers differ in size, depth, colour type and interlace, so a value left over from
  // the first would show in the second report.
  Bytes file = PngBuilder().Ihdr(1, 1, 8, 0).Ihdr(7, 9, 16, 6, 1).Iend();
  EXPECT_EQ(RunChunk(file, "IHDR", 2),
            Header("IHDR", 13) + Yes("This chunk may not appear more than once.") +
                "   Width:     7\n   Height:    9\n"
                "   Bit depth: 16 (max. 65536 values/sample)\n"
                "   Color type: 6 (RGB+alpha)\n"
                "   Compression method: 0 (deflate/32K)\n"
                "   Filter type: 0 (adaptive/5)\n"
                "   Interlace type: 1 (Adam7)\n" +
                CrcOk);
}

// Records the size of every allocation the program asks for.
class RecordingPlatform : public MemoryPlatform {
public:
  std::vector<std::size_t> Sizes;
  bool AllowAllocation(std::size_t size) override {
    // The size is noted before the base class decides, so a refused request is recorded as well.
    Sizes.push_back(size);
    return MemoryPlatform::AllowAllocation(size);
  }
};

// The row buffers of a run: every allocation after the driver's two.
std::vector<std::size_t> RowBufferSizes(const Bytes& file) {
  RecordingPlatform platform;
  platform.File = file;
  platform.Keys = ManyYes;
  RunInProcess(platform);
  // Fewer than two requests leave nothing to skip, and begin() + 2 would then point past the end
  // of the vector.
  if (platform.Sizes.size() < 2) return {};
  return {platform.Sizes.begin() + 2, platform.Sizes.end()};
}

TEST(HandleIHDR, RowBufferHoldsOneScanlineUpTo65528Bytes) {
  struct Case {
    std::uint32_t Width;
    std::uint8_t Depth, ColorType;
    std::size_t Expected;
  };
  // The size is the row's bytes plus one for the filter type, cut at 65528: 100 RGB pixels at
  // depth 8 need 100 * 3 + 1 = 301.
  const Case cases[] = {
      {0, 8, 2, 1},            // no pixels, still the filter type byte
      {100, 8, 2, 301},
      {65527, 8, 0, 65528},    // exactly the limit
      {65528, 8, 0, 65528},    // 65529 bytes: cut, no message
      {0xFFFFFFFFu, 16, 6, 65528},
      {1000, 4, 2, 1},         // RGB at depth 4: no bytes per pixel
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Width);
    // Image data would allocate too: the files hold the header only.
    EXPECT_EQ(RowBufferSizes(PngBuilder().Ihdr(c.Width, 1, c.Depth, c.ColorType).Iend()),
              std::vector<std::size_t>{c.Expected});
  }
  // A second header brings a second allocation of its own size: 10 * 1 + 1 = 11 bytes, then 20
  // pixels of 6 bytes plus 1, which is 121.
  EXPECT_EQ(RowBufferSizes(PngBuilder().Ihdr(10, 1, 8, 0).Ihdr(20, 1, 16, 2).Iend()),
            (std::vector<std::size_t>{11, 121}));
}

TEST(HandleIHDR, RowBufferAllocationFailureIsFatal) {
  MemoryPlatform platform;
  // The row would need 100001 bytes, so the message names the cut size, 65528, and not the size of
  // the row.
  platform.File = PngBuilder().Ihdr(100000, 1, 8, 0).Iend();
  platform.FailAllocation = 3;  // after the sliding window and the read buffer
  RunResult run = RunInProcess(platform);
  EXPECT_EQ(run.ExitCode, 20);
  // Nothing follows the message, not even the CRC line of IHDR: the run ends inside the header.
  EXPECT_TRUE(run.Output.ends_with("   Interlace type: 0 (none)\n"
                                   "*** Not enough memory for output row (65528 bytes).\n"))
      << run.Output;
}

// The geometry reads ImageHeader directly.
class Geometry : public ::testing::Test {
protected:
  // ImageHeader outlives a test, so without the reset these values would still be there for
  // whatever test runs next in the process.
  void TearDown() override { ResetImageHeader(); }
  // The header stores width and height as signed numbers, so 0xFFFFFFFF is kept as -1 and has to
  // be turned back into an unsigned value by the code that counts with it. Compression, filter and
  // interlace are left as they are.
  void Set(std::uint32_t width, std::uint32_t height, std::uint8_t depth, std::uint8_t colorType) {
    ImageHeader.Width = static_cast<std::int32_t>(width);
    ImageHeader.Height = static_cast<std::int32_t>(height);
    ImageHeader.BitDepth = depth;
    ImageHeader.ColorType = colorType;
  }
};

TEST_F(Geometry, RowBytesByColorTypeAndDepth) {
  struct Case {
    std::uint8_t ColorType, Depth;
    std::int64_t Width, Expected;
  };
  // The result includes the filter type byte, and bits are rounded up to whole bytes: 9 pixels at
  // depth 1 take 2 bytes plus 1. RGB and the alpha types below depth 8 count no pixel bytes, which
  // leaves 1. Type 5 at depth 8 counts 8 bytes per pixel, so 10 pixels give 81. In the last case
  // 4294967295 * 255 bits round up to 136902082529 bytes, plus 1.
  const Case cases[] = {
      {0, 1, 9, 3},      {0, 2, 5, 3},      {0, 16, 3, 7},     {3, 4, 3, 3},
      {3, 8, 0, 1},      {2, 8, 10, 31},    {2, 16, 10, 61},   {2, 4, 10, 1},
      {4, 8, 10, 21},    {4, 16, 10, 41},   {4, 3, 10, 1},     {6, 8, 10, 41},
      {6, 16, 10, 81},   {6, 1, 10, 1},     {5, 8, 10, 81},    {255, 1, 0, 1},
      {0, 3, 3, 3},      // 9 bits: two bytes
      {6, 16, 0xFFFFFFFFll, 34359738361ll},  // beyond 32 bits, no wrap
      {0, 255, 0xFFFFFFFFll, 136902082530ll},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.ColorType) << "/" << int(c.Depth) << " w=" << c.Width);
    // The width in the header stays 1 while the argument varies, since RowBytes takes the width
    // from its caller; an interlaced pass is narrower than the image.
    Set(1, 1, c.Depth, c.ColorType);
    EXPECT_EQ(RowBytes(c.Width), c.Expected);
  }
}

TEST_F(Geometry, PassColumnsAndRows) {
  struct Case {
    std::uint32_t Width, Height;
    std::array<std::int64_t, 7> Columns, Rows;
  };
  // Columns and rows are counted independently, so a pass can have columns but no rows: at 5x3 the
  // third pass starts at row 4 and gets 2 columns and 0 rows. At 8x8 the products of the two lists
  // add up to 64, each pixel once. For the odd width 4294967295 the pass on even columns gets
  // 2147483648 and the one on odd columns one fewer.
  const Case cases[] = {
      {1, 1, {1, 0, 1, 0, 1, 0, 1}, {1, 1, 0, 1, 0, 1, 0}},
      {8, 8, {1, 1, 2, 2, 4, 4, 8}, {1, 1, 1, 2, 2, 4, 4}},
      {5, 3, {1, 1, 2, 1, 3, 2, 5}, {1, 1, 0, 1, 1, 2, 1}},
      {0, 0, {0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0}},
      // Taken as unsigned 32-bit: no negative or wrapped counts.
      {0xFFFFFFFFu, 0x80000000u,
       {536870912, 536870912, 1073741824, 1073741824, 2147483648ll, 2147483647ll, 4294967295ll},
       {268435456, 268435456, 268435456, 536870912, 536870912, 1073741824, 1073741824}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Width << "x" << c.Height);
    Set(c.Width, c.Height, 8, 0);
    // Passes are numbered from 0 here, so the 0 to 6 in a failure message are Adam7's passes 1 to
    // 7.
    for (int p = 0; p < 7; ++p) {
      EXPECT_EQ(PassColumns(p), c.Columns[static_cast<std::size_t>(p)]) << "pass " << p;
      EXPECT_EQ(PassRows(p), c.Rows[static_cast<std::size_t>(p)]) << "pass " << p;
    }
  }
}

}  // namespace
