// The gAMA, cHRM and sBIT handlers: decimal fractions with 4:2, the eight
// chromaticity labels, the channels of sBIT by colour type, short and long
// chunks, and the place warnings against PLTE and IDAT.
#include <gtest/gtest.h>

#include "checkers/CheckerReport.h"

namespace {

// Chunks with chosen bytes are wrapped in one-pixel files, and the checker's report on them is
// compared with exact text. Values packs 32-bit numbers into big-endian data, and RgbFileWith adds
// the surrounding chunks. The value tests come first and the place rules last, where the cHRM data
// and lines defined midway are used again.
Bytes Values(std::initializer_list<std::uint32_t> values) {
  Bytes data;
  for (std::uint32_t v : values) data = data + Be32(v);
  return data;
}

// The colour type can be overridden because it decides which channels sBIT describes; the gAMA and
// cHRM tests keep the default RGB.
Bytes RgbFileWith(std::string_view type, const Bytes& data, std::uint8_t colorType = 2) {
  return PngBuilder().Ihdr(1, 1, 8, colorType).Chunk(type, data).Iend();
}

TEST(HandleGAMA, GammaLine) {
  struct Case {
    std::uint32_t Value;
    const char* Shown;
  };
  // The value is a signed count of 0.00001 shown with two decimals. 0x80000000 is -2147483648,
  // that is -21474.83648, and rounds to -21474.84.
  const Case cases[] = {
      {45455, "0.45"}, {1000000, "10.00"}, {100000, "1.00"}, {0, "0.00"},
      {12500, "0.13"},  // exactly 0.125: half up
      {0xFFFFFFFFu, "-0.00"},  // -1: negative, rounds to zero, keeps its sign
      {0x80000000u, "-21474.84"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Shown);
    EXPECT_EQ(RunChunk(RgbFileWith("gAMA", Be32(c.Value)), "gAMA"),
              Header("gAMA", 4) + "   Image gamma is " + c.Shown + ".\n" + CrcOk);
  }
}

TEST(HandleGAMA, ShortAndLongChunks) {
  EXPECT_EQ(RunChunk(RgbFileWith("gAMA", Bytes{0, 1, 2}), "gAMA"),
            Header("gAMA", 3) + Yes("Illegal length of gAMA chunk, must be 4 bytes.") + CrcOk);
  // The fifth byte brings the warning but does not disturb the value, which is taken from the
  // first four.
  EXPECT_EQ(RunChunk(RgbFileWith("gAMA", Be32(45455) + Bytes{9}), "gAMA"),
            Header("gAMA", 5) + Yes("Illegal length of gAMA chunk, must be 4 bytes.") +
                "   Image gamma is 0.45.\n" + CrcOk);
}

const std::string ChrmLines =
    "   White Point X: 0.31.\n"
    "   White Point Y: 0.33.\n"
    "     Red X: 0.64.\n"
    "     Red Y: 0.33.\n"
    "   Green X: 0.30.\n"
    "   Green Y: 0.60.\n"
    "    Blue X: 0.15.\n"
    "    Blue Y: 0.06.\n";
// Eight values of 4 bytes make the legal 32, in the order of the lines above: 31270 / 100000 =
// 0.3127, shown as 0.31.
const Bytes ChrmData = Values({31270, 32900, 64000, 33000, 30000, 60000, 15000, 6000});

TEST(HandleCHRM, EightLabelledValues) {
  EXPECT_EQ(RunChunk(RgbFileWith("cHRM", ChrmData), "cHRM"), Header("cHRM", 32) + ChrmLines + CrcOk);
}

// A short chunk shows each whole 4-byte value it holds; a long one the
// eight values, the rest going through the CRC.
TEST(HandleCHRM, ShortAndLongChunks) {
  const std::string warning = Yes("Illegal length of cHRM chunk, must be 32 bytes.");
  // Cutting before the fifth label leaves the white point and red lines, the text for the first 16
  // bytes.
  const std::string firstFour = ChrmLines.substr(0, ChrmLines.find("   Green X"));
  struct Case {
    std::size_t Length;
    std::string Lines;
  };
  // 18 bytes show the same four lines as 16, since the two left over do not make a value; 3 bytes
  // make none.
  const Case cases[] = {
      {16, firstFour}, {18, firstFour}, {3, ""}, {0, ""}, {36, ChrmLines},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Length);
    // Padding to 36 bytes first means that resize only ever cuts, and the longest case keeps its
    // four extra bytes.
    Bytes data = ChrmData + Bytes(4, 0);
    data.resize(c.Length);
    EXPECT_EQ(RunChunk(RgbFileWith("cHRM", data), "cHRM"),
              Header("cHRM", static_cast<std::int64_t>(c.Length)) + warning + c.Lines + CrcOk);
  }
}

