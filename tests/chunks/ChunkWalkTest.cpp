#include <gtest/gtest.h>

#include "support/InProcess.h"

namespace {

const std::string Header = "Input file: /test/file.png\n";

TEST(ChunkWalk, SmallValidFileEndsWithEof) {
  Bytes file = PngBuilder().Chunk("IEND");
  RunResult run = RunInProcess(file, "y");
  EXPECT_EQ(run.Output, Header + "\"IEND\"      0 bytes\n" + WarnedYes("First chunk is not IHDR.") +
                            "   Chunk CRC ok.\n-EOF-\n");
}

}  // namespace
