// The pHYs and oFFs handlers: plain and metric values with their fixed-point
// fields, the aspect ratio, unknown units, short and long chunks, and the
// place rule (before IDAT only).
#include <gtest/gtest.h>

#include "checkers/CheckerReport.h"

namespace {

// Puts one chunk of the given type between IHDR and IEND of a 1 x 1 RGB image, so the pHYs and
// oFFs tests can share it.
Bytes FileWith(std::string_view type, const Bytes& data) {
  return PngBuilder().Ihdr(1, 1, 8, 2).Chunk(type, data).Iend();
}

// One row of either value table. X and Y are signed because both handlers are tested with negative
// numbers. Lines holds all the text expected between the chunk header and the CRC line, warnings
// included.
struct ValueCase {
  std::int32_t X, Y;
  std::uint8_t Unit;
  std::string Lines;
};

// Unit 1 counts pixels per metre: 2835 / 100 gives 28.35 dpcm, and 2835 * 0.0254 gives 72.01 dpi.
// Both numbers are padded to seven characters, and larger ones simply widen the line. The ratio is
// X / Y, so 3937 / 11811 shows 0.333, and a zero Y shows "undefined" instead of dividing. An
// unknown unit is warned about, then shown like unit 0.
TEST(HandlePHYS, ValueLinesAndRatio) {
  const ValueCase cases[] = {
      {2835, 2835, 1,
       "   X:  28.35 dpcm =  72.01 dpi\n"
       "   Y:  28.35 dpcm =  72.01 dpi\n"
       "   => X/Y ascpect ratio = 1.000\n"},
      {3937, 11811, 1,
       "   X:  39.37 dpcm = 100.00 dpi\n"
       "   Y: 118.11 dpcm = 300.00 dpi\n"
       "   => X/Y ascpect ratio = 0.333\n"},
      {1, 2, 0, "   X: 1\n   Y: 2\n   => X/Y ascpect ratio = 0.500\n"},
      {-3, 1, 0, "   X: -3\n   Y: 1\n   => X/Y ascpect ratio = -3.000\n"},
      {2147483647, 1, 1,
       "   X:21474836.47 dpcm =54546084.63 dpi\n"
       "   Y:   0.01 dpcm =   0.03 dpi\n"
       "   => X/Y ascpect ratio = 2147483647.000\n"},
      {5, 0, 0, "   X: 5\n   Y: 0\n   => X/Y ascpect ratio = undefined\n"},
      {0, 0, 1,
       "   X:   0.00 dpcm =   0.00 dpi\n"
       "   Y:   0.00 dpcm =   0.00 dpi\n"
       "   => X/Y ascpect ratio = undefined\n"},
      {1, 2, 5, Yes("Unknown unit specifier 5.") +
                    "   X: 1\n   Y: 2\n   => X/Y ascpect ratio = 0.500\n"},
      // The ends of the signed range: the ratio is a floating-point quotient
      // (no integer overflow), and 0 / -5 is a negative zero, shown unsigned.
      {-2147483647 - 1, -1, 1,
       "   X:-21474836.48 dpcm =-54546084.66 dpi\n"
       "   Y:  -0.01 dpcm =  -0.03 dpi\n"
       "   => X/Y ascpect ratio = 2147483648.000\n"},
      {0, -5, 0, "   X: 0\n   Y: -5\n   => X/Y ascpect ratio = 0.000\n"},
  };
  for (const ValueCase& c : cases) {
    // The unit is cast to int because a uint8_t would be streamed as a character.
    SCOPED_TRACE(testing::Message() << c.X << "/" << c.Y << "/" << int(c.Unit));
    // Placement packs X, Y and the unit into the nine bytes both chunk types use, hence the fixed
    // 9 in the header.
    EXPECT_EQ(RunChunk(FileWith("pHYs", Placement(c.X, c.Y, c.Unit)), "pHYs"),
              Header("pHYs", 9) + c.Lines + CrcOk);
  }
}

// Unit 1 counts micrometres: 12700 / 10000 gives 1.270 cm, and 12700 / 25400 gives 0.500 inch.
// Unlike pHYs, an unknown unit does not print like unit 0: the numbers lose the word "pixels". The
// smallest value is written -2147483647 - 1 because 2147483648 does not fit an int.
TEST(HandleOFFS, ValueLines) {
  const ValueCase cases[] = {
      {100, -20, 0, "   X offset: 100 pixels\n   Y offset: -20 pixels\n"},
      {12700, 254000, 1,
       "   X offset:  1.270 cm = 0.500\"\n"
       "   Y offset: 25.400 cm =10.000\"\n"},
      {-12700, 0, 1,
       "   X offset: -1.270 cm =-0.500\"\n"
       "   Y offset:  0.000 cm = 0.000\"\n"},
      {7, 8, 2, Yes("Unknown unit specifier 2.") + "   X offset: 7\n   Y offset: 8\n"},
      {7, 8, 255, Yes("Unknown unit specifier 255.") + "   X offset: 7\n   Y offset: 8\n"},
      {-2147483647 - 1, 2147483647, 1,
       "   X offset: -214748.365 cm =-84546.600\"\n"
       "   Y offset: 214748.365 cm =84546.600\"\n"},
      {-2147483647 - 1, 2147483647, 0,
       "   X offset: -2147483648 pixels\n   Y offset: 2147483647 pixels\n"},
  };
  for (const ValueCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.X << "/" << c.Y << "/" << int(c.Unit));
    EXPECT_EQ(RunChunk(FileWith("oFFs", Placement(c.X, c.Y, c.Unit)), "oFFs"),
              Header("oFFs", 9) + c.Lines + CrcOk);
  }
}

