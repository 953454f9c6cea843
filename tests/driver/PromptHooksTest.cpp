// What the diagnostics hand the platform for its copy of each prompt on the
// terminal: the warning line and the prompt, then the closing the report
// shows (the blanking, or "*** Halted."); nothing for a warning that does
// not ask.
#include <gtest/gtest.h>

#include <string>

#include "support/InProcess.h"
#include "support/Reports.h"

namespace {

TEST(PromptHooks, EachPromptAndItsClosingInReportOrder) {
  const Bytes file = PngBuilder().Chunk("tEXt", TextData(2)).ChunkBadCrc("tEXt", TextData(2)).Iend();
  struct Case {
    std::string keys;
    std::string hooks;
  };
  for (const Case& c : {Case{"yn", WarnYes("First chunk is not IHDR.") + WarnNo("Chunk CRC fails.")},
                        Case{"\x1b", WarnNo("First chunk is not IHDR.")},
                        // Ignored keys change nothing; later warnings do not ask.
                        Case{std::string("x\0Aa", 4), WarnYes("First chunk is not IHDR.")},
                        // No keyboard: the answer no closes the prompt too.
                        Case{"", WarnNo("First chunk is not IHDR.")}}) {
    SCOPED_TRACE(c.keys);
    MemoryPlatform platform;
    platform.File = file;
    platform.Keys = c.keys;
    RunInProcess(platform);
    EXPECT_EQ(platform.PromptHooks, c.hooks);
  }
}

}  // namespace
