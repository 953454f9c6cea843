// Where the lines of a chunk border fall when the last IDAT chunk begins
// right after the Deflate data, and a fatal message that continues a line
// still open on the console.
#include <gtest/gtest.h>

#include <zlib.h>

#include "support/BitWriter.h"
#include "support/InProcess.h"

namespace {

const std::string Start = "Input file: " + TestFileName + "\n";
const std::string CrcOk = "   Chunk CRC ok.\n";

// One final block with dynamic codes that decodes to `zeros` zero bytes.
// Literal 0 has a 1-bit code and end-of-block a 2-bit code, while the
// longest literal/length code has 9 bits, so the table is looked up 9 bits
// at a time: after the end-of-block code one whole byte beyond the data is
// fetched whenever the last byte has fewer than 7 bits of padding.
Bytes ZerosInDynamicBlock(unsigned zeros, unsigned& paddingBits) {
  BitWriter w;
  w.PutBits(1, 1);   // final
  w.PutBits(2, 2);   // dynamic codes
  w.PutBits(0, 5);   // 257 literal/length codes
  w.PutBits(0, 5);   // 1 distance code
  w.PutBits(14, 4);  // 18 code-length code lengths
  // Code-length code: 0, 1, 17, 18 get 3 bits, 2 to 9 get 4 bits.
  const unsigned order[18] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1};
  for (unsigned symbol : order) {
    unsigned length = 0;
    if (symbol == 0 || symbol == 1 || symbol == 17 || symbol == 18) length = 3;
    if (symbol >= 2 && symbol <= 9) length = 4;
    w.PutBits(length, 3);
  }
  // Canonical codes of the code-length code.
  auto length = [&w](unsigned value) {
    const std::uint32_t codes[10] = {0b000, 0b001, 0b1000, 0b1001, 0b1010,
                                     0b1011, 0b1100, 0b1101, 0b1110, 0b1111};
    w.PutCode(codes[value], value < 2 ? 3 : 4);
  };
  // Literal/length lengths: 0:1, 1:3, 2:4, ..., 6:8, 7:9, 8:9, 256:2.
  for (unsigned value : {1u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 9u}) length(value);
  w.PutCode(0b011, 3);  // 138 zeros (symbols 9 to 146)
  w.PutBits(127, 7);
  w.PutCode(0b011, 3);  // 109 zeros (symbols 147 to 255)
  w.PutBits(98, 7);
  length(2);  // end of block
  length(1);  // the one distance code
  for (unsigned i = 0; i < zeros; ++i) w.PutCode(0b0, 1);
  w.PutCode(0b10, 2);
  paddingBits = static_cast<unsigned>((8 - w.BitCount() % 8) % 8);
  return w.Bytes();
}

std::string Header(std::string_view type, std::size_t length) {
  std::string digits = std::to_string(length);
  std::string line(1, '"');
  line.append(type);
  line.push_back('"');
  line.append(digits.size() < 7 ? 7 - digits.size() : 0, ' ');
  line.append(digits);
  line.append(" bytes\n");
  return line;
}

struct BorderCase {
  const char* Name;
  unsigned Zeros;           // the image is Zeros - 1 pixels wide, one row
  unsigned ExpectedPadding; // bits of padding in the last Deflate byte
  std::size_t TrailerBytesInFirstChunk;
  bool BorderBeforeCount;   // the border lines come before the byte count
};

TEST(ChunkBorderAfterDeflateData, LinesComeWhereTheBorderIsCrossed) {
  const BorderCase cases[] = {
      {"byte fetched beyond the data, border right after it", 3, 6, 0, true},
      {"byte fetched beyond the data, one trailer byte before the border", 3, 6, 1, false},
      {"nothing fetched beyond the data, border right after it", 10, 7, 0, false},
      {"last byte full, border right after it", 9, 0, 0, true},
  };
  for (const BorderCase& c : cases) {
    SCOPED_TRACE(c.Name);
    unsigned padding = 0;
    Bytes deflate = ZerosInDynamicBlock(c.Zeros, padding);
    ASSERT_EQ(padding, c.ExpectedPadding);
    Bytes raw(c.Zeros, 0);
    Bytes trailer = Be32(static_cast<std::uint32_t>(
        adler32(adler32(0, Z_NULL, 0), raw.data(), static_cast<uInt>(raw.size()))));
    Bytes stream = Bytes{0x78, 0x01} + deflate + trailer;
    std::size_t cut = 2 + deflate.size() + c.TrailerBytesInFirstChunk;
    Bytes file = PngBuilder().Ihdr(c.Zeros - 1, 1, 8, 0).Idats(stream, {cut}).Iend();

    const std::string border = CrcOk + Header("IDAT", stream.size() - cut);
    const std::string count = "   " + std::to_string(c.Zeros) + " bytes decompressed.\n" +
                              "   Reading Adler32 checksum...\n";
    std::string width = std::to_string(c.Zeros - 1);
    const std::string expected =
        Start + Header("IHDR", 13) + "   Width: " + std::string(5 - width.size(), ' ') + width +
        "\n   Height:    1\n   Bit depth: 8 (max. 256 values/sample)\n"
        "   Color type: 0 (greyscale)\n   Compression method: 0 (deflate/32K)\n"
        "   Filter type: 0 (adaptive/5)\n   Interlace type: 0 (none)\n" +
        CrcOk + Header("IDAT", cut) + "   CMF/FLG: 0x7801\n   fastest compression\n" +
        (c.BorderBeforeCount ? border + count : count + border) + "   Adler32 check ok.\n" +
        CrcOk + Header("IEND", 0) + CrcOk + "-EOF-\n" +
        "Filter usage statistics:\n"
        "Filter #0    (none):    1  100.0%\n"
        "Filter #1     (sub):    0    0.0%\n"
        "Filter #2      (up):    0    0.0%\n"
        "Filter #3 (average):    0    0.0%\n"
        "Filter #4   (paeth):    0    0.0%\n"
        "Filter #5 (illegal):    0    0.0%\n"
        "-Ok-\n";
    RunResult run = RunInProcess(file);
    EXPECT_EQ(run.ExitCode, 0);
    EXPECT_EQ(run.Output, expected);
  }
}

// The file ends inside a row of alpha values: the fatal message follows
// the values printed so far on the same line.
TEST(FatalOnOpenLine, ContinuesTheRowOfAlphaValues) {
  Bytes file = PngBuilder()
                   .Ihdr(1, 1, 8, 3)
                   .Chunk("PLTE", Bytes(24, 9))
                   .Append(Be32(5) + AsBytes("tRNS") + Bytes{1, 2});
  RunResult run = RunInProcess(file);
  EXPECT_EQ(run.ExitCode, 20);
  const std::string tail = Header("tRNS", 5) + "     1,  2*** Premature end of file.\n";
  ASSERT_GE(run.Output.size(), tail.size());
  EXPECT_EQ(run.Output.substr(run.Output.size() - tail.size()), tail);
}

}  // namespace
