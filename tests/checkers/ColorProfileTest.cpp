// The iCCP handler: the place tests, the profile name in its Latin-1 form,
// the method byte, the stream's tests (after any of which the profile is
// not looked at), and the header tests of the decompressed profile, each
// stopping the rest; a whole profile of the usual form gives no warning.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "checkers/CheckerReport.h"

namespace {

// An ICC profile of the usual shape: the 128-byte header (size, version
// 2.1, display class, the data colour space, PCS XYZ, "acsp", the D50
// illuminant), the tag table with one tag, and the tag's data: the media
// white point as XYZType.
Bytes Profile(std::string_view colourSpace = "RGB ") {
  // Fields not written below stay zero. One of them is the rendering intent in bytes 64 to 67, so
  // the default profile has intent 0, which passes the intent test.
  Bytes header(128, 0);
  // The copy does no bounds check. The furthest write below is 12 bytes at offset 68, ending at 80
  // of 128. The colour space passed in should be four characters, since its field ends where the
  // connection space begins at 20.
  auto put = [&header](std::size_t at, const Bytes& bytes) {
    std::copy(bytes.begin(), bytes.end(), header.begin() + static_cast<std::ptrdiff_t>(at));
  };
  put(8, Be32(0x02100000));
  put(12, AsBytes("mntr"));
  put(16, AsBytes(colourSpace));
  put(20, AsBytes("XYZ "));
  // Six 16-bit values fill bytes 24 to 35, so they end exactly where the signature at 36 starts.
  put(24, Be16(2025) + Be16(1) + Be16(2) + Be16(3) + Be16(4) + Be16(5));
  put(36, AsBytes("acsp"));
  put(68, Be32(0x0000F6D6) + Be32(0x00010000) + Be32(0x0000D32D));
  // One tag: count, name, offset and size, four bytes each. The table takes 16 bytes, so the tag's
  // data begins at 128 + 16 = 144, and its 20 bytes are the length of white below. Changing either
  // part means changing these two numbers.
  Bytes tags = Be32(1) + AsBytes("wtpt") + Be32(144) + Be32(20);
  Bytes white = AsBytes("XYZ ") + Be32(0) + Be32(0x0000F351) + Be32(0x00010000) + Be32(0x000116CC);
  Bytes profile = header + tags + white;
  // The size field comes last because it needs the finished length: 128 + 16 + 20 = 164, which is
  // the number several tests below write out in their expected lines.
  std::copy_n(Be32(static_cast<std::uint32_t>(profile.size())).begin(), 4, profile.begin());
  return profile;
}

// Builds the chunk data: the name, its terminating zero, method byte 0 and the compressed profile.
// The stream is compressed from whatever bytes are given, so a damaged profile still arrives in a
// sound stream and reaches the profile tests.
Bytes Iccp(std::string_view name, const Bytes& profile) {
  return AsBytes(name) + Bytes{0, 0} + ZlibCompress(profile);
}

// The file has no image data, and for color type 3 no palette. What other chunks report about that
// lies outside the part cut out for iCCP and does not affect the comparison.
std::string IccpReport(const Bytes& data, std::uint8_t colorType = 2) {
  return RunChunk(PngBuilder().Ihdr(1, 1, 8, colorType).Chunk("iCCP", data).Iend(), "iCCP");
}

// Wraps the expected lines in the header line, whose length is taken from the data itself, and the
// CRC line. Since whole reports are compared, an additional warning fails a test just as a lacking
// one does.
std::string Expect(const Bytes& data, const std::string& lines) {
  return Header("iCCP", static_cast<std::int64_t>(data.size())) + lines + CrcOk;
}

// The last four bytes of a stream, as the Adler-32 line shows them.
std::string Trailer(const Bytes& stream) {
  // Eight hex digits and the terminating zero. The stream must hold at least four bytes, or the
  // indexes below would wrap around.
  char hex[9];
  std::snprintf(hex, sizeof hex, "%02x%02x%02x%02x", stream[stream.size() - 4],
                stream[stream.size() - 3], stream[stream.size() - 2], stream[stream.size() - 1]);
  return hex;
}

const std::string NameLine = "   Profile name: ICC\n";

TEST(HandleICCP, ProfileHeaderTests) {
  const Bytes rgb = Profile();
  const std::string sizeLine = "   ICC profile: " + std::to_string(rgb.size()) + " bytes.\n";
  const std::string mismatch = Yes("ICC profile colour space does not match the color type.");
  Bytes wrongSize = rgb;
  // The field now says 164 + 16 = 180 while the profile keeps its 164 bytes, so the size line
  // shows 164 and the warning 180.
  std::copy_n(Be32(static_cast<std::uint32_t>(rgb.size() + 16)).begin(), 4, wrongSize.begin());
  Bytes noSignature = rgb;
  // Changing one letter gives "Acsp", so this also shows that the signature is compared with
  // regard to case.
  noSignature[36] = 'A';
  Bytes neitherSizeNorSignature = wrongSize;
  neitherSizeNorSignature[36] = 'A';
  Bytes header131 = rgb;
  // 131 bytes hold the 128-byte header but not the whole tag count after it. The size field still
  // says 164, so the single warning expected below also shows that the shortness test precedes the
  // size test.
  header131.resize(131);
  struct Case {
    std::string Name;
    Bytes Profile;
    std::uint8_t ColorType;
    std::string Lines;
  };
  // Color types 0 and 4 want a grey profile, while 2, 3 and 6 want RGB, the palette type included
  // because its entries are RGB. The row with two damaged fields uses color type 0 as well, so its
  // RGB profile has a third fault, and still just the size warning is expected.
  const Case cases[] = {
      {"RGB", rgb, 2, sizeLine},
      {"RGB, palette image", rgb, 3, sizeLine},
      {"RGB, alpha image", rgb, 6, sizeLine},
      {"grey", Profile("GRAY"), 0, sizeLine},
      {"grey with alpha", Profile("GRAY"), 4, sizeLine},
      {"grey profile, RGB image", Profile("GRAY"), 2, sizeLine + mismatch},
      {"RGB profile, grey image", rgb, 4, sizeLine + mismatch},
      {"CMYK profile", Profile("CMYK"), 6, sizeLine + mismatch},
      {"unknown colour type: no test", rgb, 5, sizeLine},
      {"131 bytes", header131, 2,
       "   ICC profile: 131 bytes.\n" + Yes("ICC profile is shorter than its header.")},
      {"empty", Bytes{}, 2, "   ICC profile: 0 bytes.\n" + Yes("ICC profile is shorter than its header.")},
      {"size field", wrongSize, 2,
       sizeLine + Yes("ICC profile size field says " + std::to_string(rgb.size() + 16) + " bytes.")},
      {"the first failure only", neitherSizeNorSignature, 0,
       sizeLine + Yes("ICC profile size field says " + std::to_string(rgb.size() + 16) + " bytes.")},
      {"signature", noSignature, 2, sizeLine + Yes("ICC profile signature is not acsp.")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Bytes data = Iccp("ICC", c.Profile);
    EXPECT_EQ(IccpReport(data, c.ColorType), Expect(data, NameLine + c.Lines));
  }
}

// A copy of profile with the 4 bytes at offset replaced.
Bytes WithField(Bytes profile, std::size_t at, const Bytes& value) {
  std::copy(value.begin(), value.end(), profile.begin() + static_cast<std::ptrdiff_t>(at));
  return profile;
}

// After the colour space: the class (bytes 12-15), the connection space
// (20-23, not for a device link) and the rendering intent (64-67), in this
// order, each stopping the rest.
TEST(HandleICCP, ClassConnectionSpaceAndIntent) {
  const Bytes rgb = Profile();
  const std::string sizeLine = "   ICC profile: " + std::to_string(rgb.size()) + " bytes.\n";
  const std::string unknownClass = Yes("ICC profile class is unknown.");
  const std::string badConnection = Yes("ICC profile connection space is not XYZ or Lab.");
  const std::string badIntent = Yes("ICC profile rendering intent is invalid.");
  auto cls = [](const Bytes& p, std::string_view name) { return WithField(p, 12, AsBytes(name)); };
  auto pcs = [](const Bytes& p, std::string_view name) { return WithField(p, 20, AsBytes(name)); };
  // The value is stored high byte first. The row with 0x01000000 therefore holds the bytes 1, 0,
  // 0, 0, which would be intent 1 if read low byte first, and must be refused.
  auto intent = [](const Bytes& p, std::uint32_t value) { return WithField(p, 64, Be32(value)); };
  struct Case {
    std::string Name;
    Bytes Profile;
    std::uint8_t ColorType;
    std::string Warnings;
  };
  // A vector, since the loop below adds rows. Rows with one changed field check that field's
  // limits; rows with two faults fix the order, because just the earlier test's warning may
  // appear. For example, class "disp" with connection space "RGB " gives the class warning alone.
  std::vector<Case> cases = {
      {"unknown class", cls(rgb, "disp"), 2, unknownClass},
      {"class in lower case only", cls(rgb, "MNTR"), 2, unknownClass},
      {"connection space Lab", pcs(rgb, "Lab "), 2, ""},
      {"connection space RGB", pcs(rgb, "RGB "), 2, badConnection},
      {"connection space without its blank", WithField(rgb, 20, Bytes{'X', 'Y', 'Z', 0}), 2, badConnection},
      {"device link names its output space there", pcs(cls(rgb, "link"), "CMYK"), 2, ""},
      {"abstract profile keeps the test", pcs(cls(rgb, "abst"), "CMYK"), 2, badConnection},
      {"intent 3", intent(rgb, 3), 2, ""},
      {"intent 4", intent(rgb, 4), 2, badIntent},
      {"intent in the wrong byte order", intent(rgb, 0x01000000), 2, badIntent},
      {"colour space first", cls(rgb, "disp"), 0,
       Yes("ICC profile colour space does not match the color type.")},
      {"signature before the class", WithField(cls(rgb, "disp"), 36, AsBytes("ACSP")), 2,
       Yes("ICC profile signature is not acsp.")},
      {"class before the connection space", pcs(cls(rgb, "disp"), "RGB "), 2, unknownClass},
      {"connection space before the intent", intent(pcs(rgb, "RGB "), 9), 2, badConnection},
  };
  // The accepted classes, each put into an otherwise unchanged profile. "link" passes here with
  // "XYZ " as its connection space, and the table above has it with "CMYK".
  for (std::string_view name : {"scnr", "mntr", "prtr", "link", "spac", "abst", "nmcl"})
    cases.push_back({"class " + std::string(name), cls(rgb, name), 2, ""});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Bytes data = Iccp("ICC", c.Profile);
    // Each variant keeps its 164 bytes, so one size line serves all rows. It comes before the
    // warnings because the length is reported before the fields are tested.
    EXPECT_EQ(IccpReport(data, c.ColorType), Expect(data, NameLine + sizeLine + c.Warnings));
  }
}

TEST(HandleICCP, NameMethodAndStream) {
  const Bytes stream = ZlibCompress(Profile());
  Bytes badAdler = stream;
  // Flips one bit in the stored checksum and leaves the compressed data alone. Decompression
  // succeeds, so the computed value must equal the trailer of the undamaged stream, and the test
  // needs no Adler-32 code of its own.
  badAdler.back() ^= 0x80;
  struct Case {
    std::string Name;
    Bytes Data;
    std::string Lines;
  };
  // The string lengths are given explicitly because the literals contain a zero. Removing five
  // bytes takes the four checksum bytes and the last byte of the deflate data. In the header
  // fault, 0x78BC is 30908 = 31 * 997 + 1, so the check fails, and 0xBC also has bit 5 set: two
  // warnings. The bad character in the first row does not stop the profile from being read.
  const Case cases[] = {
      {"Latin-1 name", Bytes{'C', 'a', 'f', 0xE9, ' ', 0x01, 0} + Bytes{0} + stream,
       Yes("Keyword contains a character that is not printable Latin-1.") +
           "   Profile name: Caf\xC3\xA9 ?\n   ICC profile: 164 bytes.\n"},
      {"name not terminated", AsBytes("ICC"), Yes("Keyword is not terminated.")},
      {"no method byte", AsBytes(std::string("ICC\0", 4)),
       NameLine + Yes("Missing field in iCCP chunk.")},
      {"method 1", AsBytes(std::string("ICC\0", 4)) + Bytes{1} + stream,
       NameLine + Yes("Illegal compression method.")},
      {"stream cut", AsBytes(std::string("ICC\0", 4)) + Bytes{0} +
                         Bytes(stream.begin(), stream.end() - 5),
       NameLine + Yes("Compressed data ends before the end of the stream.")},
      {"header fault: no profile tests",
       AsBytes(std::string("ICC\0", 4)) + Bytes{0, 0x78, 0xBC} + Bytes(stream.begin() + 2, stream.end()),
       NameLine + Yes("CMF/FLG mod 31 check fails.") + Yes("Bit 5 (reserved) in FLG is set.")},
      {"Adler-32 fault", AsBytes(std::string("ICC\0", 4)) + Bytes{0} + badAdler,
       NameLine + "   Adler32, file: 0x" +
           Trailer(badAdler) + ", computed: 0x" + Trailer(stream) + "\n" +
           Yes("Adler32 check on uncompressed data fails.")},
      {"bytes after the stream", AsBytes(std::string("ICC\0", 4)) + Bytes{0} + stream + Bytes{0},
       NameLine + Yes("Too many bytes in iCCP chunk (1 bytes remaining).")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(IccpReport(c.Data), Expect(c.Data, c.Lines));
  }
}

TEST(HandleICCP, PlaceTests) {
  const Bytes data = Iccp("ICC", Profile());
  const std::string lines = NameLine + "   ICC profile: 164 bytes.\n";
  // A single byte with intent 0, a complete sRGB chunk; what matters to iCCP is that it came
  // earlier.
  const Bytes srgb = Bytes{0};
  struct Case {
    std::string Name;
    Bytes File;
    int Occurrence;
    std::string Warnings;
  };
  // The profile is RGB and the images are of color type 2 or 3, so no profile warning joins the
  // place warnings. In the last row the first iCCP stands in its proper place and occurrence 2
  // selects the misplaced one. Its stream rows have 4 bytes: a filter byte and one RGB pixel.
  const Case cases[] = {
      {"after sRGB", PngBuilder().Ihdr(1, 1, 8, 2).Chunk("sRGB", srgb).Chunk("iCCP", data).Iend(), 1,
       Yes("iCCP and sRGB chunks should not both appear.")},
      {"after PLTE", PngBuilder().Ihdr(1, 1, 8, 3).Chunk("PLTE", Bytes(3, 0)).Chunk("iCCP", data).Iend(),
       1, Yes("Must be before PLTE chunk.")},
      {"after IDAT and PLTE, twice",
       PngBuilder().Ihdr(1, 1, 8, 2).Chunk("iCCP", data).Chunk("PLTE", Bytes(3, 0))
           .Idats(ImageStream(4, 1)).Chunk("iCCP", data).Iend(),
       2,
       Yes("This chunk may not appear more than once.") + Yes("Must be before IDAT chunks.") +
           Yes("Must be before PLTE chunk.")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // The place warnings come first and do not stop the handler, so the name and size lines must
    // still follow.
    EXPECT_EQ(RunChunk(c.File, "iCCP", c.Occurrence), Expect(data, c.Warnings + lines));
  }
}

// A file as image libraries write it: an sRGB-like profile, text chunks of
// every kind before and after the image data. No warning in the whole run.
TEST(HandleICCP, FileOfAnImageLibraryHasNoWarning) {
  const Bytes profile = Iccp("ICC Profile", Profile());
  // The 17 bytes are the keyword with its zero, compression flag 1, method 0 and the language "ja"
  // with its zero. The translated keyword in UTF-8 follows with its own zero, then the compressed
  // text.
  const Bytes international = AsBytes(std::string("Description\0\1\0ja\0", 17)) +
                              AsBytes("\xE8\xAA\xAC\xE6\x98\x8E") + Bytes{0} +
                              ZlibCompress(AsBytes("\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E"));
  // Five zeros follow the 17-letter keyword: its terminator, compression flag 0, method 0, an
  // empty language tag and an empty translated keyword. The text is therefore stored uncompressed.
  const Bytes xmp = AsBytes(std::string("XML:com.adobe.xmp\0\0\0\0\0", 22)) +
                    AsBytes("<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/>");
  const Bytes comment = AsBytes(std::string("Comment\0", 8)) + AsBytes("Made by hand.");
  // The two zeros are the keyword's terminator and the method byte.
  const Bytes software = AsBytes(std::string("Software\0\0", 10)) + ZlibCompress(AsBytes("test suite"));
  // Four RGBA pixels take 16 bytes, and with the filter byte a row has 17, hence ImageStream(17,
  // 2) for the two rows.
  Bytes file = PngBuilder()
                   .Ihdr(4, 2, 8, 6)
                   .Chunk("iCCP", profile)
                   .Chunk("iTXt", international)
                   .Chunk("zTXt", software)
                   .Idats(ImageStream(17, 2))
                   .Chunk("tEXt", comment)
                   .Chunk("iTXt", xmp)
                   .Iend();
  RunResult run = RunInProcess(file);
  EXPECT_EQ(run.ExitCode, 0);
  // Searches the output of the whole run, unlike the other tests, which look at one chunk. On
  // failure the full output is printed, to show which chunk complained.
  EXPECT_EQ(run.Output.find("!!!"), std::string::npos) << run.Output;
  EXPECT_EQ(ChunkReport(run.Output, "iCCP"),
            Header("iCCP", static_cast<std::int64_t>(profile.size())) +
                "   Profile name: ICC Profile\n   ICC profile: 164 bytes.\n" + CrcOk);
  // Occurrence 2 is the XMP chunk after the image data; the first iTXt is the compressed one
  // before it.
  EXPECT_EQ(ChunkReport(run.Output, "iTXt", 2),
            Header("iTXt", static_cast<std::int64_t>(xmp.size())) + CrcOk);
  EXPECT_NE(run.Output.find("-Ok-"), std::string::npos);
}

}  // namespace
