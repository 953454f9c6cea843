// The tRNS and bKGD handlers: the three forms by colour type, the rows of
// alpha values, the range tests against the bit depth and the palette, and
// the place and length warnings.
#include <gtest/gtest.h>

#include "checkers/CheckerReport.h"

namespace {

// Builds the 6 data bytes of the RGB form, one 16-bit value per channel in the order R, G, B. The
// values are 16 bits wide at every bit depth, so a case can hold a level such as 300 that depth 8
// does not allow.
Bytes Levels(std::uint16_t a, std::uint16_t b, std::uint16_t c) { return Be16(a) + Be16(b) + Be16(c); }

// An image of the given colour type and depth with a palette of
// paletteEntries (none for 0) and then the chunk under test.
Bytes FileWith(std::uint8_t colorType, std::uint8_t depth, std::uint32_t paletteEntries,
               std::string_view type, const Bytes& data) {
  // The colour type and depth go into IHDR as given, even pairs PNG does not define (type 5, depth
  // 31), because the cases need the handlers to meet them. There is no IDAT, so no case here gets
  // a place warning about image data.
  PngBuilder file;
  // Ihdr takes the depth before the colour type, the reverse of this function's own parameters.
  // Both are small integers, so a swap would still compile.
  file.Ihdr(1, 1, depth, colorType);
  // Three bytes per entry, so 20 entries make a PLTE of 60 bytes. With 0 the chunk is left out
  // altogether, which is what brings up "Must be after PLTE chunk." for colour type 3.
  if (paletteEntries > 0) file.Chunk("PLTE", Bytes(3 * paletteEntries, 9));
  return file.Chunk(type, data).Iend();
}

// Steps of 13 make neighbouring values differ and give numbers of one, two and three digits, so
// the expected rows also pin the padding to width 3. Up to 20 values fit a byte (19 * 13 = 247); a
// 21st would wrap from 260 to 4.
Bytes Sequence(std::size_t count) {
  Bytes values;
  for (std::size_t i = 0; i < count; ++i) values.push_back(static_cast<std::uint8_t>(i * 13));
  return values;
}

// One row of a table, shared by the tRNS and bKGD tests. The rows are filled by position, so the
// field order matters: ColorType and Depth have the same type and could be exchanged unnoticed.
struct FormCase {
  const char* Name;
  std::uint8_t ColorType, Depth;
  std::uint32_t PaletteEntries;
  Bytes Data;
  std::string Lines;  // between the header line and the CRC line
};

// For grey and RGB the limit is the largest sample of the depth: 255 at depth 8, 1 at depth 1. A
// level above it is still printed, with the warning right after it. Too little data gives only the
// length warning, too much is decoded from its start. In the palette form, 5 values against 2
// entries print 2 + 1 = 3 values, and no palette counts as size 0, so one value is printed.
TEST(HandleTRNS, Forms) {
  const FormCase cases[] = {
      {"grey at the maximum", 0, 8, 0, Be16(255), "   Transparent grey level: 255\n"},
      {"grey above", 0, 8, 0, Be16(256),
       "   Transparent grey level: 256\n" + Yes("tRNS grey level exceeds maximum value.")},
      {"grey at depth 1", 0, 1, 0, Be16(2),
       "   Transparent grey level: 2\n" + Yes("tRNS grey level exceeds maximum value.")},
      {"depth 16: nothing exceeds", 0, 16, 0, Be16(65535), "   Transparent grey level: 65535\n"},
      {"depth 31: the limit is negative", 0, 31, 0, Be16(0),
       "   Transparent grey level: 0\n" + Yes("tRNS grey level exceeds maximum value.")},
      {"RGB, warning after the level it concerns", 2, 8, 0, Levels(255, 300, 0),
       "   Transparent level (R): 255\n"
       "   Transparent level (G): 300\n" +
           Yes("tRNS level exceeds maximum value.") + "   Transparent level (B): 0\n"},
      {"RGB at depth 16", 2, 16, 0, Levels(65535, 0, 1),
       "   Transparent level (R): 65535\n   Transparent level (G): 0\n"
       "   Transparent level (B): 1\n"},
      {"RGB too short", 2, 8, 0, Bytes(4, 0),
       Yes("Illegal length of tRNS chunk, must be 6 bytes.")},
      {"RGB too long: the first 6 bytes", 2, 8, 0, Levels(1, 2, 3) + Bytes{0},
       Yes("Illegal length of tRNS chunk, must be 6 bytes.") +
           "   Transparent level (R): 1\n   Transparent level (G): 2\n"
           "   Transparent level (B): 3\n"},
      {"grey too short", 0, 8, 0, Bytes{1}, Yes("Illegal length of tRNS chunk, must be 2 bytes.")},
      {"grey+alpha: warned, then grey form", 4, 8, 0, Be16(7),
       Yes("tRNS chunk not allowed for full alpha images.") + "   Transparent grey level: 7\n"},
      {"RGB+alpha: warned, then RGB form", 6, 8, 0, Levels(1, 2, 3),
       Yes("tRNS chunk not allowed for full alpha images.") +
           "   Transparent level (R): 1\n   Transparent level (G): 2\n"
           "   Transparent level (B): 3\n"},
      {"unknown colour type: nothing of its own", 5, 8, 0, Bytes(6, 0), ""},
      {"palette of 20, 20 values: rows of 16 and 4", 3, 8, 20, Sequence(20),
       "     0, 13, 26, 39, 52, 65, 78, 91,104,117,130,143,156,169,182,195\n"
       "   208,221,234,247\n"},
      {"palette of 16, 16 values: one row", 3, 8, 16, Sequence(16),
       "     0, 13, 26, 39, 52, 65, 78, 91,104,117,130,143,156,169,182,195\n"},
      {"fewer values than entries", 3, 8, 4, Bytes{255, 128},
       "   255,128\n"},
      {"more values than entries: PaletteSize + 1 shown", 3, 8, 2, Bytes{255, 255, 128, 0, 0},
       Yes("tRNS chunk contains more entries than palette.") + "   255,255,128\n"},
      {"palette of 16, 17 values: the 17th opens a row", 3, 8, 16, Sequence(17),
       Yes("tRNS chunk contains more entries than palette.") +
           "     0, 13, 26, 39, 52, 65, 78, 91,104,117,130,143,156,169,182,195\n"
           "   208\n"},
      {"no palette: one value", 3, 8, 0, Bytes{5, 6},
       Yes("Must be after PLTE chunk.") + Yes("tRNS chunk contains more entries than palette.") +
           "     5\n"},
      {"empty palette form", 3, 8, 4, Bytes{}, ""},
  };
  for (const FormCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // The whole report of the chunk is compared, so an extra, missing or misplaced line fails the
    // case. The CRC must pass even where the handler leaves bytes undecoded, as with 5 values
    // against 2 entries, since those bytes still count in it.
    EXPECT_EQ(RunChunk(FileWith(c.ColorType, c.Depth, c.PaletteEntries, "tRNS", c.Data), "tRNS"),
              Header("tRNS", static_cast<std::int64_t>(c.Data.size())) + c.Lines + CrcOk);
  }
}

// Unlike tRNS, the alpha colour types 4 and 6 are accepted without a warning. A palette index is
// tested against the entry count, not a maximum value: with 4 entries index 3 passes and 4 warns,
// and with no palette even 0 warns. The index is printed before its warning.
TEST(HandleBKGD, Forms) {
  const FormCase cases[] = {
      {"RGB, warning between G and B", 2, 8, 0, Levels(255, 300, 0),
       "   Background color (R): 255\n"
       "   Background color (G): 300\n" +
           Yes("bKGD color exceeds maximum value.") + "   Background color (B): 0\n"},
      {"RGB+alpha needs no warning of its own", 6, 16, 0, Levels(65535, 65535, 65535),
       "   Background color (R): 65535\n   Background color (G): 65535\n"
       "   Background color (B): 65535\n"},
      {"RGB too short", 2, 8, 0, Bytes(5, 0), Yes("Illegal length of bKGD chunk, must be 6 bytes.")},
      {"grey", 0, 8, 0, Be16(255), "   Background grey level: 255\n"},
      {"grey above", 0, 4, 0, Be16(16),
       "   Background grey level: 16\n" + Yes("bKGD grey level exceeds maximum value.")},
      {"grey+alpha", 4, 16, 0, Be16(65535), "   Background grey level: 65535\n"},
      {"grey too long", 0, 8, 0, Be16(3) + Bytes{0},
       Yes("Illegal length of bKGD chunk, must be 2 bytes.") + "   Background grey level: 3\n"},
      {"index below the palette size", 3, 8, 4, Bytes{3}, "   Background color index: 3\n"},
      {"index equal to the palette size", 3, 8, 4, Bytes{4},
       "   Background color index: 4\n" + Yes("bKGD index exceeds number of palette entries.")},
      {"no palette: every index exceeds", 3, 8, 0, Bytes{0},
       Yes("Must be after PLTE chunk.") + "   Background color index: 0\n" +
           Yes("bKGD index exceeds number of palette entries.")},
      {"two index bytes: the first is shown", 3, 8, 4, Bytes{2, 9},
       Yes("Illegal length of bKGD chunk, must be 1 bytes.") + "   Background color index: 2\n"},
      {"empty index", 3, 8, 4, Bytes{}, Yes("Illegal length of bKGD chunk, must be 1 bytes.")},
      {"unknown colour type: nothing of its own", 7, 8, 0, Bytes(6, 0), ""},
  };
  for (const FormCase& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(RunChunk(FileWith(c.ColorType, c.Depth, c.PaletteEntries, "bKGD", c.Data), "bKGD"),
              Header("bKGD", static_cast<std::int64_t>(c.Data.size())) + c.Lines + CrcOk);
  }
}

// Repeated, after the image data, before the palette: the warnings in that
// order, then the decoding as usual.
TEST(TransparencyAndBackground, PlaceWarningsInOrder) {
  // The file has colour type 3 but no PLTE, and the chunk stands once before and once after the
  // image data. Only the second one breaks all three place rules, so that is the one compared.
  for (std::string_view type : {"tRNS", "bKGD"}) {
    SCOPED_TRACE(type);
    Bytes file = PngBuilder().Ihdr(1, 1, 8, 3).Chunk(type, {1}).Idats(ImageStream(2, 1))
                     .Chunk(type, {1}).Iend();
    // The two handlers order their lines differently: tRNS warns about the count before it prints
    // its values, bKGD prints the index and then warns. With no palette the size is 0, so one tRNS
    // value is already too many and index 1 is out of range.
    std::string decoded = type == "tRNS" ? Yes("tRNS chunk contains more entries than palette.") +
                                               "     1\n"
                                         : "   Background color index: 1\n" +
                                               Yes("bKGD index exceeds number of palette entries.");
    EXPECT_EQ(RunChunk(file, type, 2), Header(type, 1) +
                                           Yes("This chunk may not appear more than once.") +
                                           Yes("Must be before IDAT chunks.") +
                                           Yes("Must be after PLTE chunk.") + decoded + CrcOk);
  }
  // With full alpha the place warning comes before the colour type warning, and the levels are
  // still decoded. No PLTE warning is expected, although the file has none, because colour type 6
  // needs no palette.
  Bytes fullAlpha = PngBuilder().Ihdr(1, 1, 8, 6).Idats(ImageStream(5, 1))
                        .Chunk("tRNS", Levels(1, 2, 3)).Iend();
  EXPECT_EQ(RunChunk(fullAlpha, "tRNS"),
            Header("tRNS", 6) + Yes("Must be before IDAT chunks.") +
                Yes("tRNS chunk not allowed for full alpha images.") +
                "   Transparent level (R): 1\n   Transparent level (G): 2\n"
                "   Transparent level (B): 3\n" +
                CrcOk);
}

}  // namespace