// Short: the length warning and nothing else. Long: decoded from the first
// 9 bytes. Repeated or after IDAT: warned, then decoded; PLTE does not
// matter.
TEST(PhysicalSizeAndOffset, LengthAndPlace) {
  // Both handlers share the length and place rules, so one body tests them and only the value
  // lines differ.
  for (std::string_view type : {"pHYs", "oFFs"}) {
    SCOPED_TRACE(type);
    std::string lengthWarning = Yes("Illegal length of " + std::string(type) +
                                    " chunk, must be 9 bytes.");
    // These lines belong to the data below: X 1, Y 2, unit 0.
    std::string values = type == "pHYs"
                             ? "   X: 1\n   Y: 2\n   => X/Y ascpect ratio = 0.500\n"
                             : "   X offset: 1 pixels\n   Y offset: 2 pixels\n";
    Bytes data = Placement(1, 2, 0);
    // Dropping the last byte removes the unit and leaves eight bytes.
    Bytes shortData(data.begin(), data.end() - 1);
    EXPECT_EQ(RunChunk(FileWith(type, shortData), type), Header(type, 8) + lengthWarning + CrcOk);
    // The 0xEE byte must change only the reported length, not the values.
    EXPECT_EQ(RunChunk(FileWith(type, data + Bytes{0xEE}), type),
              Header(type, 10) + lengthWarning + values + CrcOk);

    // The second copy breaks two rules at once, being both a repeat and after IDAT. The first
    // stands before PLTE and must stay free of warnings.
    Bytes late = PngBuilder().Ihdr(1, 1, 8, 2).Chunk(type, data).Chunk("PLTE", Bytes(3, 0))
                     .Idats(ImageStream(4, 1)).Chunk(type, data).Iend();
    std::string output = RunInProcess(late, ManyYes).Output;
    EXPECT_EQ(ChunkReport(output, type, 1), Header(type, 9) + values + CrcOk);
    // The order is fixed: repetition, then place, then the decoded values.
    EXPECT_EQ(ChunkReport(output, type, 2), Header(type, 9) +
                                                Yes("This chunk may not appear more than once.") +
                                                Yes("Must be before IDAT chunks.") + values + CrcOk);
  }
}

}  // namespace
