// The zlib header tests: with its lines, CheckZlibHeader gives exactly the
// header part of the image stream's report, for every kind of header;
// without them only the warnings.
#include <gtest/gtest.h>

#include <string>

#include "driver/Driver.h"
#include "imagedata/ZlibHeader.h"
#include "support/InProcess.h"

namespace {

struct DirectRun {
  std::string Output;
  bool Clean = false;
};

// CheckZlibHeader called outside a run, every warning answered yes.
DirectRun RunCheck(std::uint8_t cmf, std::uint8_t flg, bool printLines) {
  MemoryPlatform platform;
  platform.Keys = std::string(8, 'y');
  ResetProgramState();
  Platform::InstallOverride(&platform);
  DirectRun run;
  run.Clean = CheckZlibHeader(cmf, flg, printLines);
  Platform::InstallOverride(nullptr);
  ResetProgramState();
  run.Output = platform.Output;
  return run;
}

TEST(CheckZlibHeader, LinesAsTheImageStreamPrintsThem) {
  // The one-pixel grey image: 2 bytes of scanline after the header.
  const Bytes raw = {0, 0};
  const Bytes deflate = DeflateRaw(raw);
  const Bytes adler = Be32(0x00030001);  // Adler-32 of two zero bytes
  struct Case {
    std::uint8_t Cmf, Flg;
    int Warnings;
  };
  const Case cases[] = {
      {0x78, 0x9C, 0}, {0x78, 0x01, 0}, {0x78, 0x5E, 0}, {0x78, 0xDA, 0}, {0x08, 0x1D, 0},
      {0x78, 0x9D, 1},  // check bits
      {0x77, 0x85, 1},  // method 7
      {0x88, 0x98, 1},  // window 64K
      {0x78, 0xBB, 1},  // dictionary bit
      {0xF7, 0xFF, 3},  // everything at once but the window (method first)
      {0x89, 0x3F, 3},  // window, check and dictionary bit
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << int(c.Cmf) << " " << int(c.Flg));
    Bytes file = PngBuilder().Ihdr(1, 1, 8, 0).Idats(Bytes{c.Cmf, c.Flg} + deflate + adler).Iend();
    std::string whole = RunInProcess(file, std::string(8, 'y')).Output;
    std::size_t start = whole.find("\"IDAT\"");
    ASSERT_NE(start, std::string::npos);
    start = whole.find('\n', start) + 1;
    std::size_t end = whole.find("   2 bytes decompressed.", start);
    ASSERT_NE(end, std::string::npos);

    DirectRun withLines = RunCheck(c.Cmf, c.Flg, true);
    EXPECT_EQ(withLines.Output, whole.substr(start, end - start));
    EXPECT_EQ(withLines.Clean, c.Warnings == 0);

    // Without the lines: the same warnings, nothing else.
    std::string warnings;
    for (std::size_t at = 0; (at = withLines.Output.find("!!! ", at)) != std::string::npos; ++at)
      warnings += withLines.Output.substr(at, withLines.Output.find('\n', at) + 1 - at) +
                  PromptText + PromptBlank;
    EXPECT_EQ(RunCheck(c.Cmf, c.Flg, false).Output, warnings);
    std::size_t count = 0;
    for (std::size_t at = 0; (at = warnings.find("!!! ", at)) != std::string::npos; ++at) ++count;
    EXPECT_EQ(count, static_cast<std::size_t>(c.Warnings));
  }
}

}  // namespace