TEST(HandleSBIT, ChannelsByColorType) {
  struct Case {
    std::uint8_t ColorType;
    Bytes Data;
    std::string Lines;
  };
  // Palette images have R, G and B like RGB ones, and the label G serves for grey as well as
  // green. The number is padded to three places, so 100 follows the colon directly. Values above
  // the bit depth, such as 100 or 255 at depth 8, bring no warning. A short chunk shows the
  // channels it has bytes for, a long one stops at the last channel.
  const Case cases[] = {
      {0, {1}, "   Significant bits (G):  1\n"},
      {2, {5, 6, 100}, "   Significant bits (R):  5\n   Significant bits (G):  6\n"
                       "   Significant bits (B):100\n"},
      {3, {8, 8, 8}, "   Significant bits (R):  8\n   Significant bits (G):  8\n"
                     "   Significant bits (B):  8\n"},
      {4, {7, 3}, "   Significant bits (G):  7\n   Significant bits (A):  3\n"},
      {6, {1, 2, 3, 255}, "   Significant bits (R):  1\n   Significant bits (G):  2\n"
                          "   Significant bits (B):  3\n   Significant bits (A):255\n"},
      {2, {5, 6, 7, 8}, Yes("Illegal length of sBIT chunk, must be 3 bytes.") +
                            "   Significant bits (R):  5\n   Significant bits (G):  6\n"
                            "   Significant bits (B):  7\n"},
      {2, {5}, Yes("Illegal length of sBIT chunk, must be 3 bytes.") +
                   "   Significant bits (R):  5\n"},
      {6, {}, Yes("Illegal length of sBIT chunk, must be 4 bytes.")},
      {5, {1, 2, 3}, ""},  // no channels, no length test
  };
  for (const Case& c : cases) {
    // The cast makes the colour type print as a number; a uint8_t would be streamed as a
    // character.
    SCOPED_TRACE(testing::Message() << int(c.ColorType) << " " << c.Data.size());
    EXPECT_EQ(RunChunk(RgbFileWith("sBIT", c.Data, c.ColorType), "sBIT"),
              Header("sBIT", static_cast<std::int64_t>(c.Data.size())) + c.Lines + CrcOk);
  }
}

// Repeated, after IDAT, after PLTE: the three warnings in that order, for
// every colour type, then the values as usual.
TEST(GammaChromaSignificantBits, PlaceWarningsInOrder) {
  struct Case {
    std::string_view Type;
    Bytes Data;
    std::string Lines;
  };
  // Three bytes are the legal sBIT length for the RGB files built below, so no length warning
  // mixes with the place warnings.
  const Case cases[] = {
      {"gAMA", Be32(45455), "   Image gamma is 0.45.\n"},
      {"cHRM", ChrmData, ChrmLines},
      {"sBIT", {8, 8, 8}, "   Significant bits (R):  8\n   Significant bits (G):  8\n"
                          "   Significant bits (B):  8\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Type);
    Bytes once = PngBuilder().Ihdr(1, 1, 8, 2).Chunk("PLTE", Bytes(3, 0)).Idats(ImageStream(4, 1))
                     .Chunk(c.Type, c.Data).Iend();
    EXPECT_EQ(RunChunk(once, c.Type), Header(c.Type, static_cast<std::int64_t>(c.Data.size())) +
                                          Yes("Must be before IDAT chunks.") +
                                          Yes("Must be before PLTE chunk.") + c.Lines + CrcOk);
    Bytes twice = PngBuilder().Ihdr(1, 1, 8, 2).Chunk(c.Type, c.Data).Chunk("PLTE", Bytes(3, 0))
                      .Chunk(c.Type, c.Data).Iend();
    // The 2 selects the later chunk, which follows PLTE but no IDAT.
    EXPECT_EQ(RunChunk(twice, c.Type, 2),
              Header(c.Type, static_cast<std::int64_t>(c.Data.size())) +
                  Yes("This chunk may not appear more than once.") +
                  Yes("Must be before PLTE chunk.") + c.Lines + CrcOk);
  }
}

}  // namespace
