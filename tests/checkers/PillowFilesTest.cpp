// Files written by a common encoder (Pillow, through
// tests/fixtures/pillow/make_pillow_files.py): an animation and an image with
// an ICC profile and text chunks of every kind. Each checks without a
// warning, and the values Pillow was given are shown.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "checkers/CheckerReport.h"

namespace {

std::string CheckFixture(const char* name) {
  std::ifstream in(std::string(VARNLEX_SOURCE_DIR) + "/tests/fixtures/pillow/" + name,
                   std::ios::binary);
  EXPECT_TRUE(in) << name << " is missing";
  Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  RunResult run = RunInProcess(file);
  EXPECT_EQ(run.ExitCode, 0) << run.Output;
  EXPECT_EQ(run.Output.find("!!!"), std::string::npos) << run.Output;
  EXPECT_TRUE(run.Output.ends_with("-Ok-\n")) << run.Output;
  return run.Output;
}

TEST(PillowFiles, AnimationSavedWithSaveAll) {
  std::string output = CheckFixture("animated.png");
  EXPECT_NE(output.find(Header("acTL", 8) + "   Frames: 3, plays: 0 (forever).\n" + CrcOk),
            std::string::npos);
  for (const char* line : {"   Delay: 100/1000 s, dispose: 0 (none), blend: 0 (source).\n",
                           "   Delay: 150/1000 s, dispose: 1 (background), blend: 1 (over).\n",
                           "   Delay: 200/1000 s, dispose: 2 (previous), blend: 0 (source).\n"})
    EXPECT_NE(output.find(line), std::string::npos) << line;
  // Each frame's stream is walked to its expected size: 24 rows of 1 + 32 * 4.
  std::size_t streams = 0;
  for (std::size_t at = 0; (at = output.find("   3096 bytes decompressed.\n", at)) != std::string::npos;
       ++at)
    ++streams;
  EXPECT_EQ(streams, 3u);
}

TEST(PillowFiles, ProfileAndTextChunks) {
  std::string output = CheckFixture("profile-and-text.png");
  EXPECT_NE(output.find("   Profile name: ICC Profile\n   ICC profile: 588 bytes.\n"),
            std::string::npos);
  for (const char* type : {"iTXt", "tEXt", "zTXt"})
    EXPECT_NE(output.find(std::string("\"") + type + "\""), std::string::npos) << type;
}

}  // namespace
