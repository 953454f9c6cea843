// Runs that follow one another in one process: a run that ends inside the
// Inflater's output call (a warning of a compressed text answered no) must
// leave nothing behind that the reset or the next run trips over.
#include <gtest/gtest.h>

#include <string>

#include "support/InProcess.h"
#include "support/Reports.h"

namespace {

// Compressed texts whose text holds a zero byte: the warning comes from
// inside the flush of the decoded text.
Bytes ZtxtWithZero() {
  return AsBytes(std::string_view("k\0\0", 3)) + ZlibCompress(AsBytes(std::string_view("a\0b", 3)));
}
Bytes ItxtWithZero() {
  // keyword, compression flag 1, method 0, empty language tag and
  // translated keyword, then the stream.
  return AsBytes(std::string_view("k\0\1\0\0\0", 6)) + ZlibCompress(AsBytes(std::string_view("a\0b", 3)));
}

TEST(RunAfterRun, HaltInsideTheFlushOfACompressedTextLeavesTheNextRunWhole) {
  const Bytes good = OneGreyPixel().Iend();
  const RunResult alone = RunInProcess(good);
  ASSERT_EQ(alone.ExitCode, 0) << alone.Output;
  struct Case {
    const char* Type;
    Bytes Data;
  };
  const Case cases[] = {{"zTXt", ZtxtWithZero()}, {"iTXt", ItxtWithZero()}};
  for (const Case& c : cases) {
    // Truncated after the text chunk: the run never gets further anyway.
    const Bytes halting = PngBuilder().Ihdr(1, 1, 8, 0).Chunk(c.Type, c.Data);
    for (const char* keys : {"", "n", "\x1b"}) {
      SCOPED_TRACE(std::string(c.Type) + " keys \"" + keys + "\"");
      const RunResult halted = RunInProcess(halting, keys);
      EXPECT_EQ(halted.ExitCode, 20);
      EXPECT_NE(halted.Output.find("!!! Text contains a zero byte.\n"), std::string::npos) << halted.Output;
      EXPECT_NE(halted.Output.find("*** Halted.\n"), std::string::npos) << halted.Output;
      // The image stream after it: decoded in a window of the run's own.
      const RunResult next = RunInProcess(good);
      EXPECT_EQ(next.ExitCode, 0);
      EXPECT_EQ(next.Output, alone.Output);
    }
  }
}

}  // namespace
