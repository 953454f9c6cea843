// Runs that follow one another in one process: a run that ends inside the
// Inflater's output call (a warning of a compressed text answered no) must
// leave nothing behind that the reset or the next run trips over.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "driver/Driver.h"
#include "inflate/Inflate.h"
#include "support/InProcess.h"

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

// Several checks at once in one process, each on a thread of its own with
// its own records: every report is the one the file gets alone.
void CheckBody(void*) {
  OpenNamedInput(TestFileName);
  CheckOpenedInput();
}

TEST(RunAfterRun, ChecksOnSeveralThreadsAtOnceGiveEachItsOwnReport) {
  std::vector<Bytes> files;
  for (int i = 0; i < 16; ++i) {
    PngBuilder png;
    png.Ihdr(static_cast<std::uint32_t>(40 + i), 30, 8, 2);
    if (i % 3 == 1) png.ChunkBadCrc("tEXt", TextData(static_cast<std::size_t>(2 + i)));
    if (i % 4 == 2) png.Chunk("zTXt", ZtxtWithZero());
    png.Idats(ZlibCompress(MakeScanlines(1 + (40 + i) * 3, 30, static_cast<std::uint8_t>(i % 5))), {7, 50});
    if (i % 5 != 4) png.Iend();  // some end early
    files.push_back(png.Data());
  }
  std::vector<std::string> alone;
  for (const Bytes& file : files) alone.push_back(RunInProcess(file, "a").Output);
  std::vector<std::string> together(files.size());
  std::vector<int> codes(files.size(), -1);
  const auto check = [&](std::size_t first, bool ownMemory) {
    if (ownMemory) {
      ASSERT_TRUE(UseOwnInflaterMemory());
    }
    for (std::size_t i = first; i < files.size(); i += 4) {
      MemoryPlatform platform;
      platform.File = files[i];
      platform.Keys.assign(1, 'a');  // always
      Platform::InstallOverride(&platform);
      ResetProgramState();
      codes[i] = Platform::RunTrapped(CheckBody, nullptr);
      ResetProgramState();
      Platform::InstallOverride(nullptr);
      together[i] = platform.Output;
    }
    if (ownMemory) ReleaseOwnInflaterMemory();
  };
  std::vector<std::thread> threads;
  for (std::size_t t = 1; t < 4; ++t) threads.emplace_back(check, t, true);
  check(0, false);
  for (std::thread& thread : threads) thread.join();
  for (std::size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(together[i], alone[i]);
    EXPECT_GE(codes[i], 0);
  }
}

}  // namespace
