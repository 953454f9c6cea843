// Real files at the buffer's edges: the test for data after IEND must see a
// byte that lies in the file behind the 65528-byte fill, and a file longer
// than one fill is walked to its end. The shipped damaged sample reads as
// the README shows it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/PngBuilder.h"
#include "support/Reports.h"
#include "support/TempDir.h"
#include "support/TerminalRunner.h"

namespace {

TEST(RealFile, DataAfterIendInsideAndBehindTheBufferFill) {
  // A tEXt chunk of 65496 bytes makes IEND end exactly at the end of the
  // first fill; 65528 more put it at the end of the second.
  struct Case {
    std::size_t textLength;
    std::size_t appended;
  };
  for (const Case& c : std::vector<Case>{{65495, 1}, {65496, 0}, {65496, 1}, {65528 + 65496, 1},
                                         {65528 + 65496, 0}, {200000, 7}}) {
    SCOPED_TRACE(testing::Message() << c.textLength << " + " << c.appended);
    TempDir dir;
    TerminalOptions options;
    options.Parameters = {dir.Write(
        "big.png",
        PngBuilder().Chunk("tEXt", TextData(c.textLength, 'b')).Iend().Append(Bytes(c.appended, 0)))};
    options.Answers = {"y", "y", "n"};
    TerminalResult run = RunAtTerminal(options);
    std::string walk = "Input file: " + (dir / "big.png") + "\n" +
                       HeaderLine("tEXt", static_cast<long long>(c.textLength)) +
                       WarnYes("First chunk is not IHDR.") + "   Chunk CRC ok.\n" +
                       HeaderLine("IEND", 0) + WarnYes("File contains no IDAT chunk.") +
                       "   Chunk CRC ok.\n";
    if (c.appended == 0) {
      ExpectNormalEnd(run.Output, run.ExitCode, walk + "-EOF-\n");
    } else {
      EXPECT_EQ(run.Output, walk + WarnNo("File contains data after IEND chunk."));
      EXPECT_EQ(run.ExitCode, 20);
    }
  }
}

TEST(RealFile, LengthOf2To31OrMoreIsPassedOverToTheEnd) {
  // Passed over by its unsigned length: the walk runs forward to the end of
  // the file, whatever follows the header.
  TempDir dir;
  TerminalOptions options;
  options.Parameters = {dir.Write(
      "neg.png", PngBuilder()
                     .ChunkRaw("tEXt", 0xFFFFFFF4u, TextData(100))
                     .Append(AsBytes("no chunk header follows")))};
  options.Answers = {"y"};
  TerminalResult run = RunAtTerminal(options);
  EXPECT_EQ(run.Output, "Input file: " + (dir / "neg.png") + "\n" + HeaderLine("tEXt", -12) +
                            WarnYes("First chunk is not IHDR.") + Fatal("Premature end of file."));
  EXPECT_EQ(run.ExitCode, 20);
}

// examples/damaged.png (examples/make_damaged.py): a flipped bit in the CRC
// of its tEXt chunk and in its Adler-32. Both warnings answered yes, the run
// ends with exit code 0.
TEST(RealFile, DamagedSampleWarnsTwiceAndEndsWithExitCodeZero) {
  std::string name = std::string(VARNLEX_SOURCE_DIR) + "/examples/damaged.png";
  TerminalOptions options;
  options.Parameters = {name};
  options.Answers = {"y", "y"};
  TerminalResult run = RunAtTerminal(options);
  const std::string crcOk = "   Chunk CRC ok.\n";
  EXPECT_EQ(run.Output.substr(run.Output.find('\n') + 1),
            HeaderLine("IHDR", 13) +
                "   Width:    16\n   Height:    8\n   Bit depth: 8 (max. 256 values/sample)\n"
                "   Color type: 2 (RGB)\n   Compression method: 0 (deflate/32K)\n"
                "   Filter type: 0 (adaptive/5)\n   Interlace type: 0 (none)\n" +
                crcOk + HeaderLine("gAMA", 4) + "   Image gamma is 0.45.\n" + crcOk +
                HeaderLine("tEXt", 17) + WarnYes("Chunk CRC fails.") + HeaderLine("IDAT", 43) +
                "   CMF/FLG: 0x78da\n   maximum compression\n   392 bytes decompressed.\n"
                "   Reading Adler32 checksum...\n"
                "   Adler32, file: 0x91ed8380, computed: 0x91ed8381\n" +
                WarnYes("Adler32 check on uncompressed data fails.") + crcOk +
                HeaderLine("IEND", 0) + crcOk +
                "-EOF-\nFilter usage statistics:\n"
                "Filter #0    (none):    0    0.0%\nFilter #1     (sub):    8  100.0%\n"
                "Filter #2      (up):    0    0.0%\nFilter #3 (average):    0    0.0%\n"
                "Filter #4   (paeth):    0    0.0%\nFilter #5 (illegal):    0    0.0%\n-Ok-\n");
  EXPECT_EQ(run.ExitCode, 0);
}

}  // namespace
