// Real files at the buffer's edges: the test for data after IEND must see a
// byte that lies in the file behind the 65528-byte fill, and a file longer
// than one fill is walked to its end.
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
        PngBuilder().Chunk("tEXt", Bytes(c.textLength, 'b')).Iend().Append(Bytes(c.appended, 0)))};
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
      "neg.png", PngBuilder().ChunkRaw("tEXt", 0xFFFFFFF4u, Bytes(100, 0)).Chunk("tEXt").Iend())};
  options.Answers = {"y"};
  TerminalResult run = RunAtTerminal(options);
  EXPECT_EQ(run.Output, "Input file: " + (dir / "neg.png") + "\n" + HeaderLine("tEXt", -12) +
                            WarnYes("First chunk is not IHDR.") + Fatal("Premature end of file."));
  EXPECT_EQ(run.ExitCode, 20);
}

}  // namespace
