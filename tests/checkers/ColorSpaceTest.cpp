// The sRGB, cICP, mDCV and cLLI handlers: the value lines with their
// fixed-point forms, each range test, short and long chunks, the place
// warnings in order, sRGB against iCCP and gAMA, and IEND's mDCV test.
#include <gtest/gtest.h>

#include "checkers/CheckerReport.h"

namespace {

// The chunk stands directly after IHDR, with no PLTE or IDAT before it, so no place warning can
// mix with the value tests. The lack of image data is reported at IEND, outside the part compared.
Bytes FileWith(std::string_view type, const Bytes& data) {
  return PngBuilder().Ihdr(1, 1, 8, 2).Chunk(type, data).Iend();
}

TEST(HandleSRGB, IntentLine) {
  struct Case {
    std::uint8_t Intent;
    std::string Lines;
  };
  const std::string line = "   Rendering intent: ";
  const std::string illegal = Yes("Illegal rendering intent.");
  // Intents 0 to 3 have names. From 4 on the warning comes before the value line, which is still
  // printed with "unknown"; 255 is the largest value the byte can hold.
  const Case cases[] = {
      {0, line + "0 (perceptual)\n"},
      {1, line + "1 (relative colorimetric)\n"},
      {2, line + "2 (saturation)\n"},
      {3, line + "3 (absolute colorimetric)\n"},
      {4, illegal + line + "4 (unknown)\n"},
      {255, illegal + line + "255 (unknown)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.Intent));
    EXPECT_EQ(RunChunk(FileWith("sRGB", Bytes{c.Intent}), "sRGB"),
              Header("sRGB", 1) + c.Lines + CrcOk);
  }
  // An empty chunk has no byte to read, so its warning stands alone. With two bytes the first is
  // still read as the intent, here 2, and the surplus is ignored.
  const std::string length = Yes("Illegal length of sRGB chunk, must be 1 bytes.");
  EXPECT_EQ(RunChunk(FileWith("sRGB", {}), "sRGB"), Header("sRGB", 0) + length + CrcOk);
  EXPECT_EQ(RunChunk(FileWith("sRGB", Bytes{2, 0}), "sRGB"),
            Header("sRGB", 2) + length + line + "2 (saturation)\n" + CrcOk);
}

// Whichever of the two comes second makes the test, after its value line;
// a gAMA chunk too short to hold a value is not compared.
TEST(HandleSRGB, GammaMustMatch) {
  const std::string mismatch = Yes("gAMA value does not match sRGB.");
  const std::string intent = "   Rendering intent: 0 (perceptual)\n";
  struct Case {
    const char* Name;
    Bytes File;
    std::string_view Type;  // the chunk whose report is compared
    std::string Expected;
  };
  // The chunks are written in the order of the arguments. The row's Type must then name the second
  // one, since that is where the comparison is reported.
  auto file = [](std::string_view first, const Bytes& firstData, std::string_view second,
                 const Bytes& secondData) {
    return PngBuilder().Ihdr(1, 1, 8, 2).Chunk(first, firstData).Chunk(second, secondData).Iend();
  };
  // Gamma 1/2.2 times 100000 is 45454.5, so both 45454 and 45455 are accepted, and 45453 and 45456
  // mark the limits. The stored integers are compared, not the printed text: 45453 also prints as
  // 0.45 but gives a mismatch. An empty sRGB chunk is still compared, while a gAMA chunk with a
  // surplus byte counts by its first four.
  const Case cases[] = {
      {"gAMA of sRGB, then sRGB", file("gAMA", Be32(45455), "sRGB", {0}), "sRGB",
       Header("sRGB", 1) + intent + CrcOk},
      {"truncated gAMA of sRGB, then sRGB", file("gAMA", Be32(45454), "sRGB", {0}), "sRGB",
       Header("sRGB", 1) + intent + CrcOk},
      {"gAMA one below the truncated value, then sRGB", file("gAMA", Be32(45453), "sRGB", {0}),
       "sRGB", Header("sRGB", 1) + intent + mismatch + CrcOk},
      {"gAMA one above the rounded value, then sRGB", file("gAMA", Be32(45456), "sRGB", {0}),
       "sRGB", Header("sRGB", 1) + intent + mismatch + CrcOk},
      {"sRGB, then gAMA of sRGB", file("sRGB", {0}, "gAMA", Be32(45455)), "gAMA",
       Header("gAMA", 4) + "   Image gamma is 0.45.\n" + CrcOk},
      {"sRGB, then truncated gAMA of sRGB", file("sRGB", {0}, "gAMA", Be32(45454)), "gAMA",
       Header("gAMA", 4) + "   Image gamma is 0.45.\n" + CrcOk},
      {"sRGB, then gAMA one below the truncated value", file("sRGB", {0}, "gAMA", Be32(45453)),
       "gAMA", Header("gAMA", 4) + "   Image gamma is 0.45.\n" + mismatch + CrcOk},
      {"sRGB, then other gAMA", file("sRGB", {0}, "gAMA", Be32(100000)), "gAMA",
       Header("gAMA", 4) + "   Image gamma is 1.00.\n" + mismatch + CrcOk},
      {"short gAMA, then sRGB", file("gAMA", Bytes{0, 0, 1}, "sRGB", {0}), "sRGB",
       Header("sRGB", 1) + intent + CrcOk},
      {"sRGB, then short gAMA", file("sRGB", {0}, "gAMA", Bytes{0, 0, 1}), "gAMA",
       Header("gAMA", 3) + Yes("Illegal length of gAMA chunk, must be 4 bytes.") + CrcOk},
      {"other gAMA, then empty sRGB", file("gAMA", Be32(1), "sRGB", {}), "sRGB",
       Header("sRGB", 0) + Yes("Illegal length of sRGB chunk, must be 1 bytes.") + mismatch +
           CrcOk},
      {"long gAMA of sRGB, then sRGB", file("gAMA", Be32(45455) + Bytes{7}, "sRGB", {0}), "sRGB",
       Header("sRGB", 1) + intent + CrcOk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(RunChunk(c.File, c.Type), c.Expected);
  }
  // The latest gAMA value counts: the second is compared, also after a
  // repetition that held none.
  Bytes twice = PngBuilder().Ihdr(1, 1, 8, 2).Chunk("gAMA", Be32(45455)).Chunk("gAMA", Be32(5))
                    .Chunk("gAMA", Bytes{1}).Chunk("sRGB", {0}).Iend();
  // The mismatch can come just from the second value, 5. If the first gAMA were kept, 45455 would
  // match, and if the one-byte repetition cleared the value, there would be nothing to compare.
  // Either change would make this warning disappear.
  EXPECT_EQ(RunChunk(twice, "sRGB"), Header("sRGB", 1) + intent + mismatch + CrcOk);
}

TEST(HandleSRGB, NotBesideIccp) {
  // The iCCP data is a one-letter name, its zero and the method byte, with no stream behind it.
  // Its presence alone is enough for the conflict warning. The empty sRGB chunk adds its length
  // fault, so this one file fixes the order: place, conflict, length.
  Bytes file = PngBuilder().Ihdr(1, 1, 8, 2).Chunk("iCCP", Bytes{'p', 0, 0})
                   .Chunk("PLTE", Bytes(3, 0)).Chunk("sRGB", {}).Iend();
  EXPECT_EQ(RunChunk(file, "sRGB"), Header("sRGB", 0) + Yes("Must be before PLTE chunk.") +
                                        Yes("iCCP and sRGB chunks should not both appear.") +
                                        Yes("Illegal length of sRGB chunk, must be 1 bytes.") +
                                        CrcOk);
}

TEST(HandleCICP, FieldLineAndTests) {
  struct Case {
    Bytes Data;
    std::string Lines;
  };
  const std::string length = Yes("Illegal length of cICP chunk, must be 4 bytes.");
  const std::string matrix = Yes("Matrix coefficients must be 0 for RGB images.");
  const std::string range = Yes("Illegal full-range flag.");
  // The matrix warning comes before the flag warning, and both before the value line. Primaries
  // and transfer function are printed without a range test, as the row with 255 shows. Three bytes
  // give no value line; five give the line from the first four.
  const Case cases[] = {
      {{9, 16, 0, 1}, "   Color primaries: 9, transfer function: 16, matrix coefficients: 0, "
                      "full range: 1.\n"},
      {{1, 13, 0, 0}, "   Color primaries: 1, transfer function: 13, matrix coefficients: 0, "
                      "full range: 0.\n"},
      {{1, 13, 1, 1}, matrix + "   Color primaries: 1, transfer function: 13, matrix "
                               "coefficients: 1, full range: 1.\n"},
      {{255, 255, 255, 2}, matrix + range + "   Color primaries: 255, transfer function: 255, "
                                            "matrix coefficients: 255, full range: 2.\n"},
      {{9, 16, 0}, length},
      {{9, 16, 0, 1, 7}, length + "   Color primaries: 9, transfer function: 16, matrix "
                                  "coefficients: 0, full range: 1.\n"},
  };
  for (const Case& c : cases) {
    // The expected lines name the row, since these cases carry no name of their own.
    SCOPED_TRACE(c.Lines);
    EXPECT_EQ(RunChunk(FileWith("cICP", c.Data), "cICP"),
              Header("cICP", static_cast<std::int64_t>(c.Data.size())) + c.Lines + CrcOk);
  }
}

// Joins the values as 16-bit words, high byte first. Eight words give the 16 bytes of
// chromaticities that open an mDCV chunk; two Be32 values complete its 24.
Bytes Words(std::initializer_list<std::uint16_t> values) {
  Bytes data;
  for (std::uint16_t v : values) data = data + Be16(v);
  return data;
}

TEST(HandleMDCV, DisplayLines) {
  struct Case {
    Bytes Data;
    std::string Lines;
  };
  // BT.2020 primaries, the D65 white point, 1000 and 0.0001 cd/m2.
  const Bytes bt2020 =
      Words({35400, 14600, 8500, 39850, 6550, 2300, 15635, 16450}) + Be32(10000000) + Be32(1);
  // Chromaticities are stored in steps of 0.00002 and luminances in steps of 0.0001. So 35400
  // becomes 0.7080, 15635 becomes 0.3127, and 10000000 becomes 1000.0000.
  const std::string bt2020Lines =
      "   Display primaries: red 0.7080, 0.2920, green 0.1700, 0.7970, blue 0.1310, 0.0460.\n"
      "   Display white point: 0.3127, 0.3290.\n"
      "   Display luminance: max 1000.0000, min 0.0001 cd/m2.\n";
  const std::string length = Yes("Illegal length of mDCV chunk, must be 24 bytes.");
  // The second row tests rounding and the largest values. A stored 2 is 0.00004 and prints as
  // 0.0000, while 3 is 0.00006 and prints as 0.0001; 65534 is 1.31068 and rounds up to 1.3107. The
  // luminance 0xFFFFFFFF must be read as unsigned to give 429496.7295. With 23 bytes no value is
  // printed; with 26 the first 24 are used.
  const Case cases[] = {
      {bt2020, bt2020Lines},
      {Words({0, 1, 2, 3, 65535, 65534, 25000, 3}) + Be32(0xFFFFFFFFu) + Be32(0),
       "   Display primaries: red 0.0000, 0.0000, green 0.0000, 0.0001, blue 1.3107, 1.3107.\n"
       "   Display white point: 0.5000, 0.0001.\n"
       "   Display luminance: max 429496.7295, min 0.0000 cd/m2.\n"},
      {Bytes(bt2020.begin(), bt2020.end() - 1), length},
      {bt2020 + Bytes{0, 0}, length + bt2020Lines},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Lines);
    EXPECT_EQ(RunChunk(FileWith("mDCV", c.Data), "mDCV"),
              Header("mDCV", static_cast<std::int64_t>(c.Data.size())) + c.Lines + CrcOk);
  }
}

TEST(HandleCLLI, LightLevelLines) {
  struct Case {
    Bytes Data;
    std::string Lines;
  };
  const std::string length = Yes("Illegal length of cLLI chunk, must be 8 bytes.");
  // The values count in steps of 0.0001, so 12345 prints as 1.2345. Seven bytes would hold the
  // first value completely, yet neither line is printed. Twelve bytes give the warning and then
  // the lines from the first eight.
  const Case cases[] = {
      {Be32(10000000) + Be32(4000000),
       "   Max content light level: 1000.0000 cd/m2.\n"
       "   Max frame-average light level: 400.0000 cd/m2.\n"},
      {Be32(0xFFFFFFFFu) + Be32(12345),
       "   Max content light level: 429496.7295 cd/m2.\n"
       "   Max frame-average light level: 1.2345 cd/m2.\n"},
      {Be32(1) + Bytes{0, 0, 0}, length},
      {Be32(0) + Be32(5) + Be32(6),
       length + "   Max content light level: 0.0000 cd/m2.\n"
                "   Max frame-average light level: 0.0005 cd/m2.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Lines);
    EXPECT_EQ(RunChunk(FileWith("cLLI", c.Data), "cLLI"),
              Header("cLLI", static_cast<std::int64_t>(c.Data.size())) + c.Lines + CrcOk);
  }
}

// Repeated, after IDAT, after PLTE: the three warnings in that order, then
// the values as usual.
TEST(ColorSpaceChunks, PlaceWarningsInOrder) {
  struct Case {
    std::string_view Type;
    Bytes Data;
    std::string Lines;
  };
  // The data of each row is valid in itself, so the place warnings are the sole ones expected.
  // All-zero mDCV data is accepted too and prints zeros.
  const Case cases[] = {
      {"sRGB", {1}, "   Rendering intent: 1 (relative colorimetric)\n"},
      {"cICP", {1, 13, 0, 1}, "   Color primaries: 1, transfer function: 13, matrix "
                              "coefficients: 0, full range: 1.\n"},
      {"mDCV", Bytes(24, 0),
       "   Display primaries: red 0.0000, 0.0000, green 0.0000, 0.0000, blue 0.0000, 0.0000.\n"
       "   Display white point: 0.0000, 0.0000.\n"
       "   Display luminance: max 0.0000, min 0.0000 cd/m2.\n"},
      {"cLLI", Be32(1) + Be32(2),
       "   Max content light level: 0.0001 cd/m2.\n"
       "   Max frame-average light level: 0.0002 cd/m2.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Type);
    const std::string header = Header(c.Type, static_cast<std::int64_t>(c.Data.size()));
    // The chunk comes after both PLTE and IDAT but just once, so two warnings are due. The stream
    // row has 4 bytes: a filter byte and one RGB pixel.
    Bytes after = PngBuilder().Ihdr(1, 1, 8, 2).Chunk("PLTE", Bytes(3, 0)).Idats(ImageStream(4, 1))
                      .Chunk(c.Type, c.Data).Iend();
    EXPECT_EQ(RunChunk(after, c.Type), header + Yes("Must be before IDAT chunks.") +
                                           Yes("Must be before PLTE chunk.") + c.Lines + CrcOk);
    Bytes twice = PngBuilder().Ihdr(1, 1, 8, 2).Chunk(c.Type, c.Data).Chunk("PLTE", Bytes(3, 0))
                      .Chunk(c.Type, c.Data).Iend();
    // The first occurrence must stay free of warnings; what follows in the file has no effect on
    // its report.
    EXPECT_EQ(RunChunk(twice, c.Type), header + c.Lines + CrcOk);
    // The second occurrence is a repetition and stands after PLTE, with no IDAT in the file. The
    // values are printed again as if it were the first.
    EXPECT_EQ(RunChunk(twice, c.Type, 2), header +
                                              Yes("This chunk may not appear more than once.") +
                                              Yes("Must be before PLTE chunk.") + c.Lines + CrcOk);
  }
}

// The IEND test of mDCV, after the no-IDAT test and before the length test;
// cICP anywhere in the file satisfies it.
TEST(CheckColorSpaceAtEnd, MdcvWantsCicp) {
  const Bytes mdcv = Bytes(24, 0);
  const Bytes cicp = {1, 13, 0, 1};
  const std::string without = Yes("mDCV chunk without cICP chunk.");
  // Returns a new builder at each call, so no row inherits chunks from another. The image is one
  // grey pixel, which is why the stream row below has 2 bytes, the filter byte and the sample.
  auto image = [] { return PngBuilder().Ihdr(1, 1, 8, 0); };
  const Bytes pixel = ImageStream(2, 1);
  struct Case {
    const char* Name;
    Bytes File;
    std::string Expected;
  };
  // The row with cICP after mDCV is the reason the test waits for IEND: at mDCV itself the answer
  // is not yet known. The rule works one way, so cICP alone gives no warning. The last row writes
  // IEND through Chunk to give it a byte of data, and its three warnings fix the order of the
  // tests.
  const Case cases[] = {
      {"mDCV alone", image().Chunk("mDCV", mdcv).Idats(pixel).Iend(),
       Header("IEND", 0) + without + CrcOk},
      {"cICP first", image().Chunk("cICP", cicp).Chunk("mDCV", mdcv).Idats(pixel).Iend(),
       Header("IEND", 0) + CrcOk},
      {"cICP after", image().Chunk("mDCV", mdcv).Chunk("cICP", cicp).Idats(pixel).Iend(),
       Header("IEND", 0) + CrcOk},
      {"cICP alone", image().Chunk("cICP", cicp).Idats(pixel).Iend(), Header("IEND", 0) + CrcOk},
      {"no IDAT, long IEND", image().Chunk("mDCV", mdcv).Chunk("IEND", Bytes{0}),
       Header("IEND", 1) + Yes("File contains no IDAT chunk.") + without +
           Yes("Illegal length of IEND chunk, must be 0 bytes.") + CrcOk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(RunChunk(c.File, "IEND"), c.Expected);
  }
}

}  // namespace
