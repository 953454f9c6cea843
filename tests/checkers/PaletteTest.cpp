// The PLTE and hIST handlers: the size tests and their order, the order
// warnings against tRNS, bKGD, hIST and IDAT, and PaletteSize as the later
// chunks see it.
#include <gtest/gtest.h>

#include "checkers/CheckerReport.h"

namespace {

TEST(HandlePLTE, SizeTests) {
  struct Case {
    std::uint8_t ColorType, Depth;
    std::uint32_t Length;
    std::string Result;  // the one line or warning of the size tests
  };
  const Case cases[] = {
      {3, 8, 768, "   256 colors defined.\n"},
      {3, 8, 3, "   1 colors defined.\n"},
      {3, 8, 771, Yes("Palette larger than bits per index allows.")},
      {2, 8, 771, Yes("Palette contains more than 256 entries.")},
      {3, 2, 48, Yes("Palette larger than bits per index allows.")},  // 16 entries, limit 4
      {3, 2, 12, "   4 colors defined.\n"},
      {3, 16, 768, "   256 colors defined.\n"},  // 16 bits per index allow 65536
      {0, 2, 48, "   16 colors defined.\n"},   // even colour types skip the index test
      {5, 2, 48, Yes("Palette larger than bits per index allows.")},  // odd: bit 0 set
      {3, 8, 10, Yes("Palette size not divisible by 3.")},
      {3, 8, 0, Yes("Palette smaller than 3 bytes.")},
      {3, 8, 2, Yes("Palette smaller than 3 bytes.")},
      {3, 8, 196608, Yes("Palette larger than bits per index allows.")},
      {2, 8, 196608, Yes("Palette contains more than 256 entries.")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.ColorType) << "/" << int(c.Depth) << " " << c.Length);
    Bytes file = PngBuilder().Ihdr(1, 1, c.Depth, c.ColorType).Chunk("PLTE", Bytes(c.Length, 7)).Iend();
    EXPECT_EQ(RunChunk(file, "PLTE"), Header("PLTE", c.Length) + c.Result + CrcOk);
  }
}

// The order tests are made in a fixed order, whatever the file's order,
// before the size test.
TEST(HandlePLTE, OrderWarningsComeFirstInFixedOrder) {
  Bytes file = PngBuilder()
                   .Ihdr(1, 1, 8, 3)
                   .Chunk("hIST", {})
                   .Chunk("bKGD", {0})
                   .Chunk("tRNS", {1})
                   .Chunk("PLTE", Bytes(10, 1))
                   .Iend();
  EXPECT_EQ(RunChunk(file, "PLTE"), Header("PLTE", 10) + Yes("Must be before tRNS chunk.") +
                                        Yes("Must be before bKGD chunk.") +
                                        Yes("Must be before hIST chunk.") +
                                        Yes("Palette size not divisible by 3.") + CrcOk);
  Bytes twoOfThem = PngBuilder().Ihdr(1, 1, 8, 3).Chunk("tRNS", {1}).Chunk("hIST", {})
                        .Chunk("PLTE", Bytes(6, 1)).Iend();
  EXPECT_EQ(RunChunk(twoOfThem, "PLTE"), Header("PLTE", 6) + Yes("Must be before tRNS chunk.") +
                                             Yes("Must be before hIST chunk.") +
                                             "   2 colors defined.\n" + CrcOk);
}

// A repeated PLTE is reported, and its own length sets PaletteSize, which
// the hIST length test then shows.
TEST(HandlePLTE, SecondPaletteReplacesTheSize) {
  Bytes file = PngBuilder().Ihdr(1, 1, 8, 3).Chunk("PLTE", Bytes(6, 1)).Chunk("PLTE", Bytes(9, 2))
                   .Chunk("hIST", Bytes(4, 0)).Iend();
  std::string output = RunInProcess(file, ManyYes).Output;
  EXPECT_EQ(ChunkReport(output, "PLTE", 2),
            Header("PLTE", 9) + Yes("This chunk may not appear more than once.") +
                "   3 colors defined.\n" + CrcOk);
  EXPECT_EQ(ChunkReport(output, "hIST"),
            Header("hIST", 4) + Yes("Illegal length of hIST chunk, must be 6 bytes.") + CrcOk);
}

// A length of 2^31 or more is negative as a count: the smallest-size
// warning, then the walk passes over the declared bytes and meets the end.
TEST(HandlePLTE, NegativeLengthIsTooSmall) {
  Bytes file = PngBuilder().Ihdr(1, 1, 8, 3).ChunkRaw("PLTE", 0x80000000u, Bytes(3, 0)).Iend();
  RunResult run = RunInProcess(file, ManyYes);
  EXPECT_EQ(ChunkReport(run.Output, "PLTE"), Header("PLTE", -2147483648ll) +
                                                 Yes("Palette smaller than 3 bytes.") +
                                                 "*** Premature end of file.\n");
  EXPECT_EQ(run.ExitCode, 20);
}

TEST(HandleHIST, LengthAgainstPaletteAndPlace) {
  struct Case {
    const char* Name;
    Bytes File;
    std::string Expected;
  };
  const Case cases[] = {
      {"two bytes per entry", PngBuilder().Ihdr(1, 1, 8, 3).Chunk("PLTE", Bytes(768, 0))
                                  .Chunk("hIST", Bytes(512, 0)).Iend(),
       Header("hIST", 512) + CrcOk},
      {"too short", PngBuilder().Ihdr(1, 1, 8, 3).Chunk("PLTE", Bytes(768, 0))
                        .Chunk("hIST", Bytes(500, 0)).Iend(),
       Header("hIST", 500) + Yes("Illegal length of hIST chunk, must be 512 bytes.") + CrcOk},
      {"malformed palette still sets the size",
       PngBuilder().Ihdr(1, 1, 8, 3).Chunk("PLTE", Bytes(10, 0)).Chunk("hIST", Bytes(6, 0)).Iend(),
       Header("hIST", 6) + CrcOk},
      {"RGB without palette: length 0, no order test",
       PngBuilder().Ihdr(1, 1, 8, 2).Chunk("hIST", Bytes(4, 0)).Iend(),
       Header("hIST", 4) + Yes("Illegal length of hIST chunk, must be 0 bytes.") + CrcOk},
      {"before PLTE in a palette image",
       PngBuilder().Ihdr(1, 1, 8, 3).Chunk("hIST", Bytes(2, 0)).Chunk("PLTE", Bytes(3, 0)).Iend(),
       Header("hIST", 2) + Yes("Must be after PLTE chunk.") +
           Yes("Illegal length of hIST chunk, must be 0 bytes.") + CrcOk},
      {"repeated, after IDAT, before PLTE: all in order",
       PngBuilder().Ihdr(1, 1, 8, 3).Chunk("hIST").Idats(ImageStream(2, 1)).Chunk("hIST").Iend(),
       Header("hIST", 0) + Yes("This chunk may not appear more than once.") +
           Yes("Must be before IDAT chunks.") + Yes("Must be after PLTE chunk.") + CrcOk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    int occurrence = std::string(c.Name).starts_with("repeated") ? 2 : 1;
    EXPECT_EQ(RunChunk(c.File, "hIST", occurrence), c.Expected);
  }
}

}  // namespace
