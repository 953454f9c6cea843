// The byte rule of a finished run's report: printable ASCII, the line ends,
// and the UTF-8 form of the printable Latin-1 characters that shown names
// may hold; nothing else.
#include <gtest/gtest.h>

#include <string>

#include "regressions/RunInvariant.h"
#include "support/InProcess.h"
#include "support/PngBuilder.h"

namespace {

TEST(RunInvariant, ReportBytes) {
  Bytes file = PngBuilder().Ihdr(1, 1, 8, 0)
                   .Chunk("sPLT", AsBytes(std::string("Caf\xe9\xa1\0\x08", 7)))
                   .Idats(ZlibCompress(MakeScanlines(2, 1))).Iend();
  RunResult run = RunInProcess(file);
  const std::string shown = "Palette name: Caf\xc3\xa9\xc2\xa1\n";
  std::size_t at = run.Output.find(shown);
  ASSERT_NE(at, std::string::npos) << run.Output;
  auto check = [&](const std::string& output) {
    return CheckRun(output, run.ExitCode, static_cast<std::size_t>(run.KeysRead), "", TestFileName);
  };
  EXPECT_EQ(check(run.Output), "");

  struct Case {
    const char* Name;
    std::string Replacement;  // for the two bytes of the e with acute accent
    std::string Expected;
  };
  const std::size_t offset = at + shown.find('\xc3');
  const std::string where = " at offset " + std::to_string(offset) + " of the report";
  const Case cases[] = {
      {"a lead byte alone", "\xc3!", "byte 195" + where},
      {"no-break space, not printable", "\xc2\xa0", "byte 194" + where},
      {"C1 control", "\xc2\x85", "byte 194" + where},
      {"beyond Latin-1", "\xc4\x80", "byte 196" + where},
      {"a Latin-1 byte as it is", "\xe9!", "byte 233" + where},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::string output = run.Output;
    output.replace(offset, 2, c.Replacement);
    EXPECT_EQ(check(output), c.Expected);
  }
}

}  // namespace
